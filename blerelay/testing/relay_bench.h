// The relay in-process with the stack over the fake controller, in a private network namespace
// (the loopback ports and the control channel's abstract name are the system's): the board's
// properties naming the fake's line, the relay's own start-up, and the peers around it: the
// scripted LE central as the phone, the flight program's UDP end and its control-channel client.
// The relay starts once a process, as its program's start-up runs once: its module, its ketl
// task, its remote channel's thread and server, its file workers and its records live until the
// process ends. A case that starts it runs in a process that started no relay before
// (testing_board::in_fresh_process), as the tests' main runs every case.
#pragma once

#include "app_low_energy_context.h"
#include "app_main.h"
#include "relay_state.h"

#include "att_codec.h"
#include "azurn_k7_scope.h"
#include "eventually.h"
#include "fake_controller.h"
#include "fake_gpio.h"
#include "fresh_process.h"
#include "le_peer.h"
#include "private_loopback.h"
#include "udp_peer.h"

#include "kwip/kwip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace relay_testing
{

using azurn_testing::Bytes;

// The flight program's client of the control channel (or of another of the relay's kwip
// servers), pumped by a thread of its own.
class ControlClient
{
  public:
    explicit ControlClient(const char *address = nullptr);
    ~ControlClient();
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    bool wait_connected(int timeout_ms = 10000) const;
    void send(uint32_t id, const char *text = "");
    // The ids the relay sent, in order.
    std::vector<uint32_t> received() const;
    bool wait_received(size_t n, int timeout_ms = 10000) const;
    // The messages of seven byte fields, in order.
    std::vector<Bytes> frames() const;
    // A message of byte fields.
    void send_bytes(uint32_t id, uint8_t a, uint8_t b);

  private:
    static void on_event(kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *self);

    kwip_ctx *ctx_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<uint32_t> received_;
    std::vector<Bytes> frames_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stop_{false};
    std::thread pump_;
};

// Whether the relay logged exactly this text.
bool relay_logged(const std::string &text);
bool relay_eventually_logged(const std::string &text, int timeout_ms = 10000);
// How many times it logged exactly this text; whether a text it logged begins with prefix.
size_t relay_logged_count(const std::string &text);
bool relay_logged_starting(const std::string &prefix);

class RelayBench : public ::testing::Test
{
  protected:
    static constexpr uint16_t kPhoneHandle = 0x0040;
    static constexpr uint16_t kPhoneUser = 40;

    void SetUp() override;
    void TearDown() override;

    // The board's properties, then the relay's start-up up to its first advertising.
    void start_relay();
    // The relay's start-up after the stack's, up to its first advertising: every thread it
    // starts is running by then.
    void wait_started();
    // The phone's LE link up, as the relay sees it (connection type 1).
    void connect_phone();
    // The phone's LE link lost, and the relay's handling of it over.
    void phone_leaves();
    // Until "blerelay.userconnected" reads value.
    static bool user_connected_is(const char *value, int timeout_ms = 10000);
    // The phone's ATT MTU exchange, until the stack holds the MTU agreed for the bearer.
    void exchange_mtu(uint16_t mtu);
    // The ATT PDUs the relay sent the phone since the last look. The relay's own MTU exchange
    // is answered with the phone's MTU, as a phone's GATT server answers it: unanswered, ATT's
    // 30 s transaction time-out would end the link of a case that runs that long.
    std::vector<Bytes> phone_received();
    // The phone subscribes to the notify characteristic of buffer i.
    void subscribe(int buffer);
    // Notifications the phone received on the value handle (values only), waiting for n.
    std::vector<Bytes> notifications(uint16_t handle, size_t n, int timeout_ms = 30000);
    // The parameters of the last LE Set Advertising Data the controller got.
    Bytes advertising_data() const;

    std::unique_ptr<azurn_testing::FakeController> fake_;
    std::unique_ptr<testing_drivers::FakeGpio> gpio_;
    std::unique_ptr<azurn_testing::ScriptedLeCentral> phone_;
    std::vector<Bytes> seen_;
    uint16_t phoneMtu_ = 23;
};

} // namespace relay_testing
