/*
 * Plays the remote end of an ATT link from an in-memory attribute table. A test fills the table
 * with the building calls and passes each client PDU to answer(), which offers it to the script
 * first and otherwise switches on the opcode and walks the table. State carries over between
 * requests: the MTU exchange sets the size that later replies are cut to, writes change the table
 * that later reads see, and prepared writes wait in a queue for the execute request. Lists and
 * group ends follow table order, so the table has to be filled in rising handle order.
 */
#include "gatt_server_peer.h"

#include "byte_fields.h"

#include <algorithm>

namespace azurn_testing
{

namespace
{

constexpr uint8_t kInvalidHandle = 0x01;
constexpr uint8_t kInvalidOffset = 0x07;
constexpr uint8_t kAttributeNotFound = 0x0A;
constexpr uint8_t kUnsupportedGroupType = 0x10;
constexpr uint8_t kInvalidPdu = 0x04;

void put(Bytes &out, const Bytes &tail)
{
    out.insert(out.end(), tail.begin(), tail.end());
}

bool is_group(const Bytes &type)
{
    // 0x2800 and 0x2801 are the primary and secondary service declarations, the types that open a
    // group of handles.
    return type == le16(0x2800) || type == le16(0x2801);
}

} // namespace

Bytes le16(uint16_t v)
{
    // Low byte first, as ATT sends its fields: 0x2803 becomes 03 28.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes att_error(uint8_t request, uint16_t handle, uint8_t code)
{
    // Five bytes in all: request 0x0A on handle 5 with code 0x01 gives 01 0A 05 00 01.
    Bytes b{0x01, request};
    put(b, le16(handle));
    b.push_back(code);
    return b;
}

void ScriptedGattServer::attribute(uint16_t handle, const Bytes &type, const Bytes &value)
{
    // Nothing is sorted or checked for duplicates here; with two entries on one handle, find()
    // returns the first.
    table.push_back({handle, type, value});
}

void ScriptedGattServer::service(uint16_t handle, const Bytes &uuid, bool primary)
{
    attribute(handle, le16(primary ? 0x2800 : 0x2801), uuid);
}

void ScriptedGattServer::include(uint16_t handle, uint16_t start, uint16_t end, const Bytes &uuid)
{
    Bytes value = le16(start);
    put(value, le16(end));
    // An include value carries the UUID just for 16-bit services, which makes it 6 bytes long;
    // otherwise it stays at 4 and the client has to read the included service's own declaration.
    if (uuid.size() == 2)
        put(value, uuid);
    attribute(handle, le16(0x2802), value);
}

void ScriptedGattServer::characteristic(uint16_t handle, uint8_t properties, const Bytes &uuid,
                                        const Bytes &value)
{
    // The declaration's value is properties, value handle and UUID: 5 bytes with a 16-bit UUID, 19
    // with a 128-bit one.
    Bytes declaration{properties};
    put(declaration, le16(static_cast<uint16_t>(handle + 1)));
    put(declaration, uuid);
    attribute(handle, le16(0x2803), declaration);
    attribute(static_cast<uint16_t>(handle + 1), uuid, value);
}

// The pointer leads into the table's vector, so adding an attribute may invalidate it.
const ScriptedGattServer::Attribute *ScriptedGattServer::find(uint16_t handle) const
{
    for (const Attribute &a : table)
        if (a.handle == handle)
            return &a;
    return nullptr;
}

ScriptedGattServer::Attribute *ScriptedGattServer::find(uint16_t handle)
{
    for (Attribute &a : table)
        if (a.handle == handle)
            return &a;
    return nullptr;
}

std::optional<Bytes> ScriptedGattServer::answer(const Bytes &pdu)
{
    if (pdu.empty())
        return std::nullopt;
    // A scripted reply returns before the switch, so the MTU, the queue and the table are not
    // touched by the code below.
    if (script)
        if (auto scripted = script(pdu))
            return scripted;
    const uint8_t op = pdu[0];
    const auto range_error = [&](uint16_t start, uint16_t end) -> std::optional<Bytes> {
        // Handle 0 is reserved in ATT; the error names the start handle of the rejected range.
        if (start == 0 || start > end)
            return att_error(op, start, kInvalidHandle);
        return std::nullopt;
    };
    // The end of the group an attribute opens: before the next one of a grouping type.
    const auto group_end = [&](size_t index) {
        // With services at handles 1 and 6 the first group ends at 5, whether or not 5 is in use;
        // the last group runs to 0xFFFF.
        for (size_t j = index + 1; j < table.size(); ++j)
            if (is_group(table[j].type))
                return static_cast<uint16_t>(table[j].handle - 1);
        return static_cast<uint16_t>(0xFFFF);
    };
    switch (op) {
    case 0x02: {
        if (pdu.size() != 3)
            return att_error(op, 0, kInvalidPdu);
        const uint16_t client = at16(pdu, 1);
        // The smaller of both sides, but not under 23: client 185 and server 100 give 100, client
        // 10 gives 23.
        mtu = std::max<uint16_t>(23, std::min(client, serverMtu));
        Bytes b{0x03};
        // The reply states the server's own MTU, not the agreed one, since the client works out
        // the minimum for itself.
        put(b, le16(serverMtu));
        return b;
    }
    case 0x04: { // Find Information
        const uint16_t start = at16(pdu, 1), end = at16(pdu, 3);
        if (auto e = range_error(start, end))
            return e;
        Bytes b{0x05, 0};
        for (const Attribute &a : table) {
            if (a.handle < start || a.handle > end)
                continue;
            const uint8_t format = a.type.size() == 2 ? 1 : 2;
            if (b[1] == 0)
                b[1] = format;
            // One reply holds UUIDs of one size, fixed by the first match, so a change of size
            // ends the list and the client asks on from there. At MTU 23 five 16-bit entries fit
            // (2 + 5 * 4 = 22).
            if (b[1] != format || b.size() + 2 + a.type.size() > mtu)
                break;
            put(b, le16(a.handle));
            put(b, a.type);
        }
        return b.size() > 2 ? b : att_error(op, start, kAttributeNotFound);
    }
    case 0x06: { // Find By Type Value
        const uint16_t start = at16(pdu, 1), end = at16(pdu, 3);
        if (auto e = range_error(start, end))
            return e;
        const Bytes type = le16(at16(pdu, 5));
        const Bytes value(pdu.begin() + 7, pdu.end());
        Bytes b{0x07};
        for (size_t i = 0; i < table.size(); ++i) {
            const Attribute &a = table[i];
            if (a.handle < start || a.handle > end || a.type != type || a.value != value)
                continue;
            if (b.size() + 4 > mtu)
                break;
            put(b, le16(a.handle));
            // A type that opens no group reports its own handle as the end.
            put(b, le16(is_group(a.type) ? group_end(i) : a.handle));
        }
        return b.size() > 1 ? b : att_error(op, start, kAttributeNotFound);
    }
    case 0x08:   // Read By Type
    case 0x10: { // Read By Group Type
        const uint16_t start = at16(pdu, 1), end = at16(pdu, 3);
        if (auto e = range_error(start, end))
            return e;
        const Bytes type(pdu.begin() + 5, pdu.end());
        if (op == 0x10 && !is_group(type))
            return att_error(op, start, kUnsupportedGroupType);
        // Bytes ahead of the value in each entry: the handle, plus the group's end handle for Read
        // By Group Type.
        const size_t fixed = op == 0x08 ? 2 : 4;
        Bytes b{static_cast<uint8_t>(op + 1), 0};
        for (size_t i = 0; i < table.size(); ++i) {
            const Attribute &a = table[i];
            if (a.handle < start || a.handle > end || a.type != type)
                continue;
            // Cuts a long value so that one entry fits the MTU and its length fits one byte: at
            // MTU 23 a Read By Type entry keeps 23 - 2 - 2 = 19 bytes.
            const size_t length =
                std::min<size_t>(a.value.size(), std::min<size_t>(mtu - 2 - fixed, 255 - fixed));
            if (b[1] == 0)
                b[1] = static_cast<uint8_t>(fixed + length);
            // Entries share the one length byte, so after a 7-byte characteristic entry a 21-byte
            // one ends the list.
            if (b[1] != fixed + length || b.size() + b[1] > mtu)
                break;
            put(b, le16(a.handle));
            if (op == 0x10)
                put(b, le16(group_end(i)));
            b.insert(b.end(), a.value.begin(), a.value.begin() + static_cast<long>(length));
        }
        return b.size() > 2 ? b : att_error(op, start, kAttributeNotFound);
    }
    case 0x0A:   // Read
    case 0x0C: { // Read Blob
        const uint16_t handle = at16(pdu, 1);
        const uint16_t offset = op == 0x0C ? at16(pdu, 3) : 0;
        const Attribute *a = find(handle);
        if (a == nullptr)
            return att_error(op, handle, kInvalidHandle);
        // An offset equal to the value's size passes and yields an empty part, which tells a
        // client reading in blobs that it has reached the end.
        if (offset > a->value.size())
            return att_error(op, handle, kInvalidOffset);
        Bytes b{static_cast<uint8_t>(op + 1)};
        const size_t n = std::min<size_t>(a->value.size() - offset, mtu - 1u);
        b.insert(b.end(), a->value.begin() + offset,
                 a->value.begin() + offset + static_cast<long>(n));
        return b;
    }
    case 0x0E: { // Read Multiple
        Bytes b{0x0F};
        for (size_t i = 1; i + 1 < pdu.size(); i += 2) {
            const Attribute *a = find(at16(pdu, i));
            if (a == nullptr)
                return att_error(op, at16(pdu, i), kInvalidHandle);
            put(b, a->value);
        }
        // The values stand back to back without lengths, and the cut may fall inside one of them.
        b.resize(std::min<size_t>(b.size(), mtu));
        return b;
    }
    case 0x12:   // Write Request
    case 0x52:   // Write Command
    case 0xD2: { // Signed Write Command
        const uint16_t handle = at16(pdu, 1);
        Attribute *a = find(handle);
        // The 12 bytes of signature at the end are dropped from the stored value.
        const size_t tail = op == 0xD2 ? 12 : 0;
        const Bytes value(pdu.begin() + 3, pdu.end() - static_cast<long>(tail));
        // Commands have no response in ATT, so an unknown handle is reported for the request
        // alone.
        if (a == nullptr)
            return op == 0x12 ? std::optional<Bytes>(att_error(op, handle, kInvalidHandle))
                              : std::nullopt;
        a->value = value;
        writes.emplace_back(handle, value);
        return op == 0x12 ? std::optional<Bytes>(Bytes{0x13}) : std::nullopt;
    }
    case 0x16: { // Prepare Write
        const uint16_t handle = at16(pdu, 1);
        if (find(handle) == nullptr)
            return att_error(op, handle, kInvalidHandle);
        // Execute uses find() without looking for null, so a queued handle must stay in the table
        // until then.
        queue_.push_back({handle, at16(pdu, 3), Bytes(pdu.begin() + 5, pdu.end())});
        Bytes b = pdu;
        b[0] = 0x17;
        return b;
    }
    case 0x18: { // Execute Write
        // Flag 1 applies the parts in the order they came; with another flag the queue is just
        // dropped.
        if (pdu.size() == 2 && pdu[1] == 1)
            for (const Prepared &p : queue_) {
                Attribute *a = find(p.handle);
                // Grows the value where a part reaches past its end: 4 bytes at offset 5 turn a
                // 3-byte value into 9, with bytes 3 and 4 zero. A shorter part leaves the old tail
                // in place.
                if (a->value.size() < p.offset + p.value.size())
                    a->value.resize(p.offset + p.value.size());
                std::copy(p.value.begin(), p.value.end(), a->value.begin() + p.offset);
                writes.emplace_back(p.handle, p.value);
            }
        queue_.clear();
        return Bytes{0x19};
    }
    default:
        return std::nullopt;
    }
}

} // namespace azurn_testing
