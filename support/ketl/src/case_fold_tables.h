// The generated case-folding tables: for each UTF-8 length, the ranges searched in order.
#pragma once

#include <stdint.h>

#include "ketl/ketl_utf8.h"

namespace ketl
{
enum FoldForm : uint8_t {
    FOLD_DELTA,  // every code point of the range folds by adding delta
    FOLD_SINGLE, // kFoldSingles[offset + i], 0 for none
    FOLD_TRIPLE, // kFoldTriples[offset + i], up to three code points, 0 for none
};

struct FoldRange {
    uint32_t first;
    uint32_t last;
    int32_t delta;
    uint16_t offset;
    FoldForm form;
};

struct FoldRangeList {
    const FoldRange *ranges;
    uint32_t count;
};

extern const uint16_t kFoldSingles[];
extern const uint16_t kFoldTriples[][3];
extern const FoldRangeList kFoldRangeLists[5]; // by UTF-8 length, entry 0 empty
} // namespace ketl
