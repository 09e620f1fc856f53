// OBEX headers in chained buffers: writers, the header walk and search, payloads, triplets
// and request prefixes.
#include "bto_header.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bto_debug.h"
#include "bto_packet.h"

#include <string.h>

namespace
{

// Writes and reads OBEX headers in chained buffers. A header's identifier decides its shape: one
// value byte, a four-byte number, or a prefix of identifier and two-byte length followed by text
// or bytes. BtO_HEADER_AddHeader works out the whole size and checks for room before it appends.
// Readers step from header to header with BtO_HEADER_NextHeader, narrow a header to its payload
// and search that payload for triplets of tag, length and value. Positions are offsets from the
// buffer's start, with BTO_NONE for not found.
constexpr uint16_t kPrefix = 3;

// Clamps to 16 bits, the range of the positions used here: a negative length counts as 0 and 70000
// as 0xFFFF.
uint16_t data_length(BLM_BUF *buffer)
{
    const int32_t n = BLM_Buf_DataLen(buffer);
    return n <= 0 ? 0 : n >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

// Big-endian: bytes 01 2F read as 303. The caller has to make sure both bytes exist.
uint16_t read_be16(BLM_BUF *buffer, uint32_t at)
{
    return static_cast<uint16_t>(BLM_Buf_ReadChar(buffer, at) << 8 |
                                 BLM_Buf_ReadChar(buffer, at + 1));
}

// Size of a request's fixed prefix when the byte is taken as an opcode.
uint16_t request_prefix(uint8_t code)
{
    // CONNECT has 7 bytes (code, length, version, flags, maximum length) and SETPATH 5 (code,
    // length, flags, constants). 0x01 and 0x05 give 0: as headers these bytes are Name and
    // Description, which the walk must not skip. Response codes give 0 too, so a walk over a
    // response has to start behind its prefix.
    switch (code) {
    case 0x00:
    case 0x80:
        return 7;
    case 0x85:
        return 5;
    case 0x02:
    case 0x03:
    case 0x06:
    case 0x07:
    case 0x7F:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x86:
    case 0x87:
        return 3;
    default:
        return 0;
    }
}

enum class SizeFault { none, unreadable, too_short };

// Total size of the header at position within len bytes; BTO_NONE when it is not readable,
// shorter than its prefix, or runs past the data.
uint16_t header_size(BLM_BUF *buffer, uint32_t position, uint32_t len, SizeFault *fault)
{
    *fault = SizeFault::unreadable;
    // The bounds test comes first so that the unsigned subtraction cannot wrap. Two bytes are the
    // smallest header.
    if (position >= len || len - position < 2)
        return BTO_NONE;
    const uint32_t left = len - position;
    uint32_t size = 0;
    switch (BTO_HDR_KIND(BLM_Buf_ReadChar(buffer, position))) {
    case BTO_HDR_BYTE:
        size = 2;
        break;
    case BTO_HDR_WORD:
        size = 5;
        break;
    default:
        // Text and byte sequences carry a length that includes the three prefix bytes. A smaller
        // value is malformed, and 0 would keep a walk in the same place.
        if (left < kPrefix)
            return BTO_NONE;
        size = read_be16(buffer, position + 1);
        if (size < kPrefix) {
            *fault = SizeFault::too_short;
            return BTO_NONE;
        }
    }
    // A header announcing 20 bytes with 12 left is refused whole, so later reads of its payload
    // stay inside the data.
    if (size > left)
        return BTO_NONE;
    *fault = SizeFault::none;
    return static_cast<uint16_t>(size);
}

// Payload size a writer's form gives a header; false when the form needs data it lacks.
bool payload_size(uint32_t kind, uint32_t value, const void *data, uint16_t length, uint32_t *size)
{
    // For text the form is required; without a known one the header is written empty, prefix only.
    const uint32_t form = BTO_HDR_FORM(value);
    *size = 0;
    if (kind == BTO_HDR_UNICODE) {
        if (form != BTO_HDR_FORM_ASCII && form != BTO_HDR_FORM_UTF8 && form != BTO_HDR_FORM_UTF16) {
            OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                    "A UNICODE HEADER MUST HAVE A TYPE DEFINED: UTF8/UTF16/ASCII");
            return true;
        }
        if (!AZURN_CHECK(data != nullptr, "data"))
            return false;
        const auto *text = static_cast<const uint8_t *>(data);
        *size = form == BTO_HDR_FORM_ASCII
                    ? BtO_HELPER_GetUTF16SizeOfASCIIString(static_cast<const char *>(data))
                : form == BTO_HDR_FORM_UTF8 ? BtO_HELPER_GetUTF16SizeOfUTF8String(text)
                                            : BtO_HELPER_GetUTF16SizeOfUTF16String(text);
        return true;
    }
    switch (form) {
    case BTO_HDR_FORM_NONE:
        return true;
    case BTO_HDR_FORM_ASCII:
    case BTO_HDR_FORM_UTF8:
        // The terminating zero is counted unless the low byte of value says otherwise: "abc" takes
        // 4 bytes, or 3 with BTO_HDR_TEXT_NO_ZERO.
        if (!AZURN_CHECK(data != nullptr, "data"))
            return false;
        *size = static_cast<uint32_t>(strlen(static_cast<const char *>(data))) +
                ((value & 0xFFu) == BTO_HDR_TEXT_NO_ZERO ? 0 : 1);
        return true;
    case BTO_HDR_FORM_UUID128:
    case BTO_HDR_FORM_RAW:
        if (!AZURN_CHECK(data != nullptr, "data"))
            return false;
        *size = form == BTO_HDR_FORM_UUID128 ? 16 : length;
        return true;
    default:
        AZURN_CHECK(false, "form");
        return true;
    }
}

// Tests for the whole header in advance, so that one too large is not even begun.
bool room_for(BLM_BUF *buffer, uint16_t limit, uint32_t identifier, uint32_t needed)
{
    const uint16_t room = BtO_BUFFER_SpaceLeft(buffer, limit);
    if (room >= needed)
        return true;
    OZL_LOG(BT_OBEX, SUP_LOG_ERR,
            "[XX]: Unable to add header hi:%d. No space left in buffer (%d<%d)",
            static_cast<int>(identifier), room, static_cast<int>(needed));
    return false;
}

int32_t appended(int32_t result)
{
    return result > 0 ? result : 0;
}

uint32_t prefix_violation(uint16_t slot, BLM_BUF *buffer)
{
    OZL_LOG(BT_OBEX, SUP_LOG_WARN,
            "[%02d]: [Spec Violation] Incorrect packet length  or buffer/data", slot);
    BtO_DEBUG_DumpBufferForInfo(buffer, 128);
    return 0;
}

uint32_t bad_parameter(uint16_t slot, const char *function)
{
    OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "[%02d]: Incorrect param for function '%s'", slot, function);
    sup_log_flush_m(nullptr);
    AZURN_CHECK(false, "param");
    return 0;
}

} // namespace

extern "C" {

// Returns the bytes appended or an error code. value plays two parts: for byte and four-byte
// headers it is the value itself, for text and byte sequences it selects the form of data. length
// matters only for raw data.
int32_t BtO_HEADER_AddHeader(BLM_BUF *buffer, uint16_t limit, uint32_t identifier, uint32_t value,
                             const void *data, uint16_t length)
{
    if (buffer == nullptr)
        return BTO_HDR_NO_ROOM;
    if (!AZURN_CHECK(identifier <= 0xFF, "hi <= 0xFF"))
        return BTO_HDR_BAD_IDENTIFIER;
    const uint32_t kind = BTO_HDR_KIND(identifier);
    const uint8_t id = static_cast<uint8_t>(identifier);
    if (kind == BTO_HDR_BYTE) {
        const uint8_t bytes[2] = {id, static_cast<uint8_t>(value)};
        return room_for(buffer, limit, identifier, 2) ? BtO_BUFFER_AppendPayload(buffer, bytes, 2)
                                                      : BTO_HDR_NO_ROOM;
    }
    if (kind == BTO_HDR_WORD) {
        // Most significant byte first whatever the host's order: 0x1234 is sent as 00 00 12 34.
        const uint8_t bytes[5] = {id, static_cast<uint8_t>(value >> 24),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return room_for(buffer, limit, identifier, 5) ? BtO_BUFFER_AppendPayload(buffer, bytes, 5)
                                                      : BTO_HDR_NO_ROOM;
    }
    uint32_t payload = 0;
    if (!payload_size(kind, value, data, length, &payload))
        return BTO_HDR_NO_ROOM;
    const uint32_t total = kPrefix + payload;
    // The length field has 16 bits, so a larger total cannot be expressed. Both tests come before
    // the first append, leaving the buffer untouched on refusal.
    if (total > 0xFFFF || !room_for(buffer, limit, identifier, total))
        return BTO_HDR_NO_ROOM;
    const uint8_t prefix[kPrefix] = {id, static_cast<uint8_t>(total >> 8),
                                     static_cast<uint8_t>(total)};
    const int32_t written = BtO_BUFFER_AppendPayload(buffer, prefix, kPrefix);
    if (payload == 0)
        return written;
    const uint32_t form = BTO_HDR_FORM(value);
    // The converters write straight into the buffer. What they write has to match the size
    // payload_size gave for the prefix, or a reader would miss the next header. UTF-16 text needs
    // no conversion and takes the plain append below.
    if (kind == BTO_HDR_UNICODE && form == BTO_HDR_FORM_UTF8)
        return kPrefix + BtO_HELPER_UTF8toUTF16(buffer, static_cast<const uint8_t *>(data));
    if (kind == BTO_HDR_UNICODE && form == BTO_HDR_FORM_ASCII)
        return kPrefix + BtO_HELPER_ASCIItoUTF16(buffer, static_cast<const char *>(data));
    return kPrefix +
           appended(BtO_BUFFER_AppendPayload(buffer, data, static_cast<uint16_t>(payload)));
}

// Copies a payload from another buffer behind a new prefix. Identifiers above 0x7F are refused, as
// those kinds have no length field. It takes no limit, so the caller settles beforehand that the
// data fits.
int32_t BtO_HEADER_AddHeaderFromBuffer(BLM_BUF *buffer, BLM_BUF *source, uint32_t identifier,
                                       uint16_t sourceOffset, uint16_t length)
{
    if (!AZURN_CHECK(identifier <= 0x7F, "hi <= 0x7F") || buffer == nullptr)
        return BTO_HDR_NO_ROOM;
    const uint32_t total = kPrefix + length;
    const uint8_t prefix[kPrefix] = {static_cast<uint8_t>(identifier),
                                     static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    const int32_t written = BtO_BUFFER_AppendPayload(buffer, prefix, kPrefix);
    if (written != kPrefix)
        return written;
    const int32_t copied = BtO_BUFFER_AppendPayloadFromBuffer(buffer, source, sourceOffset, length);
    return copied > 0 ? kPrefix + copied : copied;
}

uint32_t BtO_HEADER_UpdateHeaderIdentAndLength(BLM_BUF *buffer, uint16_t position,
                                               uint8_t identifier, uint16_t added)
{
    if (buffer == nullptr || position == BTO_NONE)
        return 0;
    uint8_t *bytes[kPrefix];
    // The prefix may be split between chained pieces, so its bytes are located one by one. Writing
    // waits until all three are found, so a failure changes nothing.
    for (uint16_t i = 0; i < kPrefix; i++) {
        bytes[i] = BLM_Buf_GoToOffset(buffer, position + i);
        if (bytes[i] == nullptr)
            return 0;
    }
    // Grows the stored length, which already counts the prefix: 13 with 20 added becomes 33. The
    // payload bytes themselves are the caller's to append.
    const uint16_t length = static_cast<uint16_t>((*bytes[1] << 8 | *bytes[2]) + added);
    *bytes[0] = identifier;
    *bytes[1] = static_cast<uint8_t>(length >> 8);
    *bytes[2] = static_cast<uint8_t>(length);
    return 1;
}

uint16_t BtO_HEADER_GetHeaderSize(BLM_BUF *buffer, uint16_t position)
{
    SizeFault fault;
    return buffer == nullptr ? BTO_NONE
                             : header_size(buffer, position, data_length(buffer), &fault);
}

// Returns the distance to the next header, not its position. At offset 0 of a CONNECT whose first
// header has 19 bytes it is 7 + 19 = 26.
uint16_t BtO_HEADER_NextHeader(BLM_BUF *buffer, uint16_t position)
{
    if (buffer == nullptr) {
        AZURN_CHECK(position != BTO_NONE, "buffer || pos != 0xFFFF");
        return BTO_NONE;
    }
    const uint32_t len = data_length(buffer);
    if (position >= len || len - position < 2)
        return BTO_NONE;
    const uint32_t prefix = request_prefix(BLM_Buf_ReadChar(buffer, position));
    // A request without headers, such as 83 00 03, ends here quietly; it is no error and gets no
    // warning.
    if (position + prefix + 2 > len)
        return BTO_NONE;
    SizeFault fault;
    const uint16_t size = header_size(buffer, position + prefix, len, &fault);
    if (size == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                fault == SizeFault::too_short
                    ? "[XX]: Incorrect Obex header (header length error)"
                    : "[XX]: Incorrect Obex header (header type or data size)");
        return BTO_NONE;
    }
    // The cap equals BTO_NONE, so a distance too large for 16 bits ends a walk instead of wrapping
    // into a small step.
    return static_cast<uint16_t>(prefix + size > 0xFFFF ? 0xFFFF : prefix + size);
}

uint16_t BtO_HEADER_FindHeader(BLM_BUF *buffer, uint8_t identifier, uint16_t start)
{
    if (buffer == nullptr)
        return BTO_NONE;
    const uint32_t len = data_length(buffer);
    uint32_t position = start;
    while (position < len) {
        // The first match decides: a damaged header with the right identifier ends the search,
        // since nothing after it can be located reliably.
        if (BLM_Buf_ReadChar(buffer, position) == identifier)
            return BtO_HEADER_GetHeaderSize(buffer, static_cast<uint16_t>(position)) != BTO_NONE
                       ? static_cast<uint16_t>(position)
                       : BTO_NONE;
        const uint16_t step = BtO_HEADER_NextHeader(buffer, static_cast<uint16_t>(position));
        if (step == BTO_NONE)
            return BTO_NONE;
        position += step;
    }
    return BTO_NONE;
}

uint32_t BtO_HEADER_FindHeaderPosAndSize(BLM_BUF *buffer, uint8_t identifier, uint16_t *position,
                                         uint16_t *size)
{
    if (position == nullptr || size == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Invalid ppos or Plen pointers. Returning Error.",
                __func__);
        return 0;
    }
    *position = BtO_HEADER_FindHeader(buffer, identifier, 0);
    if (*position == BTO_NONE)
        return 0;
    *size = BtO_HEADER_GetHeaderSize(buffer, *position);
    return *size != BTO_NONE ? 1 : 0;
}

// Turns a header's position and size, in place, into those of its payload. The incoming size is
// only tested for 0; the real one is read again. A byte sequence of 19 bytes at 10 becomes 16
// bytes at 13, a four-byte number at 10 becomes 4 bytes at 11.
uint32_t BtO_HEADER_GetPayloadLength(BLM_BUF *buffer, uint16_t *position, uint16_t *size)
{
    if (buffer == nullptr || position == nullptr || size == nullptr || *position == BTO_NONE ||
        *size == 0)
        return 0;
    const uint16_t total = BtO_HEADER_GetHeaderSize(buffer, *position);
    if (total == BTO_NONE)
        return 0;
    const uint32_t kind = BTO_HDR_KIND(BLM_Buf_ReadChar(buffer, *position));
    const bool prefixed = kind == BTO_HDR_UNICODE || kind == BTO_HDR_BYTES;
    *position = static_cast<uint16_t>(*position + (prefixed ? kPrefix : 1));
    *size = static_cast<uint16_t>(prefixed ? total - kPrefix : kind == BTO_HDR_BYTE ? 1 : 4);
    return 1;
}

uint32_t BtO_HEADER_CompareHeaderPayload(BLM_BUF *buffer, uint16_t position, uint16_t size,
                                         const void *data, uint16_t length)
{
    if (data == nullptr || !BtO_HEADER_GetPayloadLength(buffer, &position, &size) || size < length)
        return 0;
    // Only the first length bytes are compared, so a longer payload with the same beginning
    // matches as well.
    return BLM_Buf_CompareFromMemEx(buffer, data, length, position) == 0 ? 1 : 0;
}

uint32_t BtO_HEADER_ExtractHeaderPayload(BLM_BUF *buffer, uint16_t position, uint16_t size,
                                         void *destination, uint16_t capacity, uint16_t *copied)
{
    if (copied != nullptr)
        *copied = 0;
    if (destination == nullptr || copied == nullptr)
        return 0;
    const uint16_t header = position;
    if (!BtO_HEADER_GetPayloadLength(buffer, &position, &size))
        return 0;
    if (size == 0) {
        // An empty payload succeeds with copied 0. Up to four bytes of the destination are zeroed,
        // so a caller reading it as text or as a number finds an empty value.
        memset(destination, 0, capacity < 4 ? capacity : 4);
        return 1;
    }
    const uint16_t wanted = capacity < size ? capacity : size;
    const int32_t got = BLM_Buf_CopyToMemEx(buffer, destination, wanted, position);
    *copied = static_cast<uint16_t>(got > 0 ? got : 0);
    // A number read into exactly 4 bytes is converted to the host's order: 00 00 12 34 becomes
    // 0x1234. With another capacity the bytes stay as sent.
    if (BTO_HDR_KIND(BLM_Buf_ReadChar(buffer, header)) == BTO_HDR_WORD && capacity == 4 &&
        AZURN_CHECK(*copied == 4, "copied == 4")) {
        auto *b = static_cast<uint8_t *>(destination);
        const uint32_t value = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        memcpy(destination, &value, 4);
    }
    // 0 also tells of a truncated copy; the bytes that fitted and their count are still delivered.
    return *copied == size ? 1 : 0;
}

// With payload 01 02 AA BB 05 01 07 at position 13 and tag 05, the first entry is skipped by 4 and
// the value is found at 19 with length 1.
uint32_t BtO_HEADER_FindTriplet(BLM_BUF *buffer, uint16_t start, uint16_t length, uint8_t tag,
                                uint16_t *valuePosition, uint16_t *valueLength)
{
    if (valuePosition == nullptr || valueLength == nullptr)
        return 0;
    *valuePosition = BTO_NONE;
    *valueLength = 0;
    if (buffer == nullptr)
        return 0;
    const uint32_t len = data_length(buffer);
    if (start == BTO_NONE || start >= len || length == BTO_NONE || len == BTO_NONE)
        return 0;
    if (length > len - start) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[XX]: Triplet parsing error, inconsistent field lengths");
        return 0;
    }
    // A triplet counts only when its tag, length and whole value lie inside the payload.
    for (uint32_t offset = 0; offset < length;) {
        if (length - offset < 2)
            return 0;
        const uint8_t found = BLM_Buf_ReadChar(buffer, start + offset);
        const uint8_t size = BLM_Buf_ReadChar(buffer, start + offset + 1);
        if (found == tag) {
            if (size > length - offset - 2) {
                OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                        "[XX]: Triplet parsing error, inconsistent field lengths");
                return 0;
            }
            *valuePosition = static_cast<uint16_t>(start + offset + 2);
            *valueLength = size;
            return 1;
        }
        offset += size + 2u;
    }
    return 0;
}

// A known position is used with the given size, and identifier is then ignored; BTO_NONE has the
// header looked up first.
uint32_t BtO_HEADER_FindTripletInHeader(BLM_BUF *buffer, uint8_t tag, uint8_t identifier,
                                        uint16_t position, uint16_t size, uint16_t *valuePosition,
                                        uint16_t *valueLength)
{
    if (buffer == nullptr || valuePosition == nullptr || valueLength == nullptr)
        return 0;
    *valuePosition = BTO_NONE;
    *valueLength = 0;
    if (position == BTO_NONE &&
        !BtO_HEADER_FindHeaderPosAndSize(buffer, identifier, &position, &size))
        return 0;
    if (size < 4)
        return 0;
    return BtO_HEADER_FindTriplet(buffer, static_cast<uint16_t>(position + kPrefix),
                                  static_cast<uint16_t>(size - kPrefix), tag, valuePosition,
                                  valueLength);
}

// No capacity is passed, so destination has to hold length bytes. An empty value yields 0, and
// copied is then left unset.
uint32_t BtO_HEADER_ExtractTLVPayload(BLM_BUF *buffer, uint16_t position, uint16_t length,
                                      void *destination, uint16_t *copied)
{
    if (buffer == nullptr || destination == nullptr || copied == nullptr || position == BTO_NONE ||
        length == BTO_NONE)
        return 0;
    const int32_t got = BLM_Buf_CopyToMemEx(buffer, destination, length, position);
    if (got <= 0)
        return 0;
    *copied = static_cast<uint16_t>(got);
    return 1;
}

uint32_t BtO_HEADER_FindAndExtractTLVPayload(BLM_BUF *buffer, uint8_t tag, uint8_t identifier,
                                             uint16_t position, uint16_t size, void *destination,
                                             uint16_t *copied, uint16_t capacity)
{
    uint16_t at = BTO_NONE, length = 0;
    if (!BtO_HEADER_FindTripletInHeader(buffer, tag, identifier, position, size, &at, &length))
        return 0;
    // A value longer than the capacity is cut and can still succeed: of 6 bytes, a capacity of 4
    // takes the first 4.
    if (length > capacity) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "Truncating TLV data (%d/%d) [Could be source of errors]",
                capacity, length);
        length = capacity;
    }
    return BtO_HEADER_ExtractTLVPayload(buffer, at, length, destination, copied);
}

uint32_t BtO_HEADER_ExtractDefaultHeader(uint16_t slot, BLM_BUF *buffer, uint8_t *opcode,
                                         uint16_t *length, uint8_t *final)
{
    if (buffer == nullptr || opcode == nullptr || length == nullptr || final == nullptr)
        return bad_parameter(slot, __func__);
    const uint16_t held = data_length(buffer);
    if (held < kPrefix)
        return prefix_violation(slot, buffer);
    // 0x82 splits into opcode 0x02 and final 1. The outputs are written before the length is
    // compared with the data held, so they are set even when a mismatch returns 0.
    const uint8_t code = BLM_Buf_ReadChar(buffer, 0);
    *opcode = code & 0x7F;
    *final = code >> 7;
    *length = read_be16(buffer, 1);
    return *length == held ? 1 : prefix_violation(slot, buffer);
}

// Reads bytes 3 to 6 behind the common prefix without looking at the code, so the caller has to
// know that this is a CONNECT message.
uint32_t BtO_HEADER_ExtractConnectHeader(uint16_t slot, BLM_BUF *buffer, uint8_t *version,
                                         uint8_t *flags, uint16_t *maxLength)
{
    if (buffer == nullptr || version == nullptr || flags == nullptr || maxLength == nullptr)
        return bad_parameter(slot, __func__);
    if (data_length(buffer) < 7)
        return prefix_violation(slot, buffer);
    *version = BLM_Buf_ReadChar(buffer, 3);
    *flags = BLM_Buf_ReadChar(buffer, 4);
    *maxLength = read_be16(buffer, 5);
    return 1;
}

uint32_t BtO_HEADER_ExtractSetPathHeader(uint16_t slot, BLM_BUF *buffer, uint8_t *flags,
                                         uint8_t *constants)
{
    if (buffer == nullptr || flags == nullptr || constants == nullptr)
        return bad_parameter(slot, __func__);
    // Code and length take 3 bytes, flags and constants one each.
    if (data_length(buffer) < 5)
        return prefix_violation(slot, buffer);
    *flags = BLM_Buf_ReadChar(buffer, 3);
    *constants = BLM_Buf_ReadChar(buffer, 4);
    return 1;
}

} // extern "C"
