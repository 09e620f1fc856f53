// The scripted LE peer as a GATT server: an attribute table of its own, answering each ATT
// request as the Core's ATT and GATT texts lay the answers out (lists cut to the MTU, "Attribute
// Not Found" past the last match, prepared writes queued until executed). It shares no code with
// the stack. A script may answer a request in its place.
#pragma once

#include "fake_controller.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace azurn_testing
{

class ScriptedGattServer
{
  public:
    struct Attribute {
        uint16_t handle;
        Bytes type; // 2 or 16 bytes, little-endian
        Bytes value;
    };

    // Table building, handles in increasing order.
    void attribute(uint16_t handle, const Bytes &type, const Bytes &value);
    void service(uint16_t handle, const Bytes &uuid, bool primary = true);
    void include(uint16_t handle, uint16_t start, uint16_t end, const Bytes &uuid);
    // The declaration at handle, the value at handle + 1.
    void characteristic(uint16_t handle, uint8_t properties, const Bytes &uuid, const Bytes &value);
    const Attribute *find(uint16_t handle) const;
    Attribute *find(uint16_t handle);

    // The answer to one PDU of the client (none for commands and confirmations).
    std::optional<Bytes> answer(const Bytes &pdu);
    // Answers in place of the table's when it gives one.
    std::function<std::optional<Bytes>(const Bytes &)> script;

    uint16_t serverMtu = 23;
    uint16_t mtu = 23;
    std::vector<Attribute> table;
    std::vector<std::pair<uint16_t, Bytes>> writes; // applied writes and commands, in order

  private:
    struct Prepared {
        uint16_t handle, offset;
        Bytes value;
    };
    std::vector<Prepared> queue_;
};

Bytes le16(uint16_t v);
// The ATT Error Response.
Bytes att_error(uint8_t request, uint16_t handle, uint8_t code);

} // namespace azurn_testing
