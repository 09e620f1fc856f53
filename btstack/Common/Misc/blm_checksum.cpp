/*
 * Each identifier character is XORed into the running value after a rotation by eight bits; the
 * value carries over between calls until null data restarts it.
 */
#include "blm_checksum.h"

namespace
{
uint32_t checksum = 0xFFFFFFFFu;

bool identifier_char(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

uint32_t TLMX_CheckSumUpdate(const uint8_t *data, uint16_t length)
{
    if (!data) {
        const uint32_t current = checksum;
        checksum = 0xFFFFFFFFu;
        return current;
    }
    for (uint16_t k = 0; k < length; k++)
        if (identifier_char(data[k]))
            checksum = data[k] ^ (checksum << 8 | checksum >> 24);
    return checksum;
}
