/*
 * Runs the relay against a fake Bluetooth controller and acts as its peers. RelayBench sets up the
 * platform, the fakes and the properties; a case then calls start_relay, connect_phone and, if it
 * needs one, exchange_mtu, in that order. Each step waits for a log line, a property or stack
 * state, because the relay works on threads of its own. ControlClient is the control channel's
 * other end, its thread and its callers sharing one mutex. PDUs for the phone gather in seen_,
 * from which notifications are filtered.
 */
#include "relay_bench.h"

#include "control_channel.h"

#include "blp_gatt_api.h"

#include "flyer/kwip_client.h"
#include "flyer/padlo_channel.h"
#include "kutils/sys_prop.h"
#include "qlog/qlog.h"
#include "stack_platform.h"

#include <poll.h>
#include <string.h>

#include <algorithm>

namespace relay_testing
{

namespace att = azurn_testing::att;

ControlClient::ControlClient(const char *address)
{
    drone_kwip_client_create(&ctx_, address != nullptr ? address : BLE_PIPE_SOCKET, on_event, this);
    // With no context the pump thread ends at once, and the case fails here.
    EXPECT_NE(ctx_, nullptr);
    pump_ = std::thread([this] {
        while (!stop_ && ctx_ != nullptr) {
            pollfd p{kwip_ctx_get_fd(ctx_), POLLIN, 0};
            // The 10 ms limit lets the thread notice stop_ on a silent channel. The mutex is taken
            // only after the wait, so senders are not held up by an idle poll.
            if (poll(&p, 1, 10) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                kwip_ctx_process_fd(ctx_);
            }
        }
    });
}

ControlClient::~ControlClient()
{
    stop_ = true;
    // The pump uses ctx_, so it must have ended before the context is destroyed.
    pump_.join();
    drone_kwip_ctx_destroy(ctx_);
}

// Runs inside kwip_ctx_process_fd, which the pump calls with mutex_ held. It must not lock mutex_
// itself, as that would deadlock; the lists are still guarded. connected_ is atomic because
// wait_connected reads it without the mutex.
void ControlClient::on_event(kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *self)
{
    auto *client = static_cast<ControlClient *>(self);
    if (event == KWIP_EVENT_CONNECTED)
        client->connected_ = true;
    if (event != KWIP_EVENT_MSG)
        return;
    // Every message leaves its id, but only one that reads as seven byte fields leaves a frame, so
    // the indexes of received_ and frames_ need not match.
    client->received_.push_back(kwip_msg_get_id(msg));
    uint8_t b[DRONE_PADLO_TX_FRAME_SIZE];
    if (kwip_msg_read(msg, DRONE_PADLO_TX_FRAME_FORMAT, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                      &b[6]) == 0)
        client->frames_.emplace_back(b, b + DRONE_PADLO_TX_FRAME_SIZE);
}

bool ControlClient::wait_connected(int timeout_ms) const
{
    return testing_board::eventually([this] { return connected_.load(); }, timeout_ms);
}

void ControlClient::send(uint32_t id, const char *text)
{
    // The context is shared with the pump thread, so sending takes the same mutex as processing.
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(kwip_ctx_send(ctx_, id, "%s", text), 0);
}

void ControlClient::send_bytes(uint32_t id, uint8_t a, uint8_t b)
{
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(kwip_ctx_send(ctx_, id, DRONE_PADLO_RX_FRAME_FORMAT, a, b), 0);
}

std::vector<Bytes> ControlClient::frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<uint32_t> ControlClient::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool ControlClient::wait_received(size_t n, int timeout_ms) const
{
    return testing_board::eventually([&] { return received().size() >= n; }, timeout_ms);
}

// The text must match in full, line end included: "Azurn started" without its newline is not
// found.
bool relay_logged(const std::string &text)
{
    return qlog_record_logged(text.c_str()) != 0;
}

bool relay_eventually_logged(const std::string &text, int timeout_ms)
{
    return testing_board::eventually([&] { return relay_logged(text); }, timeout_ms);
}

size_t relay_logged_count(const std::string &text)
{
    size_t n = 0;
    qlog_record r;
    // The first index without a record ends the walk.
    for (size_t i = 0; qlog_record_get(i, &r) == 0; i++)
        n += text == r.text ? 1 : 0;
    return n;
}

bool relay_logged_starting(const std::string &prefix)
{
    qlog_record r;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    for (size_t i = 0; qlog_record_get(i, &r) == 0; i++)
        if (std::string(r.text).rfind(prefix, 0) == 0)
            return true;
    return false;
}

// A skip leaves fake_ and gpio_ null and returns only from this function, so a derived SetUp has
// to check IsSkipped before it goes on.
void RelayBench::SetUp()
{
    // Before any thread: threads made afterwards share the namespace.
    if (!testing_qxnetwork::private_loopback())
        GTEST_SKIP() << "needs a private network namespace with its loopback up";
    azurn_testing::start_stack_platform();
    fake_ = std::make_unique<azurn_testing::FakeController>();
    gpio_ = std::make_unique<testing_drivers::FakeGpio>();
    sys_prop_set("ro.hardware", "mirel3board");
    // The relay finds the controller through this property, so the fake must exist before it is
    // set, and both before start_relay.
    sys_prop_set("ro.btusb-syspath", fake_->line().c_str());
    sys_prop_set("ro.btaddress", " 12:34:56:78:9A:BC\n");
}

void RelayBench::TearDown()
{
    // The phone was built over *fake_ and must not outlive it.
    phone_.reset();
}

void RelayBench::start_relay()
{
    ASSERT_EQ(AppHardwareOpenController(), 0);
    AppMainStartStack();
    // The stack comes up asynchronously; the later log line and the advertising are awaited only
    // after this one.
    ASSERT_TRUE(relay_eventually_logged("Azurn started\n", 30000));
    wait_started();
}

void RelayBench::wait_started()
{
    ASSERT_TRUE(relay_eventually_logged("Start Master&Slave\n", 10000));
    ASSERT_TRUE(testing_board::eventually([] { return BLE_GAP_IsAdvertising() == 1; }, 10000));
}

void RelayBench::connect_phone()
{
    static const uint8_t address[6] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x76};
    phone_ = std::make_unique<azurn_testing::ScriptedLeCentral>(*fake_, kPhoneHandle, address);
    phone_->connect();
    ASSERT_TRUE(testing_board::eventually(
        [] { return APP_GetConnectionType() == APP_CONNECTION_PHONE; }, 10000));
    // The module's handling of the connection ends with the property.
    ASSERT_TRUE(user_connected_is("yes"));
}

void RelayBench::phone_leaves()
{
    // A Disconnection Complete event: status 0, the handle low byte first, reason 0x13, ended by
    // the remote user. The high byte is a fixed 0, which fits only handles below 0x100.
    fake_->inject_event(0x05, {0x00, static_cast<uint8_t>(kPhoneHandle), 0x00, 0x13});
    // The module's handling ends with the property, once it has joined its workers.
    ASSERT_TRUE(user_connected_is("no"));
}

bool RelayBench::user_connected_is(const char *value, int timeout_ms)
{
    return testing_board::eventually(
        [value] {
            char connected[SYS_PROP_VALUE_MAX];
            sys_prop_get("blerelay.userconnected", connected, "");
            return strcmp(connected, value) == 0;
        },
        timeout_ms);
}

void RelayBench::exchange_mtu(uint16_t mtu)
{
    // Set before the request, because phone_received answers the relay's own MTU request with this
    // value.
    phoneMtu_ = mtu;
    const Bytes answer = phone_->request(att::encode({0x02, {mtu}, {}}));
    ASSERT_EQ(answer.size(), 3u);
    ASSERT_EQ(answer[0], 0x03);
    // The stack takes the smaller MTU for the bearer only after it sent its answer.
    const uint16_t agreed = std::max<uint16_t>(
        23, std::min<uint16_t>(mtu, static_cast<uint16_t>(answer[1] | answer[2] << 8)));
    ASSERT_TRUE(testing_board::eventually(
        [agreed] { return BLP_GATT_API_GetUserMTU(kPhoneUser) == agreed; }, 10000))
        << "the stack's MTU is " << BLP_GATT_API_GetUserMTU(kPhoneUser) << ", not " << agreed;
}

std::vector<Bytes> RelayBench::phone_received()
{
    std::vector<Bytes> pdus = phone_->att_received();
    // Opcode 0x02 is the relay's own MTU request. It is answered here but also stays in the
    // returned list.
    for (const Bytes &pdu : pdus)
        if (!pdu.empty() && pdu[0] == 0x02)
            phone_->command(att::encode({0x03, {phoneMtu_}, {}}));
    return pdus;
}

// Buffer indexes the relay's own table of configuration handles, which has to be filled already,
// so the relay must have started.
void RelayBench::subscribe(int buffer)
{
    EXPECT_EQ(
        phone_->request(att::encode({0x12, {appLowEnergy.configuration[buffer]}, {0x01, 0x00}})),
        Bytes{0x13});
}

std::vector<Bytes> RelayBench::notifications(uint16_t handle, size_t n, int timeout_ms)
{
    std::vector<Bytes> values;
    testing_board::eventually(
        [&] {
            // Taking the PDUs uses them up, so they are collected in seen_, which is not emptied
            // here. Each call thus returns the values from the first one on, and n counts all of
            // them, not just new ones.
            for (Bytes &b : phone_received())
                seen_.push_back(std::move(b));
            values.clear();
            for (const Bytes &b : seen_)
                if (b.size() >= 3 && b[0] == 0x1B && (b[1] | b[2] << 8) == handle)
                    values.emplace_back(b.begin() + 3, b.end());
            return values.size() >= n;
        },
        timeout_ms);
    return values;
}

// Empty when the controller got no such command yet.
Bytes RelayBench::advertising_data() const
{
    const auto sent = fake_->commands(0x2008);
    return sent.empty() ? Bytes{} : sent.back().params;
}

} // namespace relay_testing
