/*
 * Builds and tears down the detector's working state: picture-sized buffers, the colour classes
 * and the carpet map, the last two read from text files on the board. Alloc must come first, with
 * the picture size already set; it makes the buffers and counts the map rows so that the pattern
 * array can be reserved. Init then opens the files again for their contents and marks the state as
 * initialised. Free releases the state and leaves the engine without one.
 */
#include "magic_carpet/src/magic_carpet_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ozl/ozl_board.h>

#include "common/vis2_fatal.h"

namespace
{

// Seven values: an id, two half-plane flags and two pairs of line coefficients.
constexpr const char *kColorLine = "%d\t%d, %d, %f, %f, %f, %f\n";
// Nothing here adds to the count fscanf returns, so a match cannot be told from it; %n stores the
// position only if the text before it matched.
constexpr const char *kMapTitle = "c0\tc1\tc2\tc3\tnb\tp0x\tp0y\tp1x\tp1y%n\n";
// Each row needs all 13 numbers, even when nb uses fewer than four positions.
constexpr const char *kMapRow = "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n";

struct Path {
    char text[512];
};

Path board_file(const char *path)
{
    Path resolved{};
    if (!ozl_board_path(path, resolved.text, sizeof resolved.text))
        VIS2_FATAL("[MagicCarpet][ERROR] Path too long: %s\n", path);
    return resolved;
}

void *zeroed(size_t count, size_t size, const char *what)
{
    // calloc may return null for a zero size, which would look like a failure, so at least one
    // element is asked for.
    void *block = calloc(count ? count : 1, size);
    if (!block)
        VIS2_FATAL("[MagicCarpet][ERROR] Allocation of %s failed\n", what);
    return block;
}

void invalid_line()
{
    printf("[ERROR] invalid line\n");
}

// The "nord" line and the column titles; false when either does not match.
bool read_map_header(FILE *file, float *north)
{
    bool valid = true;
    // On a mismatch north keeps the 0 its callers put there.
    if (fscanf(file, "nord %f\n", north) != 1) {
        invalid_line();
        valid = false;
    }
    // Stays -1 when the titles differ, since %n is then not reached.
    int matched = -1;
    if (fscanf(file, kMapTitle, &matched) < 0 || matched < 0) {
        invalid_line();
        valid = false;
    }
    return valid;
}

struct MapRow {
    int32_t c[4];
    int32_t nb;
    // kMapRow fills eight of these, so NB_POSITIONS_ALLOWED must be at least 4.
    int32_t p[2 * NB_POSITIONS_ALLOWED];
};

int read_map_row(FILE *file, MapRow *row)
{
    return fscanf(file, kMapRow, &row->c[0], &row->c[1], &row->c[2], &row->c[3], &row->nb,
                  &row->p[0], &row->p[1], &row->p[2], &row->p[3], &row->p[4], &row->p[5],
                  &row->p[6], &row->p[7]);
}

int read_color_line(FILE *file, int32_t *id, CarpetColor *color)
{
    return fscanf(file, kColorLine, id, &color->flags[0], &color->flags[1], &color->coefficients[0],
                  &color->coefficients[1], &color->coefficients[2], &color->coefficients[3]);
}

void read_color_file(MagicCarpetInternal *internal, const char *path)
{
    FILE *file = fopen(path, "r");
    if (!file)
        return;
    int32_t id = 0;
    CarpetColor color{};
    int32_t count = 0;
    // The first pass only counts, so that the tables can be sized before the second pass fills
    // them. It ends at the line starting with gris, where %d finds no number.
    while (read_color_line(file, &id, &color) == 7)
        ++count;
    printf("Nb different colors: %d\n", count);
    // Also clears an end-of-file mark the counting loop may have left.
    rewind(file);

    internal->colorCount = count;
    internal->colorFlags =
        static_cast<int32_t **>(zeroed(size_t(count), sizeof(int32_t *), "colours"));
    internal->colorCoefficients =
        static_cast<float **>(zeroed(size_t(count), sizeof(float *), "colours"));
    for (int32_t i = 0; i < count; ++i) {
        internal->colorFlags[i] = static_cast<int32_t *>(malloc(sizeof color.flags));
        internal->colorCoefficients[i] = static_cast<float *>(malloc(sizeof color.coefficients));
        if (read_color_line(file, &id, &color) != 7)
            invalid_line();
        // An id out of sequence is only reported; the class is stored under its position in the
        // file.
        if (id != i)
            printf("[ERROR] Wrong id: %d instead of %d", id, i);
        memcpy(internal->colorFlags[i], color.flags, sizeof color.flags);
        memcpy(internal->colorCoefficients[i], color.coefficients, sizeof color.coefficients);
    }
    // Reading exactly count colour lines leaves the file position at the start of this one.
    if (fscanf(file, "gris\t%d, %d, %d, %d\n", &internal->greyU, &internal->greyV,
               &internal->distanceMin, &internal->sobelThreshold) != 4)
        invalid_line();

    for (int32_t i = 0; i < count; ++i) {
        const float *k = internal->colorCoefficients[i];
        printf("%d, %d, %1.3f, %1.3f, %1.3f, %1.3f\n", internal->colorFlags[i][0],
               internal->colorFlags[i][1], double(k[0]), double(k[1]), double(k[2]), double(k[3]));
    }
    printf("Gray: u = %d, v = %d, distanceMin = %d, sobel = %d\n", internal->greyU, internal->greyV,
           internal->distanceMin, internal->sobelThreshold);
    // Integer divisions: a distanceMin of 50 gives 33, 50, 37 and 50 for the four values set here.
    internal->smoothFloor = 2 * internal->distanceMin / 3;
    internal->smoothCeiling = internal->distanceMin;
    internal->background_high_threshold_L1 = 3 * internal->distanceMin / 4;
    internal->color_low_threshold_L1 = internal->distanceMin;
    printf("%s = %d\n", "internal->background_high_threshold_L1",
           internal->background_high_threshold_L1);
    printf("%s = %d\n", "internal->color_low_threshold_L1", internal->color_low_threshold_L1);
    fclose(file);
}

void store_map_row(MagicCarpetInternal *internal, const MapRow &row, CarpetPattern *pattern,
                   const char *mapPath, const char *colorPath)
{
    pattern->c0 = uint8_t(row.c[0]);
    pattern->c1 = uint8_t(row.c[1]);
    pattern->c2 = uint8_t(row.c[2]);
    pattern->c3 = uint8_t(row.c[3]);
    const int32_t colors = internal->colorCount;
    // This only prints a message; the row stays in the map, and the rows after it keep their
    // numbers.
    if (row.c[0] >= colors || row.c[1] >= colors || row.c[2] >= colors || row.c[3] >= colors) {
        printf("%d | %d | %d | %d\n", row.c[0], row.c[1], row.c[2], row.c[3]);
        printf("[ERROR] Too much colors in %s. Max color nb given by %s is %d\n", mapPath,
               colorPath, colors);
    }
    int32_t nb = row.nb;
    if (nb > NB_POSITIONS_ALLOWED) {
        printf("[ERROR] Too much positions allowed... : nbPositionsPresent = %d and "
               "NB_POSITIONS_ALLOWED = %d\n",
               nb, NB_POSITIONS_ALLOWED);
        // Capped so that the loop below stays within row.p.
        nb = NB_POSITIONS_ALLOWED;
    }
    pattern->nb = nb;
    printf("%d\t%d\t%d\t%d\t", row.c[0], row.c[1], row.c[2], row.c[3]);
    for (int32_t i = 0; i < nb; ++i) {
        pattern->p[i] = {row.p[2 * i], row.p[2 * i + 1]};
        printf("%d\t%d\t", pattern->p[i].x, pattern->p[i].y);
    }
    printf("\n");
}

void read_map_file(MagicCarpetInternal *internal, const char *mapPath, const char *colorPath)
{
    FILE *file = fopen(mapPath, "r");
    if (!file)
        return;
    float north = 0.0f;
    read_map_header(file, &north);
    internal->carpetMap.orientation = north * 3.1415927f / 180.0f;
    printf("internal->carpetMap.orientation = %1.3f\n", double(internal->carpetMap.orientation));
    for (int32_t i = 0; i < internal->carpetMap.patternCount; ++i) {
        // Zeroed for each row, so numbers missing from a short row are stored as 0.
        MapRow row{};
        if (read_map_row(file, &row) < 13)
            invalid_line();
        store_map_row(internal, row, &internal->carpetMap.patterns[i], mapPath, colorPath);
    }
    fclose(file);
}

} // namespace

extern "C" CarpetPattern *VIS2_magic_carpet_internal_alloc(DetectionEngine *engine)
{
    // The zeroed state matters: with colorCount 0 and null tables, free also works when init has
    // not run.
    auto *internal =
        static_cast<MagicCarpetInternal *>(zeroed(1, sizeof(MagicCarpetInternal), "the engine"));
    engine->internal = internal;
    internal->width = engine->picture.width;
    internal->height = engine->picture.height;
    const size_t pixels = size_t(internal->width) * size_t(internal->height);
    internal->colorDistance = static_cast<uint8_t *>(zeroed(pixels, 1, "the distance picture"));
    internal->smoothed = static_cast<uint8_t *>(zeroed(pixels, 1, "the smoothed picture"));
    internal->direction =
        static_cast<float *>(zeroed(pixels, sizeof(float), "the direction picture"));
    internal->magnitude =
        static_cast<uint16_t *>(zeroed(pixels, sizeof(uint16_t), "the magnitude picture"));
    printf("[MagicCarpet] Memory allocated\n");

    const Path map = board_file(MC_MAP_FILE);
    FILE *file = fopen(map.text, "r");
    if (!file) {
        printf("[MagicCarpet][ERROR] File %s not found\n", map.text);
        VIS2_FATAL("%s: map file missing\n", __func__);
    }
    float north = 0.0f;
    // Moves past the two heading lines, so that counting starts at the first pattern.
    read_map_header(file, &north);
    int32_t rows = 0;
    MapRow row{};
    // A row counts once any of its numbers is read; the end of the file gives a negative result
    // and text that is no number gives 0.
    while (read_map_row(file, &row) > 0)
        ++rows;
    fclose(file);

    internal->carpetMap.patternCount = rows;
    internal->carpetMap.patterns =
        static_cast<CarpetPattern *>(zeroed(size_t(rows), sizeof(CarpetPattern), "the map rows"));
    return internal->carpetMap.patterns;
}

extern "C" void VIS2_magic_carpet_internal_init(DetectionEngine *engine)
{
    // Needs the state made by alloc. Run it once per alloc, since the colour tables are allocated
    // anew each time.
    MagicCarpetInternal *internal = engine->internal;
    const Path color = board_file(MC_COLOR_FILE);
    const Path map = board_file(MC_MAP_FILE);
    // Colours go first because store_map_row compares the map's colour numbers with colorCount.
    read_color_file(internal, color.text);
    read_map_file(internal, map.text, color.text);
    internal->initialised = 1;
}

extern "C" void VIS2_magic_carpet_internal_free(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    if (!internal)
        return;
    for (int32_t i = 0; i < internal->colorCount; ++i) {
        // The blocks of each class go before the arrays that hold their addresses.
        free(internal->colorFlags[i]);
        free(internal->colorCoefficients[i]);
    }
    free(internal->colorFlags);
    free(internal->colorCoefficients);
    free(internal->colorDistance);
    free(internal->smoothed);
    free(internal->direction);
    free(internal->magnitude);
    free(internal->carpetMap.patterns);
    free(internal);
    // Makes a repeated call return at the null test above.
    engine->internal = nullptr;
}
