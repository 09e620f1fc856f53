// The phone's end of the local link, as the BLE relay carries it: UDP on the loopback to the
// program's port 6000 from port 4000 (or a radio's bridge ports), the program's buffers mirrored
// (sent 10 piloting, 11 acknowledged, 12 high priority; received 15 and 14), every command made by
// the project's command codec. While open, a piloting command leaves every 50 ms, as a phone sends
// them, and at once when the piloting changes, so that a change does not wait for the period.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qxcommands/qxcommands.h"
#include "qxnetwork/qxnetwork.h"

namespace sim_phone
{

// What the phone heard of the drone; -1 until heard.
struct Heard {
    std::atomic<int> flying_state{-1};
    std::atomic<int> battery{-1};
    std::atomic<int> alert{-1};
    std::atomic<int> state_lists{0}; // ends of the state list
    std::atomic<int> frames{0};
    // The drone's answers to the phone's date and time.
    std::mutex clock_lock;
    std::string date, time;
};

// What the phone hears, every message in order, on the link's reading thread. Unset ones are
// not listened to.
struct Hearing {
    std::function<void(int state)> flying_state;
    std::function<void(int state)> alert;
    std::function<void(int sensor, int state)> sensor;
    // A setting's state as the drone keeps it, by the script's name of the setting.
    std::function<void(const char *setting, double value)> setting;
    // After the messages of each read, once they are heard.
    std::function<void()> read;
};

class PhoneLink
{
  public:
    PhoneLink(Heard &heard, Hearing hearing);
    ~PhoneLink();
    PhoneLink(const PhoneLink &) = delete;
    PhoneLink &operator=(const PhoneLink &) = delete;

    // Datagrams to 127.0.0.1:to_port from local_port.
    bool open(std::string &error, int to_port = 6000, int local_port = 4000);
    // Nothing leaves any more, pings included, as when the phone went out of range.
    void close();

    // One acknowledged command (buffer 11), or the high-priority buffer 12; false when the
    // codec or the link refused it.
    template <typename Generator, typename... Args>
    bool send(const char *name, Generator generate, Args... args)
    {
        return send_on(11, name, generate, args...);
    }
    template <typename Generator, typename... Args>
    bool send_urgent(const char *name, Generator generate, Args... args)
    {
        return send_on(12, name, generate, args...);
    }
    void pilot(uint8_t flag, int8_t roll, int8_t pitch, int8_t yaw, int8_t gaz);
    // A datagram as it is, past the codec and the network layer.
    void send_datagram(const std::vector<uint8_t> &datagram);

    int acked_sent() const { return acked_sent_; }
    int acked() const { return acked_; }
    // Names of the acknowledged commands given up without an acknowledgement.
    std::vector<std::string> unacknowledged();

  private:
    struct Sent {
        PhoneLink *link;
        std::string name;
    };

    template <typename Generator, typename... Args>
    bool send_on(int32_t buffer, const char *name, Generator generate, Args... args)
    {
        uint8_t command[QXCOMMANDS_MAX_SIZE];
        int32_t length = 0;
        if (generate(command, sizeof command, &length, args...) != QXCOMMANDS_OK)
            return false;
        return queue(buffer, name, command, length);
    }
    bool queue(int32_t buffer, const char *name, const uint8_t *command, int32_t length);
    template <std::string Heard::*text> static void keep(const char *answer, void *self);
    void listen_to_settings();
    template <int setting> static void range_state(float current, float, float, void *self);
    template <int setting> static void flag_state(uint8_t value, void *self);
    static int on_sent(int32_t buffer, uint8_t *data, void *custom,
                       eQXNETWORK_CALLBACK_STATUS status);
    void read_states();
    void send_piloting();

    Heard &heard_;
    Hearing hearing_;
    QXCOMMANDS_Decoder_t *decoder_ = nullptr;
    QXNETWORKAL_Manager_t *link_ = nullptr;
    QXNETWORK_Manager_t *manager_ = nullptr;
    std::vector<std::thread> threads_;
    std::atomic<bool> open_{false};
    std::mutex lock_;
    std::condition_variable piloting_; // the piloting thread's: a change, or the link closed
    std::list<Sent> sent_;             // stable addresses for the callbacks
    std::vector<std::string> unacknowledged_;
    std::atomic<int> acked_sent_{0}, acked_{0};
    bool piloting_changed_ = false;
    uint8_t flag_ = 0;
    int8_t roll_ = 0, pitch_ = 0, yaw_ = 0, gaz_ = 0;
};

} // namespace sim_phone
