#include "floor_camera.h"

#include <algorithm>
#include <cmath>

#include "plant.h"
#include "synthetic_frame.h"

namespace sim_devices
{

namespace
{

constexpr int tile_size = 512;      // texture units, one per centimetre: a 5 m floor
constexpr double units_per_m = 100; // repeated beyond
constexpr uint8_t sky = 16;         // what a ray that meets no floor sees

} // namespace

void FloorCamera::make_tile()
{
    vision_testing::Texture texture;
    tile_.resize(size_t(tile_size) * tile_size);
    for (int y = 0; y < tile_size; y++)
        for (int x = 0; x < tile_size; x++)
            tile_[size_t(y) * tile_size + x] =
                static_cast<uint8_t>(std::clamp(texture.at(x, y), 0.0, 255.0));
}

uint8_t FloorCamera::floor_luma(double x, double y)
{
    std::call_once(tiled_, [this] { make_tile(); });
    return tile_luma(x, y);
}

uint8_t FloorCamera::tile_luma(double x, double y) const
{
    auto wrap = [](double v) {
        long i = std::lround(std::floor(v * units_per_m));
        return static_cast<size_t>(((i % tile_size) + tile_size) % tile_size);
    };
    return tile_[wrap(y) * tile_size + wrap(x)];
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
    std::call_once(tiled_, [this] { make_tile(); });
    sim::Truth t = plant_.truth();
    const Eigen::Matrix3d r = t.attitude.toRotationMatrix();
    const double floor_z = t.position.z() + t.height_m; // the surface under the drone
    const double focal = focal_px * w / width;
    const double cx = w / 2.0, cy = h / 2.0;
    // Sixty frames a second of a ray per pixel: the ray r · (a, b, 1) is summed in plain
    // arithmetic, column by column as the matrix product does, with the row's part once a row.
    for (int v = 0; v < h; v++) {
        const double a = (cy - v) / focal;
        const double row[3] = {r(0, 0) * a, r(1, 0) * a, r(2, 0) * a};
        for (int u = 0; u < w; u++) {
            const double b = (u - cx) / focal;
            const double ray_x = row[0] + r(0, 1) * b + r(0, 2);
            const double ray_y = row[1] + r(1, 1) * b + r(1, 2);
            const double ray_z = row[2] + r(2, 1) * b + r(2, 2);
            uint8_t luma = sky;
            if (ray_z > 1e-6) {
                double s = (floor_z - t.position.z()) / ray_z;
                luma = tile_luma(t.position.x() + s * ray_x, t.position.y() + s * ray_y);
            }
            uint8_t *p = frame + 2 * (size_t(v) * w + u);
            p[luma_at] = luma;
            p[1 - luma_at] = 128; // neutral chroma
        }
    }
}

} // namespace sim_devices
