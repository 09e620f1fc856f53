/*
 * Compresses generated pixels into a JPEG in memory, reads a frame's size back from JPEG bytes,
 * and loads files from the host. Tests feed the made frames to the code under test, then pass what
 * it wrote through the reader to check its size. Both libjpeg users keep the library's standard
 * error manager, whose fatal errors end the process.
 */
#include "jpeg_samples.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace media_test
{

std::vector<uint8_t> jpeg_frame(int width, int height, int components)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * components);
    while (info.next_scanline < info.image_height) {
        int y = static_cast<int>(info.next_scanline);
        // The cast wraps at 256, so column 300 gives 44 in the first channel.
        for (int x = 0; x < width; x++)
            for (int c = 0; c < components; c++)
                row[x * components + c] = static_cast<uint8_t>(c == 0 ? x : c == 1 ? y : x + y);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> jpeg(out, out + size);
    // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller, even after the
    // compressor is destroyed.
    free(out);
    return jpeg;
}

void jpeg_size(const std::vector<uint8_t> &jpeg, int *width, int *height)
{
    *width = 0;
    *height = 0;
    // Also catches the empty vector read_file gives for a missing file, before libjpeg can exit on
    // it.
    if (jpeg.size() < 4)
        return;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
        *width = static_cast<int>(info.image_width);
        *height = static_cast<int>(info.image_height);
    }
    jpeg_destroy_decompress(&info);
}

std::vector<uint8_t> read_file(const std::string &host_path)
{
    std::ifstream in(host_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace media_test
