// The L2CAP tests' bench: L2CAP started over an empty HCI link table, links made as HCI makes
// them, ACL packets handed in as the HCI receive path hands them, RFCOMM's and SDP's records
// answering as l2cap_neighbours.h sets them, and a check that every buffer went back to the
// global pools.
#pragma once

#include "bt_hci_acl.h"
#include "bt_hci_cmd.h"
#include "bt_l2cap.h"
#include "bt_l2cap_rx.h"
#include "btk_buf.h"
#include "buffer_pools.h"
#include "eventually.h"
#include "fixed_channel_recorders.h"
#include "le_host_record.h"
#include "l2cap_neighbours.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "user_manager_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace l2cap_bench
{

using azurn_testing::Bytes;

using azurn_testing::free_buffer_nodes;

// A PDU: the basic header announcing length, then n bytes 0, 1, 2, ...
inline Bytes pdu(uint16_t cid, uint16_t length, size_t n)
{
    Bytes b{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(cid), static_cast<uint8_t>(cid >> 8)};
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(i));
    return b;
}

inline Bytes counting(size_t from, size_t n)
{
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(from + i));
    return b;
}

inline BLM_BUF *buffer(const Bytes &bytes, uint32_t header = BTH_ACL_HEADER)
{
    BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(bytes.size()), header);
    memcpy(b->b_datap, bytes.data(), bytes.size());
    b->b_datalen = static_cast<uint32_t>(bytes.size());
    return b;
}

class L2capBench : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        start_lower();
        BtH_Init_ConnTable();
        BtL_Init();
        consumers_.emplace();
        azurn_testing::clear_deliveries();
        azurn_testing::clear_layer_calls();
        free_ = free_buffer_nodes();
    }
    void TearDown() override
    {
        for (const BTL_CONN &c : BtLConn)
            if (c.LPConn != nullptr)
                BtL_Remove_Conn(c.bdAddr, c.type);
        BtK_Buf_FreeEx(BtLRxSigPkt);
        BtLRxSigPkt = nullptr;
        // HCI's receive task gives a controller's answer back once it is handled.
        EXPECT_TRUE(testing_board::eventually([&] { return free_buffer_nodes() == free_; }))
            << "buffers out of the pools";
        consumers_.reset();
    }

    // The platform, the buffer pools and HCI's command flow, to no line.
    virtual void start_lower()
    {
        azurn_testing::start_stack_platform();
        azurn_testing::log_clear();
        BtK_Buf_Init(nullptr);
        BtH_InitCommandFlow(&BtHHost, 0);
    }

    // An HCI link of that type and handle, brought to L2CAP as HCI does.
    static BTL_CONN *link(uint8_t last, uint32_t type, uint16_t handle)
    {
        const uint8_t address[6] = {0x11, 0x22, 0x33, 0x44, 0x55, last};
        BtHConnRec &l = BtHConn[BtH_Alloc_Conn(address, BTH_LINK_ACL)];
        l.linkType = BTH_LINK_ACL;
        l.type = type;
        l.ConnHnd = handle;
        EXPECT_EQ(BtL_Update_Conn(&l), 1u);
        return BtL_FindConn(address, type);
    }
    // One ACL packet from the HCI receive path, which drops its reference afterwards.
    static void rx(uint16_t handle, uint8_t pbf, const Bytes &bytes)
    {
        BLM_BUF *b = buffer(bytes, 4);
        BtL_LP_Rx_Data(b, handle, pbf, 0);
        BtK_Buf_FreeEx(b);
    }

    uint32_t free_ = 0;
    // ATT, LE signalling and the Security Manager only record what reaches them.
    std::optional<azurn_testing::RecordedFixedChannels> consumers_;
    // ... and the LE host's users, security and signalling answer as the cases set them.
    azurn_testing::RecordedLeHost leHost_;

  private:
    azurn_testing::ScopedUserManager userManager_{azurn_testing::l2cap_user_manager()};
    azurn_testing::ScopedRecord<BTL_UL_SECURITY> ulSecurity_{BtL_RegisterULSecurity, BtL_ULSecurity,
                                                             &azurn_testing::kNeighbourUlSecurity};
    azurn_testing::ScopedRecord<BTL_FORBIDDEN_SERVICES> forbidden_{
        BtL_RegisterForbiddenServices, BtL_ForbiddenServices,
        &azurn_testing::kNeighbourForbiddenServices};
};

} // namespace l2cap_bench
