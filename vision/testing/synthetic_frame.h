#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/picture.h"

namespace vision_testing
{

// An analytic, band-limited floor texture: a sum of sinusoids of random direction, period and
// phase drawn from a fixed seed, so that it can be evaluated at any real position and every
// sub-pixel shift or rotation of it is known exactly. Values stay within 0..255.
class Texture
{
  public:
    explicit Texture(uint32_t seed = 20261215, int waves = 32, double minPeriod = 6.0,
                     double maxPeriod = 28.0);
    double at(double x, double y) const;
    // The texture at the points (x0 + i, y0 + j) of a grid, i < columns and j < rows, row after
    // row into values: as at() gives them to rounding, each wave's sine split into its parts
    // along x and along y, so that a grid takes a few products a wave and point, not a sine.
    void grid(double x0, double y0, int columns, int rows, double *values) const;

  private:
    struct Wave {
        double kx, ky, phase, amplitude;
    };
    std::vector<Wave> waves_;
};

// Row-major 3 x 3 rotation in the camera frame.
using Rotation = std::array<double, 9>;

// Pinhole camera: focal length in pixels and optical centre.
struct Camera {
    double focal;
    double cx;
    double cy;
};

// Source position seen at pixel (x, y) after the camera rotated by h: K h K^-1 (x, y).
void project(const Rotation &h, const Camera &camera, double x, double y, double &sx, double &sy);

// A camera frame in Y U Y V order (y = bytes, u = bytes + 1, v = bytes + 3), chroma neutral.
struct YuyvFrame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;

    PyramidLevel picture();
    uint8_t luma(int32_t x, int32_t y) const { return bytes[2 * (y * width + x)]; }
};

// Pixel (x, y) shows the texture at (x - mx, y - my): the content moved by (mx, my).
YuyvFrame render_shifted(const Texture &texture, int32_t width, int32_t height, double mx,
                         double my);
// Pixel (x, y) shows the texture at the projection of (x, y) through the rotation h.
YuyvFrame render_rotated(const Texture &texture, int32_t width, int32_t height,
                         const Camera &camera, const Rotation &h);
// Both: pixel (x, y) shows the texture at the projection of (x, y) through h, minus (mx, my).
YuyvFrame render_moved(const Texture &texture, int32_t width, int32_t height, const Camera &camera,
                       const Rotation &h, double mx, double my);
// Row-major product a b.
Rotation multiply(const Rotation &a, const Rotation &b);

// A planar luma picture with its own storage.
struct PlanarPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> luma;

    PlanarPicture() = default;
    PlanarPicture(int32_t w, int32_t h, uint8_t fill = 0) : width(w), height(h), luma(w * h, fill)
    {
    }
    PyramidLevel picture(int32_t level = 0);
    uint8_t &at(int32_t x, int32_t y) { return luma[y * width + x]; }
    uint8_t at(int32_t x, int32_t y) const { return luma[y * width + x]; }
};

// The luma of a frame as a planar picture.
PlanarPicture luma_of(const YuyvFrame &frame);
// Planar luma of the texture shifted by (mx, my), as render_shifted.
PlanarPicture render_shifted_luma(const Texture &texture, int32_t width, int32_t height, double mx,
                                  double my);

// The planar luma packed as a Y U Y V frame with the given chroma.
YuyvFrame interlaced_of(const PlanarPicture &picture, uint8_t chroma = 128);
// Random samples from a fixed seed, for reference checks of per-pixel kernels.
PlanarPicture random_picture(int32_t width, int32_t height, uint32_t seed);
YuyvFrame random_frame(int32_t width, int32_t height, uint32_t seed);

} // namespace vision_testing
