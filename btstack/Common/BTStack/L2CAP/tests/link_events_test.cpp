// L2CAP's start registers what HCI tells it about its links: its own entries.
#include "l2cap_bench.h"

#include "bt_hci_link_events.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "scoped_record.h"

#include <gtest/gtest.h>

namespace
{

class LinkEvents : public l2cap_bench::L2capBench
{
};

TEST_F(LinkEvents, TheStartRegistersL2capsOwnEntries)
{
    const azurn_testing::ScopedRecord<BTH_LINK_EVENTS> none(BtH_RegisterLinkEvents, BtH_LinkEvents,
                                                            nullptr);
    BtL_Init();
    const BTH_LINK_EVENTS *e = BtH_LinkEvents();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->updateConn, BtL_Update_Conn);
    EXPECT_EQ(e->connectInd, BtL_LP_ConnectInd);
    EXPECT_EQ(e->connectCfm, BtL_LP_ConnectCfm);
    EXPECT_EQ(e->disconnectInd, BtL_LP_DisconnectInd);
    EXPECT_EQ(e->receive, BtL_LP_Rx_Data);
    EXPECT_EQ(e->securityCfm, BtL_LP_SecurityCfm);
    EXPECT_EQ(e->maxSecurityLevel, BtL_GetMaxRequiredSecurityLevel);
    EXPECT_EQ(e->minSecurityLevel, BtL_GetMinRequiredSecurityLevel);
    EXPECT_EQ(e->senderEvent, BtL_Sender_SetSenderEvent);
}

} // namespace
