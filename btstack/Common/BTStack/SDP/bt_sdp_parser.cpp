// The attribute-lists parser: every element is read through the parser's size table and
// checked against the bytes left at its level.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_sdp_element.h"
#include "bt_sdp_parser.h"

namespace
{

// dispatch serves these attribute IDs with a typed callback; any other ID reaches a caller only
// through the generic one.
constexpr uint16_t kClassIdList = 0x0001, kProtocolDescriptors = 0x0004, kName = 0x0100,
                   kDescription = 0x0101, kDocumentationUrl = 0x000A, kClientExecutableUrl = 0x000B;

#define PARSER_WARN(text) AZURN_LOG_AT(rt_post, SUP_LOG_WARN, text)

// The element at data within available bytes; false (with the parser's warning) when its size
// is invalid. *consumed is what the walk steps by either way.
bool next(const uint8_t *data, uint32_t available, BtS_Element *e, uint32_t *consumed)
{
    uint8_t header;
    const uint8_t *content;
    uint32_t length;
    *consumed = BtS_GetNextElement(&header, &content, &length, data, available);
    // The zero test comes first because BtS_GetNextElement leaves header unwritten when it returns
    // 0. A null content also covers an element with empty content, so such an element is stepped
    // over but not delivered.
    if (*consumed == 0 || content == nullptr)
        return false;
    e->header = header;
    e->type = BTS_GETDET(header);
    e->content = content;
    e->contentLength = length;
    // Header byte plus length field: for 25 03 41 42 43 the content starts at data + 2, so
    // headerLength is 2.
    e->headerLength = static_cast<uint8_t>(content - data);
    return true;
}

void dispatch(uint32_t record, uint16_t id, const BtS_Element &v, const BtS_ParserCB *cb)
{
    // The raw header goes along, so the receiver can tell the type itself; no type is checked on
    // this path.
    if (cb->generic != nullptr) {
        cb->generic(record, id, v.header, v.content, v.contentLength, cb->context);
        return;
    }
    // These defaults fit the two string attributes; the other cases replace expected and check
    // together, so that the assertion text names the type being tested.
    BtS_ContentCB text = nullptr;
    uint8_t expected = BTS_DET_STR;
    const char *check = "BTS_DET_STR == GETDET(type)";
    switch (id) {
    case kClassIdList:
        // Tested before the type check, so an attribute without a listener raises no assertion.
        if (cb->serviceClassId == nullptr)
            return;
        AZURN_CHECK(v.type == BTS_DET_DES, "BTS_DET_DES == GETDET(type)");
        BtS_API_ParseServiceClassID(record, v.content, v.contentLength, cb->serviceClassId,
                                    cb->context);
        return;
    case kProtocolDescriptors:
        text = cb->protocolDescriptor;
        expected = BTS_DET_DES;
        check = "BTS_DET_DES == GETDET(type)";
        break;
    case kName:
        text = cb->serviceName;
        break;
    case kDescription:
        text = cb->serviceDescription;
        break;
    case kDocumentationUrl:
    case kClientExecutableUrl:
        text = id == kDocumentationUrl ? cb->documentationUrl : cb->clientExecutableUrl;
        expected = BTS_DET_URL;
        check = "BTS_DET_URL == GETDET(type)";
        break;
    default:
        return;
    }
    // As for the class IDs, a callback left null ends the work before the type is looked at.
    if (text == nullptr)
        return;
    AZURN_CHECK(v.type == expected, check);
    text(record, v.content, v.contentLength, cb->context);
}

// One attribute list: identifier/value pairs.
void parse_list(uint32_t record, const uint8_t *p, uint32_t left, const BtS_ParserCB *cb)
{
    // For 09 01 00 25 03 41 42 43 the key takes 3 of 8 bytes and the value the other 5, so
    // dispatch gets ID 0x0100 with three content bytes. BtS_GetNextElement consumes at least one
    // byte while any are left, so the loop always moves on.
    while (left != 0) {
        BtS_Element key, value;
        uint32_t used;
        const bool valid = next(p, left, &key, &used);
        p += used;
        left -= used;
        if (!valid || used == 0)
            continue;
        // Only the element at fault is dropped. The one behind it is then tried as a key, which is
        // how the walk finds its way back to a pair.
        if (key.type != BTS_DET_UINT) {
            PARSER_WARN("SDP Parser: invalid element type");
            continue;
        }
        const auto id = static_cast<uint16_t>(BtS_ElementValue(&key));
        // A key in the last bytes has no value; without this test the value read would start at
        // the end of the list.
        if (left == 0) {
            PARSER_WARN("SDP Parser: invalid element size");
            break;
        }
        // The key is given up with its value, and the walk resumes after the bytes consumed. An
        // empty text such as 25 00 takes this path: two bytes are stepped over and no callback
        // runs.
        if (!next(p, left, &value, &used)) {
            PARSER_WARN("SDP Parser: invalid element size");
            p += used;
            left -= used;
            continue;
        }
        p += used;
        left -= used;
        dispatch(record, id, value, cb);
    }
}

void parse(const uint8_t *data, uint32_t length, const BtS_ParserCB *cb)
{
    // The check yields its condition, so a null argument leaves here before anything is read.
    if (!AZURN_CHECK(data != nullptr && cb != nullptr, "data != NULL && cb != NULL"))
        return;
    BtS_Element outer;
    uint32_t used;
    bool open = false;
    // Length 0 skips the read, leaving used and outer unset; open stays false and the function
    // returns before either is needed. An outer sequence with empty content also counts as not
    // open, because next refuses empty elements.
    if (length != 0 && next(data, length, &outer, &used)) {
        if (outer.type != BTS_DET_DES)
            PARSER_WARN("SDP Parser: invalid element type");
        else
            open = true;
    }
    if (!open) {
        PARSER_WARN("SDP Parser: invalid attribute lists");
        return;
    }
    // From here the outer sequence's own length is the limit, so bytes behind it in data are not
    // visited.
    const uint8_t *p = outer.content;
    uint32_t left = outer.contentLength;
    // record counts the elements stepped over, not the lists parsed. If the second of three lists
    // is empty (35 00), the third is still reported with index 2.
    for (uint32_t record = 0; left != 0; ++record) {
        BtS_Element list;
        const bool valid = next(p, left, &list, &used);
        if (used == 0)
            break;
        if (valid)
            parse_list(record, list.content, list.contentLength, cb);
        p += used;
        left -= used;
    }
}

// The channel of one protocol descriptor, none when it is not RFCOMM's or is faulty.
uint8_t descriptor_channel(const uint8_t *p, uint32_t left)
{
    BtS_Element uuid, value;
    uint32_t used;
    // Only the 16-bit form of the RFCOMM UUID matches. Another protocol's descriptor, such as 19
    // 01 00 for L2CAP, ends here without a warning because it is perfectly normal.
    if (!next(p, left, &uuid, &used) || uuid.header != BTS_HDR_UUID16 ||
        BtS_ElementValue(&uuid) != 0x0003)
        return BTS_NO_RFCOMM_CHANNEL;
    p += used;
    left -= used;
    // The order matters: with nothing left behind the UUID, next must not be asked for a value.
    if (left == 0 || !next(p, left, &value, &used)) {
        PARSER_WARN("SDP Parser: invalid element size");
        return BTS_NO_RFCOMM_CHANNEL;
    }
    if (value.type != BTS_DET_UINT) {
        PARSER_WARN("SDP Parser: invalid element type");
        return BTS_NO_RFCOMM_CHANNEL;
    }
    // For 19 00 03 08 05 the UUID takes 3 bytes, the value is 08 05 and the channel is 5. The
    // value is cut to 8 bits, and 255 reads as no channel.
    return static_cast<uint8_t>(BtS_ElementValue(&value));
}

// The walk with one content callback set.
void parse_one(const uint8_t *data, uint32_t length, BtS_ContentCB BtS_ParserCB::*field,
               BtS_ContentCB cb, uint32_t context)
{
    // Value-initialisation makes the other callbacks null, so dispatch ignores every attribute but
    // the one chosen through the member pointer.
    BtS_ParserCB set{};
    set.*field = cb;
    set.context = context;
    parse(data, length, &set);
}

} // namespace

extern "C" {

uint32_t BtS_GetNextElement(uint8_t *header, const uint8_t **content, uint32_t *length,
                            const uint8_t *data, uint32_t available)
{
    *content = nullptr;
    *length = 0;
    // Zero is returned just for this case, which lets callers use it as their stop sign; *header
    // is not written.
    if (available == 0 || data == nullptr) {
        PARSER_WARN("SDP Parser: invalid len");
        return 0;
    }
    *header = data[0];
    BtS_Element e;
    // Elements with empty content fail this test on purpose of the walk: they fall through to the
    // step by header below and come back with a null content.
    if (BtS_ReadParserElement(data, data + available, &e) != 0 && e.contentLength != 0) {
        *content = e.content;
        *length = e.contentLength;
        return e.headerLength + e.contentLength;
    }
    PARSER_WARN("SDP Parser: invalid element size");
    // The header alone, when its length field is there; the step never passes available.
    const uint8_t type = BTS_GETDET(data[0]), index = data[0] & 7u;
    // Strings, sequences, alternatives and URLs carry a length field when the size index is 5, 6
    // or 7; the boolean type lies inside that range but has none.
    const bool variable =
        type >= BTS_DET_STR && type != BTS_DET_BOOL && type <= BTS_DET_URL && index >= 5;
    // A header outside the parser's table is a fault of the sender's encoder.
    uint8_t probe[17] = {data[0]};
    // The probe is the header followed by 16 zero bytes, enough for the largest fixed-size
    // content, and its zero length fields declare empty content. A failed read therefore blames
    // the header itself rather than a lack of bytes.
    AZURN_CHECK(BtS_ReadParserElement(probe, probe + sizeof probe, &e) != 0,
                "valid data element header");
    // Index 5, 6 and 7 mean 1, 2 and 4 length bytes. Header 36 gives a step of 3, but if only 2
    // bytes are available the step falls back to 1.
    const uint32_t field = variable ? (index == 5 ? 1u : index == 6 ? 2u : 4u) : 0u;
    return 1 + field <= available ? 1 + field : 1;
}

void BtS_GetUUIDVariant(BtS_UUID_DESC *uuid, uint16_t *record128, uint8_t header,
                        const uint8_t *content, uint32_t length)
{
    // The whole header byte is stored, size index included, not just the type bits.
    uuid->type = header;
    if (length == 16 && record128 != nullptr) {
        record128[0] = BTS_UUID128;
        // The bytes are big-endian, so a UUID starting 00 00 11 01 gives record128[1] = 0 and
        // record128[2] = 0x1101.
        for (uint32_t i = 0; i < 8; ++i)
            record128[1 + i] = static_cast<uint16_t>(content[2 * i] << 8 | content[2 * i + 1]);
        // Only the pointer is stored, so record128 must live as long as uuid is used.
        uuid->puuid128 = record128;
        return;
    }
    uint32_t value = 0;
    // At most four bytes are folded in, first byte highest: 11 0A becomes 0x110A. No content gives
    // 0.
    for (uint32_t i = 0; i < length && i < 4; ++i)
        value = value << 8 | content[i];
    uuid->data = value;
}

void BtS_API_ParseServiceClassID(uint32_t recordIndex, const uint8_t *content, uint32_t length,
                                 BtS_UUID_CB cb, uint32_t context)
{
    if (!AZURN_CHECK(content != nullptr && cb != nullptr, "data != NULL && cb != NULL"))
        return;
    // The walk stays on one level: an element that is not a UUID is stepped over whole, and a
    // sequence is not entered.
    while (length != 0) {
        BtS_Element e;
        uint32_t used;
        const bool valid = next(content, length, &e, &used);
        if (used == 0)
            return;
        if (valid && e.type == BTS_DET_UUID) {
            // Both objects live for one pass of the loop, so a callback that wants to keep a
            // 128-bit UUID must copy its words.
            uint16_t record128[BTS_UUID128_WORDS];
            BtS_UUID_DESC uuid;
            BtS_GetUUIDVariant(&uuid, record128, e.header, e.content, e.contentLength);
            cb(recordIndex, &uuid, context);
        }
        content += used;
        length -= used;
    }
}

void BtS_API_ParseServiceName(uint32_t recordIndex, const uint8_t *content, uint32_t length,
                              BtS_ContentCB cb, uint32_t context)
{
    // Nothing is parsed here; the content goes through as it came, and a null callback is simply
    // ignored.
    if (cb != nullptr)
        cb(recordIndex, content, length, context);
}

void BtS_API_ParseProtocolDescriptorList(uint32_t recordIndex, const uint8_t *content,
                                         uint32_t length, BtS_ContentCB cb, uint32_t context)
{
    BtS_API_ParseServiceName(recordIndex, content, length, cb, context);
}

uint8_t BtS_API_GetRFCOMMChannelNumber(const uint8_t *content, uint32_t length)
{
    if (content == nullptr)
        return BTS_NO_RFCOMM_CHANNEL;
    // In 35 03 19 01 00 35 05 19 00 03 08 05 the first descriptor takes 5 bytes and gives no
    // channel, the second gives 5. A faulty RFCOMM descriptor does not end the search either.
    while (length != 0) {
        BtS_Element descriptor;
        uint32_t used;
        const bool valid = next(content, length, &descriptor, &used);
        if (used == 0)
            break;
        if (valid && descriptor.type == BTS_DET_DES) {
            const uint8_t channel =
                descriptor_channel(descriptor.content, descriptor.contentLength);
            if (channel != BTS_NO_RFCOMM_CHANNEL)
                return channel;
        }
        content += used;
        length -= used;
    }
    return BTS_NO_RFCOMM_CHANNEL;
}

void BtS_API_ParseServiceSearchAttributeResponseEx(const uint8_t *data, uint32_t length,
                                                   const BtS_ParserCB *cb)
{
    parse(data, length, cb);
}

void BtS_API_ParseServiceSearchAttributeResponse(const uint8_t *data, uint32_t length,
                                                 BtS_GenericAttributeCB cb, uint32_t context)
{
    // The set may live on the stack because parse makes all its calls before it returns.
    BtS_ParserCB set{};
    set.generic = cb;
    set.context = context;
    parse(data, length, &set);
}

void BtS_API_ParseUUIDServiceSearchAttributeResponse(const uint8_t *data, uint32_t length,
                                                     BtS_UUID_CB cb, uint32_t context)
{
    BtS_ParserCB set{};
    set.serviceClassId = cb;
    set.context = context;
    parse(data, length, &set);
}

void BtS_API_ParseServiceDescriptionServiceSearchAttributeResponse(const uint8_t *data,
                                                                   uint32_t length,
                                                                   BtS_ContentCB cb,
                                                                   uint32_t context)
{
    parse_one(data, length, &BtS_ParserCB::serviceDescription, cb, context);
}

void BtS_API_ParseDocumentationURLServiceSearchAttributeResponse(const uint8_t *data,
                                                                 uint32_t length, BtS_ContentCB cb,
                                                                 uint32_t context)
{
    parse_one(data, length, &BtS_ParserCB::documentationUrl, cb, context);
}

void BtS_API_ParseClientExecutableURLServiceSearchAttributeResponse(const uint8_t *data,
                                                                    uint32_t length,
                                                                    BtS_ContentCB cb,
                                                                    uint32_t context)
{
    parse_one(data, length, &BtS_ParserCB::clientExecutableUrl, cb, context);
}
}
