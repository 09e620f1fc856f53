// L2CAP's start registers what HCI tells it about its links: each event of a link the
// controller reports and each ACL packet it sends up reach L2CAP through it, and HCI's answers
// of the peer's pairing read L2CAP's levels from it.
#include "bredr_bench.h"

#include "bt_hci_link_cmds.h"
#include "bt_hci_link_events.h"
#include "bt_hci_pairing.h"
#include "bt_hci_secured_link.h"
#include "scoped_record.h"

#include <gtest/gtest.h>

namespace
{

using namespace bredr_bench;

constexpr uint8_t kConnectionComplete = 0x03;
constexpr uint8_t kConnectionRequest = 0x04;
constexpr uint8_t kDisconnectionComplete = 0x05;
constexpr uint8_t kRemoteNameComplete = 0x07;
constexpr uint8_t kRemoteFeatures = 0x0B;
constexpr uint16_t kRemoteNameRequest = 0x0419;
constexpr uint16_t kIoCapabilityReply = 0x042B;
constexpr uint16_t kOtherHandle = 0x0042;
const uint8_t kOther[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 3};

Bytes address_of(const uint8_t *address)
{
    return Bytes(address, address + 6);
}

class LinkEvents : public BrEdrBench
{
  protected:
    // The controller reports an ACL link to the address up on that handle.
    static void link_up(const uint8_t *address, uint16_t handle)
    {
        fake().inject_event(kConnectionComplete,
                            cat({{0}, u16(handle), address_of(address), {1, 0}}));
    }
    static BTL_CONN *l2cap_link(const uint8_t *address)
    {
        return k7([&] { return BtL_FindConn(address, BTH_CTRLR_TYPE_BREDR); });
    }
    // L2CAP asked the peer of the link its features: the frames are read once it has, since the
    // receive task makes the link.
    static bool asks_features(const uint8_t *address)
    {
        return k7([&] {
            const BTL_CONN *c = BtL_FindConn(address, BTH_CTRLR_TYPE_BREDR);
            return c != nullptr && c->u.bredr.exchangeState == BTL_XCHG_INFO;
        });
    }
    // The authentication requirements HCI answers the peer's IO capability request with.
    static uint8_t io_capability_answer(size_t n)
    {
        BtH_LC_IOCapabilityReqReply(kPeer, 0, 1);
        const std::vector<azurn_testing::HciCommand> sent = commands(kIoCapabilityReply, n);
        return sent.size() == n && sent.back().params.size() == 9 ? sent.back().params[8] : 0xFF;
    }
};

TEST_F(LinkEvents, HciReachesL2capThroughTheRecordItsStartRegisters)
{
    const azurn_testing::ScopedRecord<BTH_LINK_EVENTS> none(BtH_RegisterLinkEvents, BtH_LinkEvents,
                                                            nullptr);
    BtL_Init();
    BtL_PSMsettings[2].connectCb = accept;
    // A peer's link: L2CAP learns it is up and asks the peer's features.
    fake().inject_event(kConnectionRequest, cat({address_of(kPeer), {0x0C, 0x02, 0x5A, 1}}));
    link_up(kPeer, kHandle);
    ASSERT_TRUE(testing_board::eventually([] { return asks_features(kPeer); }));
    // HCI asks the new peer's name; until the answer no page of our own begins (else only the
    // request's guard, 5.6 s on, would let our link below start).
    ASSERT_EQ(commands(kRemoteNameRequest, 1).size(), 1u);
    fake().inject_event(kRemoteNameComplete, cat({{0}, address_of(kPeer), Bytes(248, 0)}));
    ASSERT_TRUE(testing_board::eventually([] { return BtH_IsNewConnAllowed() != 0; }));
    const Frame info = last();
    EXPECT_EQ(info.code, BTL_CC_INFO_REQ);
    // Its ACL packets: the answer ends the exchange; more requests than the controller has
    // buffers are each answered once the controller gave its buffers back.
    peer(BTL_CC_INFO_RSP, info.id, cat({u16(2), u16(0), {0x38, 0, 0, 0}}));
    ASSERT_NE(l2cap_link(kPeer), nullptr);
    EXPECT_EQ(l2cap_link(kPeer)->u.bredr.extFeatures, 0x38);
    for (uint8_t id = 1; id <= 10; ++id)
        peer(BTL_CC_ECHO_REQ, id, {});
    // A channel waiting for the link's security goes on once the pairing HCI asked for ends.
    BtL_PSMsettings[2].securityLevel = 2;
    bredr_frames::clear_frames();
    peer(BTL_CC_CONNECT_REQ, 9, cat({u16(0x5401), u16(kPeerCid)}));
    EXPECT_EQ(BtLCOCh[0].state, BTL_ST_W4_SECURITY);
    ASSERT_EQ(commands(kAuthenticationRequested, 1).size(), 1u);
    link_secured(2);
    k7([] { BtK_CM_SecuredLinkResume(kPeer, 1); });
    EXPECT_EQ(last().payload, cat({u16(0x40), u16(kPeerCid), u16(0), u16(0)}));
    EXPECT_EQ(BtLCOCh[0].state, BTL_ST_CONFIG);
    // HCI's answer to the peer's IO capability reads the highest level the services require
    // (3: a peer of unknown capability is asked for protection) and, to a peer that asks none,
    // the lowest (RFCOMM's, 1: none asked back).
    BtL_PSMsettings[2].securityLevel = 3;
    EXPECT_EQ(io_capability_answer(1), 5);
    BtH_Lock();
    BtH_Find_Link(kPeer, BTH_LINK_ACL)->peerIoCapability = 1;
    BtH_Find_Link(kPeer, BTH_LINK_ACL)->peerAuthRequirements = 0;
    BtH_Unlock();
    EXPECT_EQ(io_capability_answer(2), 0);
    // Our own link: L2CAP binds it when it is up and asks the features once HCI read them.
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_SP_Connect(kOther, 0x5401, &kSettings, nullptr, nullptr); });
    ASSERT_NE(ch, BTL_INVALID_CH);
    ASSERT_EQ(commands(kCreateConnection, 1).size(), 1u);
    bredr_frames::clear_frames();
    link_up(kOther, kOtherHandle);
    EXPECT_TRUE(testing_board::eventually([] { return l2cap_link(kOther) != nullptr; }));
    EXPECT_TRUE(sent().empty());
    fake().inject_event(kRemoteFeatures, cat({{0}, u16(kOtherHandle), Bytes(8, 0)}));
    ASSERT_TRUE(testing_board::eventually([] { return asks_features(kOther); }));
    EXPECT_EQ(last().code, BTL_CC_INFO_REQ);
    // The peer's link goes: so does L2CAP's.
    fake().inject_event(kDisconnectionComplete, cat({{0}, u16(kHandle), {0x13}}));
    EXPECT_TRUE(testing_board::eventually([] { return l2cap_link(kPeer) == nullptr; }));
}

} // namespace
