/* Media utilities: thumbnails (libjpeg decode, nearest-neighbour reduction, encode), the names
 * of new media files in a storage's product folder, date texts, and media counts. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define VIDEO_UTILS_PATH_MAX 1023
#define VIDEO_UTILS_DATE_SIZE 23
#define VIDEO_UTILS_DATE_FORMAT "%FT%H%M%S%z"

struct BEHAVIOUR_context_t;

extern "C" {

typedef struct VIDEO_UTILS_image_t {
    uint32_t width;
    uint32_t height;
    uint32_t reduced_width;
    uint32_t reduced_height;
    uint32_t components;
    uint32_t color_space;
    float scale;
    uint8_t *pixels;
    uint8_t *reduced_pixels;
} VIDEO_UTILS_image_t;

enum {
    VIDEO_UTILS_KIND_PHOTO = 0,
    VIDEO_UTILS_KIND_VIDEO = 1,
};

/* Indices of media_types. */
enum {
    VIDEO_UTILS_TYPE_JPG = 0,
    VIDEO_UTILS_TYPE_MJPEG = 1,
    VIDEO_UTILS_TYPE_MP4 = 2,
    VIDEO_UTILS_TYPE_MOV = 3,
    VIDEO_UTILS_TYPE_H264 = 4,
    VIDEO_UTILS_TYPE_RAW = 5,
    VIDEO_UTILS_TYPE_NONE = 6,
    VIDEO_UTILS_TYPE_TIFF = 7,
    VIDEO_UTILS_TYPE_COUNT = 8,
};

typedef struct VIDEO_UTILS_media_type_t {
    char extension[12];
    uint32_t kind;
} VIDEO_UTILS_media_type_t;

extern const VIDEO_UTILS_media_type_t media_types[VIDEO_UTILS_TYPE_COUNT];

/* Allowed-storages bits. */
enum {
    VIDEO_UTILS_ALLOW_INTERNAL = 1,
    VIDEO_UTILS_ALLOW_EXTERNAL = 2,
};

typedef struct VIDEO_UTILS_storage_t {
    uint8_t internal;
    char root[VIDEO_UTILS_PATH_MAX + 1];
} VIDEO_UTILS_storage_t;

/* Each 0 or -1. */
int VIDEO_UTILS_Make_Thumbnail(const uint8_t *jpeg, size_t length, const char *path, float scale,
                               int turn);
int VIDEO_UTILS_Jpeg_Decode_Memory(const uint8_t *jpeg, size_t length, VIDEO_UTILS_image_t *image);
int VIDEO_UTILS_Resize(VIDEO_UTILS_image_t *image, int turn);
int VIDEO_UTILS_Jpeg_Encode_File(const char *path, VIDEO_UTILS_image_t *image);
void VIDEO_UTILS_Free_Image(VIDEO_UTILS_image_t *image);

/* Paths of room VIDEO_UTILS_PATH_MAX + 1; the media path joins the run's media list of the
 * behaviour's mass storage (when there is one). */
int VIDEO_UTILS_Media_File_Names(const char *tag, const char *date, char *media_path,
                                 char *thumb_path, uint32_t type, uint32_t allowed,
                                 const VIDEO_UTILS_storage_t *storage, uint32_t product,
                                 struct BEHAVIOUR_context_t *behaviour);
/* out: at least VIDEO_UTILS_DATE_SIZE bytes. */
int VIDEO_UTILS_Date_Text(char *out, time_t when);
int VIDEO_UTILS_Count_Product_Media(uint32_t product, const char *root, uint32_t *photos,
                                    uint32_t *videos);
/* 0 or -EACCES. Adds to the counts. */
int VIDEO_UTILS_Count_Media(const char *folder, uint32_t *photos, uint32_t *videos);

} // extern "C"
