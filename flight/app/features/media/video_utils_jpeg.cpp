// Thumbnails: libjpeg decode from memory, nearest-neighbour reduction, encode to a file.
#include "video_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <jpeglib.h>

#include <cmath>
#include <string>

#include "app_log.h"
#include "iddy/iddy.h"
#include "media_sync.h"
#include "ozl/ozl_board.h"

namespace
{

constexpr uint32_t rgb_components = 3;

// libjpeg's error manager with a jump target behind it. standard must stay the first member,
// because error_exit casts the jpeg_error_mgr pointer back to this struct.
struct ErrorManager {
    jpeg_error_mgr standard;
    jmp_buf back;
};

void output_message(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    APP_LOG(VIDEO_UTILS, 1, "libjpeg-turbo: %s\n", text);
}

// Replaces the library's handler, which would end the process: the message is logged, then control
// jumps to the setjmp that filled back. libjpeg requires that this handler does not return.
[[noreturn]] void error_exit(j_common_ptr info)
{
    info->err->output_message(info);
    longjmp(reinterpret_cast<ErrorManager *>(info->err)->back, 1);
}

// Has to run before the codec object is created, since creation can already report errors through
// info->err. jpeg_std_error fills in the handlers, so the two replacements are set after it.
void use_error_manager(ErrorManager &manager, jpeg_common_struct *info)
{
    info->err = jpeg_std_error(&manager.standard);
    manager.standard.error_exit = error_exit;
    manager.standard.output_message = output_message;
}

// The part after the setjmp: no C++ object with a destructor lives here.
int decode_rows(jpeg_decompress_struct *info, VIDEO_UTILS_image_t *image, JSAMPROW **rows)
{
    jpeg_read_header(info, TRUE);
    // RGB whatever the frame holds, so a grey or CMYK frame still gives three bytes a pixel.
    info->out_color_space = JCS_RGB;
    jpeg_start_decompress(info);
    image->width = info->output_width;
    image->height = info->output_height;
    image->components = rgb_components;
    // Only the whole part is tested, so 0.5 becomes 0 and fails while 1.5 passes. The sizes below
    // use the full factor: 640 / 1.5 gives 426 columns.
    float whole = std::trunc(image->scale);
    if (std::fabs(whole) <= 1.1920929e-7f) {
        APP_LOG(VIDEO_UTILS, 1, "Error on scale reduction\n");
        return -1;
    }
    image->reduced_width = static_cast<uint32_t>(image->width / image->scale);
    image->reduced_height = static_cast<uint32_t>(image->height / image->scale);
    size_t stride = static_cast<size_t>(image->width) * rgb_components;
    image->pixels = static_cast<uint8_t *>(malloc(stride * image->height));
    *rows = static_cast<JSAMPROW *>(malloc(sizeof(JSAMPROW) * image->height));
    if (image->pixels == nullptr || *rows == nullptr) {
        APP_LOG(VIDEO_UTILS, 1, "Error allocating\n");
        return -1;
    }
    for (uint32_t r = 0; r < image->height; r++)
        (*rows)[r] = image->pixels + r * stride;
    // A call may deliver fewer rows than asked for, so each pass resumes at output_scanline, which
    // libjpeg advances.
    while (info->output_scanline < info->output_height)
        jpeg_read_scanlines(info, *rows + info->output_scanline,
                            info->output_height - info->output_scanline);
    jpeg_finish_decompress(info);
    return 0;
}

} // namespace

extern "C" {

// Needs image->scale set, as the reduced size is worked out here too, and image->pixels either
// null or from malloc, as a failure frees it. On success the caller owns pixels; on failure it is
// null again, so VIDEO_UTILS_Free_Image does not free it twice.
int VIDEO_UTILS_Jpeg_Decode_Memory(const uint8_t *jpeg, size_t length, VIDEO_UTILS_image_t *image)
{
    if (image == nullptr)
        return -1;
    jpeg_decompress_struct info{};
    ErrorManager manager{};
    use_error_manager(manager, reinterpret_cast<jpeg_common_struct *>(&info));
    JSAMPROW *volatile rows_kept = nullptr;
    // Locals changed between setjmp and longjmp have no reliable value after the jump unless they
    // are volatile.
    volatile int result = -1;
    jpeg_create_decompress(&info);
    if (setjmp(manager.back) == 0) {
        if (jpeg == nullptr || length == 0) {
            APP_LOG(VIDEO_UTILS, 1, "Internal error: Invalid JPEG data source.\n");
        } else {
            jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(length));
            JSAMPROW *rows = nullptr;
            result = decode_rows(&info, image, &rows);
            rows_kept = rows;
        }
    }
    jpeg_destroy_decompress(&info);
    free(rows_kept);
    if (result != 0) {
        free(image->pixels);
        image->pixels = nullptr;
    }
    return result;
}

// Picks one source pixel for each reduced pixel, without averaging. The caller owns the new
// reduced_pixels; a buffer already there is not freed.
int VIDEO_UTILS_Resize(VIDEO_UTILS_image_t *image, int turn)
{
    if (image == nullptr || image->pixels == nullptr)
        return -1;
    size_t count = static_cast<size_t>(image->reduced_width) * image->reduced_height;
    // The extra byte keeps the request above zero, since malloc(0) may return null and would look
    // like a failure.
    image->reduced_pixels = static_cast<uint8_t *>(malloc(count * rgb_components + 1));
    if (image->reduced_pixels == nullptr) {
        APP_LOG(VIDEO_UTILS, 1, "Error allocating\n");
        return -1;
    }
    uint8_t *out = image->reduced_pixels;
    // Turning by 180 degrees only means writing backwards: the first sample goes into the last
    // pixel and out moves down three bytes at a time.
    if (turn)
        out += (count - 1) * rgb_components;
    const ptrdiff_t step = turn ? -static_cast<ptrdiff_t>(rgb_components) : rgb_components;
    float y = 0;
    for (uint32_t r = 0; r < image->reduced_height; r++, y += image->scale) {
        float x = 0;
        // Positions are added up as floats and cut to whole pixels, so a factor of 1.5 reads rows
        // 0, 1, 3 and 4.
        const uint8_t *row = image->pixels + static_cast<size_t>(y) * image->width * rgb_components;
        for (uint32_t c = 0; c < image->reduced_width; c++, x += image->scale) {
            memcpy(out, row + static_cast<size_t>(x) * rgb_components, rgb_components);
            out += step;
        }
    }
    return 0;
}

// Encodes reduced_pixels, not the full frame, and takes a board path that is mapped to the host's
// before opening.
int VIDEO_UTILS_Jpeg_Encode_File(const char *path, VIDEO_UTILS_image_t *image)
{
    if (path == nullptr || image == nullptr || image->reduced_pixels == nullptr)
        return -1;
    JSAMPROW *rows =
        static_cast<JSAMPROW *>(malloc(sizeof(JSAMPROW) * (image->reduced_height + 1)));
    if (rows == nullptr)
        return -1;
    size_t stride = static_cast<size_t>(image->reduced_width) * rgb_components;
    for (uint32_t r = 0; r < image->reduced_height; r++)
        rows[r] = image->reduced_pixels + r * stride;
    std::string file_path = ozl::board_path(path);
    FILE *file = fopen(file_path.c_str(), "wb");
    if (file == nullptr) {
        APP_LOG(VIDEO_UTILS, 1, "Error opening output jpeg file %s: %s\n", path, strerror(errno));
        free(rows);
        return -1;
    }
    jpeg_compress_struct info{};
    ErrorManager manager{};
    use_error_manager(manager, reinterpret_cast<jpeg_common_struct *>(&info));
    volatile int result = -1;
    jpeg_create_compress(&info);
    if (setjmp(manager.back) == 0) {
        jpeg_stdio_dest(&info, file);
        info.image_width = image->reduced_width;
        info.image_height = image->reduced_height;
        info.input_components = rgb_components;
        info.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, so that is set first; the DCT method and quality
        // follow, or the defaults would overwrite them.
        jpeg_set_defaults(&info);
        info.dct_method = JDCT_FLOAT;
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        jpeg_write_scanlines(&info, rows, image->reduced_height);
        jpeg_finish_compress(&info);
        result = 0;
    }
    // Reached after success and after a jump alike, so the compressor, the row table and the file
    // are released on both ways out.
    jpeg_destroy_compress(&info);
    free(rows);
    MEDIA_Sync_Close(file);
    // Sync failures here and below are logged but do not change the result, which tells only
    // whether encoding completed.
    if (MEDIA_Sync_Folder(file_path.c_str()) != 0)
        APP_LOG(VIDEO_UTILS, 1, "Failed to sync picture directory.\n");
    if (idy_is_flitter3() || idy_get_hardware() == 5) {
        if (MEDIA_Sync_Path(ozl::board_path("/data/usb_disk.img").c_str()) != 0)
            APP_LOG(VIDEO_UTILS, 1, "Failed to sync disk image.\n");
    }
    return result;
}

void VIDEO_UTILS_Free_Image(VIDEO_UTILS_image_t *image)
{
    if (image == nullptr)
        return;
    free(image->pixels);
    free(image->reduced_pixels);
    image->pixels = nullptr;
    image->reduced_pixels = nullptr;
}

int VIDEO_UTILS_Make_Thumbnail(const uint8_t *jpeg, size_t length, const char *path, float scale,
                               int turn)
{
    // The zeroed pointers let the single free at the end serve any step that failed, whether or
    // not its buffers were made.
    VIDEO_UTILS_image_t image{};
    image.components = rgb_components;
    image.color_space = JCS_RGB;
    image.scale = scale;
    int result = VIDEO_UTILS_Jpeg_Decode_Memory(jpeg, length, &image);
    if (result == 0)
        result = VIDEO_UTILS_Resize(&image, turn);
    if (result == 0)
        result = VIDEO_UTILS_Jpeg_Encode_File(path, &image);
    VIDEO_UTILS_Free_Image(&image);
    return result;
}

} // extern "C"
