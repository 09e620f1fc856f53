#include "vision1_src/vision1_ring_class.h"

namespace
{

// Lanes with bit 7 set in `bits` become 0xFF.
uint32_t lane_mask(uint32_t bits)
{
    return (bits >> 7) * 0xFFu;
}

} // namespace

uint32_t vision1_class_4px(const uint8_t *topLeft, uint32_t firstAddend, uint32_t secondAddend,
                           uint32_t classes[VISION1_RING], int32_t stride)
{
    // Ring offsets (column, row) from the top-left pixel, clockwise.
    static const int8_t ring[VISION1_RING][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1},
                                                 {4, 2}, {4, 3}, {4, 4}, {3, 4}, {2, 4}, {1, 4},
                                                 {0, 4}, {0, 3}, {0, 2}, {0, 1}};
    uint32_t sum = 0;
    for (int32_t k = 0; k < VISION1_RING; k++) {
        const uint8_t *p = topLeft + ring[k][1] * stride + ring[k][0];
        classes[k] = vision1_classify_word(vision1_load_word(p), firstAddend, secondAddend);
        if (k < VISION1_RING - 1)
            sum += classes[k];
    }
    return sum;
}

int32_t max_chain_length_4px(uint32_t value, const uint32_t classes[VISION1_RING], int32_t shift)
{
    const uint32_t mask = 0xFFu << shift;
    int32_t best = 0, run = 0, leading = -1;
    for (int32_t k = 0; k < VISION1_RING; k++) {
        if ((classes[k] & mask) == value) {
            run++;
        } else {
            if (leading < 0)
                leading = run;
            run = 0;
        }
        if (run > best)
            best = run;
    }
    if (leading < 0)
        return 2 * VISION1_RING; // the whole ring matches
    // The trailing run continues into the leading one across the wrap.
    if (run + leading > best)
        best = run + leading;
    return best;
}

void vision1_corner_addends(uint32_t centres, uint32_t *notDarker, uint32_t *brighter)
{
    const uint32_t h = (centres >> 1) & 0x7F7F7F7Fu;
    // Lanes with c/2 < 10 count as c/2 = 10: addend 138 - 10 = 128, every pixel passes.
    const uint32_t low = ~lane_mask((h + 0x76767676u) & 0x80808080u) & 0xFFFFFFFFu;
    const uint32_t hLow = (h & ~low) | (0x0A0A0A0Au & low);
    *notDarker = 0x8A8A8A8Au - hLow;
    // Lanes with c/2 >= 118 can never be brighter: addend 0.
    const uint32_t high = lane_mask((h + 0x0A0A0A0Au) & 0x80808080u);
    *brighter = (0x75757575u - (h & ~high)) & ~high;
}
