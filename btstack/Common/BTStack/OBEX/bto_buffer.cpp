// The buffers of a connection slot: its MTUs, send buffers from its lower layer, and the
// checked appends the header writers go through.
#include "bto_transport.h"
#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "blm_did.h"
#include "bto_conn.h"
#include "bt_rfcomm.h"
#include "bto_packet.h"

namespace
{

// Keeps a slot's MTUs within fixed bounds, obtains send buffers from the slot's transport, and
// puts argument checks around the chain operations that fill, lock and free them.
// BtO_BUFFER_InitSlot sets the starting MTUs, which BtO_BUFFER_SetInMTU and BtO_BUFFER_SetOutMTU
// adjust; the outgoing one then determines how large a buffer BtO_BUFFER_AllocBuffer requests.
// Data enters a buffer either by the append functions or in place, by BtO_BUFFER_GetWriteChunkData
// followed by BtO_BUFFER_IncreaseBufferDataLen.
constexpr uint16_t kNoBehaviourMtu = 0xFFFF;

// Compares at 32 bits before narrowing, so 70000 and 1000 give 1000. At least one argument has to
// fit 16 bits for the result to be right.
uint16_t smaller(uint32_t a, uint32_t b)
{
    return static_cast<uint16_t>(a < b ? a : b);
}

// The lower layers size each node of a send chain to its share, for callers that build a frame
// in place; the engine appends its packet, so the chain it is handed starts empty.
BLM_BUF *emptied(BLM_BUF *chain)
{
    for (BLM_BUF *node = chain; node != nullptr; node = blm_buf_next(node))
        node->b_datalen = 0;
    return chain;
}

// The node the next bytes written in place go to: after the data of the last non-empty node,
// or the next node when that one is full.
BLM_BUF *write_node(BLM_BUF *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    BLM_BUF *last = BLM_Buf_FindLastNonEmptyElement(buffer);
    if (BLM_Buf_SpaceLeftInCurrentNode(last) > 0)
        return last;
    // Only the node directly behind is tried; when it has no room either, the result is null and
    // nothing can be written in place.
    BLM_BUF *next = BLM_Buf_GetNextBuffer(last);
    return next != nullptr && BLM_Buf_SpaceLeftInCurrentNode(next) > 0 ? next : nullptr;
}

bool room_checked(BLM_BUF *buffer, uint32_t length, const char *text)
{
    return AZURN_CHECK(
        BLM_Buf_DataMax(buffer) - BLM_Buf_DataLen(buffer) >= static_cast<int32_t>(length), text);
}

} // namespace

extern "C" {

void BtO_BUFFER_Init(void) {}

// Overwrites rxBuffer without freeing it, so a slot that may hold a buffer has to go through
// BtO_BUFFER_DestroySlot, which frees first and then calls this.
void BtO_BUFFER_InitSlot(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BtOConn[slot].rxBuffer = nullptr;
    BtO_BUFFER_ResetInMTU(slot);
    BtO_BUFFER_ResetOutMTU(slot);
}

void BtO_BUFFER_DestroySlot(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    if (BtOConn[slot].rxBuffer != nullptr)
        BtO_BUFFER_FreeBuffer(BtOConn[slot].rxBuffer);
    BtO_BUFFER_InitSlot(slot);
}

// Returns the value actually stored, which may differ from the request, or BTO_NONE for a bad
// slot.
uint16_t BtO_BUFFER_SetInMTU(uint16_t slot, uint16_t mtu)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_NONE;
    uint16_t m = smaller(mtu, BTO_MTU_MAX);
    const uint16_t behaviour = BLM_DID_Get_MaxObexMTU(BtOConn[slot].user);
    if (behaviour != kNoBehaviourMtu) {
        m = smaller(m, behaviour);
        OZL_LOG(BT_OBEX, SUP_LOG_INFO,
                "[%02d]: DID Max inMTU Override: MIN(ulMTU:%d  didMTU:%d obexMTU:%d)", slot, mtu,
                behaviour, BTO_MTU_MAX);
    }
    // The minimum is applied last, so neither a small request nor a low device limit can push the
    // MTU below BTO_MTU_MIN.
    BtOConn[slot].inMtu = m > BTO_MTU_MIN ? m : BTO_MTU_MIN;
    return BtOConn[slot].inMtu;
}

uint16_t BtO_BUFFER_SetOutMTU(uint16_t slot, uint16_t mtu)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_NONE;
    BtOConn[slot].outMtu = smaller(mtu > BTO_MTU_MIN ? mtu : BTO_MTU_MIN, BTO_MTU_MAX);
    return BtOConn[slot].outMtu;
}

void BtO_BUFFER_ResetInMTU(uint16_t slot)
{
    if (bto_slot_ok(slot, __func__))
        BtOConn[slot].inMtu = BTO_MTU_MAX;
}

// Outgoing packets start at the minimum until BtO_BUFFER_SetOutMTU is given a larger value,
// whereas the incoming MTU starts at the maximum this side takes.
void BtO_BUFFER_ResetOutMTU(uint16_t slot)
{
    if (bto_slot_ok(slot, __func__))
        BtOConn[slot].outMtu = BTO_MTU_MIN;
}

// The size is the outgoing MTU, capped at BTO_SEND_BUFFER_MAX, with BTO_LOWER_HEADER_ROOM
// requested separately for the lower layer. Null means a bad slot, an unknown layer or a failed
// allocation.
BLM_BUF *BtO_BUFFER_AllocBuffer(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return nullptr;
    const BTO_CONN &c = BtOConn[slot];
    const uint32_t length = smaller(c.outMtu, BTO_SEND_BUFFER_MAX);
    if (c.lowerLayer == BTO_LL_RFCOMM || c.lowerLayer == BTO_LL_L2CAP)
        return emptied(
            BtO_TransportOf(c.lowerLayer)->allocBuffer(slot, BTO_LOWER_HEADER_ROOM, length));
    OZL_LOG(BT_OBEX, SUP_LOG_ERR,
            "[%02d]: AllocBuffer: Unknown Lower Layer for this connection! (returning NULL)", slot);
    return nullptr;
}

// Locking signals success by a positive value and freeing by 0; this function and
// BtO_BUFFER_FreeBuffer turn both into 1 or 0.
uint32_t BtO_BUFFER_LockBuffer(BLM_BUF *buffer)
{
    return AZURN_CHECK(buffer != nullptr && BLM_Buf_LockEx(buffer) > 0, "BLM_Buf_LockEx(buffer)")
               ? 1
               : 0;
}

uint32_t BtO_BUFFER_FreeBuffer(BLM_BUF *buffer)
{
    return AZURN_CHECK(buffer != nullptr && BLM_Buf_FreeChainEx(buffer) == 0,
                       "BLM_Buf_FreeChainEx(buffer)==0")
               ? 1
               : 0;
}

void BtO_BUFFER_FreeUnusedBuffers(BLM_BUF *buffer, uint32_t footerRoom)
{
    if (buffer != nullptr)
        BLM_Buf_ShortenChain(buffer, footerRoom);
}

// The bytes that can still be added without passing either limit or the chain's own space. With
// limit 100, 30 bytes held and 50 free in the chain it gives 50; once the data reaches limit it
// gives 0.
uint16_t BtO_BUFFER_SpaceLeft(BLM_BUF *buffer, uint16_t limit)
{
    if (!AZURN_CHECK(buffer != nullptr, "buffer"))
        return 0;
    const int32_t held = BLM_Buf_DataLen(buffer);
    const uint32_t toLimit = held < limit ? static_cast<uint32_t>(limit - held) : 0;
    const int32_t inChain = BLM_Buf_SpaceLeftInChain(buffer);
    return smaller(toLimit, inChain > 0 ? static_cast<uint32_t>(inChain) : 0);
}

// A length of 0 fails the check just as a null pointer does, so callers with an empty payload
// should not call.
int32_t BtO_BUFFER_AppendPayload(BLM_BUF *buffer, const void *data, uint16_t length)
{
    if (!AZURN_CHECK(buffer != nullptr && data != nullptr && length != 0, "buffer && data && len"))
        return 0;
    room_checked(buffer, length, "(BLM_Buf_DataMax(buffer)-BLM_Buf_DataLen(buffer))>=len");
    return BLM_Buf_ConcatFromMemEx(buffer, data, length, 0);
}

int32_t BtO_BUFFER_AppendPayloadFromBuffer(BLM_BUF *buffer, BLM_BUF *source, uint16_t sourceOffset,
                                           uint16_t length)
{
    if (!AZURN_CHECK(buffer != nullptr && source != nullptr && length != 0,
                     "destination && source && len"))
        return 0;
    room_checked(buffer, length,
                 "(BLM_Buf_DataMax(destination)-BLM_Buf_DataLen(destination))>=sourceLength");
    return BLM_Buf_Concat(buffer, source, sourceOffset, length);
}

// Lends a pointer into the chain without changing its data length; what is written there counts
// only after BtO_BUFFER_IncreaseBufferDataLen.
uint32_t BtO_BUFFER_GetWriteChunkData(BLM_BUF *buffer, uint8_t **pointer, uint16_t *length)
{
    BLM_BUF *node = write_node(buffer);
    if (node == nullptr || pointer == nullptr || length == nullptr)
        return 0;
    BLM_Buf_GetAvailableDirectDataPointerInCurrentNode(node, pointer, length);
    return *length != 0 ? 1 : 0;
}

// Looks the node up again instead of remembering it, so nothing may be appended between the two
// calls, and added must not exceed the length that was handed out.
uint32_t BtO_BUFFER_IncreaseBufferDataLen(BLM_BUF *buffer, uint16_t added)
{
    BLM_BUF *node = write_node(buffer);
    if (node == nullptr)
        return 0;
    BLM_Buf_IncreaseSizeInCurrentNode(node, added);
    return 1;
}

} // extern "C"
