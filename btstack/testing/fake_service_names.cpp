// Stands in for the names of the stack's service classes until service acceptance is built.
#include "bto_layers.h"

extern "C" const char *BLT_PUM_GetAzurnServiceString(uint32_t)
{
    return "SERVICE";
}
