// The HCI tests' bench: the command flow without a controller (no credit, so every command
// waits in the queue where a test reads it) and buffers built from bytes.
#pragma once

#include "bt_hci_cmd.h"
#include "btk_buf.h"
#include "fake_layers.h"
#include "stack_log.h"
#include "stack_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hci_bench
{

using azurn_testing::Bytes;

// A command's parameters in a buffer with the header room a sender gives it.
inline BLM_BUF *params(const Bytes &bytes, uint32_t header = BTH_CMD_HEADER)
{
    BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(bytes.size()), header);
    memcpy(b->b_datap, bytes.data(), bytes.size());
    b->b_datalen = static_cast<uint32_t>(bytes.size());
    return b;
}

// An event as the transport hands it over (data at the event code).
inline BLM_BUF *event(const Bytes &bytes)
{
    return params(bytes, 2);
}

inline void set_credits(uint16_t credits)
{
    sup_mutex_lock(&BtHHost.BtHHC.hciMutex);
    BtHHost.BtHHC.NumCmdPkts = credits;
    sup_mutex_unlock(&BtHHost.BtHHC.hciMutex);
}

// The queued command packets, type byte first.
inline std::vector<Bytes> queued()
{
    std::vector<Bytes> out;
    for (BLM_PNODE *n = BtHHost.BtHHC.cmdQueue.q_head; n != nullptr; n = n->next) {
        const BLM_BUF *b = reinterpret_cast<BLM_BUF *>(n);
        out.emplace_back(b->b_datap, b->b_datap + b->b_datalen);
    }
    return out;
}

inline std::vector<uint16_t> queued_opcodes()
{
    std::vector<uint16_t> out;
    for (const Bytes &c : queued())
        out.push_back(static_cast<uint16_t>(c[1] | c[2] << 8));
    return out;
}

inline uint32_t free_nodes()
{
    return BtKPoolBufTiny.p_free + BtKPoolBufSmall.p_free + BtKPoolBufMedium.p_free + BtKPoolBufLarge.p_free;
}

class HciBench : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        azurn_testing::log_clear();
        BtK_Buf_Init(nullptr);
        BtH_InitCommandFlow(&BtHHost, 0);
        BtHHost.BtHHC.NumCmdPkts = 0;
    }
    void TearDown() override { BtH_ClearCommandQueue(); }
};

} // namespace hci_bench
