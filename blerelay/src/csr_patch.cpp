/*
 * Defines the empty patch image; the array keeps one element because standard C++ has no
 * zero-length arrays.
 */
#include "csr_patch.h"

extern "C" {
const uint16_t CSR8811A08MirelPatchData[1] = {0};
const uint16_t CSR8811A08MirelPatchDataSize = 0;
}
