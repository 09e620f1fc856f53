// Stands in for the connection manager's sniff permission until it is built.
#include "fake_user.h"

#include <cstdint>

namespace
{
int calls = 0;
uint32_t last_bits = 0;
} // namespace

namespace azurn_testing
{
int sniff_disable_calls(uint32_t *bits)
{
    if (bits != nullptr)
        *bits = last_bits;
    return calls;
}
} // namespace azurn_testing

extern "C" void BtK_CM_EnableSniffMode(const uint8_t *, uint8_t enable, uint32_t bits)
{
    if (enable == 0) {
        calls++;
        last_bits = bits;
    }
}
