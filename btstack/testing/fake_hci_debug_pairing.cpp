// Stands in for the HCI pairing queries and requests of the debug task until the HCI security
// layer builds them: calls are recorded; the answers are what the test set.
#include "blm_debug_layers.h"
#include "fake_layers.h"

#include <cstdio>

namespace
{

uint8_t pairing_mode = 0;
uint16_t security_level = 0xFFFF;

void record(const char *name, unsigned a, unsigned b)
{
    char text[96];
    snprintf(text, sizeof text, "%s %u %u", name, a, b);
    azurn_testing::record_layer_call(text);
}

} // namespace

namespace azurn_testing
{

void set_pairing_answers(uint8_t mode, uint16_t level)
{
    pairing_mode = mode;
    security_level = level;
}

} // namespace azurn_testing

extern "C" {

uint8_t BtH_GetPairingMode(const uint8_t *)
{
    return pairing_mode;
}

void BtH_RequestAuthentication(const uint8_t *, uint8_t level, uint8_t keyRequirement)
{
    record("BtH_RequestAuthentication", level, keyRequirement);
}

uint16_t BtH_GetSecurityLevel(const uint8_t *)
{
    return security_level;
}

void BtH_SetEncryption(const uint8_t *, uint8_t on)
{
    record("BtH_SetEncryption", on, 0);
}

} // extern "C"
