/* Photographs: the camera's JPEG behind a new EXIF segment (libexif). */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define JPEG_UTILS_PATH_SIZE 128
#define JPEG_UTILS_DESCRIPTION_SIZE 256
/* options: write the focal-length tags. */
#define JPEG_UTILS_OPTION_FOCAL (1u << 1)

extern "C" {

typedef struct JPEG_UTILS_picture_info_t {
    uint32_t width;
    uint32_t height;
    struct tm time;      /* local time of the picture */
    uint8_t orientation; /* EXIF orientation, 0 written as 1 */
    uint32_t options;
    uint16_t focal_length_35mm;
    float focal_length_mm;
    char path[JPEG_UTILS_PATH_SIZE];
    const char *software;
    char software2[64];
    uint32_t product;
} JPEG_UTILS_picture_info_t;

/* Writes path (a board path) as FF D8, the EXIF segment of info, then the camera's data
 * without its start marker and APP0 segment. -1 for a frame too short, without a start marker
 * or whose APP0 runs past its end, or when the file cannot be written whole. */
int JPEG_UTILS_Write_Picture(const char *path, const uint8_t *jpeg, size_t length,
                             JPEG_UTILS_picture_info_t *info);
/* Where the camera's data goes on after the segments the picture replaces; 0 when refused. */
size_t JPEG_UTILS_Camera_Data_Offset(const uint8_t *jpeg, size_t length);
/* s*v/1 for a whole v, 2^31-based fractions otherwise. */
void JPEG_UTILS_Float_To_Rational(float value, int32_t *numerator, int32_t *denominator);

} // extern "C"
