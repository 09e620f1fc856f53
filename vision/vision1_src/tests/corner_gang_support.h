/*
 * Builds an engine around a test picture, its reduced pictures and a corner gang, and gives tests
 * direct access to them. Tests either fill fed and call vision1_reduce_pictures, or write straight
 * into the full and half pictures and the label map. The reduced pictures are set up before the
 * gang and freed after it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "vision1_src/Corner/corner_records.h"
#include "vision1_src/Corner/vision_corner_tracker.h"
#include "vision1_src/vision1_reduced_pictures.h"

// An engine fed with a caller-owned picture of the given size, its reduced pictures and a
// created corner gang.
struct CornerGangFixture {
    // engine.picture points into this buffer, so it may be overwritten but not resized.
    std::vector<uint8_t> fed;
    Vision1TrackerEngine engine{};
    Vision1Result result{};
    Vision1Gang gang{};

    CornerGangFixture(int32_t w, int32_t h, uint8_t value = 0)
    {
        fed.assign(size_t(w) * size_t(h), value);
        engine.picture.format = 1;
        engine.picture.width = w;
        engine.picture.height = h;
        engine.picture.pixels = fed.data();
        engine.result = &result;
        vision1_init_reduced_pictures(&engine);
        vision1_init_corner_tracker_gang(&engine, &gang);
    }
    ~CornerGangFixture()
    {
        vision1_release_corner_tracker_gang(&engine, &gang);
        vision1_free_reduced_pictures(&engine);
    }
    Vision1CornerGangState *state() { return vision1_corner_state(&gang); }
    Vision1CornerTracker &tracker(int32_t i) { return vision1_corner_trackers(&gang)[i]; }
    uint8_t &full(int32_t x, int32_t y)
    {
        return engine.currentFull.pixels[y * engine.currentFull.width + x];
    }
    uint8_t &half(int32_t x, int32_t y)
    {
        return engine.currentHalf.pixels[y * engine.currentHalf.width + x];
    }
    // Takes half-resolution coordinates.
    uint8_t &label(int32_t x, int32_t y)
    {
        return state()->labelMap.pixels[y * state()->labelMap.width + x];
    }
};
