// Stands in for the Broadcom driver's peek and poke until the driver is built.
#include "blm_debug_layers.h"
#include "fake_layers.h"

#include <cstdio>

extern "C" uint32_t BtH_Broadcom_Peek_Poke(uint8_t sub, uint8_t byte, uint32_t word1,
                                           uint32_t word2)
{
    char text[96];
    snprintf(text, sizeof text, "BtH_Broadcom_Peek_Poke %u %u 0x%x 0x%x", sub, byte,
             static_cast<unsigned>(word1), static_cast<unsigned>(word2));
    azurn_testing::record_layer_call(text);
    return 1;
}
