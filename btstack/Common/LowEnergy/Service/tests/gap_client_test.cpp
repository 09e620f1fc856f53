// The GAP client against the scripted peer's GATT server: discovery once per connection, the
// name and appearance reads, and the peers without the service.
#include "service_bench.h"

#include "blm_gatt_service.h"
#include "bls_gap_client.h"
#include "client_bench.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

namespace
{

using azurn_testing::Bytes;

// Drives the GAP client's reads against a scripted peer and judges them by what the callbacks
// report. A test sets up the peer's attributes, starts a request and lets outcome_of run the
// exchange; the callbacks append to a shared list, from which outcome_of takes the single result
// and empties the list. Tests that change the peer replace server_ and usually signal a new
// connection, so that the client drops the handles it found before.
struct Outcome {
    uint16_t user = 0, status = 0xFFFF;
    std::optional<std::string> name;
    uint16_t appearance = 0;
    void *context = nullptr;
};
// Guards outcomes; the callbacks, the setup and outcome_of all take it before touching the list.
std::mutex lock;
std::vector<Outcome> outcomes;

void name_cb(uint16_t user, uint16_t status, const char *name, void *context)
{
    std::lock_guard<std::mutex> guard(lock);
    // The name is copied, so it outlasts the callback, and a null name stays distinct from an
    // empty one.
    outcomes.push_back({user, status,
                        name != nullptr ? std::optional<std::string>(name) : std::nullopt, 0,
                        context});
}
void appearance_cb(uint16_t user, uint16_t status, uint16_t appearance, void *context)
{
    std::lock_guard<std::mutex> guard(lock);
    outcomes.push_back({user, status, std::nullopt, appearance, context});
}

class GapClient : public client_bench::ClientBench
{
  protected:
    void SetUp() override
    {
        ClientBench::SetUp();
        service_bench::settle(); // the connection reached the client
        settle_mtu();
        std::lock_guard<std::mutex> guard(lock);
        outcomes.clear();
    }
    // A peer with the GAP service at 1..5 (name, appearance) and another service after it.
    void gap_peer(const Bytes &name, const Bytes &appearance = {0x80, 0x00})
    {
        server_.service(1, {0x00, 0x18});
        // The declaration is at 2 and its value at 3, the handle the name reads use; the
        // appearance value is at 5 likewise. UUID bytes go low first: {0x00, 0x2A} is 0x2A00.
        server_.characteristic(2, 0x02, {0x00, 0x2A}, name);
        server_.characteristic(4, 0x02, {0x01, 0x2A}, appearance);
        server_.service(6, {0x01, 0x18});
    }
    // The request's outcome once the peer answered everything.
    Outcome outcome_of(uint32_t started, std::vector<Bytes> *pdus = nullptr)
    {
        // The argument is the request's return code: 0 means it was accepted and its callback is
        // still to come.
        EXPECT_EQ(started, 0u);
        const std::vector<Bytes> sent = run();
        if (pdus != nullptr)
            *pdus = sent;
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(outcomes.size(), 1u);
        // With no callback the default outcome is returned, whose status is also 0xFFFF; the size
        // check above is what tells that from a reported 65535.
        const Outcome o = outcomes.empty() ? Outcome{} : outcomes.back();
        outcomes.clear();
        return o;
    }
    static Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
};

TEST_F(GapClient, ReadsTheNameAfterOneDiscoveryPerConnection)
{
    gap_peer(text("Phone name"));
    int context = 0;
    std::vector<Bytes> pdus;
    Outcome o = outcome_of(BLS_GAP_Client_GetDeviceName(40, name_cb, &context), &pdus);
    EXPECT_EQ(o.user, 40);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.name, "Phone name");
    EXPECT_EQ(o.context, &context);
    EXPECT_EQ(pdus.front()[0], 0x06) << "the service found by its UUID first";

    // The peer's name changes between the reads, so "Jane" shows that the client keeps the handle
    // but not the value.
    server_.find(3)->value = text("Jane");
    o = outcome_of(BLS_GAP_Client_GetDeviceName(40, name_cb, nullptr), &pdus);
    EXPECT_EQ(o.name, "Jane");
    // The whole exchange is one Read Request (0x0A) for handle 3.
    EXPECT_EQ(pdus, std::vector<Bytes>{encode(0x0A, {3})}) << "no discovery again";

    o = outcome_of(BLS_GAP_Client_GetAppearance(40, appearance_cb, nullptr));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.appearance, 128);

    // A new connection forgets what was found.
    BLS_GAP_Client_Process_Connection(40);
    outcome_of(BLS_GAP_Client_GetDeviceName(40, name_cb, nullptr), &pdus);
    EXPECT_EQ(pdus.front()[0], 0x06);
}

TEST_F(GapClient, KeepsAtMost248BytesOfTheName)
{
    const struct {
        // The lengths lie on both sides of the limit: 248 is kept whole, 300 is cut to 248, and
        // the status stays 0 when the name is cut.
        size_t length, kept;
    } cases[] = {{1, 1}, {247, 247}, {248, 248}, {300, 248}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        // Each round needs an empty server, or the same handles would be declared again with
        // another name.
        server_ = azurn_testing::ScriptedGattServer{};
        gap_peer(Bytes(c.length, 'a'));
        BLS_GAP_Client_Process_Connection(40);
        const Outcome o = outcome_of(BLS_GAP_Client_GetDeviceName(40, name_cb, nullptr));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.name, std::string(c.kept, 'a'));
    }
}

TEST_F(GapClient, PeersWithoutTheServiceOrItsValues)
{
    // In each case the request itself is accepted and the failure comes through the callback as
    // 65535. readName chooses which value is asked for; an appearance has two bytes, so three
    // count as a failure.
    const struct {
        const char *name;
        bool service, nameCharacteristic;
        Bytes appearance;
        bool readName;
        uint16_t status;
    } cases[] = {
        {"no GAP service", false, false, {}, true, 65535},
        {"no Device Name", true, false, {0x80, 0x00}, true, 65535},
        {"appearance of 3 bytes", true, true, {0x01, 0x02, 0x03}, false, 65535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server_ = azurn_testing::ScriptedGattServer{};
        BLS_GAP_Client_Process_Connection(40);
        if (c.service) {
            server_.service(1, {0x00, 0x18});
            if (c.nameCharacteristic)
                server_.characteristic(2, 0x02, {0x00, 0x2A}, text("Phone"));
            server_.characteristic(4, 0x02, {0x01, 0x2A}, c.appearance);
        } else {
            server_.service(1, {0x01, 0x18});
        }
        const Outcome o =
            outcome_of(c.readName ? BLS_GAP_Client_GetDeviceName(40, name_cb, nullptr)
                                  : BLS_GAP_Client_GetAppearance(40, appearance_cb, nullptr));
        EXPECT_EQ(o.status, c.status);
        EXPECT_FALSE(o.name.has_value());
    }
    // The discovery starts again at the next read.
    server_ = azurn_testing::ScriptedGattServer{};
    BLS_GAP_Client_Process_Connection(40);
    server_.service(1, {0x01, 0x18});
    std::vector<Bytes> pdus;
    EXPECT_EQ(outcome_of(BLS_GAP_Client_GetDeviceName(40, name_cb, nullptr)).status, 65535);
    // The peer gains the service with no new connection signalled. The 0x06 that follows shows
    // that a failed discovery is not remembered as a result.
    server_ = azurn_testing::ScriptedGattServer{};
    gap_peer(text("Late"));
    const Outcome o = outcome_of(BLS_GAP_Client_GetDeviceName(40, name_cb, nullptr), &pdus);
    EXPECT_EQ(pdus.front()[0], 0x06);
    EXPECT_EQ(o.name, "Late");
}

TEST_F(GapClient, RefusesWhatItCannotStart)
{
    EXPECT_EQ(BLS_GAP_Client_GetDeviceName(40, nullptr, nullptr), 16u);
    // 16 answers a bad argument, here a missing callback or user 60; 67 answers a request the
    // present state does not allow, such as a user without a link.
    EXPECT_EQ(BLS_GAP_Client_GetDeviceName(60, name_cb, nullptr), 16u);
    EXPECT_EQ(BLS_GAP_Client_GetAppearance(service_bench::kUnlinkedUser, appearance_cb, nullptr),
              67u);
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_GATT", "GAP client : User not connected (41)"));
    gap_peer(text("Phone"));
    // The peer has not been run yet, so this read is still pending when the second is tried.
    ASSERT_EQ(BLS_GAP_Client_GetDeviceName(40, name_cb, nullptr), 0u);
    EXPECT_EQ(BLS_GAP_Client_GetDeviceName(40, name_cb, nullptr), 67u) << "one read at a time";
    // Passes 0 because the read was started above. The single outcome also shows that the refused
    // request made no callback.
    EXPECT_EQ(outcome_of(0).name, "Phone");
}

TEST_F(GapClient, WithNameRecoveryTheModuleStoresThePeersName)
{
    ASSERT_EQ(BLP_GATT_API_Client_EnableAutomaticDeviceNameRecovery(1), 0u);
    const struct {
        const char *name;
        bool service;
        std::string stored;
        uint32_t type;
    } cases[] = {{"read", true, "Phone name", BLE_USER_NAME_COMPLETE},
                 {"failed", false, "", BLE_USER_NAME_READ_FAILED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the stored name and its type, so that what is found at the end was written in
        // this round.
        ASSERT_EQ(BLE_User_SetDeviceName(40, "", 0), 1u);
        ASSERT_EQ(BLE_User_SetDeviceNameType(40, BLE_USER_NAME_NONE), 1u);
        server_ = azurn_testing::ScriptedGattServer{};
        BLS_GAP_Client_Process_Connection(40);
        if (c.service)
            gap_peer(text("Phone name"));
        else
            server_.service(1, {0x01, 0x18});
        // Earlier messages are dropped, or the wait below could be met by the previous round's.
        azurn_testing::clear_gatt_messages();
        azurn_testing::clear_layer_calls();
        // The read is started by a message to the module, not by calling the client as the other
        // tests do.
        BLT_PUM_Notify(MGATT_CLIENT_START_READ_DEVICE_NAME, 40);
        run();
        // The message comes for a failed read too, so availability alone does not mean there is a
        // name; the type tells. The stored values are read only after it.
        EXPECT_TRUE(testing_board::eventually(
            [] { return service_bench::reached(MGATT_CLIENT_DEVICE_NAME_AVAILABLE, 40); }));
        char stored[64] = {};
        uint32_t type = 0;
        EXPECT_EQ(BLE_User_GetDeviceName(40, stored, sizeof stored), 1u);
        EXPECT_EQ(BLE_User_GetDeviceNameType(40, &type), 1u);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(type, c.type);
    }
    // The setting is not tied to a user or a connection, so it is switched off again here.
    BLP_GATT_API_Client_EnableAutomaticDeviceNameRecovery(0);
}

} // namespace
