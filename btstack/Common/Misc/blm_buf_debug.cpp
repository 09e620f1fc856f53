/*
 * Writes a buffer chain to the log in three ways: content up to a byte limit, a content range, and
 * the layout of the nodes alone. The first and the last go node by node and read b_datalen, so
 * vectors do not show there; the range goes through blm_buf_visit, which reaches vectors too.
 */
#include "blm_buf_data.h"

#include "azurn_log.h"
#include "azurn_memdump.h"
#include "blm_buf_walk.h"

namespace
{

int pool_size(BLM_BUF *b)
{
    // A node without a pool has no pool size to ask for, so its own b_datamax stands in.
    return b->b_node.pn_pool != nullptr ? static_cast<int>(BLM_Pool_DataMax(b->b_node.pn_pool))
                                        : static_cast<int>(b->b_datamax);
}

} // namespace

extern "C" {

void BLM_Buf_Debug_DumpBuffer(BLM_BUF *buf, uint32_t n)
{
    if (buf == nullptr || n == 0)
        return;
    OZL_LOG(BT_BUFFER, SUP_LOG_INFO, " [BUFFER DUMP]");
    uint32_t shown = 0;
    uint32_t hidden = 0;
    int index = 0;
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b), ++index) {
        // Empty nodes are passed over but still counted, so index stays the position in the chain
        // and ends as the number of nodes.
        if (b->b_datalen == 0)
            continue;
        // With n = 10 and nodes of 6, 8 and 5 bytes, the second node is dumped with a limit of 4
        // and the third only adds 5 to hidden.
        if (shown >= n) {
            hidden += b->b_datalen;
            continue;
        }
        OZL_LOG(BT_BUFFER, SUP_LOG_INFO, " Buffer Chain node %d [size:%d pos:%d  len:%d]", index,
                pool_size(b), BLM_Buf_HeaderMax(b), static_cast<int>(b->b_datalen));
        azurn_log_dump_memory(b->b_datap, static_cast<int32_t>(b->b_datalen), n - shown);
        shown += std::min(b->b_datalen, n - shown);
    }
    OZL_LOG(BT_BUFFER, SUP_LOG_INFO, " [%d bytes in the following items]",
            static_cast<int>(hidden));
    OZL_LOG(BT_BUFFER, SUP_LOG_INFO, " [total items %d   spaceleftinchain:%d]", index,
            BLM_Buf_SpaceLeftInChain(buf));
}

void BLM_Buf_Debug_DumpBufferExtract(BLM_BUF *buf, uint32_t offset, uint32_t length)
{
    if (buf == nullptr || length == 0)
        return;
    blm_buf_visit(buf, offset, length, [](uint8_t *bytes, uint32_t count, BLM_BUF *) {
        azurn_log_dump_memory(bytes, static_cast<int32_t>(count), count);
        return true;
    });
}

void BLM_Buf_Debug_ShowComposition(BLM_BUF *buf)
{
    int index = 0;
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b), ++index)
        OZL_LOG(BT_BUFFER, SUP_LOG_INFO,
                "BUFFER: %02d: type:%4d (header:%4d len:%4d max:%4d footer:%4d)", index,
                pool_size(b), BLM_Buf_HeaderMax(b), static_cast<int>(b->b_datalen),
                static_cast<int>(b->b_datamax), BLM_Buf_GetReservedFooterSpaceSize(b));
}
}
