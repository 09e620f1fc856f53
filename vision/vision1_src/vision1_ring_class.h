#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ring test of four horizontally adjacent centres at once: byte j (least significant first) of
// every packed word belongs to centre j. The ring is the border of the 5 x 5 square around a
// centre, numbered clockwise from its top-left pixel (0..4 top row, 5..8 right column, 9..12
// bottom row leftwards, 13..15 left column upwards).

enum {
    VISION1_RING = 16,
    VISION1_CLASS_NOT_DARKER = 0x10, // lane bit of the first test
    VISION1_CLASS_BRIGHTER = 0x01,   // lane bit of the second test
};

// Fills the 16 class words of the ring whose top-left pixel (centre 0's) is `topLeft`: per
// lane 0x10 when pixel/2 + first addend >= 128, 0x01 when pixel/2 + second addend >= 128
// (addend lanes at most 128). Returns the lane-wise sum of classes 0..14.
uint32_t vision1_class_4px(const uint8_t *topLeft, uint32_t firstAddend, uint32_t secondAddend,
                           uint32_t classes[VISION1_RING], int32_t stride);

// Longest cyclic run of ring positions whose lane (at `shift` 0, 8, 16 or 24) equals `value`
// (given already shifted); 32 when all 16 positions match.
int32_t max_chain_length_4px(uint32_t value, const uint32_t classes[VISION1_RING], int32_t shift);

// Four consecutive pixels as one word, the first in the least significant byte.
static inline uint32_t vision1_load_word(const uint8_t *p)
{
    uint32_t w;
    __builtin_memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

// Class word of one packed ring word.
static inline uint32_t vision1_classify_word(uint32_t w, uint32_t firstAddend,
                                             uint32_t secondAddend)
{
    const uint32_t h = (w >> 1) & 0x7F7F7F7Fu; // 7-bit lanes: adding <= 128 cannot carry out
    return (((h + firstAddend) & 0x80808080u) >> 3) | (((h + secondAddend) & 0x80808080u) >> 7);
}

// Addends of four packed centre values for the halved corner margin of 10: the first test
// then means p/2 >= c/2 - 10 (not darker; always true for c <= 21), the second
// p/2 > c/2 + 10 (brighter; never true for c >= 235).
void vision1_corner_addends(uint32_t centres, uint32_t *notDarker, uint32_t *brighter);

#ifdef __cplusplus
}
#endif
