// Stands in for the user manager's pairing requests, the and streaming
// as the kernel layer's boot and stop sequence call them, until they are built.
#include "azurn_stop_layers.h"
#include "fake_layers.h"

#include <cstdio>

namespace
{

void call(const char *name, uint32_t a, uint32_t b)
{
    char text[64];
    snprintf(text, sizeof text, "%s 0x%x 0x%x", name, static_cast<unsigned>(a), static_cast<unsigned>(b));
    azurn_testing::record_layer_call(text);
}

} // namespace

extern "C" {

void BLT_PUM_ManagePINRequestExt(uint32_t message, uint32_t param, uint32_t)
{
    call("BLT_PUM_ManagePINRequestExt", message, param);
}

void BLT_Streaming_Main(uint32_t message, uint32_t param)
{
    call("BLT_Streaming_Main", message, param);
}

}
