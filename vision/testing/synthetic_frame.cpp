/*
 * Renders pictures whose content is known exactly, for checking vision code. A Texture is a sum of
 * sine waves that can be evaluated at any real position; the texture renderers work out which
 * position each pixel shows and store the rounded value as luma in a Y U Y V frame. Other
 * functions convert between that packed layout and planar luma, or fill pictures with seeded
 * noise. The picture() methods return views into the object's own vector, so the object has to
 * outlive them and must not be resized meanwhile.
 */
#include "synthetic_frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace vision_testing
{

Texture::Texture(uint32_t seed, int waves, double minPeriod, double maxPeriod)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // With random phases the sum is close to Gaussian, of deviation 240 / sqrt(2 * waves): 30
    // grey levels for 32 waves. Its peaks of +-120 around mid-grey are practically never
    // reached, so the texture is not clipped.
    const double amplitude = 240.0 / waves;
    // Each wave takes three draws, in the order direction, period, phase. Another order or an
    // extra draw would change the texture that a seed gives, and every picture rendered from it.
    for (int i = 0; i < waves; i++) {
        const double direction = 2.0 * std::numbers::pi * unit(random);
        const double period = minPeriod + (maxPeriod - minPeriod) * unit(random);
        // Radians per pixel: the default periods of 6 to 28 pixels give about 1.05 down to 0.22.
        const double k = 2.0 * std::numbers::pi / period;
        waves_.push_back({k * std::cos(direction), k * std::sin(direction),
                          2.0 * std::numbers::pi * unit(random), amplitude});
    }
}

namespace
{
// The level every wave swings about.
constexpr double texture_mid = 128.0;
} // namespace

double Texture::at(double x, double y) const
{
    double value = texture_mid;
    for (const Wave &w : waves_)
        value += w.amplitude * std::sin(w.kx * x + w.ky * y + w.phase);
    return value;
}

void Texture::grid(double x0, double y0, int columns, int rows, double *values) const
{
    // sin(kx x + ky y + phase) = sin(kx x) cos(ky y + phase) + cos(kx x) sin(ky y + phase).
    const size_t n = size_t(columns);
    // The phase goes with the y part, so these tables serve every row. For 160 columns, 120 rows
    // and 32 waves that takes 2 * (160 + 120) * 32 = 17920 sine and cosine calls, where at() would
    // take 614400.
    std::vector<double> along_x(2 * n * waves_.size()); // each wave's sines, then its cosines
    for (size_t w = 0; w < waves_.size(); w++)
        for (size_t i = 0; i < n; i++) {
            const double a = waves_[w].kx * (x0 + double(i));
            along_x[2 * n * w + i] = std::sin(a);
            along_x[2 * n * w + n + i] = std::cos(a);
        }
    for (int j = 0; j < rows; j++) {
        double *row = values + n * size_t(j);
        std::fill(row, row + n, texture_mid);
        for (size_t w = 0; w < waves_.size(); w++) {
            const Wave &wave = waves_[w];
            const double b = wave.ky * (y0 + j) + wave.phase;
            const double c = wave.amplitude * std::cos(b), s = wave.amplitude * std::sin(b);
            // With 80 columns, wave 1 has its sines at 160 to 239 and its cosines at 240 to 319.
            const double *sines = &along_x[2 * n * w], *cosines = sines + n;
            for (size_t i = 0; i < n; i++)
                row[i] += sines[i] * c + cosines[i] * s;
        }
    }
}

void project(const Rotation &h, const Camera &camera, double x, double y, double &sx, double &sy)
{
    const double dx = x - camera.cx;
    const double dy = y - camera.cy;
    const double f = camera.focal;
    // The third component of the turned ray h (dx / f, dy / f, 1). The identity gives w = 1 and
    // returns (x, y) itself. It has to stay above zero, so h must keep the pixel's ray in front of
    // the camera.
    const double w = (h[6] * dx + h[7] * dy) / f + h[8];
    sx = camera.cx + (h[0] * dx + h[1] * dy + h[2] * f) / w;
    sy = camera.cy + (h[3] * dx + h[4] * dy + h[5] * f) / w;
}

static uint8_t quantise(double value)
{
    // The clamp comes before the conversion because uint8_t would wrap: 260 becomes 255 here, not
    // 4. Halves round away from zero, so 127.5 gives 128.
    return uint8_t(std::lround(std::fmin(std::fmax(value, 0.0), 255.0)));
}

template <typename Source> static YuyvFrame render(int32_t width, int32_t height, Source source)
{
    YuyvFrame frame;
    frame.width = width;
    frame.height = height;
    // Every byte starts as neutral chroma, then the loop overwrites the even ones with luma: in a
    // frame 160 wide, pixel (3, 1) is byte 2 * (160 + 3) = 326.
    frame.bytes.assign(size_t(2) * width * height, 128);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            frame.bytes[2 * (y * width + x)] = quantise(source(x, y));
    return frame;
}

PyramidLevel YuyvFrame::picture()
{
    PyramidLevel p{};
    p.width = width;
    p.height = height;
    p.y = bytes.data();
    p.u = bytes.data() + 1;
    p.v = bytes.data() + 3;
    p.uHeight = p.vHeight = height;
    // Two neighbouring pixels share one U and one V, so a chroma row has half as many samples,
    // four bytes apart.
    p.uWidth = p.vWidth = width / 2;
    p.format = FORMAT_INTERLACED;
    return p;
}

YuyvFrame render_shifted(const Texture &texture, int32_t width, int32_t height, double mx,
                         double my)
{
    return render(width, height, [&](double x, double y) { return texture.at(x - mx, y - my); });
}

YuyvFrame render_rotated(const Texture &texture, int32_t width, int32_t height,
                         const Camera &camera, const Rotation &h)
{
    return render_moved(texture, width, height, camera, h, 0.0, 0.0);
}

YuyvFrame render_moved(const Texture &texture, int32_t width, int32_t height, const Camera &camera,
                       const Rotation &h, double mx, double my)
{
    return render(width, height, [&](double x, double y) {
        double sx, sy;
        project(h, camera, x, y, sx, sy);
        // The shift is subtracted after the projection, so it moves the texture itself and is not
        // turned by h.
        return texture.at(sx - mx, sy - my);
    });
}

Rotation multiply(const Rotation &a, const Rotation &b)
{
    // Has to start at zero, as the loop adds its products into it.
    Rotation out{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++)
                out[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return out;
}

PyramidLevel PlanarPicture::picture(int32_t level)
{
    PyramidLevel p{};
    p.width = width;
    p.height = height;
    // Only a label: the size stays that of this picture, so level 1 of a 160 x 120 frame needs an
    // 80 x 60 picture. The u and v pointers stay null.
    p.level = level;
    p.y = luma.data();
    p.format = FORMAT_PLANAR;
    return p;
}

PlanarPicture luma_of(const YuyvFrame &frame)
{
    PlanarPicture p(frame.width, frame.height);
    for (int32_t y = 0; y < frame.height; y++)
        for (int32_t x = 0; x < frame.width; x++)
            p.at(x, y) = frame.luma(x, y);
    return p;
}

PlanarPicture render_shifted_luma(const Texture &texture, int32_t width, int32_t height, double mx,
                                  double my)
{
    // Taken from the packed frame, so its bytes equal the luma of render_shifted() exactly,
    // rounding included.
    return luma_of(render_shifted(texture, width, height, mx, my));
}

YuyvFrame interlaced_of(const PlanarPicture &picture, uint8_t chroma)
{
    YuyvFrame f;
    f.width = picture.width;
    f.height = picture.height;
    f.bytes.assign(size_t(2) * picture.width * picture.height, chroma);
    for (int32_t i = 0; i < picture.width * picture.height; i++)
        f.bytes[2 * i] = picture.luma[i];
    return f;
}

PlanarPicture random_picture(int32_t width, int32_t height, uint32_t seed)
{
    PlanarPicture p(width, height);
    std::mt19937 random(seed);
    for (auto &b : p.luma)
        b = uint8_t(random());
    return p;
}

YuyvFrame random_frame(int32_t width, int32_t height, uint32_t seed)
{
    YuyvFrame f;
    f.width = width;
    f.height = height;
    f.bytes.resize(size_t(2) * width * height);
    std::mt19937 random(seed);
    // Chroma is random here too, so the luma of pixel i is draw 2 * i, while random_picture() uses
    // draw i of the same seed.
    for (auto &b : f.bytes)
        b = uint8_t(random());
    return f;
}

} // namespace vision_testing
