// Connection slots and upper-layer bindings: allocation, clearing, searches, registration and
// security levels.
#include "obex_bench.h"

namespace
{

using namespace obex_bench;

// The tests call the slot and binding functions directly and check their return values, the
// BtOConn and BtOULBindings tables, the log and the events heard by the callbacks. SetUp starts
// the job queue, which carries the allocation events, and loads users 1 to 3. RFCOMM registration
// and security results come from settable fakes, so a refusal by the lower layer can be played.
// Functions that hand out a slot or binding return its index, or BTO_NONE when there is none.
class Slots : public Bench
{
  protected:
    void SetUp() override
    {
        Bench::SetUp();
        BtO_JOB_Init();
        for (uint16_t user : {1, 2, 3}) {
            // The first address byte is the user number, so an address seen later tells which user
            // it came from.
            const uint8_t address[6] = {static_cast<uint8_t>(user), 0x22, 0x33, 0x44, 0x55, 0x66};
            azurn_testing::load_ram_user(user);
            azurn_testing::set_user_address(user, address);
        }
    }
};

TEST_F(Slots, AThirdConnectionIsRefused)
{
    EXPECT_EQ(BtO_CONN_AllocClientSlot(1, 16, nullptr, 2, client_heard, 0x55), 0);
    // A server slot is given a binding index instead of a callback, so binding 4 needs its
    // callback before the allocation.
    BtOULBindings[4].callback = server_heard;
    EXPECT_EQ(BtO_CONN_AllocServerSlot(2, 16, 4, BTO_LL_RFCOMM, 3), 1);
    EXPECT_EQ(BtO_CONN_AllocClientSlot(3, 16, nullptr, 2, client_heard, 0), BTO_NONE);
    EXPECT_TRUE(obex_logged("Unable to get a free Slot. OBEX Connection will be refused"));
    EXPECT_TRUE(obex_logged("[00]: Client Slot Allocated (User: 1 Service: OPP_SERVER)"));
    // Both allocation jobs reach their upper layers.
    ASSERT_TRUE(heard().wait(2));
    // The handle in the event is 0x7800 plus the slot: 0x7800 for slot 0, 0x7801 for slot 1.
    EXPECT_EQ(heard().of(0), (std::vector<Event>{{0x7800, 0, 0}}));
    EXPECT_EQ(heard().of(1), (std::vector<Event>{{0x7801, 0, 0}}));
    EXPECT_EQ(BtOConn[0].bdAddr[0], 1);
    EXPECT_EQ(BtOConn[0].context, 0x55u);
    EXPECT_EQ(BtOConn[0].protocolBit, BTO_FIRST_PROTOCOL_BIT);
    EXPECT_EQ(BtOConn[1].localScn, 3);
    EXPECT_EQ(BtOConn[1].rfcommConnId, BTO_NO_RFCOMM_CONN);
    // An unknown user or a missing callback gets no slot.
    BtO_CONN_Init();
    EXPECT_EQ(BtO_CONN_AllocClientSlot(7, 16, nullptr, 2, client_heard, 0), BTO_NONE);
    EXPECT_EQ(BtO_CONN_AllocClientSlot(1, 16, nullptr, 2, nullptr, 0), BTO_NONE);
    EXPECT_EQ(BtO_CONN_AllocServerSlot(1, 16, BTO_NONE, BTO_LL_RFCOMM, 3), BTO_NONE);
}

// A slot asks the user manager, through its record, for its user's address and the service's
// name, and an incoming connection for the user of the peer's address: a recording record sees
// the questions in order. With no record no user is known and no slot is had.
TEST_F(Slots, TheUserManagersAnswersComeThroughItsRecord)
{
    // The record starts as a copy of the engine's, and each replaced entry notes the call and then
    // passes it on, so the answers stay the real ones. It is static because the manager holds its
    // address.
    static const BTH_USERS users = [] {
        BTH_USERS r = *engine_users().users;
        r.copyAddress = [](uint16_t user, uint8_t *address) {
            azurn_testing::record_call("copyAddress %u", user);
            return engine_users().users->copyAddress(user, address);
        };
        r.userFromAddress = [](const uint8_t *address) {
            azurn_testing::record_call("userFromAddress %02x", address[0]);
            return engine_users().users->userFromAddress(address);
        };
        return r;
    }();
    static const BTH_SERVICE_ACCEPTANCE services = [] {
        BTH_SERVICE_ACCEPTANCE r = *engine_users().services;
        r.name = [](uint32_t service) {
            azurn_testing::record_call("serviceName %u", service);
            return engine_users().services->name(service);
        };
        return r;
    }();
    azurn_testing::UserManagerRecords recording = engine_users();
    recording.users = &users;
    recording.services = &services;
    const uint8_t second[6] = {2, 0x22, 0x33, 0x44, 0x55, 0x66};
    {
        // The recording manager lasts only for this block. The wait inside it lets the allocation
        // job finish while the records are still installed.
        const azurn_testing::ScopedUserManager manager(recording);
        EXPECT_EQ(BtO_CONN_AllocClientSlot(1, 16, nullptr, 2, client_heard, 0), 0);
        EXPECT_EQ(BtO_CONN_UserOf(second), 2);
        ASSERT_TRUE(heard().wait(1));
    }
    EXPECT_EQ(azurn_testing::take_layer_calls(),
              (std::vector<std::string>{"copyAddress 1", "serviceName 16", "userFromAddress 02"}));
    EXPECT_TRUE(obex_logged("[00]: Client Slot Allocated (User: 1 Service: OPP_SERVER)"));
    const azurn_testing::ScopedUserManager none(azurn_testing::no_user_manager());
    EXPECT_EQ(BtO_CONN_UserOf(second), 0xFFFF);
    EXPECT_EQ(BtO_CONN_AllocClientSlot(2, 16, nullptr, 2, client_heard, 0), BTO_NONE);
}

TEST_F(Slots, AClearedSlotReadsNoneAndTheDefaultTimeouts)
{
    // The slot is filled with 0x5A so that each value checked below must have been written by the
    // clear, and none passes by being zero already.
    memset(&BtOConn[1], 0x5A, sizeof BtOConn[1]);
    BtO_CONN_Clear(1);
    const BTO_CONN &c = BtOConn[1];
    for (uint16_t field :
         {c.remoteScn, c.localScn, c.rfcommUlId, c.localPsm, c.remotePsm, c.l2capChannel})
        EXPECT_EQ(field, BTO_NONE);
    EXPECT_EQ(c.rfcommConnId, 0x0802);
    EXPECT_EQ(c.l2capMode, 0xFFu);
    EXPECT_EQ(c.popUpTimer, 0xFFFFFFFFu);
    EXPECT_EQ(c.state, BTO_SLOT_FREE);
    // The first three timeouts are longer; the other six are all 20000.
    EXPECT_EQ(
        std::vector<uint32_t>(c.timeouts, c.timeouts + BTO_TIMEOUTS),
        (std::vector<uint32_t>{30000, 60000, 60000, 20000, 20000, 20000, 20000, 20000, 20000}));
    EXPECT_EQ(c.auth.pending, 0u);
    EXPECT_EQ(c.auth.challengeLength + c.auth.responseLength, 0);
}

TEST_F(Slots, SearchesSkipFreeSlotsOtherUsersAndOtherLowerLayers)
{
    // Both slots have the same user and the same number 5, one as SCN and one as PSM, so the lower
    // layer alone tells them apart.
    BTO_CONN &a = open(0, BTO_ROLE_CLIENT);
    a.user = 1;
    a.remoteScn = 5;
    BTO_CONN &b = open(1, BTO_ROLE_CLIENT, BTO_LL_L2CAP);
    b.user = 1;
    b.remotePsm = 5;
    EXPECT_EQ(BtO_CONN_FindConn(1, BTO_LL_RFCOMM, 5), 0);
    EXPECT_EQ(BtO_CONN_FindConn(1, BTO_LL_L2CAP, 5), 1);
    EXPECT_EQ(BtO_CONN_FindConn(2, BTO_LL_RFCOMM, 5), BTO_NONE);
    // Slot 0 would match but is the one left out, and slot 1 runs over L2CAP, so nothing is found.
    EXPECT_EQ(BtO_CONN_FindOtherConn(1, 0, BTO_LL_RFCOMM, 5), BTO_NONE);
    // User and SCN stay in the slot; the free state by itself hides it from the search.
    a.state = BTO_SLOT_FREE;
    EXPECT_EQ(BtO_CONN_FindConn(1, BTO_LL_RFCOMM, 5), BTO_NONE);
    // With two slots, index 2 is just past the end and yields 0.
    EXPECT_EQ(BtO_CONN_GetAzurnService(2), 0u);
}

TEST_F(Slots, TenBindingsAreAllThereIs)
{
    // Binding i gets SCN i + 1, so SCN 3 is found at index 2 further down.
    for (uint16_t i = 0; i < BTO_MAX_UL; i++)
        EXPECT_EQ(
            BtO_CORE_RegisterUL(16, 1, BTO_NONE, static_cast<uint16_t>(i + 1), server_heard, 3), i);
    EXPECT_EQ(BtO_UL_GetFree(), BTO_NONE);
    EXPECT_EQ(BtO_CORE_RegisterUL(16, 1, BTO_NONE, 20, server_heard, 3), BTO_NONE);
    // Free whatever its used flag once PSM and SCN read none.
    BtOULBindings[6].psm = BtOULBindings[6].scn = BTO_NONE;
    EXPECT_EQ(BtOULBindings[6].used, 1u);
    EXPECT_EQ(BtO_UL_GetFree(), 6);
    EXPECT_EQ(BtO_UL_FindBySCN(3), 2);
    // Binding 6 now holds BTO_NONE as its SCN, yet searching for that value must not return it.
    EXPECT_EQ(BtO_UL_FindBySCN(BTO_NONE), BTO_NONE);
    EXPECT_EQ(BtO_UL_Clear(2), 1u);
    EXPECT_EQ(BtO_UL_GetAzurnService(2), BTO_NO_SERVICE);
    // Index 10 is one past the last binding; clearing it reports 0 and the getters give BTO_NONE.
    EXPECT_EQ(BtO_UL_Clear(10), 0u);
    EXPECT_EQ(BtO_UL_GetSupportedProtocol(10), BTO_NONE);
    EXPECT_EQ(BtO_UL_GetRFCOMMLocalScn(10), BTO_NONE);
}

TEST_F(Slots, RegistrationNeedsAnUnboundScnThatRfcommTakes)
{
    struct Case {
        const char *name;
        uint16_t psm, scn;
        BtO_ServerCallback callback;
        uint32_t rfcomm;
        uint16_t expected;
    } cases[] = {
        {"PSM only", 0x1011, BTO_NONE, server_heard, 1, BTO_NONE},
        {"no callback", BTO_NONE, 3, nullptr, 1, BTO_NONE},
        {"RFCOMM refuses", BTO_NONE, 4, server_heard, 0, BTO_NONE},
        {"SCN and PSM", 0x1011, 3, server_heard, 1, 0},
        {"SCN already bound", BTO_NONE, 3, server_heard, 1, BTO_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::obex_fakes().registerResult = c.rfcomm;
        EXPECT_EQ(BtO_CORE_RegisterUL(16, 0x4060001, c.psm, c.scn, c.callback, 3), c.expected);
    }
    // The fourth case passed PSM 0x1011 along with its SCN, but the binding keeps no PSM.
    EXPECT_EQ(BtOULBindings[0].psm, BTO_NONE);
    EXPECT_EQ(BtO_UL_GetSupportedProtocol(0), 0x4060001u);
    // SCN 3 appears in three cases but reaches RFCOMM once: a missing callback and an SCN already
    // bound are turned down before RFCOMM is asked.
    EXPECT_EQ(calls_named("BtO_RFCOMM_Register 3 3 16"), 1);
}

TEST_F(Slots, SecurityLevelChangesGoToEachLowerLayerOfTheBinding)
{
    // The bindings are written directly because registration would not store a PSM.
    BtO_UL_Set(0, 16, 1, 0x1011, 3, server_heard);
    BtO_UL_Set(1, 16, 1, 0x1013, BTO_NONE, server_heard);
    EXPECT_EQ(BtO_CORE_ChangeULSecurityLevel(0, 2), 1u);
    // PSM 4113 is 0x1011 in decimal.
    EXPECT_TRUE(obex_logged("[XX]: Changing L2CAP SecLevel (PSM:4113 Level:2 SUCCESS)"));
    EXPECT_TRUE(obex_logged("[XX]: Changing RFCOMM SecLevel (SCN:3 Level:2 SUCCESS)"));
    // Binding 1 has a PSM but no SCN, and the change reports 0.
    EXPECT_EQ(BtO_CORE_ChangeULSecurityLevel(1, 2), 0u);
    azurn_testing::obex_fakes().securityResult = 0;
    // The fake now refuses the change, and the refusal shows both in the return value and as ERROR
    // in the log.
    EXPECT_EQ(BtO_CORE_ChangeULSecurityLevel(0, 4), 0u);
    EXPECT_TRUE(obex_logged("[XX]: Changing RFCOMM SecLevel (SCN:3 Level:4 ERROR)"));
    EXPECT_EQ(BtO_CORE_ChangeULSecurityLevel(10, 4), 0u);
}

} // namespace
