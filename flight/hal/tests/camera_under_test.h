// What the camera tests share: the device they open on the fake camera and how they read back
// the frame number the fake writes into each buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <linux/videodev2.h>

#include "Sources/V4L2/hal_v4l2_utils.h"

namespace hal_test
{

constexpr const char *camera_path = "/dev/vertical_camera";
constexpr uint32_t camera_snapshot_marker = 0x8000;

// The downward camera's 160 x 120 YUYV capture set-up.
inline void describe_camera(HAL_v4l2_utils_device_t &dev)
{
    dev.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    dev.memory = V4L2_MEMORY_MMAP;
    dev.width = 160;
    dev.height = 120;
    dev.pixelformat = V4L2_PIX_FMT_YUYV;
    dev.colorspace = 1;
}

inline uint32_t frame_number(const HAL_v4l2_utils_device_t &dev, int index)
{
    uint32_t n;
    std::memcpy(&n, dev.buffers[index].data, sizeof n);
    return n;
}

} // namespace hal_test
