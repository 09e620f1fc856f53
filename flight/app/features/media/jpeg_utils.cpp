// Photographs: the EXIF segment built with libexif, then the camera's JPEG as it is.
#include "jpeg_utils.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libexif/exif-data.h>

#include <cmath>
#include <string>

#include "app_log.h"
#include "media_sync.h"
#include "ozl/ozl_board.h"
#include "qxdiscovery/qxdiscovery.h"
#include "qxmedia/qxmedia.h"

namespace
{

// One byte order for the whole segment: the value setters and exif_data_set_byte_order have to
// agree, or readers would swap the bytes of the numbers.
constexpr ExifByteOrder order = EXIF_BYTE_ORDER_MOTOROLA;

// A new entry of the tag in the IFD (replacing one there) with room for the components.
ExifEntry *new_entry(ExifData *exif, ExifIfd ifd, ExifTag tag, ExifFormat format,
                     unsigned long components)
{
    ExifContent *content = exif->ifd[ifd];
    if (ExifEntry *old = exif_content_get_entry(content, tag))
        exif_content_remove_entry(content, old);
    ExifEntry *entry = exif_entry_new();
    if (entry == nullptr)
        return nullptr;
    exif_content_add_entry(content, entry);
    // Needs the entry to be inside a content already, since libexif takes the byte order and
    // defaults from the parent; hence the add comes first.
    exif_entry_initialize(entry, tag);
    // The content holds its own reference, so this one is given up. The returned pointer is
    // borrowed and lives as long as the ExifData.
    exif_entry_unref(entry);
    unsigned int size = exif_format_get_size(format) * components;
    // libexif gives tags it knows a default format and buffer. If these differ from what was
    // asked, the buffer is replaced by one of the exact size, through the same default allocator
    // the entry uses.
    if (entry->format != format || entry->components != components || entry->size != size) {
        ExifMem *mem = exif_mem_new_default();
        exif_mem_free(mem, entry->data);
        entry->data = static_cast<unsigned char *>(size != 0 ? exif_mem_alloc(mem, size) : nullptr);
        exif_mem_unref(mem);
        entry->format = format;
        // After a failed allocation the entry is left empty and null is returned, so the setters
        // skip their write.
        entry->components = entry->data != nullptr ? components : 0;
        entry->size = entry->data != nullptr ? size : 0;
    }
    return entry->data != nullptr ? entry : nullptr;
}

// EXIF counts the closing zero as a component: "VANTOR" takes 7 bytes when terminated and 6 when
// not. An empty unterminated text writes no entry.
void set_text(ExifData *exif, ExifIfd ifd, ExifTag tag, const char *text, bool terminated)
{
    size_t length = strlen(text) + (terminated ? 1 : 0);
    if (length == 0)
        return;
    if (ExifEntry *entry = new_entry(exif, ifd, tag, EXIF_FORMAT_ASCII, length))
        memcpy(entry->data, text, length);
}

void set_short(ExifData *exif, ExifIfd ifd, ExifTag tag, uint16_t value)
{
    if (ExifEntry *entry = new_entry(exif, ifd, tag, EXIF_FORMAT_SHORT, 1))
        exif_set_short(entry->data, order, value);
}

void set_long(ExifData *exif, ExifIfd ifd, ExifTag tag, uint32_t value)
{
    if (ExifEntry *entry = new_entry(exif, ifd, tag, EXIF_FORMAT_LONG, 1))
        exif_set_long(entry->data, order, value);
}

void set_rational(ExifData *exif, ExifIfd ifd, ExifTag tag, float value)
{
    int32_t numerator = 0;
    int32_t denominator = 1;
    JPEG_UTILS_Float_To_Rational(value, &numerator, &denominator);
    if (ExifEntry *entry = new_entry(exif, ifd, tag, EXIF_FORMAT_RATIONAL, 1))
        exif_set_rational(entry->data, order,
                          {static_cast<ExifLong>(numerator), static_cast<ExifLong>(denominator)});
}

void set_description(ExifData *exif, const JPEG_UTILS_picture_info_t *info)
{
    char date[32] = "";
    // Gives a date such as 2017-03-22T205356+0100.
    strftime(date, sizeof date, "%FT%H%M%S%z", &info->time);
    char text[JPEG_UTILS_DESCRIPTION_SIZE] = "";
    // info->path must be filled in by now; JPEG_UTILS_Write_Picture does that before it builds the
    // EXIF data. The returned string is ours to free. Without one the text stays empty and
    // set_text adds no description.
    if (char *atom = QXMEDIA_VideoAtom_GetPVATString(info->product, 0, 0, info->path, date)) {
        snprintf(text, sizeof text, "%s", atom);
        free(atom);
    }
    set_text(exif, EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, text, false);
}

// Builds the tag tree, which the caller releases with exif_data_unref; null when it cannot be
// allocated.
ExifData *make_exif(const JPEG_UTILS_picture_info_t *info)
{
    ExifData *exif = exif_data_new();
    if (exif == nullptr)
        return nullptr;
    exif_data_set_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_data_type(exif, EXIF_DATA_TYPE_COMPRESSED);
    exif_data_set_byte_order(exif, order);
    // Adds the tags that the specification requires for the data type chosen above, so it follows
    // these settings. The setters below then replace its defaults.
    exif_data_fix(exif);

    set_text(exif, EXIF_IFD_0, EXIF_TAG_MAKE, "VANTOR", true);
    set_text(exif, EXIF_IFD_0, EXIF_TAG_MODEL, QXDISCOVERY_getProductName(info->product), true);
    char software[128];
    const char *version = info->software != nullptr ? info->software : "";
    // Version "1.2" with software2 "abc" gives "Tamber 1.2 ; abc"; with an empty software2 it is
    // "Tamber 1.2".
    if (info->software2[0] != '\0')
        snprintf(software, sizeof software, "Tamber %s ; %s", version, info->software2);
    else
        snprintf(software, sizeof software, "Tamber %s", version);
    set_text(exif, EXIF_IFD_0, EXIF_TAG_SOFTWARE, software, true);
    set_long(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, info->width);
    set_long(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, info->height);
    set_short(exif, EXIF_IFD_0, EXIF_TAG_PHOTOMETRIC_INTERPRETATION, 6);
    set_short(exif, EXIF_IFD_0, EXIF_TAG_COMPRESSION, 7);
    char when[32] = "";
    // The fixed EXIF form of 19 characters, 20 with its closing zero.
    strftime(when, sizeof when, "%Y:%m:%d %H:%M:%S", &info->time);
    set_text(exif, EXIF_IFD_0, EXIF_TAG_DATE_TIME, when, true);
    set_text(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, when, true);
    set_text(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, when, true);
    set_description(exif, info);
    set_short(exif, EXIF_IFD_0, EXIF_TAG_ORIENTATION,
              info->orientation != 0 ? info->orientation : 1);
    if (info->options & JPEG_UTILS_OPTION_FOCAL) {
        set_rational(exif, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH, info->focal_length_mm);
        set_short(exif, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM, info->focal_length_35mm);
    }
    return exif;
}

bool write_all(FILE *file, const void *data, size_t size)
{
    return size == 0 || fwrite(data, 1, size, file) == size;
}

} // namespace

extern "C" {

void JPEG_UTILS_Float_To_Rational(float value, int32_t *numerator, int32_t *denominator)
{
    const float sign = value < 0 ? -1.0f : 1.0f;
    const float v = std::fabs(value);
    const float two31 = 2147483648.0f;
    if (v == 0) {
        *numerator = 0;
        *denominator = 1;
    } else if (v == std::trunc(v)) {
        *numerator = static_cast<int32_t>(sign * v);
        *denominator = 1;
    } else if (v < 1) {
        *numerator = static_cast<int32_t>(sign * v * two31);
        *denominator = 2147483647;
    } else {
        *numerator = static_cast<int32_t>(sign * 2147483647.0);
        *denominator = static_cast<int32_t>(two31 / v);
    }
}

size_t JPEG_UTILS_Camera_Data_Offset(const uint8_t *jpeg, size_t length)
{
    if (jpeg == nullptr || length < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return 0;
    // Without an APP0 segment only the two-byte start marker is replaced.
    if (jpeg[2] != 0xFF || jpeg[3] != 0xE0)
        return 2;
    if (length < 6)
        return 0;
    // The big-endian length includes its own two bytes but not the marker. FF D8 FF E0 00 10 gives
    // 16, so the data goes on at 4 + 16 = 20. A length below 2 could not even cover itself and is
    // refused.
    size_t segment = (static_cast<size_t>(jpeg[4]) << 8) | jpeg[5];
    if (segment < 2 || 4 + segment > length)
        return 0;
    return 4 + segment;
}

int JPEG_UTILS_Write_Picture(const char *path, const uint8_t *jpeg, size_t length,
                             JPEG_UTILS_picture_info_t *info)
{
    if (path == nullptr || info == nullptr)
        return -1;
    // Checked before the file is opened, so a refused frame does not truncate a file already at
    // path.
    size_t offset = JPEG_UTILS_Camera_Data_Offset(jpeg, length);
    if (offset == 0) {
        APP_LOG(JPEG_UTILS, 1, "Camera frame is not a JPEG (%zu bytes)", length);
        return -1;
    }
    // This copy is for the description and is cut to the field's size; the file itself is opened
    // under the full path.
    snprintf(info->path, sizeof info->path, "%s", path);
    ExifData *exif = make_exif(info);
    unsigned char *block = nullptr;
    unsigned int block_size = 0;
    if (exif != nullptr)
        exif_data_save_data(exif, &block, &block_size);
    int result = -1;
    FILE *file = block != nullptr ? fopen(ozl::board_path(path).c_str(), "wb") : nullptr;
    if (file == nullptr) {
        APP_LOG(JPEG_UTILS, 1, "Failed to open file %s", path);
    } else {
        // The APP1 length counts its own two bytes: a block of 1000 bytes gives 1002, written as
        // 03 EA. More than 0xFFFF does not fit the field, so nothing is written and the picture
        // fails.
        const unsigned segment = block_size + 2;
        const uint8_t head[] = {0xFF,
                                0xD8,
                                0xFF,
                                0xE1,
                                static_cast<uint8_t>(segment >> 8),
                                static_cast<uint8_t>(segment)};
        bool whole = segment <= 0xFFFF && write_all(file, head, sizeof head) &&
                     write_all(file, block, block_size) &&
                     write_all(file, jpeg + offset, length - offset);
        if (!whole)
            APP_LOG(JPEG_UTILS, 1, "Picture could not be saved correctly");
        // The close comes first in the condition so that it also runs after a failed write. Its
        // result counts too, since a full disk may show up only when the buffer is flushed.
        if (MEDIA_Sync_Close(file) == 0 && whole)
            result = 0;
    }
    free(block);
    if (exif != nullptr)
        exif_data_unref(exif);
    return result;
}

} // extern "C"
