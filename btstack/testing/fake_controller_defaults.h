// The fake controller's default answers and the identity they report.
#pragma once

#include "fake_controller.h"

#include <array>
#include <deque>
#include <optional>
#include <random>

namespace azurn_testing
{

struct ControllerIdentity {
    uint16_t manufacturer = kFakeManufacturer;
    std::array<uint8_t, 6> bd_addr{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::mt19937_64 rand{1};       // LE Rand
    std::deque<Bytes> chosen_rand; // LE Rand answers given before the generator's
};

// The return parameters (after the status) of a standard command, none for the others.
std::optional<Bytes> default_returns(uint16_t opcode, ControllerIdentity &identity);
// The events that answer a link encryption command (LE Start Encryption, LE Long Term Key
// Request Reply and Negative Reply) as a controller whose peer takes the key; none for others.
std::optional<std::vector<Bytes>> encryption_answer(const HciCommand &command);
// Bytes of a command's parameters that its Command Complete gives back after the status.
size_t echoed_bytes(uint16_t opcode);

} // namespace azurn_testing
