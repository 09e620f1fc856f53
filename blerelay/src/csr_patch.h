/* The CSR 8811 A08 controller's patch, handed to the CSR driver through its init record. The
 * image is the chip maker's and is not shipped: it is empty, size 0 (the driver then loads
 * nothing). */
#pragma once

#include <stdint.h>

extern "C" {
extern const uint16_t CSR8811A08MirelPatchData[];
extern const uint16_t CSR8811A08MirelPatchDataSize;
}
