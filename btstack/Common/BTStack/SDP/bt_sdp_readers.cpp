// Attribute readers: one flat walk finds an attribute's value, one UUID walk finds what
// follows a UUID; both stop at the end the list's header declares.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_sdp_element.h"
#include "bt_sdp_readers.h"

namespace
{

// The content of the list's sequence, or false for a list that is not one (or is empty).
bool open_list(const uint8_t *list, const uint8_t **begin, const uint8_t **end)
{
    // No buffer size is passed in, so the caller must guarantee that the header and the length it
    // declares are readable.
    if (list == nullptr || BTS_GETDET(list[0]) != BTS_DET_DES)
        return false;
    const uint8_t index = list[0] & 7u;
    // Size indexes 5, 6 and 7 announce 1, 2 and 4 length bytes; a lower index leaves field at 0
    // and the list is refused.
    const uint32_t field = index == 5 ? 1 : index == 6 ? 2 : index == 7 ? 4 : 0;
    if (field == 0)
        return false;
    // Big-endian: 36 01 20 gives a length of 0x120, or 288, with the content starting at list + 3.
    uint32_t length = 0;
    for (uint32_t i = 0; i < field; ++i)
        length = length << 8 | list[1 + i];
    // Besides the empty list, the lengths 0xFFFE and 0xFFFF are refused, and the outputs stay
    // unwritten.
    if (length == 0 || length == 0xFFFE || length == 0xFFFF)
        return false;
    *begin = list + 1 + field;
    *end = *begin + length;
    return true;
}

bool leaf(uint8_t type)
{
    // These are the types attribute_value steps over whole.
    return type == BTS_DET_UINT || type == BTS_DET_UUID;
}

// The value element following the element (header key, value) in the flat run of the list.
bool attribute_value(const uint8_t *list, uint16_t key, BtS_Element *value,
                     uint8_t keyHeader = BTS_HDR_UINT16)
{
    const uint8_t *p, *end;
    if (!open_list(list, &p, &end))
        return false;
    BtS_Element e;
    while (BtS_ReadElement(p, end, &e) != 0) {
        // Header and value must both agree, and the first such element in byte order wins, at
        // whatever depth it lies.
        if (e.header == keyHeader && BtS_ElementValue(&e) == key) {
            const uint8_t *after = p + e.headerLength + e.contentLength;
            return BtS_ReadElement(after, end, value) != 0;
        }
        // A sequence is entered by stepping over its header alone, which is what makes the nested
        // elements part of one flat run.
        if (leaf(e.type))
            p += e.headerLength + e.contentLength;
        else if (e.type == BTS_DET_DES || e.type == BTS_DET_URL)
            p += e.headerLength;
        else
            return false;
    }
    return false;
}

// The element after the first UUID equal to uuid in the region [p, end), stepping into sequences.
bool after_uuid(const uint8_t *p, const uint8_t *end, uint16_t uuid, BtS_Element *following,
                const uint8_t **at)
{
    BtS_Element e;
    for (p = BtS_PNextUUID(p, end); p != nullptr; p = BtS_PNextUUID(p, end)) {
        // The result is not tested because BtS_PNextUUID has just placed p on a UUID.
        BtS_ReadElement(p, end, &e);
        // p moves past the UUID before the comparison, so on a match it already points at the
        // following element, and otherwise the next search cannot find the same UUID again.
        p += e.headerLength + e.contentLength;
        if (BtS_PCmpUUID16(&e, uuid) != 0) {
            *at = p;
            return BtS_ReadElement(p, end, following) != 0;
        }
    }
    return false;
}

bool after_uuid_in_list(const uint8_t *list, uint16_t uuid, BtS_Element *following,
                        const uint8_t **at, const uint8_t **end)
{
    const uint8_t *p;
    // open_list must run first, since it sets p and *end for the search.
    return open_list(list, &p, end) && after_uuid(p, *end, uuid, following, at);
}

// An unsigned value of the wanted width; a wider or narrower element is asserted and read.
uint32_t unsigned_of(const BtS_Element &e, uint32_t bytes)
{
    // Callers pass the width in bytes, such as 2 for a PSM or 1 for a channel.
    AZURN_CHECK(e.type == BTS_DET_UINT && e.contentLength == bytes,
                "unsigned element of the expected size");
    // Any type but an unsigned integer or a UUID gives all ones. Cast to 16 bits that is 0xFFFF,
    // the same answer as for a missing attribute.
    return e.type == BTS_DET_UINT || e.type == BTS_DET_UUID ? BtS_ElementValue(&e) : 0xFFFFFFFF;
}

uint16_t u16_attribute(const uint8_t *list, uint16_t id)
{
    BtS_Element v;
    return attribute_value(list, id, &v) ? static_cast<uint16_t>(unsigned_of(v, 2)) : 0xFFFF;
}

// The 16-bit value following uuid16 inside the sequence value of attribute id.
uint16_t version_in(const uint8_t *list, uint16_t id, uint16_t uuid)
{
    BtS_Element v, following;
    const uint8_t *at;
    if (!attribute_value(list, id, &v) || v.type != BTS_DET_DES)
        return 0xFFFF;
    // The search is confined to this attribute's content, so the same UUID in another attribute
    // has no effect. With content 35 06 19 11 0E 09 01 05 and uuid 0x110E the result is 0x0105.
    if (!after_uuid(v.content, v.content + v.contentLength, uuid, &following, &at))
        return 0xFFFF;
    return static_cast<uint16_t>(unsigned_of(following, 2));
}

const uint8_t *text_value(const uint8_t *list, uint16_t *length, uint16_t id, uint8_t type)
{
    BtS_Element v;
    // A header of more than 3 bytes means a four-byte length field. Refusing it keeps the length
    // within the 16 bits the caller receives.
    if (!attribute_value(list, id, &v) || v.type != type || v.headerLength > 3)
        return nullptr;
    if (length != nullptr)
        *length = static_cast<uint16_t>(v.contentLength);
    // The result points into the list and has no terminator of its own, so it is usable only with
    // the length and while the list exists.
    return v.content;
}

uint16_t gatt_handle(const uint8_t *list, uint32_t which)
{
    BtS_Element v;
    const uint8_t *at, *end;
    // 0x0007 is the ATT protocol UUID; the two handles follow it. In 19 00 07 09 00 01 09 00 05
    // the start handle is 1 and the end handle 5.
    if (!after_uuid_in_list(list, 0x0007, &v, &at, &end))
        return 0xFFFF;
    if (which == 1) {
        // at is where the start handle begins, so adding its size reaches the end handle. The
        // address is worked out from v before the call overwrites v.
        if (BtS_ReadElement(at + v.headerLength + v.contentLength, end, &v) == 0)
            return 0xFFFF;
    }
    return static_cast<uint16_t>(unsigned_of(v, 2));
}

} // namespace

extern "C" {

uint16_t BtS_API_ExtractServiceChannelNumber(const uint8_t *list)
{
    BtS_Element v;
    const uint8_t *at, *end;
    if (!after_uuid_in_list(list, 0x0003, &v, &at, &end))
        return 0xFFFF;
    return static_cast<uint16_t>(unsigned_of(v, 1) & 0xFF);
}

uint16_t BtS_API_ExtractIrmcServiceChannelNumber(const uint8_t *list)
{
    const uint8_t *p, *end;
    if (!open_list(list, &p, &end))
        return 0xFFFF;
    // The flags depend on the order of the UUIDs: a service class affects only the RFCOMM entries
    // that come after it.
    bool sync = false, command = false;
    uint16_t kept = 0xFFFF;
    BtS_Element e;
    for (p = BtS_PNextUUID(p, end); p != nullptr; p = BtS_PNextUUID(p, end)) {
        BtS_ReadElement(p, end, &e);
        p += e.headerLength + e.contentLength;
        if (BtS_PCmpUUID16(&e, 0x1104) != 0) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "BTS_SCUUID_IRMCSYNC seen");
            sync = true;
        } else if (BtS_PCmpUUID16(&e, 0x1107) != 0) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "BTS_SCUUID_IRMCSYNCCOMMAND seen");
            command = true;
        } else if (BtS_PCmpUUID16(&e, 0x0003) != 0) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "BTS_PLUUID_RFCOMM seen");
            BtS_Element value;
            // With no readable element behind the RFCOMM UUID the walk ends, and a channel kept
            // earlier is still returned.
            if (BtS_ReadElement(p, end, &value) == 0)
                break;
            const auto channel = static_cast<uint16_t>(unsigned_of(value, 1) & 0xFF);
            // Once the sync class has been seen, the first RFCOMM channel after it is final.
            if (sync)
                return channel;
            if (!command || kept != 0xFFFF)
                kept = channel;
        }
    }
    if (kept != 0xFFFF && !command)
        OZL_LOG(rt_post, SUP_LOG_INFO, "IRMC SDP PATCH #3");
    return kept;
}

uint16_t BtS_API_ExtractPSM(const uint8_t *list)
{
    // For the list 35 06 09 02 00 09 10 01 the key is the first element and the result is 0x1001.
    return u16_attribute(list, 0x0200);
}

uint16_t BtS_API_ExtractPSMfromAdditionalProtocolDescriptorList(const uint8_t *list, uint32_t index)
{
    BtS_Element v, d;
    if (!attribute_value(list, 0x000D, &v) || v.type != BTS_DET_DES)
        return 0xFFFF;
    const uint8_t *p = v.content, *end = v.content + v.contentLength;
    // i counts the direct elements of the attribute, each stepped over whole; an index past the
    // last one gives 0xFFFF.
    for (uint32_t i = 0; BtS_ReadElement(p, end, &d) != 0;
         ++i, p += d.headerLength + d.contentLength) {
        if (i != index)
            continue;
        BtS_Element psm;
        const uint8_t *at;
        // 0x0100 is the L2CAP UUID, and its PSM follows it. If the chosen entry does not fit, the
        // answer is 0xFFFF and no later entry is tried.
        if (d.type != BTS_DET_DES ||
            !after_uuid(d.content, d.content + d.contentLength, 0x0100, &psm, &at))
            return 0xFFFF;
        return static_cast<uint16_t>(unsigned_of(psm, 2));
    }
    return 0xFFFF;
}

uint16_t BtS_API_ExtractSuppFeat(const uint8_t *list)
{
    return u16_attribute(list, 0x0311);
}

uint32_t BtS_API_ExtractSuppFeat_32bit(const uint8_t *list)
{
    BtS_Element v;
    // The whole 32-bit range is returned, so a value of all ones cannot be told from a missing
    // attribute.
    return attribute_value(list, 0x0317, &v) ? unsigned_of(v, 4) : 0xFFFFFFFF;
}

const uint8_t *BtS_API_ExtractAttidValue64(const uint8_t *list, uint16_t attributeId)
{
    BtS_Element v;
    if (!attribute_value(list, attributeId, &v))
        return nullptr;
    // Nine bytes are one header byte and the 8 bytes of a 64-bit integer, so the sequence can hold
    // just that one element.
    if (v.header == BTS_HDR_DES8 && v.contentLength == 9) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "64bit value is stored in sequence");
        if (BtS_ReadElement(v.content, v.content + 9, &v) == 0)
            return nullptr;
    }
    // The pointer leads to 8 big-endian bytes inside the list; the caller converts them.
    return v.header == BTS_HDR_UINT64 ? v.content : nullptr;
}

uint16_t BtS_API_ExtractPNPAttidValue(const uint8_t *list, uint16_t attributeId)
{
    BtS_Element v;
    // Wider integers are refused instead of cut to 16 bits, and a one-byte value is accepted
    // without an assertion.
    if (!attribute_value(list, attributeId, &v) || v.type != BTS_DET_UINT || v.contentLength > 2)
        return 0xFFFF;
    return static_cast<uint16_t>(BtS_ElementValue(&v));
}

uint16_t BtS_API_ExtractProfVersion(const uint8_t *list, uint16_t profileUuid)
{
    return version_in(list, 0x0009, profileUuid);
}

uint16_t BtS_API_ExtractProtoVersion(const uint8_t *list, uint16_t protocolUuid)
{
    return version_in(list, 0x0004, protocolUuid);
}

const uint8_t *BtS_API_ExtractStringvalue(const uint8_t *list, uint16_t *length,
                                          uint16_t attributeId)
{
    return text_value(list, length, attributeId, BTS_DET_STR);
}

const uint8_t *BtS_API_ExtractURLvalue(const uint8_t *list, uint16_t *length, uint16_t attributeId)
{
    return text_value(list, length, attributeId, BTS_DET_URL);
}

const uint8_t *BtS_API_ExtractHIDDescriptor(const uint8_t *list, uint16_t *length,
                                            uint8_t descriptorType)
{
    BtS_Element v, e;
    if (!attribute_value(list, 0x0206, &v) || v.type != BTS_DET_DES)
        return nullptr;
    const uint8_t *p = v.content, *end = v.content + v.contentLength;
    while (BtS_ReadElement(p, end, &e) != 0) {
        // A UINT8 element takes two bytes, hence p + 2 below for the text that belongs to this
        // descriptor type.
        if (e.header == BTS_HDR_UINT8 && e.content[0] == descriptorType) {
            BtS_Element text;
            // The first entry of the wanted type decides: when no fitting text follows, the search
            // ends, and *length is left alone.
            if (BtS_ReadElement(p + 2, end, &text) == 0 || text.type != BTS_DET_STR ||
                text.headerLength > 3)
                return nullptr;
            if (length != nullptr)
                *length = static_cast<uint16_t>(text.contentLength);
            return text.content;
        }
        p += BtS_PNextItem(p, end);
    }
    return nullptr;
}

uint8_t BtS_API_ExtractU8AttributeValue(const uint8_t *list, uint16_t attributeId)
{
    BtS_Element v;
    if (!attribute_value(list, attributeId, &v) || v.contentLength == 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "SDP: Extract U8 Failed no data");
        return BTS_NO_U8_VALUE;
    }
    if (v.contentLength > 1)
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN,
                     "SDP: Extract U8 Partially Failed : Incorrect data Format");
    // A longer value yields its first byte, which is the highest one: 09 01 02 gives 1.
    return v.content[0];
}

uint8_t BtS_API_ExtractBoolAttributeValue(const uint8_t *list, uint16_t attributeId)
{
    BtS_Element v;
    // A missing attribute reads as false, so the caller cannot tell the two apart.
    if (!attribute_value(list, attributeId, &v) || v.contentLength == 0)
        return 0;
    AZURN_CHECK(v.type == BTS_DET_BOOL, "BTS_DET_BOOL == GETDET(type)");
    return v.content[0] & 1u;
}

uint16_t BtS_API_ExtractGATTStartHandle(const uint8_t *list)
{
    return gatt_handle(list, 0);
}

uint16_t BtS_API_ExtractGATTEndHandle(const uint8_t *list)
{
    return gatt_handle(list, 1);
}

uint16_t BtS_API_ExtractErrorCodeFromErrorReponse(const uint8_t *pdu)
{
    // The code sits behind the 5-byte PDU header, so at least 7 bytes must be readable; 00 02
    // there gives 2.
    return pdu != nullptr ? static_cast<uint16_t>(pdu[5] << 8 | pdu[6]) : 0;
}
}
