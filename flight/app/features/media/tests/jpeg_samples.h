// JPEG frames for the media tests, made with libjpeg in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media_test
{

// A width x height frame of the given component count (1 grey, 3 RGB), each pixel painted
// by its coordinates; a baseline JPEG with its JFIF APP0 segment.
std::vector<uint8_t> jpeg_frame(int width, int height, int components = 3);
// Decodes a file's JPEG and gives its width and height (0, 0 when it cannot).
void jpeg_size(const std::vector<uint8_t> &jpeg, int *width, int *height);
std::vector<uint8_t> read_file(const std::string &host_path);

} // namespace media_test
