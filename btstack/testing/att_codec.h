// The scripted peer's ATT codec: every PDU of the Core ATT tables, built from its fixed fields
// and a tail, and read back the same way. Written from the standard's tables; it shares no
// code with the stack.
#pragma once

#include "fake_controller.h"

#include <cstdint>
#include <string>
#include <vector>

namespace azurn_testing::att
{

// A PDU: its opcode, the fixed fields in order (1- or 2-byte little-endian, as the standard
// gives them) and the rest (value, list, signature).
struct Pdu {
    uint8_t opcode = 0;
    std::vector<uint32_t> fields;
    Bytes tail;
    bool operator==(const Pdu &) const = default;
};

// The PDU's bytes; an opcode outside the tables, or the wrong count of fields, is a test
// fault (an empty result).
Bytes encode(const Pdu &pdu);
// The PDU read back; error says what did not fit (unknown opcode, too short).
Pdu decode(const Bytes &bytes, std::string *error = nullptr);
// The standard's name of the opcode ("Write Request"), "unknown" outside the tables.
std::string name(uint8_t opcode);

} // namespace azurn_testing::att
