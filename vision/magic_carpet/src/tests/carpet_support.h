#pragma once

#include <stdint.h>

#include <cmath>
#include <string>
#include <vector>

#include "board_tree.h"
#include "magic_carpet/src/vision_detection_magic_carpet.h"

// An interlaced YUV 4:2:2 picture (U Y V Y per pixel pair) with its own storage.
struct InterlacedPicture {
    std::vector<uint8_t> bytes;
    PyramidLevel level{};

    InterlacedPicture(int32_t w, int32_t h) : bytes(size_t(2 * w * h), 0)
    {
        level.width = w;
        level.height = h;
        level.u = bytes.data();
        level.y = bytes.data() + 1;
        level.v = bytes.data() + 2;
        level.format = FORMAT_INTERLACED;
        level.uWidth = level.vWidth = w / 2;
        level.uHeight = level.vHeight = h;
        fill(128, 128);
    }
    size_t pair(int32_t x, int32_t y) const { return size_t(4 * ((y * level.width + x) / 2)); }
    void set(int32_t x, int32_t y, int32_t u, int32_t v)
    {
        bytes[pair(x, y)] = uint8_t(u);
        bytes[pair(x, y) + 2] = uint8_t(v);
    }
    void fill(int32_t u, int32_t v)
    {
        for (int32_t y = 0; y < level.height; ++y)
            for (int32_t x = 0; x < level.width; x += 2)
                set(x, y, u, v);
    }
};

// Four chroma points far from the grey background and the classes that take them.
struct Chroma {
    int32_t u, v;
};
constexpr Chroma kColours[4] = {{80, 200}, {200, 80}, {80, 80}, {200, 200}};
constexpr const char *kColourFile = "0\t1, 1, 1.0, 60.0, 0.0, -1.0\n"
                                    "1\t0, 1, 1.0, -60.0, 0.0, -1.0\n"
                                    "2\t0, 1, -1.0, 250.0, 0.0, -1.0\n"
                                    "3\t1, 1, -1.0, 310.0, 0.0, -1.0\n"
                                    "gris\t128, 128, 30, 40\n";

struct Tile {
    int32_t colours[4]; // of map corners 0..3: (-85, +85), (+85, +85), (+85, -85), (-85, -85)
    int32_t x, y;       // map position
};

inline std::string map_file(const std::vector<Tile> &tiles, float north = 90.0f)
{
    std::string text =
        "nord " + std::to_string(north) + "\nc0\tc1\tc2\tc3\tnb\tp0x\tp0y\tp1x\tp1y\n";
    for (const Tile &t : tiles) {
        text += std::to_string(t.colours[0]) + "\t" + std::to_string(t.colours[1]) + "\t" +
                std::to_string(t.colours[2]) + "\t" + std::to_string(t.colours[3]) + "\t1\t" +
                std::to_string(t.x) + "\t" + std::to_string(t.y) + "\t0\t0\t0\t0\t0\t0\n";
    }
    return text;
}

// A level pinhole camera over the carpet at (x, y, z) with heading psi.
struct Pose {
    float x, y, z, psi;
};

// A level camera at (0, 0) whose picture shows a tile of `sidePixels` centred at (px, py).
struct Placement {
    Pose pose;
    int32_t x, y; // the tile's map position
};
inline Placement place_tile(float px, float py, float sidePixels, float psi, float focal,
                            int32_t cx, int32_t cy)
{
    const float z = 170.0f * focal / sidePixels;
    const double ux = (px - cx) / focal, uy = (py - cy) / focal;
    const double c = std::cos(double(psi)), s = std::sin(double(psi));
    return {{0.0f, 0.0f, z, psi},
            int32_t(std::lround(z * (c * ux - s * uy))),
            int32_t(std::lround(z * (-s * ux - c * uy)))};
}

// Paints every pixel pair with the mean chroma of what its rays meet: the tiles' quadrant
// colours and the grey carpet, sampled 4 x 4 over the pair as a camera's blur would.
inline void render(InterlacedPicture *picture, const std::vector<Tile> &tiles, const Pose &pose,
                   float focal, int32_t cx, int32_t cy)
{
    const double c = std::cos(double(pose.psi)), s = std::sin(double(pose.psi));
    for (int32_t py = 0; py < picture->level.height; ++py)
        for (int32_t px = 0; px < picture->level.width; px += 2) {
            int32_t sumU = 0, sumV = 0;
            for (int32_t k = 0; k < 16; ++k) {
                const double ux = (px - 1.0 + 1.0 * (k % 4) - cx) / focal;
                const double uy = (py - 1.5 + 1.0 * (k / 4) - cy) / focal;
                const double wx = pose.x + pose.z * (c * ux - s * uy);
                const double wy = pose.y + pose.z * (-s * ux - c * uy);
                Chroma sample{128, 128};
                for (const Tile &t : tiles) {
                    const double dx = wx - t.x, dy = wy - t.y;
                    if (std::fabs(dx) > 85.0 || std::fabs(dy) > 85.0)
                        continue;
                    const int32_t corner = dy > 0 ? (dx < 0 ? 0 : 1) : (dx > 0 ? 2 : 3);
                    sample = kColours[t.colours[corner]];
                }
                sumU += sample.u;
                sumV += sample.v;
            }
            picture->set(px, py, sumU / 16, sumV / 16);
        }
}

// An engine over a board tree holding the two carpet files.
struct CarpetBench {
    testing_board::BoardTree tree;
    InterlacedPicture picture;
    DetectionEngine engine{};

    CarpetBench(int32_t w, int32_t h, const std::string &map, const char *colours = kColourFile)
        : picture(w, h)
    {
        tree.write("/data/video/magic_carpet.txt", map);
        if (colours)
            tree.write("/data/video/magic_color.txt", colours);
        engine.picture = picture.level;
        engine.focal = 200.0f;
        engine.cx = w / 2;
        engine.cy = h / 2;
        VIS2_MagicCarpetEngine_Init(&engine);
    }
    ~CarpetBench() { VIS2_MagicCarpetEngine_Free(&engine); }
    MagicCarpetInternal &internal() { return *engine.internal; }
    void compute(uint32_t stampMs, float psi = 0.0f)
    {
        AttitudeEntry a{};
        a.angles[2] = psi;
        a.timestampMs = stampMs;
        VIS2_MagicCarpetEngine_UpdateAttitude(&engine, &a);
        VIS2_MagicCarpetEngine_Compute(&engine);
    }
};
