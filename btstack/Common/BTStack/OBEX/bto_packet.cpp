// OBEX packets: a reference-counted record over one chained buffer, with the header writers,
// chunked headers, prepends and the in-place body reader.
#include "bto_transport.h"
#include "bto_packet.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_l2cap_service.h"
#include "bto_conn.h"
#include "bto_header.h"
#include "bt_rfcomm.h"

#include <stdlib.h>
#include <string.h>

namespace
{

// Keeps counted packet records, each holding one lock on a chained buffer and counted against the
// connection slot it was made for. Calls on an existing packet go through packet_ok first and then
// hand the byte work to the buffer and header helpers. Writing appends whole headers or grows one
// header in chunks, tied together by the position BtO_PACKET_ResetHeaderChunk records, while
// prepends go in front of what is there. Reading finds a header by position and size, and body
// pieces come from a cursor that must be reset first.
constexpr uint16_t kPacketPrefix = 3;

// What an operation does with the packet: writing operations stop on a slot that counts no
// packet, the others go on after the log; only lock and free accept a detached buffer.
enum class Use { hold, read, write };

// The asserts carry the line of this helper, so the function name passed in is what tells which
// operation was refused. Callers log their specific message first.
void critical(const char *function)
{
    sup_log_flush_m(nullptr);
    azurn_soft_assert(0, function, __LINE__, "packet");
    azurn_soft_assert(0, function, __LINE__, "FALSE");
}

// The checks go from the pointer inward, each relying on the ones before it. A zero reference
// count is refused for every use, while the buffer and slot checks depend on the use.
bool packet_ok(BTO_PACKET *packet, const char *function, Use use)
{
    if (packet == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "Packet Pointer was NULL in '%s'", function);
        critical(function);
        return false;
    }
    if (packet->refCount == 0) {
        if (use == Use::write)
            OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "Packet RefCount was 0 in '%s'", function);
        else
            OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "Packet RefCount was 0 in '%s' for packet %p", function,
                    static_cast<void *>(packet));
        critical(function);
        return false;
    }
    // A packet detached by BtO_PACKET_FreeBufferReferences still has its count, so hold has to
    // pass here or the record could not be freed.
    if (packet->buffer == nullptr && use != Use::hold) {
        OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "Packet Buffer was NULL in '%s'", function);
        critical(function);
        return false;
    }
    // The range test guards the array index. A packet whose slot is out of range skips this check
    // and passes.
    if (packet->slot < BTO_MAX_CONN && BtOConn[packet->slot].packetCount == 0) {
        OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "Slot Packet Alloc Count was 0 in '%s' for packet %p",
                function, static_cast<void *>(packet));
        critical(function);
        return use != Use::write;
    }
    return true;
}

// End of Body is looked for only when there is no Body, so a packet with both yields the Body. The
// outputs count only on true.
bool find_body(BTO_PACKET *packet, uint16_t *position, uint16_t *size)
{
    return BtO_HEADER_FindHeaderPosAndSize(packet->buffer, BTO_HI_BODY, position, size) ||
           BtO_HEADER_FindHeaderPosAndSize(packet->buffer, BTO_HI_END_OF_BODY, position, size);
}

// Only the latest chunked header is remembered. Going from one identifier to another and back
// therefore starts a second header instead of continuing the first.
bool start_chunk(BTO_PACKET *packet, uint16_t identifier)
{
    return (packet->chunkPosition != BTO_NONE && packet->chunkIdentifier == identifier) ||
           BtO_PACKET_ResetHeaderChunk(packet, identifier);
}

// A failed prepend is logged and asserted, but the count is still returned, so callers compare it
// with the header's size. A packet refused by BtO_PACKET_PrependData gives 0 and is reported here
// as well.
int32_t prepend_header(BTO_PACKET *packet, const uint8_t *bytes, uint16_t length,
                       const char *failure)
{
    const int32_t n = BtO_PACKET_PrependData(packet, bytes, length);
    if (n != length) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s", failure);
        AZURN_CHECK(false, "FALSE");
    }
    return n;
}

} // namespace

extern "C" {

// The packet adds its own lock on the buffer, so the caller still has to release the reference it
// came with. On 0 no lock is taken and *packet is left as it was.
uint32_t BtO_PACKET_Alloc(uint16_t slot, BTO_PACKET **packet, BLM_BUF *buffer, uint32_t origin)
{
    if (!AZURN_CHECK(slot < BTO_MAX_CONN && packet != nullptr, "slot < 2 && packet"))
        return 0;
    if (buffer == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "[%02d]: No buffer for packet in %s", slot, __func__);
        critical(__func__);
        return 0;
    }
    auto *p = static_cast<BTO_PACKET *>(calloc(1, sizeof(BTO_PACKET)));
    if (p == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "[%02d]: Calloc Failed in %s", slot, __func__);
        critical(__func__);
        return 0;
    }
    const uint16_t out = BtOConn[slot].outMtu;
    p->slot = slot;
    p->refCount = 1;
    // An out MTU of 255 gives 255 - 14 = 241 bytes, and one of 14 or less gives 0 instead of
    // wrapping round. The limit is taken once here, so a later MTU change does not reach this
    // packet.
    p->maxLength =
        static_cast<uint16_t>(out > BTO_LOWER_HEADER_ROOM ? out - BTO_LOWER_HEADER_ROOM : 0);
    p->buffer = buffer;
    // Offset 0 is a real position, so the zeros from calloc would not do as the mark for no chunk
    // and no cursor.
    p->chunkPosition = BTO_NONE;
    p->cursorPosition = BTO_NONE;
    p->origin = origin;
    // The lock and the slot count come after the last step that can fail, so the error paths above
    // have nothing to undo.
    BLM_Buf_LockEx(buffer);
    BtOConn[slot].packetCount++;
    *packet = p;
    return 1;
}

// Adds a holder to the record, not a lock to the buffer. Each success needs its own
// BtO_PACKET_Free.
uint32_t BtO_PACKET_Lock(BTO_PACKET *packet)
{
    if (!packet_ok(packet, __func__, Use::hold))
        return 0;
    packet->refCount++;
    return 1;
}

uint32_t BtO_PACKET_Free(BTO_PACKET *packet)
{
    if (!packet_ok(packet, __func__, Use::hold))
        return 0;
    // With two holders the first call takes the count from 2 to 1 and leaves buffer and record
    // alone; the second releases both.
    if (--packet->refCount != 0)
        return 1;
    if (packet->buffer != nullptr)
        BtO_BUFFER_FreeBuffer(packet->buffer);
    // packet_ok lets a hold through although the slot counts no packet, so this test keeps the
    // count from going below zero.
    if (packet->slot < BTO_MAX_CONN && BtOConn[packet->slot].packetCount != 0)
        BtOConn[packet->slot].packetCount--;
    free(packet);
    return 1;
}

// Lets the data go early while the record and its place in the slot count stay. This affects every
// holder of the packet: later reads and writes are refused, and the cleared pointer keeps
// BtO_PACKET_Free from releasing the buffer twice.
uint32_t BtO_PACKET_FreeBufferReferences(BTO_PACKET *packet)
{
    if (!packet_ok(packet, __func__, Use::read))
        return 0;
    BtO_BUFFER_FreeBuffer(packet->buffer);
    packet->buffer = nullptr;
    return 1;
}

uint32_t BtO_PACKET_FreeUnusedBuffers(BTO_PACKET *packet)
{
    if (!packet_ok(packet, __func__, Use::read) || !bto_slot_ok(packet->slot, __func__))
        return 0;
    const BTO_CONN &c = BtOConn[packet->slot];
    // The trailer room comes from the transport of the slot, so a slot without a lower layer has
    // to be turned away before the lookup.
    if (c.lowerLayer != BTO_LL_RFCOMM && c.lowerLayer != BTO_LL_L2CAP) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: No Lower layer specified!", packet->slot);
        return 0;
    }
    const uint32_t footer = BtO_TransportOf(c.lowerLayer)->footerSpace(packet->slot);
    BtO_BUFFER_FreeUnusedBuffers(packet->buffer, footer);
    return 1;
}

// A full packet and a refused one both give 0, so a caller cannot tell them apart by the result.
uint16_t BtO_PACKET_SpaceLeft(BTO_PACKET *packet)
{
    return packet_ok(packet, __func__, Use::write)
               ? BtO_BUFFER_SpaceLeft(packet->buffer, packet->maxLength)
               : 0;
}

int32_t BtO_PACKET_AddHeader(BTO_PACKET *packet, uint32_t identifier, uint32_t value,
                             const void *data, uint16_t length)
{
    if (!packet_ok(packet, __func__, Use::write))
        return 0;
    return BtO_HEADER_AddHeader(packet->buffer, packet->maxLength, identifier, value, data, length);
}

uint32_t BtO_PACKET_ResetHeaderChunk(BTO_PACKET *packet, uint16_t identifier)
{
    if (!packet_ok(packet, __func__, Use::write))
        return 0;
    // The old chunk is forgotten before anything can fail, so after a 0 no later piece can be
    // added to it by mistake.
    packet->chunkPosition = BTO_NONE;
    packet->chunkIdentifier = 0;
    if (BtO_PACKET_SpaceLeft(packet) < kPacketPrefix)
        return 0;
    // The present data length is where the prefix will land, so it has to be read before the
    // append.
    const uint16_t at = static_cast<uint16_t>(BLM_Buf_DataLen(packet->buffer));
    // The length is big-endian and counts the prefix itself, so identifier 0x48 gives the bytes 48
    // 00 03, a complete header with no payload yet.
    const uint8_t prefix[kPacketPrefix] = {static_cast<uint8_t>(identifier), 0x00, kPacketPrefix};
    if (BtO_BUFFER_AppendPayload(packet->buffer, prefix, kPacketPrefix) != kPacketPrefix)
        return 0;
    packet->chunkPosition = at;
    packet->chunkIdentifier = identifier;
    return 1;
}

uint32_t BtO_PACKET_AddHeaderChunk(BTO_PACKET *packet, uint16_t identifier, uint32_t form,
                                   const void *data, uint16_t length)
{
    if (!packet_ok(packet, __func__, Use::write) || !AZURN_CHECK(data != nullptr, "data"))
        return 0;
    // A UTF-8 string is counted with its terminating zero, so "abc" takes 4 bytes, and a UUID
    // takes 16. The length argument matters only for the other forms.
    const uint32_t piece = form == BTO_HDR_FORM_UTF8 ? strlen(static_cast<const char *>(data)) + 1
                           : form == BTO_HDR_FORM_UUID128 ? 16
                                                          : length;
    // A new header uses 3 bytes, so it has to be started before the room is measured.
    if (!AZURN_CHECK(start_chunk(packet, identifier), "chunk header"))
        return 0;
    // When the piece does not fit, the header stays open, and a smaller piece of the same
    // identifier can still continue it. Passing this check also means the piece fits in 16 bits
    // for the casts below.
    if (!AZURN_CHECK(BtO_PACKET_SpaceLeft(packet) >= piece, "space >= len"))
        return 0;
    const int32_t n = BtO_BUFFER_AppendPayload(packet->buffer, data, static_cast<uint16_t>(piece));
    if (!AZURN_CHECK(n == static_cast<int32_t>(piece), "appended == len"))
        return 0;
    // The length handed on is that of this piece alone, not the total of the header.
    BtO_HEADER_UpdateHeaderIdentAndLength(packet->buffer, packet->chunkPosition,
                                          static_cast<uint8_t>(identifier),
                                          static_cast<uint16_t>(piece));
    return 1;
}

// Lends free room behind the data to be filled in place. The bytes count only after
// BtO_PACKET_UpdateWriteChunkLength is told how many were written.
uint32_t BtO_PACKET_GetWriteChunkData(BTO_PACKET *packet, uint16_t identifier, uint8_t **pointer,
                                      uint16_t *length)
{
    // The header is started before the pointer is fetched, because a new prefix takes the first
    // free bytes and would move the place being lent.
    if (!packet_ok(packet, __func__, Use::write) || !start_chunk(packet, identifier) ||
        !BtO_BUFFER_GetWriteChunkData(packet->buffer, pointer, length))
        return 0;
    // The buffer may have more room in one piece than the packet limit allows: with 500 bytes free
    // and 200 left up to the limit, 200 are lent.
    const uint16_t room = BtO_PACKET_SpaceLeft(packet);
    if (*length > room)
        *length = room;
    return *length != 0 ? 1 : 0;
}

// The identifier is not compared with the open chunk, so it must be the one given to
// BtO_PACKET_GetWriteChunkData, and added must not exceed the length lent there.
uint32_t BtO_PACKET_UpdateWriteChunkLength(BTO_PACKET *packet, uint16_t identifier, uint16_t added)
{
    if (!packet_ok(packet, __func__, Use::write) ||
        !AZURN_CHECK(packet->chunkPosition != BTO_NONE, "chunk header"))
        return 0;
    // The data grows before the header's length does, so a failure here leaves no header claiming
    // bytes the buffer does not count.
    if (!BtO_BUFFER_IncreaseBufferDataLen(packet->buffer, added))
        return 0;
    return BtO_HEADER_UpdateHeaderIdentAndLength(packet->buffer, packet->chunkPosition,
                                                 static_cast<uint8_t>(identifier), added);
}

// The packet limit is not consulted here. The chunk and cursor positions are offsets from the
// start of the data and are not moved, so finish chunked headers before prepending and reset the
// cursor afterwards.
int32_t BtO_PACKET_PrependData(BTO_PACKET *packet, const void *data, uint16_t length)
{
    if (!packet_ok(packet, __func__, Use::write))
        return 0;
    return BLM_Buf_PrependFromMem(packet->buffer, data, length);
}

// The id goes out big-endian: 0x12345678 becomes the identifier byte followed by 12 34 56 78. Each
// prepend lands in front of the earlier ones, so the header that must come first is prepended
// last.
int32_t BtO_PACKET_PrependConnId(BTO_PACKET *packet, uint32_t id)
{
    const uint8_t bytes[5] = {BTO_HI_CONNECTION_ID, static_cast<uint8_t>(id >> 24),
                              static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id)};
    return prepend_header(packet, bytes, 5, "Packet : Could not prepend ConnId");
}

int32_t BtO_PACKET_PrependSRM(BTO_PACKET *packet, uint8_t value)
{
    const uint8_t bytes[2] = {BTO_HI_SRM, value};
    return prepend_header(packet, bytes, 2, "Packet : Could not prepend SRM");
}

int32_t BtO_PACKET_PrependSRMParam(BTO_PACKET *packet, uint8_t value)
{
    const uint8_t bytes[2] = {BTO_HI_SRM_PARAM, value};
    return prepend_header(packet, bytes, 2, "Packet : Could not prepend SRM Param");
}

// The identifier is cut to its low byte. Null outputs give 0 without the log and assert that a bad
// packet causes.
uint32_t BtO_PACKET_FindHeader(BTO_PACKET *packet, uint16_t identifier, uint16_t *position,
                               uint16_t *size)
{
    if (!packet_ok(packet, __func__, Use::read) || position == nullptr || size == nullptr)
        return 0;
    return BtO_HEADER_FindHeaderPosAndSize(packet->buffer, static_cast<uint8_t>(identifier),
                                           position, size);
}

uint32_t BtO_PACKET_ExtractHeaderPayload(BTO_PACKET *packet, uint16_t position, uint16_t size,
                                         void *destination, uint16_t capacity, uint16_t *copied)
{
    if (!packet_ok(packet, __func__, Use::read))
        return 0;
    return BtO_HEADER_ExtractHeaderPayload(packet->buffer, position, size, destination, capacity,
                                           copied);
}

uint32_t BtO_PACKET_CompareHeaderPayload(BTO_PACKET *packet, uint16_t position, uint16_t size,
                                         const void *data, uint16_t length)
{
    if (!packet_ok(packet, __func__, Use::read))
        return 0;
    return BtO_HEADER_CompareHeaderPayload(packet->buffer, position, size, data, length);
}

uint32_t BtO_PACKET_FindAndExtractAppParam(BTO_PACKET *packet, uint8_t tag, uint8_t identifier,
                                           uint16_t position, uint16_t size, void *destination,
                                           uint16_t *copied, uint16_t capacity)
{
    if (!packet_ok(packet, __func__, Use::read))
        return 0;
    return BtO_HEADER_FindAndExtractTLVPayload(packet->buffer, tag, identifier, position, size,
                                               destination, copied, capacity);
}

// Without a body the size is set to 0, but a refused packet leaves it untouched, so check the
// result before using it.
uint32_t BtO_PACKET_GetBodyLength(BTO_PACKET *packet, uint16_t *size)
{
    uint16_t position = BTO_NONE;
    if (!packet_ok(packet, __func__, Use::read) || size == nullptr)
        return 0;
    if (find_body(packet, &position, size))
        return 1;
    *size = 0;
    return 0;
}

uint32_t BtO_PACKET_CopyBodyData(BTO_PACKET *packet, uint16_t capacity, void *destination,
                                 uint16_t *copied)
{
    uint16_t position = BTO_NONE, size = 0;
    if (copied != nullptr)
        *copied = 0;
    // The size found includes the 3-byte prefix, so a body of 100 bytes needs a capacity of 103. A
    // body that is too large is refused whole, not cut.
    if (!packet_ok(packet, __func__, Use::read) || !find_body(packet, &position, &size) ||
        size > capacity)
        return 0;
    return BtO_HEADER_ExtractHeaderPayload(packet->buffer, position, size, destination, capacity,
                                           copied);
}

uint32_t BtO_PACKET_Cursor_Reset(BTO_PACKET *packet)
{
    uint16_t position = BTO_NONE, size = 0;
    if (!packet_ok(packet, __func__, Use::read))
        return 0;
    if (!find_body(packet, &position, &size)) {
        packet->cursorPosition = BTO_NONE;
        packet->cursorLeft = 0;
        return 0;
    }
    // The cursor skips the prefix: a header at position 8 with size 103 is read from 11 with 100
    // bytes left. An empty body also gives 1 here, and the first fetch then gives 0.
    packet->cursorPosition = static_cast<uint16_t>(position + kPacketPrefix);
    packet->cursorLeft = static_cast<uint16_t>(size - kPacketPrefix);
    return 1;
}

// The pointer leads into the packet's own buffer, so it holds only while that buffer does. If 100
// bytes lie in segments of 60 and 40, the calls yield 60, then 40, then 0.
uint32_t BtO_PACKET_Cursor_GetNextDataChunk(BTO_PACKET *packet, uint8_t **pointer, uint16_t *length)
{
    if (!packet_ok(packet, __func__, Use::read) || pointer == nullptr || length == nullptr)
        return 0;
    uint16_t piece = packet->cursorLeft;
    // The piece goes in as the bytes still wanted and comes back as the bytes that lie together.
    if (packet->cursorPosition == BTO_NONE || piece == 0 ||
        !BLM_Buf_GetDirectDataAccess(packet->buffer, packet->cursorPosition, pointer, &piece)) {
        // The end of the body and a failed access look the same to the caller. Both close the
        // cursor until the next reset.
        packet->cursorPosition = BTO_NONE;
        packet->cursorLeft = 0;
        return 0;
    }
    *length = piece;
    packet->cursorPosition = static_cast<uint16_t>(packet->cursorPosition + piece);
    packet->cursorLeft = static_cast<uint16_t>(packet->cursorLeft - piece);
    return 1;
}

// A refused packet gives 0, which is also BTO_ORIGIN_LOCAL.
uint32_t BtO_PACKET_GetOriginLayer(BTO_PACKET *packet)
{
    return packet_ok(packet, __func__, Use::read) ? packet->origin : 0;
}

} // extern "C"
