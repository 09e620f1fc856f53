// The downward camera's view of the floor: each pixel's ray from the drone's pose meets the
// floor, and the pixel shows the floor averaged over the patch it covers there, as a lens and
// a sensor cell do. The floor has detail at many scales, as a real one seen from one to 25
// metres up: octaves of vision-testing's synthetic texture, each four times coarser than the
// last (a texture unit of 1, 4 and 16 cm: features of 6 cm to 4.5 m), each a tile of 512 units
// computed once with its levels of detail (every level the average of four texels of the one
// below). The top of the image looks forward, its right side to the drone's right. The optics
// are the board camera's: a focal length of 153.5 pixels at 160 pixels across (about 55
// degrees), scaled with the width asked for, and the principal point at the image's centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/videodev2.h>
#include <mutex>
#include <vector>

namespace sim
{
class Plant;
}

namespace sim_devices
{

class FloorCamera
{
  public:
    static constexpr int width = 160;
    static constexpr int height = 120;
    static constexpr double focal_px = 153.5; // at the width above

    explicit FloorCamera(const sim::Plant &plant) : plant_(plant) {}

    // One frame of the floor at the present pose, YUYV or UYVY (another format is left
    // alone), into a buffer of the format's size.
    void paint(uint8_t *frame, const v4l2_pix_format &format);
    // The floor's own luma at a world point (north, east, in metres), every detail included.
    static double floor_at(double x, double y);

  private:
    struct Level {
        int size;     // texels a side
        double per_m; // texels a metre
        std::vector<float> texels;
    };
    void make_tiles();
    void make_octave(int octave);
    // The floor at a world point averaged over a patch, at the finest octave's level of detail
    // for the patch (0 for a patch within a texel of its finest level).
    double patch_luma(double x, double y, double finest_lod) const;

    const sim::Plant &plant_;
    std::once_flag tiled_;
    std::vector<std::vector<Level>> octaves_; // each octave's levels, the finest first
};

} // namespace sim_devices
