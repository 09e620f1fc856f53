// The handheld remote controller around the relay: LE peripherals advertising the remote
// service, each a scripted GATT server laid out as the remote is (its output characteristic
// notifies transmit frames, the input one takes receive frames, a configuration one), brought
// up when the relay's LE Create Connection names its address; and the flight program's driver
// on "@/com/vantor/padlorx".
#pragma once

#include "relay_bench.h"
#include "remote_link.h"

#include "gatt_server_peer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace relay_testing
{

// The remote's attribute handles.
constexpr uint16_t kRemoteService = 0x0010;
constexpr uint16_t kRemoteOut = 0x0012;
constexpr uint16_t kRemoteOutConfiguration = 0x0013;
constexpr uint16_t kRemoteIn = 0x0015;
constexpr uint16_t kRemoteConfig = 0x0017;

// A remote's UUID on the air (least significant byte first): 0 the service, 1 output, 2 input,
// 3 configuration.
Bytes remote_uuid(uint8_t role);

// The relay's log line of a remote listed in a scan window.
std::string listed_log(const std::string &name, const uint8_t *address);

class ScriptedRemote
{
  public:
    // address least significant byte first, random.
    ScriptedRemote(azurn_testing::FakeController &fake, uint16_t handle,
                   const uint8_t (&address)[6], uint8_t outProperties = 0x10);
    ~ScriptedRemote();
    ScriptedRemote(const ScriptedRemote &) = delete;
    ScriptedRemote &operator=(const ScriptedRemote &) = delete;

    // One advertising report: flags, the remote service, the name.
    void advertise(const std::string &name, int8_t rssi = -50) const;
    // LE Connection Complete with the relay central, then the ATT bearer served.
    void connected();
    void disconnect() const;
    // A Handle Value Notification of the output characteristic.
    void notify(const Bytes &value) const;
    const uint8_t *address() const { return address_; }
    // The text "persist.rc.btaddr" takes: most significant byte first.
    std::string address_text() const;

    // The requests the relay sent, in order (opcode first).
    std::vector<Bytes> requests() const;
    // The writes applied, in order: {handle, value}.
    std::vector<std::pair<uint16_t, Bytes>> writes() const;
    // The requests left unanswered (answer() sends their answer later).
    void withhold(std::function<bool(const Bytes &)> request);
    void answer(const Bytes &pdu) const;

  private:
    void pump();

    azurn_testing::FakeController &fake_;
    uint16_t handle_;
    uint8_t address_[6];
    std::unique_ptr<azurn_testing::ScriptedLeCentral> link_;
    mutable std::mutex mutex_;
    azurn_testing::ScriptedGattServer server_;
    std::vector<Bytes> requests_;
    std::function<bool(const Bytes &)> withhold_;
    std::atomic<bool> stop_{false};
    std::thread pump_;
};

class RemoteBench : public RelayBench
{
  protected:
    static constexpr uint16_t kRemoteHandle = 0x0050;

    void SetUp() override;
    void TearDown() override;

    // A remote the controller connects when the relay asks for its address.
    ScriptedRemote &remote(const uint8_t (&address)[6], uint8_t outProperties = 0x10);
    // The scan window's end, now: its 10 s timer cancelled, its callback run.
    static void end_scan_window();
    // Waits until the relay scans (an LE Set Scan Enable 1 after the n-th, and its answer).
    bool scanning_again(size_t enables_before) const;
    size_t scan_enables() const;
    // The relay up, the remote seen alone in a scan window, connected and subscribed: the
    // flight program's driver told connected.
    void connect_remote(ScriptedRemote &r);

    std::vector<std::unique_ptr<ScriptedRemote>> remotes_;
    std::unique_ptr<ControlClient> driver_;
};

} // namespace relay_testing
