/*
 * Provides a picture that owns its memory, so that tests can build, fill and read one without
 * managing buffers. The constructor zeroes the storage and points p into the vectors; a copied
 * object would therefore still point at the storage of its source.
 */
#pragma once

#include <stdint.h>

#include <random>
#include <vector>

#include "vision1_src/vision1_picture.h"

// A Vision1Picture with its own luma (and optional 4:2:0 chroma) storage.
struct OwnedVision1Picture {
    std::vector<uint8_t> luma, u, v;
    Vision1Picture p{};

    OwnedVision1Picture(int32_t w, int32_t h, int32_t border = 0, bool chroma = false)
    {
        const int32_t stride = w + 2 * border;
        luma.assign(size_t(stride) * size_t(h + 2 * border), 0);
        p.width = w;
        p.height = h;
        p.border = border;
        p.pixels = luma.data();
        // Holds the width without the border; rows in the buffer lie stride() apart, which is what
        // at() and raw() use.
        p.lumaStride = w;
        // Rounded up, so an odd width keeps a chroma sample for its last column.
        p.uStride = p.vStride = (stride + 1) / 2;
        if (chroma) {
            u.assign(size_t(p.vStride) * size_t((h + 2 * border + 1) / 2), 0);
            v.assign(u.size(), 0);
            p.uPixels = u.data();
            p.vPixels = v.data();
        }
    }
    void randomise(uint32_t seed)
    {
        // The same seed repeats the same pixels.
        std::mt19937 random(seed);
        for (auto &b : luma)
            b = uint8_t(random());
    }
    int32_t stride() const { return p.width + 2 * p.border; }
    // Pixel of the picture proper (inside the border).
    uint8_t &at(int32_t x, int32_t y)
    {
        return luma[size_t((y + p.border) * stride() + x + p.border)];
    }
    // Raw buffer position, border included.
    uint8_t &raw(int32_t x, int32_t y) { return luma[size_t(y * stride() + x)]; }
};
