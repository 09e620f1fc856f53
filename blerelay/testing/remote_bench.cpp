/*
 * Simulates handheld remotes for the relay's central role. A ScriptedRemote advertises through the
 * fake controller; when the relay asks to connect to its address, the script installed in
 * RemoteBench::SetUp calls connected(), which reports the link and starts a thread that answers
 * ATT requests from a small scripted server. Cases can withhold answers and send them later,
 * notify frames and drop the link. RemoteBench also shortens the scan window and brings a remote
 * up to the point where the flight program's client hears of it.
 */
#include "remote_bench.h"

#include "remote_gatt_client.h"

#include "azurn_locked.h"
#include "eventually.h"
#include "ozl/sup_timer.h"

#include <algorithm>
#include <iterator>

namespace relay_testing
{

namespace
{

constexpr uint16_t kLeCreateConnection = 0x200D;
constexpr uint16_t kLeCreateConnectionCancel = 0x200E;
constexpr uint16_t kLeSetScanEnable = 0x200C;
constexpr uint8_t kRandom = 1;

// Address must point to six bytes, least significant first. The event is 6 + 6 + 7 = 19 bytes:
// interval 6 is 7.5 ms and time-out 100 is one second, both low byte first.
Bytes le_connection_complete(uint8_t status, uint16_t handle, const uint8_t *address)
{
    // The relay central (role 0), interval 6, latency 0, supervision time-out 100.
    // Sized once and filled in place: GCC 12 at -O2 wrongly reports an out-of-bounds copy in
    // vector::insert after a vector built from a list.
    const uint8_t head[] = {
        0x01, status, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
        0x00, kRandom};
    const uint8_t tail[] = {6, 0, 0, 0, 100, 0, 0};
    Bytes event(sizeof head + 6 + sizeof tail);
    std::copy(std::begin(head), std::end(head), event.begin());
    std::copy(address, address + 6, event.begin() + sizeof head);
    std::copy(std::begin(tail), std::end(tail), event.begin() + sizeof head + 6);
    return event;
}

} // namespace

// The constant holds the UUID most significant byte first, while ATT and advertising carry it
// reversed. Role replaces byte 3 and so ends up at index 12.
Bytes remote_uuid(uint8_t role)
{
    Bytes b(BLS_PADLO_SERVICE_UUID_128, BLS_PADLO_SERVICE_UUID_128 + 16);
    b[3] = role;
    std::reverse(b.begin(), b.end());
    return b;
}

// Must equal the relay's log text exactly, so the bytes are not padded: 0x05 prints as "5", unlike
// in address_text. The address is stored lowest byte first and printed from the top.
std::string listed_log(const std::string &name, const uint8_t *a)
{
    char t[18];
    snprintf(t, sizeof t, "%x:%x:%x:%x:%x:%x", a[5], a[4], a[3], a[2], a[1], a[0]);
    return "new scanned device : " + name + " " + t;
}

// Builds the attribute table that the relay will discover. The kRemote constants for
// characteristics are value handles, so each declaration sits one handle below.
ScriptedRemote::ScriptedRemote(azurn_testing::FakeController &fake, uint16_t handle,
                               const uint8_t (&address)[6], uint8_t outProperties)
    : fake_(fake), handle_(handle)
{
    std::copy(address, address + 6, address_);
    using azurn_testing::le16;
    server_.service(0x0001, le16(0x1800));
    server_.characteristic(0x0002, 0x02, le16(0x2A00), {'R', 'C'});
    server_.service(kRemoteService, remote_uuid(0));
    server_.characteristic(kRemoteOut - 1, outProperties, remote_uuid(1), Bytes(7, 0));
    // The configuration descriptor starts with notifications off.
    server_.attribute(kRemoteOutConfiguration, le16(0x2902), {0, 0});
    server_.characteristic(kRemoteIn - 1, 0x0C, remote_uuid(2), {0, 0});
    server_.characteristic(kRemoteConfig - 1, 0x0A, remote_uuid(3), {0x11, 0x22, 0x33});
    // Another service after the remote's own, so that discovery has to tell where the remote's
    // ends.
    server_.service(0x0020, le16(0x180F));
}

ScriptedRemote::~ScriptedRemote()
{
    stop_ = true;
    // A remote that was never connected has no thread to join; a running one must be joined, as
    // destroying a joinable std::thread ends the process.
    if (pump_.joinable())
        pump_.join();
}

void ScriptedRemote::advertise(const std::string &name, int8_t rssi) const
{
    using azurn_testing::ad_structure;
    azurn_testing::AdvertisingReport report;
    report.addressType = kRandom;
    std::copy(address_, address_ + 6, report.address);
    report.rssi = rssi;
    // Flags, the complete list of 128-bit service UUIDs and the complete name, in that order.
    for (const Bytes &ad : {ad_structure(0x01, {0x06}), ad_structure(0x07, remote_uuid(0)),
                            ad_structure(0x09, Bytes(name.begin(), name.end()))})
        report.data.insert(report.data.end(), ad.begin(), ad.end());
    const Bytes event = azurn_testing::advertising_report_event({report});
    // Byte 0 is the event code and byte 1 the length; inject_event takes the code and the
    // parameters apart.
    fake_.inject_event(event[0], Bytes(event.begin() + 2, event.end()));
}

void ScriptedRemote::connected()
{
    // On a reconnection the old thread still uses link_, so it has to end before link_ is
    // replaced. stop_ goes back to false only after the join, or the old thread could miss it.
    stop_ = true;
    if (pump_.joinable())
        pump_.join();
    link_ = std::make_unique<azurn_testing::ScriptedLeCentral>(fake_, handle_, address_);
    // Drops what is already waiting, so the new pump does not answer PDUs from before this
    // connection.
    link_->att_received();
    fake_.inject_event(0x3E, le_connection_complete(0, handle_, address_));
    stop_ = false;
    pump_ = std::thread([this] { pump(); });
}

// Only reports the loss to the relay: link_ and the pump thread stay until the next connected() or
// the destructor.
void ScriptedRemote::disconnect() const
{
    fake_.inject_event(
        0x05, {0x00, static_cast<uint8_t>(handle_), static_cast<uint8_t>(handle_ >> 8), 0x13});
}

// Sends whether or not the relay has subscribed. Like answer, it needs connected() to have run,
// since link_ is null before.
void ScriptedRemote::notify(const Bytes &value) const
{
    Bytes pdu{0x1B, static_cast<uint8_t>(kRemoteOut), static_cast<uint8_t>(kRemoteOut >> 8)};
    pdu.insert(pdu.end(), value.begin(), value.end());
    answer(pdu);
}

std::string ScriptedRemote::address_text() const
{
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address_[5], address_[4],
             address_[3], address_[2], address_[1], address_[0]);
    return text;
}

std::vector<Bytes> ScriptedRemote::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::pair<uint16_t, Bytes>> ScriptedRemote::writes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return server_.writes;
}

// The predicate runs on the pump thread with mutex_ held, so it must not call requests, writes or
// withhold on this remote. A request for which it returns true gets no answer until the case sends
// one with answer().
void ScriptedRemote::withhold(std::function<bool(const Bytes &)> request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    withhold_ = std::move(request);
}

void ScriptedRemote::answer(const Bytes &pdu) const
{
    link_->command(pdu);
}

void ScriptedRemote::pump()
{
    while (!stop_) {
        for (const Bytes &pdu : link_->att_received()) {
            std::optional<Bytes> answer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the predicate is asked, so withheld requests show up in
                // requests() too.
                requests_.push_back(pdu);
                if (!withhold_ || !withhold_(pdu))
                    answer = server_.answer(pdu);
            }
            // Sent after the mutex is released, so the readers do not wait for the controller.
            if (answer)
                link_->command(*answer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void RemoteBench::SetUp()
{
    RelayBench::SetUp();
    if (IsSkipped())
        return;
    // The controller brings up the remote that the relay names, and reports a cancelled
    // attempt as the standard says.
    fake_->script(kLeCreateConnection,
                  azurn_testing::Script::handle(
                      [this](azurn_testing::FakeController &f, const azurn_testing::HciCommand &c) {
                          f.command_status(kLeCreateConnection, 0);
                          for (auto &r : remotes_)
                              if (c.params.size() >= 12 &&
                                  std::equal(r->address(), r->address() + 6, c.params.begin() + 6))
                                  r->connected();
                      }));
    fake_->script(kLeCreateConnectionCancel,
                  azurn_testing::Script::handle(
                      [](azurn_testing::FakeController &f, const azurn_testing::HciCommand &) {
                          f.complete(kLeCreateConnectionCancel, 0);
                          const uint8_t none[6] = {};
                          // A cancelled attempt still ends with a connection complete event, here
                          // with status 0x02 and no peer.
                          f.inject_event(0x3E, le_connection_complete(0x02, 0, none));
                      }));
}

void RemoteBench::TearDown()
{
    // Clearing the remotes joins their threads, which use *fake_, so this comes before the base's
    // part.
    driver_.reset();
    remotes_.clear();
    RelayBench::TearDown();
}

// The reference stays valid when more remotes are added, as the vector holds pointers. All remotes
// share one connection handle, so only one can be connected at a time.
ScriptedRemote &RemoteBench::remote(const uint8_t (&address)[6], uint8_t outProperties)
{
    remotes_.push_back(
        std::make_unique<ScriptedRemote>(*fake_, kRemoteHandle, address, outProperties));
    return *remotes_.back();
}

// Ends the 10 s window at once by calling the timer's callback. The real timer is cleared first,
// or the window would end a second time; the lock is released before the callback runs.
void RemoteBench::end_scan_window()
{
    {
        AzurnLocked guard(padloLink.lock);
        sup_clear_timer(padloLink.timer);
        padloLink.timer = -1;
    }
    timerCb(SUP_MSG_TIMER_ONESHOT, PADLO_TIMER_SCAN_WINDOW);
}

size_t RemoteBench::scan_enables() const
{
    size_t n = 0;
    for (const auto &c : fake_->commands(kLeSetScanEnable))
        n += !c.params.empty() && c.params[0] == 1;
    return n;
}

// Take scan_enables() before the action that should restart the scan and pass it here: with 2
// before, the third enable is awaited.
bool RemoteBench::scanning_again(size_t enables_before) const
{
    // Reports count only once the stack has the controller's answer.
    return testing_board::eventually(
        [&] { return scan_enables() > enables_before && BLE_GAP_IsScanning() == 1; }, 10000);
}

void RemoteBench::connect_remote(ScriptedRemote &r)
{
    // Made before the relay starts, so the client is there for the link's first message.
    driver_ = std::make_unique<ControlClient>(DRONE_PADLO_SOCKET);
    start_relay();
    ASSERT_TRUE(driver_->wait_connected());
    ASSERT_TRUE(scanning_again(0)) << "the search starts 200 ms after advertising";
    r.advertise("Padlo");
    // The remote must be in the scan results before the window is ended, otherwise there would be
    // nothing to connect to.
    ASSERT_TRUE(relay_eventually_logged(listed_log("Padlo", r.address())));
    end_scan_window();
    // Guards the access to the first element below: an ASSERT returns on failure, an EXPECT would
    // go on and read an empty list.
    ASSERT_TRUE(driver_->wait_received(1));
    EXPECT_EQ(driver_->received()[0], static_cast<uint32_t>(DRONE_PADLO_SERVER_ID_CONNECTED));
}

} // namespace relay_testing
