// The downward camera's view of the floor: each pixel's ray from the drone's pose meets the
// floor, which shows vision-testing's synthetic texture (one texture unit per centimetre,
// sampled from a tile computed once). The top of the image looks forward, its right side to
// the drone's right. The optics are the board camera's: a focal length of 153.5 pixels at
// 160 pixels across (about 55 degrees), scaled with the width asked for, and the principal
// point at the image's centre.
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
    // The floor's luma at a world point (north, east, in metres).
    uint8_t floor_luma(double x, double y);

  private:
    void make_tile();
    // floor_luma once the tile is made.
    uint8_t tile_luma(double x, double y) const;

    const sim::Plant &plant_;
    std::once_flag tiled_;
    std::vector<uint8_t> tile_;
};

} // namespace sim_devices
