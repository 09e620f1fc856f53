#include "floor_camera.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "plant.h"
#include "synthetic_frame.h"

namespace sim_devices
{

namespace
{

constexpr int tile_size = 512; // texture units a side, repeated beyond
constexpr int octave_count = 3;
constexpr double finest_unit_m = 0.01;
constexpr double octave_ratio = 4;
constexpr uint32_t first_seed = 20261215;
constexpr double mid_grey = 128;
constexpr double octave_weight = 0.5; // of each octave's departure from mid-grey
constexpr uint8_t sky = 16;           // what a ray that meets no floor sees
// A level's texels, interpolated, average the floor over a patch of about sqrt(3) of their
// side (of the same spread): the finest octave's patches a metre, as its level 0 sees them.
const double finest_spread_per_m = 1 / (finest_unit_m * std::sqrt(3.0));

double unit_m(int octave)
{
    return finest_unit_m * std::pow(octave_ratio, octave);
}

// Each octave its own texture, so that no octave repeats another's pattern at its scale.
const std::vector<vision_testing::Texture> &textures()
{
    static const std::vector<vision_testing::Texture> all = [] {
        std::vector<vision_testing::Texture> t;
        for (int k = 0; k < octave_count; k++)
            t.emplace_back(first_seed + uint32_t(k));
        return t;
    }();
    return all;
}

} // namespace

double FloorCamera::floor_at(double x, double y)
{
    double luma = mid_grey;
    for (int k = 0; k < octave_count; k++) {
        // A texel of level 0 (its column north, its row east) holds the texture at its centre,
        // the tile repeated.
        auto tiled = [](double i) { return i - tile_size * std::floor(i / tile_size); };
        const double column = tiled(x / unit_m(k) - 0.5), row = tiled(y / unit_m(k) - 0.5);
        luma += octave_weight * (textures()[k].at(column, row) - mid_grey);
    }
    return luma;
}

// An octave a thread: the finest levels take most of the time, and the first frame waits.
void FloorCamera::make_tiles()
{
    octaves_.resize(octave_count);
    std::vector<std::thread> makers;
    for (int k = 0; k < octave_count; k++)
        makers.emplace_back([this, k] { make_octave(k); });
    for (std::thread &t : makers)
        t.join();
}

void FloorCamera::make_octave(int k)
{
    std::vector<Level> &levels = octaves_[size_t(k)];
    levels.push_back({tile_size, 1 / unit_m(k), std::vector<float>(size_t(tile_size) * tile_size)});
    std::vector<double> values(levels[0].texels.size());
    textures()[size_t(k)].grid(0, 0, tile_size, tile_size, values.data());
    for (size_t i = 0; i < values.size(); i++)
        levels[0].texels[i] = float(values[i] - mid_grey);
    while (levels.back().size > 1) {
        const Level &fine = levels.back();
        const int n = fine.size / 2;
        Level coarse{n, fine.per_m / 2, std::vector<float>(size_t(n) * n)};
        const float *f = fine.texels.data();
        for (int row = 0; row < n; row++)
            for (int column = 0; column < n; column++) {
                const float *p = f + size_t(2 * row) * fine.size + 2 * column;
                coarse.texels[size_t(row) * n + column] =
                    (p[0] + p[1] + p[fine.size] + p[fine.size + 1]) / 4;
            }
        levels.push_back(std::move(coarse));
    }
}

namespace
{

// Bilinear at a level, at a point in texels (column, row) whose centres are half a texel in;
// the tile repeated.
inline float bilinear(const float *texels, int size, double column, double row)
{
    // Far from 0, so that the cast rounds down and the mask wraps the negative too; less the
    // half texel to the centres.
    constexpr double offset = (1 << 20) - 0.5;
    const double c = column + offset, r = row + offset;
    const int c0 = int(c), r0 = int(r);
    const float fc = float(c - c0), fr = float(r - r0);
    const int mask = size - 1;
    const float *a = texels + size_t(r0 & mask) * size,
                *b = texels + size_t((r0 + 1) & mask) * size;
    const int i = c0 & mask, j = (c0 + 1) & mask;
    return (1 - fr) * (a[i] + fc * (a[j] - a[i])) + fr * (b[i] + fc * (b[j] - b[i]));
}

} // namespace

double FloorCamera::patch_luma(double x, double y, double finest_lod) const
{
    // Between two levels a blend; each octave's level two below the last's.
    double luma = mid_grey;
    for (int k = 0; k < octave_count; k++) {
        const std::vector<Level> &levels = octaves_[size_t(k)];
        const double lod = finest_lod > 2 * k ? finest_lod - 2 * k : 0;
        const int coarsest = int(levels.size()) - 1;
        if (lod >= coarsest) {
            luma += octave_weight * levels.back().texels[0];
            continue;
        }
        const int fine = int(lod);
        const float blend = float(lod - fine);
        const Level *a = &levels[size_t(fine)];
        float value = bilinear(a->texels.data(), a->size, x * a->per_m, y * a->per_m);
        if (blend > 0) {
            const Level *b = a + 1;
            value +=
                blend * (bilinear(b->texels.data(), b->size, x * b->per_m, y * b->per_m) - value);
        }
        luma += octave_weight * value;
    }
    return luma;
}

void FloorCamera::paint(uint8_t *frame, const v4l2_pix_format &format)
{
    size_t luma_at;
    if (format.pixelformat == V4L2_PIX_FMT_YUYV)
        luma_at = 0;
    else if (format.pixelformat == V4L2_PIX_FMT_UYVY)
        luma_at = 1;
    else
        return;
    const int w = static_cast<int>(format.width), h = static_cast<int>(format.height);
    std::call_once(tiled_, [this] { make_tiles(); });
    sim::Truth t = plant_.truth();
    const Eigen::Matrix3d rotation = t.attitude.toRotationMatrix();
    double r[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i][j] = rotation(i, j);
    const double depth = t.height_m; // of the surface under the drone, below it
    const double x0 = t.position.x(), y0 = t.position.y();
    const double focal = focal_px * w / width;
    const double cx = w / 2.0, cy = h / 2.0;
    // Sixty frames a second of a ray per pixel: the ray r · (a, b, 1) is summed in plain
    // arithmetic, column by column as the matrix product does, with the row's part once a row
    // and the column's once a frame.
    std::vector<double> across(3 * size_t(w));
    for (int u = 0; u < w; u++) {
        const double b = (u - cx) / focal;
        for (int i = 0; i < 3; i++)
            across[3 * size_t(u) + i] = r[i][1] * b;
    }
    // A patch's level of detail, log2 of its side times the finest spread, is half log2 of its
    // side squared times the spread squared: no square root a pixel, and no logarithm where
    // the patch is within the finest level's.
    const double spread = finest_spread_per_m / focal;
    for (int v = 0; v < h; v++) {
        const double a = (cy - v) / focal;
        const double row[3] = {r[0][0] * a, r[1][0] * a, r[2][0] * a};
        for (int u = 0; u < w; u++) {
            const double *column_part = &across[3 * size_t(u)];
            const double ray_x = row[0] + column_part[0] + r[0][2];
            const double ray_y = row[1] + column_part[1] + r[1][2];
            const double ray_z = row[2] + column_part[2] + r[2][2];
            uint8_t luma = sky;
            if (ray_z > 1e-6) {
                const double per_z = 1 / ray_z;
                const double s = depth * per_z;
                // The patch a pixel covers: the floor point's moves for a pixel's step across
                // and down the image; its side the longer of the two.
                double longest = 0;
                for (int column = 0; column < 2; column++) {
                    const double dz = r[2][column] * per_z;
                    const double dx = r[0][column] - ray_x * dz, dy = r[1][column] - ray_y * dz;
                    longest = std::max(longest, dx * dx + dy * dy);
                }
                const double scaled = s * spread;
                const double squared = longest * scaled * scaled;
                const double lod = squared > 1 ? 0.5 * std::log2(squared) : 0;
                const double value = patch_luma(x0 + s * ray_x, y0 + s * ray_y, lod);
                luma = static_cast<uint8_t>(value <= 0 ? 0 : value >= 255 ? 255 : value + 0.5);
            }
            uint8_t *p = frame + 2 * (size_t(v) * w + u);
            p[luma_at] = luma;
            p[1 - luma_at] = 128; // neutral chroma
        }
    }
}

} // namespace sim_devices
