// The phone scenario: the whole stack started over the H4 line on the fake controller (a
// manufacturer no driver claims: the generic start-up, LE buffers 27 x 8), the relay's
// database and advertising, and the scripted peer acting as a standard central: connection,
// MTU exchange, discovery, a command written, a notification received, all read back by a
// protocol analyser.
#include "le_bench.h"

#include "att_codec.h"
#include "azurn_hcidump.h"
#include "blp_gatt_api.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "boot_bench.h"
#include "run_command.h"
#include "relay_database.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::ScriptedLeCentral;
namespace att = azurn_testing::att;

constexpr uint16_t kPhoneHandle = 0x0040;
constexpr uint8_t kPhone[6] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x76};

std::vector<std::pair<uint32_t, uint32_t>> phone_heard;
std::mutex phone_heard_lock;

void phone_application(uint32_t, uint32_t, uint32_t message, BLT_PUM_PARAM param, void *, uint32_t)
{
    std::lock_guard<std::mutex> guard(phone_heard_lock);
    phone_heard.emplace_back(message, static_cast<uint32_t>(param));
}

bool heard_message(uint32_t message, uint32_t param)
{
    std::lock_guard<std::mutex> guard(phone_heard_lock);
    return std::find(phone_heard.begin(), phone_heard.end(),
                     std::pair<uint32_t, uint32_t>(message, param)) != phone_heard.end();
}

class Phone : public ::testing::Test
{
  protected:
    // What reaches the LE host's modules is recorded before they handle it.
    azurn_testing::LeModulesRecorded leModules_;
};

TEST_F(Phone, ConnectsDiscoversWritesAndIsNotified)
{
    azurn_testing::FakeController fake;
    fake.set_manufacturer(0x0555);
    // The relay opens its store before the stack; the phone is the first LE user.
    ASSERT_TRUE(azurn_testing::open_empty_store());
    azurn_testing::start_stack(fake, phone_application);
    ASSERT_TRUE(testing_board::eventually(
        [] { return heard_message(MBPUM_EVT_AZURN_START_COMPLETE, 0); }, 20000));
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    ASSERT_EQ(Azurn_HciDump_Start(0, "/data/azurnroot/phone.log"), 0);

    azurn_testing::RelayHandles handles;
    sup_k7mutex_lock();
    ASSERT_EQ(azurn_testing::register_relay_database(&handles), 0u);
    ASSERT_EQ(BLP_GATT_API_SetPreferredMTU(517), 0u);
    BLE_GAP_SetDeviceName("Quadlinkrelay");
    BLE_GAP_SetAppearance(128);
    le_bench::relay_advertising();
    sup_k7mutex_unlock();
    ASSERT_TRUE(testing_board::eventually([] { return BLE_GAP_IsAdvertising() == 1; }));

    ScriptedLeCentral phone(fake, kPhoneHandle, kPhone);
    phone.connect();
    ASSERT_TRUE(
        testing_board::eventually([] { return heard_message(MBLE_CONNECTION_COMPLETE, 40); }));
    EXPECT_TRUE(testing_board::eventually([] { return BLE_User_IsConnected(40) == 1; }));
    EXPECT_EQ(BLE_GAP_IsNotAdvertising(), 1u)
        << "the controller stops advertising when it connects";

    // The stack's own MTU request, which the phone leaves unanswered, is no answer to the
    // phone's exchange that follows it: the phone's next look gives it.
    sup_k7mutex_lock();
    const BLP_GATT_STATUS exchange = BLP_GATT_API_Client_ExchangeMTU(40, 517, nullptr, 0);
    sup_k7mutex_unlock();
    ASSERT_EQ(exchange, BLP_GATT_REQUEST_SENT_OK);
    ASSERT_TRUE(testing_board::eventually([&] {
        const auto pdus = phone.peer().received();
        return std::any_of(pdus.begin(), pdus.end(), [](const auto &p) {
            return p.cid == 4 && p.payload == att::encode({0x02, {517}, {}});
        });
    }));
    EXPECT_EQ(phone.request(att::encode({0x02, {517}, {}})), att::encode({0x03, {517}, {}}));
    EXPECT_EQ(phone.att_received(), std::vector<Bytes>{att::encode({0x02, {517}, {}})});

    // Discovery of all services, characteristics and descriptors: the GATT and GAP services the
    // stack's start made come first, the GAP service holding LE GAP's name.
    const auto services = phone.discover_services();
    ASSERT_GE(services.size(), 2u);
    EXPECT_EQ(services[0].start, 1);
    EXPECT_EQ(services[0].uuid, (Bytes{0x01, 0x18}));
    EXPECT_EQ(services[1].start, 16);
    EXPECT_EQ(services[1].uuid, (Bytes{0x00, 0x18}));
    EXPECT_LT(services[1].start, std::min(handles.command, handles.notification));
    const std::string name = "Quadlinkrelay";
    EXPECT_EQ(phone.request(att::encode({0x0A, {18}, {}})),
              att::encode({0x0B, {}, Bytes(name.begin(), name.end())}));
    std::vector<uint16_t> starts;
    for (const auto &s : services)
        starts.push_back(s.start);
    EXPECT_NE(std::find(starts.begin(), starts.end(), handles.command), starts.end());
    EXPECT_NE(std::find(starts.begin(), starts.end(), handles.notification), starts.end());
    size_t characteristics = 0, configurations = 0;
    for (const auto &s : services) {
        const auto found = phone.discover_characteristics(s.start, s.end);
        characteristics += found.size();
        for (const auto &c : found) {
            const uint16_t end =
                &c == &found.back() ? s.end : static_cast<uint16_t>((&c + 1)->declaration - 1);
            if (c.value >= end)
                continue;
            for (const auto &d :
                 phone.discover_descriptors(static_cast<uint16_t>(c.value + 1), end))
                configurations += d.uuid == Bytes{0x02, 0x29} ? 1 : 0;
        }
    }
    EXPECT_GE(characteristics, 64u);
    EXPECT_GE(configurations, 32u);

    // A 20-byte command on 0xFA05 reaches the write callback.
    azurn_testing::clear_relay_writes();
    Bytes frame(20);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(0xC0 + i);
    phone.command(att::encode({0x52, {handles.write[5]}, frame}));
    ASSERT_TRUE(testing_board::eventually([] { return !azurn_testing::relay_writes().empty(); }));
    EXPECT_EQ(azurn_testing::relay_writes(),
              (std::vector<azurn_testing::RelayWrite>{{40, handles.write[5], frame}}));

    // The configuration write enables notifications on 0xFB05; the relay's answer arrives.
    EXPECT_EQ(phone.request(att::encode({0x12, {handles.configuration[5]}, {0x01, 0x00}})),
              Bytes{0x13});
    Bytes answer(20);
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(
        BLP_GATT_API_Server_SetCharacteristicValueContent(handles.notify[5], answer.data(), 20, 1),
        0u);
    std::vector<Bytes> got;
    ASSERT_TRUE(testing_board::eventually([&] {
        for (Bytes &b : phone.att_received())
            got.push_back(std::move(b));
        return !got.empty();
    }));
    EXPECT_EQ(got, std::vector<Bytes>{att::encode({0x1B, {handles.notify[5]}, answer})});

    // Longer answers leave in ACL packets of the controller's LE size; the framing held.
    std::vector<std::string> errors;
    size_t longest = 0;
    for (const auto &p : phone.peer().received(&errors))
        for (size_t size : p.sizes)
            longest = std::max(longest, size);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(longest, 27u);

    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    const std::string capture = tree.path("/data/azurnroot/phone.log");
    const auto frames = [&](const std::string &filter) {
        const std::string out =
            testing_board::run_command("tshark -r '" + capture + "' -Y '" + filter +
                                       "' -T fields -e frame.number 2>/dev/null");
        return std::count(out.begin(), out.end(), '\n');
    };
    EXPECT_EQ(frames("_ws.malformed"), 0);
    EXPECT_GT(frames("btatt.opcode == 0x1b"), 0) << "the notification is read as ATT";
    EXPECT_GT(frames("btatt.opcode == 0x52"), 0) << "the command too";
    EXPECT_GT(frames("bthci_evt.le_meta_subevent == 0x01"), 0) << "and the connection";
}

} // namespace
