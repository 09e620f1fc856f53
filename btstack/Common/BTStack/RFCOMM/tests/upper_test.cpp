// The upper-layer interface: registrations, incoming DLCs and their answers, data delivery,
// security queries.
#include "rfcomm_fixture.h"

#include "bt_l2cap.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_ul_security.h"
#include "bt_sdp_visibility.h"

namespace rfcomm_test
{
namespace
{

// Fills the event callback where a case registers without caring for events.
void ignore_event(BTR_CONN_IDX, uint32_t, uint32_t) {}

// Channels run from 1 to 30, so 31 and 0 are refused. A channel can be registered once, while
// BTR_SCN_NONE may be repeated until the table is full. The result is the row taken, or BTR_NONE.
TEST_F(Rfcomm, RegistrationLimits)
{
    EXPECT_EQ(BtR_API_RegisterUL(ignore_event, nullptr, nullptr, 31, 0, 0), BTR_NONE);
    EXPECT_EQ(BtR_API_RegisterUL(ignore_event, nullptr, nullptr, 0, 0, 0), BTR_NONE);
    EXPECT_EQ(BtR_API_RegisterUL(ignore_event, nullptr, nullptr, 5, 0, 0), 0);
    EXPECT_EQ(BtR_API_RegisterUL(ignore_event, nullptr, nullptr, 5, 0, 0), BTR_NONE);
    for (uint16_t i = 1; i < BTR_MAX_UL; ++i)
        EXPECT_EQ(BtR_API_RegisterUL(ignore_event, nullptr, nullptr, BTR_SCN_NONE, 0, 0), i);
    EXPECT_EQ(BtR_API_RegisterUL(ignore_event, nullptr, nullptr, BTR_SCN_NONE, 0, 0), BTR_NONE);
    // Row 3 is freed in a full table, so the next registration has to land there; the lookups by
    // channel 7 then find it.
    EXPECT_EQ(BtR_API_UnRegisterUL(3), 3);
    EXPECT_EQ(BtR_API_UnRegisterUL(30), BTR_NONE);
    EXPECT_EQ(BtR_API_RegisterBlmBufUL(ignore_event, nullptr, nullptr, 7, 2, 0), 3);
    EXPECT_EQ(BtR_Find_SCN_Ul(7), 3);
    EXPECT_EQ(BtR_Find_SCN_SecLvl(7), 2u);
    EXPECT_EQ(BtR_API_UpdateSecLvl_ByScn(7, 3), 3);
    EXPECT_EQ(BtR_Find_SCN_SecLvl(7), 3u);
    // Nobody registered channel 8, so there is no level to change.
    EXPECT_EQ(BtR_API_UpdateSecLvl_ByScn(8, 3), BTR_NONE);
}

// Each row sets what the upper layer allows and names the frame that should answer the peer's
// SABM. An answer of 0 means that no frame may come until the upper layer acknowledges, and event3
// tells whether an event is reported straight away.
TEST_F(Rfcomm, IncomingDlcAnswers)
{
    const struct Case {
        const char *name;
        bool registered;
        bool connectable;
        uint32_t accept;
        bool ackNeeded;
        uint8_t answer;
        bool event3;
    } cases[] = {
        {"accepted", true, true, 1, false, BTR_UA, true},
        {"refused by the upper layer", true, true, 0, false, BTR_DM, false},
        {"not connectable", true, false, 1, false, BTR_DM, false},
        {"no registration", false, true, 1, false, BTR_DM, false},
        {"acknowledged by the upper layer", true, true, 1, true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a freshly initialised stack. The framework has already run SetUp once, so
        // the first row sets up twice; SetUp and TearDown test the K7 mutex before touching it,
        // which lets them be repeated.
        SetUp();
        if (c.registered) {
            const uint16_t ul = register_ul(kChannel);
            BtR_SetUpperLayerAckNeeded(ul, c.ackNeeded ? 1 : 0);
            if (!c.connectable) {
                EXPECT_EQ(
                    BtR_API_SetConnectable(BtS_API_GetServiceRechandleFromLocalSCN(kChannel), 0),
                    1u);
            }
            EXPECT_EQ(BtR_API_IsConnectable(BtS_API_GetServiceRechandleFromLocalSCN(kChannel)),
                      c.connectable ? 1u : 0u);
        }
        // Set after SetUp, which would overwrite it with a fresh World.
        world().acceptAnswer = c.accept;
        peer_session();
        // A second DLC keeps the session when the first is refused.
        const uint8_t dlci = kChannel * 2 + 1;
        rx(peer_.sabm(dlci));
        const std::vector<RfcommFrame> out = take();
        const uint16_t slot = BtR_dlci2idx(0, dlci);
        if (c.answer == 0) {
            EXPECT_TRUE(out.empty());
            ASSERT_NE(slot, BTR_NONE);
            EXPECT_TRUE(world().events.empty());
            // The acknowledgement does what was held back: the UA goes to the peer, and the user
            // gets its connect event only now.
            BtR_AckIncomingConn(slot, 1);
            const std::vector<RfcommFrame> later = take();
            ASSERT_EQ(later.size(), 1u);
            EXPECT_EQ(later[0].control, BTR_UA);
            EXPECT_EQ(events_of(BTR_CONN_IDX_MAKE(0, slot)),
                      std::vector<uint32_t>{BTR_CM_CONNECT_IND});
        } else {
            ASSERT_GE(out.size(), 1u);
            EXPECT_EQ(out[0].control, c.answer);
            EXPECT_EQ(out[0].dlci, dlci);
            EXPECT_EQ(!world().events.empty(), c.event3);
            if (c.answer == BTR_DM) {
                // The session left without a DLC is closed.
                ASSERT_EQ(out.size(), 2u);
                // The DM refuses the DLC; the DISC on DLCI 0 then ends the multiplexer itself.
                EXPECT_EQ(out[1].control, BTR_DISC);
                EXPECT_EQ(out[1].dlci, 0);
            }
        }
        TearDown();
    }
}

// Both payloads arrive at the same address, so a user of the memory interface must be done with
// its data before the next frame. The first record still reads 1, 2, 3 because the tap copied it.
TEST_F(Rfcomm, MemoryLayerSeesOneAreaPerSession)
{
    register_ul(kChannel);
    peer_session();
    const BTR_CONN_IDX idx = peer_dlc(kChannel);
    const uint8_t dlci = BtR_API_GetDLCI(idx);
    // Drops whatever opening the DLC may have recorded, so that the count of two below covers just
    // these frames.
    world().data.clear();
    rx(peer_.uih(dlci, {1, 2, 3}));
    rx(peer_.uih(dlci, {4, 5}));
    ASSERT_EQ(world().data.size(), 2u);
    EXPECT_EQ(world().data[0].area, world().data[1].area);
    EXPECT_EQ(world().data[0].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(world().data[1].bytes, (Bytes{4, 5}));
    // A payload longer than the area is refused, never copied.
    rx(peer_.uih(dlci, Bytes(BTR_RX_AREA + 1, 0x77)));
    // The count is still two: the oversized payload did not reach the user, not even cut short.
    EXPECT_EQ(world().data.size(), 2u);
    EXPECT_EQ(BtR_API_GetLocalSCN(idx), kChannel);
    EXPECT_EQ(BtR_API_GetUserHandle(idx), kUser);
    EXPECT_EQ(BtR_API_IsDLCI_RecConnectOrConnected(idx), 1u);
    // An index without a DLC behind it gives 0 and null.
    EXPECT_EQ(BtR_API_GetDLCI(0x0802), 0);
    EXPECT_EQ(BtR_API_GetBdaddr(0x0802), nullptr);
}

// The payload reaches the user in one call although it came in many packets, and the bytes of the
// joined chain must equal what the peer sent.
TEST_F(Rfcomm, BufferLayerGetsTheChain)
{
    register_ul(kChannel, true);
    peer_session();
    const BTR_CONN_IDX idx = peer_dlc(kChannel);
    world().data.clear();
    // The largest payload L2CAP's MTU lets through, in ACL packets of 100 bytes: L2CAP hands
    // it on as a chain of their buffers.
    const Bytes big(BTR_N1_MAX - 5, 0x3C);
    rx(peer_.uih(BtR_API_GetDLCI(idx), big), 0, 100);
    ASSERT_EQ(world().data.size(), 1u);
    EXPECT_EQ(world().data[0].bytes, big);
}

// Two registrations with levels 2 and 1 give a maximum of 2 and a minimum of 1. The answers for
// the peer, level 2 and requirement 4, are those of the stricter one.
TEST_F(Rfcomm, SecurityQueries)
{
    BtR_API_RegisterULEx(ignore_event, nullptr, nullptr, 3, 2, 4, 0, 0);
    BtR_API_RegisterULEx(ignore_event, nullptr, nullptr, 4, 1, 1, 0, 0);
    EXPECT_EQ(BtR_API_GetMaxRequiredSecLevel(), 2);
    EXPECT_EQ(BtR_API_GetMinRequiredSecLevel(), 1);
    EXPECT_EQ(BtR_API_GetRequiredSecLevel(kPeer), 2);
    EXPECT_EQ(BtR_API_GetAuthenticationRequirements(kPeer), 4);
    // With authentication disabled the same registrations stay in place, but the levels read 0 and
    // the requirements 255.
    BtKAuthenticationDisabled = 1;
    EXPECT_EQ(BtR_API_GetAuthenticationRequirements(kPeer), 255);
    EXPECT_EQ(BtR_API_GetRequiredSecLevel(kPeer), 0);
    EXPECT_EQ(BtR_API_GetMaxRequiredSecLevel(), 0);
    // The flag is a global that outlives the case, so it is put back.
    BtKAuthenticationDisabled = 0;
}

// The record has to hold RFCOMM's own functions, which is why addresses are compared. The minimum
// of 1 then comes from the second registration.
TEST_F(Rfcomm, L2capAsksTheRegistrationsThroughRfcommsRecord)
{
    const BTL_UL_SECURITY *record = BtL_ULSecurity();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->requiredLevel, BtR_API_GetRequiredSecLevel);
    EXPECT_EQ(record->authenticationRequirements, BtR_API_GetAuthenticationRequirements);
    EXPECT_EQ(record->maxRequiredLevel, BtR_API_GetMaxRequiredSecLevel);
    EXPECT_EQ(record->minRequiredLevel, BtR_API_GetMinRequiredSecLevel);
    BtR_API_RegisterULEx(ignore_event, nullptr, nullptr, 3, 2, 4, 0, 0);
    BtR_API_RegisterULEx(ignore_event, nullptr, nullptr, 4, 1, 1, 0, 0);
    // RFCOMM's PSM row leaves its level to RFCOMM's users.
    EXPECT_EQ(BtL_GetMinRequiredSecurityLevel(), 1);
}

// The registration asks for level 2 on a link without security. The SABM gets a slot but no
// answer, and RFCOMM waits. Once the link is secured, L2CAP's callback resumes the DLC, and the UA
// and the connect event follow without a second SABM.
TEST_F(Rfcomm, IncomingDlcWaitsForSecurity)
{
    register_ul(kChannel, false, 2);
    peer_session();
    link_secured(0);
    const uint8_t dlci = kChannel * 2 + 1;
    rx(peer_.sabm(dlci));
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(wait_for([] { return security_requests() == 1; }))
        << "HCI authenticates the link once";
    EXPECT_EQ(BtLCOCh[l2cap_channel()].securityCb, BtR_DelayedRfcommProcess4SecurityCb)
        << "L2CAP's channel hands the result to RFCOMM";
    const uint16_t slot = BtR_dlci2idx(0, dlci);
    ASSERT_NE(slot, BTR_NONE);
    EXPECT_EQ(BtRDLCI[slot].state, BTR_DLC_WAIT_SECURITY);
    // The controller authenticates and encrypts the link.
    controller().inject_event(0x06, {0x00, kHandle & 0xFF, kHandle >> 8});
    // Status 0, the connection handle with its low byte first, and 1 for encryption switched on.
    controller().inject_event(0x08, {0x00, kHandle & 0xFF, kHandle >> 8, 0x01});
    // The events are handled on the stack's own threads, so the state is polled until it changes,
    // not read once.
    EXPECT_TRUE(wait_for([slot] { return BtRDLCI[slot].state != BTR_DLC_WAIT_SECURITY; }));
    const std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_UA);
    EXPECT_EQ(events_of(BTR_CONN_IDX_MAKE(0, slot)), std::vector<uint32_t>{BTR_CM_CONNECT_IND});
}

} // namespace
} // namespace rfcomm_test
