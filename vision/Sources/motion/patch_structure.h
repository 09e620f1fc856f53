#pragma once

#include <stdint.h>

// Structure test of a 7 x 7 patch (row-major): each row and column gets a 7-bit signature
// (bit 6 - c set for a pixel above mid); the patch has structure when, among the rows and
// likewise among the columns, some adjacent pair of the inner signatures 1..5 differs in 3 bits
// or more. Edges and flat areas fail it.
__attribute__((visibility("hidden"))) bool vis2_patch_has_structure(const int32_t *patch,
                                                                    int32_t mid);
