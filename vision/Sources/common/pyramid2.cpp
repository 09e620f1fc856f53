/*
 * Manages a picture pyramid of configurable depth. After initialisation, each picture is fed into
 * level 0 and then processed, which fills the smaller levels from it; switching or copying can
 * keep a result while the next picture is handled. The stored configuration steers all of this: it
 * fixes the formats, bounds the loops and says whether level 0 is owned or borrowed, so it must
 * not be edited between initialisation and release.
 */
#include "common/pyramid2.h"

#include <cstdio>
#include <cstdlib>

#include "common/debug_hooks.h"
#include "common/picture_reduce.h"
#include "common/vis2_fatal.h"

#if UINTPTR_MAX == 0xffffffff
// Three 4-byte fields, two flag bytes, two bytes of padding and two more 4-byte fields make 24;
// the 4-byte pointer brings Pyramid2 to 28.
static_assert(sizeof(Pyramid2Config) == 24);
static_assert(sizeof(Pyramid2) == 28);
#endif

int32_t VIS2_Pyramid2_GetDefaultConfig(Pyramid2Config *config)
{
    *config = Pyramid2Config{};
    // Zero is not a valid format, so both need a value after the clearing above. The level count
    // and size stay 0 for the caller to fill in.
    config->formatLevel0 = FORMAT_INTERLACED;
    config->formatOther = FORMAT_INTERLACED;
    return 1;
}

static bool is_odd(const PyramidLevel &level)
{
    return (level.width & 1) || (level.height & 1);
}

// The level named is the one that can't be made: with 4 levels, an odd level 1 is reported as
// level 2/3.
[[noreturn]] static void odd_level(int32_t level, int32_t levelCount)
{
    VIS2_FATAL("Level %d/%d of the pyramid has odd width/height -> can't continue\n", level,
               levelCount - 1);
}

int32_t VIS2_Pyramid2_Init(Pyramid2 *pyramid, const Pyramid2Config *config)
{
    pyramid->config = *config;
    if (config->color)
        VIS2_FATAL("Color pyramid not yet supported\n");

    const int32_t count = config->levelCount;
    // Zeroed records leave every plane pointer NULL until it is assigned, which VIS2_Pyramid2_Copy
    // relies on to detect an unfed shared level 0. An empty pyramid still gets one record.
    pyramid->levels =
        static_cast<PyramidLevel *>(calloc(count > 0 ? count : 1, sizeof(PyramidLevel)));
    if (count < 1)
        return 1;
    if (config->width == 0 || config->height == 0)
        odd_level(0, count);

    for (int32_t i = 0; i < count; i++) {
        PyramidLevel &level = pyramid->levels[i];
        level.level = i;
        if (i == 0) {
            level.width = config->width;
            level.height = config->height;
        } else {
            level.width = pyramid->levels[i - 1].width / 2;
            level.height = pyramid->levels[i - 1].height / 2;
        }
        level.format = i == 0 ? config->formatLevel0 : config->formatOther;

        // A shared level 0 gets its size and format here but no planes; those arrive with each
        // feed.
        const bool shared = i == 0 && config->shareLevel0;
        if (!shared) {
            const size_t samples = size_t(level.width) * size_t(level.height);
            if (level.format == FORMAT_PLANAR) {
                // u and v stay NULL in a planar level, which holds luma only.
                level.y = static_cast<uint8_t *>(malloc(samples));
            } else if (level.format == FORMAT_INTERLACED) {
                level.u = static_cast<uint8_t *>(malloc(2 * samples));
                level.y = level.u + 1;
                level.v = level.u + 2;
            } else {
                VIS2_FATAL("%s:%d: unknown format (%d) for level %d/%d", VIS2_SOURCE, __LINE__,
                           level.format, i, count - 1);
            }
        }

        // Only a level that has a successor is tested, so the last one may be odd. From 1280 x
        // 720, level 4 is 80 x 45: five levels work, a sixth is fatal. A shared level 0 may be
        // odd, and halving then ignores its last row or column.
        if (i + 1 < count &&
            ((!shared && is_odd(level)) || level.width / 2 == 0 || level.height / 2 == 0))
            odd_level(i + 1, count);
    }
    return 1;
}

int32_t VIS2_Pyramid2_Feed(Pyramid2 *pyramid, const PyramidLevel *picture)
{
    VIS2_writeGrayImg(picture, "/tmp/ori.csv");
    if (picture->height != pyramid->config.height || picture->width != pyramid->config.width)
        return 0;
    // An empty pyramid has no level 0 to take the picture.
    if (pyramid->config.levelCount < 1)
        return 0;

    PyramidLevel &level0 = pyramid->levels[0];
    // Sharing copies no samples, so the picture's buffers must stay valid and unchanged while the
    // pyramid is in use. Its layout must match formatLevel0, because the level's format field is
    // not updated from the picture.
    if (pyramid->config.shareLevel0) {
        level0.y = picture->y;
        level0.u = picture->u;
        level0.v = picture->v;
    } else {
        // The copy converts interlaced input when level 0 is planar; the opposite combination is
        // fatal.
        VIS2_Pyramid_CopyPictureY(picture, &level0);
    }
    return 1;
}

int32_t VIS2_Pyramid2_Process(Pyramid2 *pyramid)
{
    // Ascending order matters, since each reduction reads the level written by the previous turn.
    // Level 0 must have been fed before.
    for (int32_t i = 0; i + 1 < pyramid->config.levelCount; i++) {
        VIS2_profiling_start(120 + i);
        VIS2_Reduce_Picture_Select(&pyramid->levels[i + 1], &pyramid->levels[i]);
        VIS2_profiling_stop_with_identifier(120 + i, 60, "Reduce picture", i);
    }
    return 1;
}

// shareLevel0 is left out on purpose: a shared and an owned level 0 hold the same picture.
static bool same_config(const Pyramid2Config &a, const Pyramid2Config &b)
{
    return a.height == b.height && a.width == b.width && a.color == b.color &&
           a.levelCount == b.levelCount && a.formatLevel0 == b.formatLevel0 &&
           a.formatOther == b.formatOther;
}

void VIS2_Pyramid2_Switch(Pyramid2 *a, Pyramid2 *b)
{
    if (!same_config(a->config, b->config))
        VIS2_FATAL("Cannot switch pyramid with different config\n");
    // Only the array pointers change hands, so no pixel is copied. The configurations stay where
    // they are.
    PyramidLevel *levels = a->levels;
    a->levels = b->levels;
    b->levels = levels;
}

int32_t VIS2_Pyramid2_Copy(Pyramid2 *dst, const Pyramid2 *src)
{
    if (!same_config(dst->config, src->config))
        return 0;
    // All levels are checked before the first copy, so a return of 0 can't leave dst half updated.
    for (int32_t i = 0; i < src->config.levelCount; i++)
        if (!src->levels[i].y || !dst->levels[i].y)
            return 0;
    for (int32_t i = 0; i < src->config.levelCount; i++)
        VIS2_Pyramid_CopyPictureY(&src->levels[i], &dst->levels[i]);
    return 1;
}

void VIS2_Pyramid2_Dump(const Pyramid2 *pyramid, const char *prefix)
{
    for (int32_t i = 0; i < pyramid->config.levelCount; i++) {
        char name[200];
        // Prefix "a" gives "a_0.csv", "a_1.csv" and so on; a name that doesn't fit is cut at 199
        // characters.
        snprintf(name, sizeof name, "%s_%d.csv", prefix, i);
        VIS2_writeGrayImg(&pyramid->levels[i], name);
    }
}

int32_t VIS2_Pyramid2_Free(Pyramid2 *pyramid)
{
    for (int32_t i = 0; i < pyramid->config.levelCount; i++) {
        PyramidLevel &level = pyramid->levels[i];
        // The planes of a shared level 0 belong to whoever fed the picture and must not be freed
        // here.
        if (i == 0 && pyramid->config.shareLevel0)
            continue;
        if (level.format == FORMAT_PLANAR) {
            free(level.y);
            level.y = nullptr;
        } else if (level.format == FORMAT_INTERLACED) {
            // y and v point inside the block that starts at u, so one free releases all three.
            free(level.u);
            level.y = level.u = level.v = nullptr;
        } else {
            VIS2_FATAL("%s:%d: unknown format (%d) for level %d/%d", VIS2_SOURCE, __LINE__,
                       level.format, i, pyramid->config.levelCount - 1);
        }
    }
    free(pyramid->levels);
    // The configuration keeps its level count, so the pyramid has to be initialised again before
    // further use.
    pyramid->levels = nullptr;
    return 1;
}
