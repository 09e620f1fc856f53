// The fake controller's default answers and the identity they report.
#pragma once

#include "fake_controller.h"

#include <array>
#include <optional>
#include <random>

namespace azurn_testing
{

struct ControllerIdentity {
    uint16_t manufacturer = kFakeManufacturer;
    std::array<uint8_t, 6> bd_addr{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::mt19937_64 rand{1}; // LE Rand
};

// The return parameters (after the status) of a standard command, none for the others.
std::optional<Bytes> default_returns(uint16_t opcode, ControllerIdentity &identity);
// Bytes of a command's parameters that its Command Complete gives back after the status.
size_t echoed_bytes(uint16_t opcode);

} // namespace azurn_testing
