// The GAP and GATT services as the server's start creates them, the GAP service's creation
// rules, and a peer renaming the device.
#include "service_bench.h"

#include "BLE_GAP.h"
#include "BLS_Generic_Attribute_Server.h"
#include "blp_gatt_server.h"
#include "bls_gap_server.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::cat;
using service_bench::reached;

// Checks the GAP server from both sides: through the attribute requests a peer sends and through
// the local getters, setters and LE GAP. The tests cover the handles and values that the server's
// start lays out, the creation rules, a peer's writes and the limits on lengths. Handles follow
// from the service's first one: the name value is at start + 2, the appearance at + 4 and the
// preferred parameters at + 6.
class GapServer : public service_bench::ServiceBench
{
  protected:
    static Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
    static std::string gap_name()
    {
        // Room for the longest name, 248 bytes, and its terminator.
        char name[260];
        BLE_GAP_GetDeviceName(name, sizeof name);
        return name;
    }
};

TEST_F(GapServer, StartCreatesTheGattServiceAtOneAndTheGapServiceAtSixteen)
{
    BLP_GATT_ServerStart();
    // Each entry is first handle, last handle, UUID. The last service is reported up to 0xFFFF
    // although its attributes end at 22, the 0x0016 of the SDP log line below.
    EXPECT_EQ(primary_services(),
              (std::vector<std::vector<uint32_t>>{{1, 4, 0x1801}, {16, 0xFFFF, 0x1800}}));
    // Service Changed and its configuration; the name, appearance and preferred parameters.
    EXPECT_EQ(answer(encode(0x08, {1, 15}, {0x03, 0x28})),
              encode(0x09, {7}, {0x02, 0x00, 0x20, 0x03, 0x00, 0x05, 0x2A}));
    // Handle 4 holds the client configuration descriptor, UUID 0x2902.
    EXPECT_EQ(answer(encode(0x04, {4, 4})), encode(0x05, {1}, {0x04, 0x00, 0x02, 0x29}));
    EXPECT_EQ(read(18), cat({0x0B}, text("Vantor_LE")));
    EXPECT_EQ(read(20), (Bytes{0x0B, 0x00, 0x00}));
    // Four 16-bit values, low byte first, after the response code: minimum 6, maximum 16, latency
    // 0, timeout 0x0400, which is 1024.
    EXPECT_EQ(read(22), (Bytes{0x0B, 0x06, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x04}));
    // Each entry has 7 bytes: declaration handle 0x11, properties 0x02 (read), value handle 0x12,
    // UUID 0x2A00, and so on for the other two.
    EXPECT_EQ(answer(encode(0x08, {16, 22}, {0x03, 0x28})),
              encode(0x09, {7}, {0x11, 0x00, 0x02, 0x12, 0x00, 0x00, 0x2A, 0x13, 0x00, 0x02, 0x14,
                                 0x00, 0x01, 0x2A, 0x15, 0x00, 0x02, 0x16, 0x00, 0x04, 0x2A}));
    EXPECT_EQ(gap_name(), "Vantor_LE");
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post",
                                                   "SDP Service GATT : hnd 0x0001-0x0004 added"));
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post",
                                                   "SDP Service GATT : hnd 0x0010-0x0016 added"));
    // Read-only: a peer's rename is not permitted.
    EXPECT_EQ(write(18, text("Drone")), error_response(0x12, 18, 0x03));
    // A second creation is refused with 65 for either service, and the count below shows that
    // nothing was added.
    EXPECT_EQ(BLS_GAP_Server_Create("Vantor_LE", nullptr, 0, nullptr, nullptr, nullptr), 65u);
    EXPECT_EQ(BLS_GAPS_Server_CreateV01_00(), 65u);
    EXPECT_EQ(primary_services().size(), 2u);
}

TEST_F(GapServer, CreationRefusesLongNamesAndBadParametersLeavingNothing)
{
    const std::string longest(248, 'n');
    const std::string tooLong(249, 'n');
    // The four numbers are interval minimum, maximum, latency and timeout. With maximum 16 and
    // latency 0 the timeout must reach 2.5 x 16 = 40, so 39 is refused and 40 accepted. An empty
    // list stands for no preferred parameters.
    const struct {
        const char *name;
        std::string device;
        std::vector<uint16_t> preferred;
        uint32_t result;
    } cases[] = {
        {"249 characters", tooLong, {}, 16},
        {"timeout below 2.5 x maximum", "Vantor_LE", {6, 16, 0, 39}, 16},
        {"minimum below 6", "Vantor_LE", {5, 16, 0, 400}, 16},
        {"maximum below minimum", "Vantor_LE", {20, 16, 0, 400}, 16},
        {"no preference", "Vantor_LE", {6, 16, 0, 0xFFFF}, 16},
        {"latency 500", "Vantor_LE", {6, 16, 500, 3200}, 16},
        {"timeout of 40", "Vantor_LE", {6, 16, 0, 40}, 0},
        {"248 characters", longest, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each round without a GAP service; otherwise the creation after an accepted one
        // could answer 65.
        service_bench::fresh_services();
        const uint16_t next = BLP_GATT_API_Server_GetCurrentHandle();
        const size_t attributes = BlpGATTServer.database.count;
        EXPECT_EQ(BLS_GAP_Server_Create(c.device.c_str(), nullptr, 0, nullptr,
                                        c.preferred.empty() ? nullptr : c.preferred.data(),
                                        nullptr),
                  c.result);
        if (c.result != 0) {
            // A refused creation must leave no attribute behind and use up no handle, so both are
            // compared with the values taken before the call.
            EXPECT_EQ(BlpGATTServer.database.count, attributes);
            EXPECT_EQ(BLP_GATT_API_Server_GetCurrentHandle(), next);
            continue;
        }
        char name[300] = {};
        EXPECT_EQ(BLS_GAP_Server_GetDeviceName(name, sizeof name), 0u);
        EXPECT_EQ(name, c.device);
        // Freeing takes out every attribute the creation added, which brings the count back.
        BLS_GAP_Server_Free();
        EXPECT_EQ(BlpGATTServer.database.count, attributes);
    }
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT",
                                                   "GAP server : device name too long (max 248)"));
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "GAP server :  conn sup timeout multiplier invalid regarding slave latency and "
                   "max conn interval"));
}

TEST_F(GapServer, APeerRenamesTheDeviceAndChangesItsAppearance)
{
    // Flags 1 and key size 7 are the lowest values that make a characteristic writable.
    const BLP_GATT_PERMISSION writable{0x01, 7};
    ASSERT_EQ(BLS_GAP_Server_Create("Vantor_LE", &writable, 0, &writable, nullptr, nullptr), 0u);
    const uint16_t name = 3, appearance = 5; // the service at 1 in a fresh server
    EXPECT_EQ(write(name, text("Drone")), Bytes{0x13});
    // The peer's write goes through to LE GAP, not just to the attribute's value.
    EXPECT_EQ(gap_name(), "Drone");
    EXPECT_EQ(read(name), cat({0x0B}, text("Drone")));
    EXPECT_TRUE(
        testing_board::eventually([] { return reached(MGATT_OWN_DEVICE_NAME_CHANGED, 40); }));
    EXPECT_FALSE(testing_drivers::logged_containing("BT_GATT", "Set device name failed"));

    // Bytes 80 00, low byte first, are 128.
    EXPECT_EQ(write(appearance, {0x80, 0x00}), Bytes{0x13});
    uint16_t value = 0;
    BLE_GAP_GetAppearance(&value);
    EXPECT_EQ(value, 128);
    EXPECT_TRUE(
        testing_board::eventually([] { return reached(MGATT_OWN_APPEARANCE_CHANGED, 40); }));

    // Wrong lengths: the application error carries Invalid Attribute Value Length.
    EXPECT_EQ(write(name, {}), error_response(0x12, name, 0x0D));
    EXPECT_EQ(write(appearance, {0x01, 0x02, 0x03}), error_response(0x12, appearance, 0x0D));
    // A write of 249 bytes takes 252 with its opcode and handle, so the MTU must grow for it to
    // arrive whole and be refused for its length.
    exchange_mtu(300);
    EXPECT_EQ(write(name, Bytes(249, 'x')), error_response(0x12, name, 0x0D));
    // Puts the preferred MTU back to the minimum for what follows.
    BLP_GATT_API_SetPreferredMTU(BT_ATT_MTU_MIN);
    // None of the three refused writes changed the name.
    EXPECT_EQ(gap_name(), "Drone");
    // LE GAP's own name and appearance reach the service.
    BLE_GAP_SetDeviceName("Quadlinkrelay");
    EXPECT_EQ(read(name), cat({0x0B}, text("Quadlinkrelay")));
    BLE_GAP_SetAppearance(0x0480);
    EXPECT_EQ(read(appearance), (Bytes{0x0B, 0x80, 0x04}));
}

TEST_F(GapServer, GettersAndSettersKeepTheValuesLengths)
{
    const uint16_t preferred[4] = {6, 16, 0, 1024};
    ASSERT_EQ(BLS_GAP_Server_Create("Vantor_LE", nullptr, 7, nullptr, preferred, nullptr), 0u);
    // A local setter cuts a long name to 248 bytes and succeeds, whereas a peer's write of 249 is
    // refused.
    EXPECT_EQ(BLS_GAP_Server_SetDeviceName(std::string(300, 'z').c_str()), 0u);
    char name[300] = {};
    EXPECT_EQ(BLS_GAP_Server_GetDeviceName(name, sizeof name), 0u);
    EXPECT_EQ(std::string(name), std::string(248, 'z'));
    // The size includes the terminator: 4 leaves room for three characters, and the shortened copy
    // still counts as success.
    EXPECT_EQ(BLS_GAP_Server_GetDeviceName(name, 4), 0u);
    EXPECT_EQ(std::string(name), "zzz");
    EXPECT_EQ(BLS_GAP_Server_GetDeviceName(nullptr, 4), 16u);
    uint32_t appearance = 0;
    EXPECT_EQ(BLS_GAP_Server_GetAppearance(&appearance), 0u);
    EXPECT_EQ(appearance, 7u);
    uint16_t got[4] = {};
    EXPECT_EQ(BLS_GAP_Server_GetPrefConnParam(got), 0u);
    EXPECT_EQ(std::vector<uint16_t>(got, got + 4), std::vector<uint16_t>(preferred, preferred + 4));
    // The setter applies the timeout rule of creation: 39 is below 2.5 x 16 = 40.
    const uint16_t refused[4] = {6, 16, 0, 39};
    EXPECT_EQ(BLS_GAP_Server_SetPrefConnParam(refused), 16u);
}

} // namespace
