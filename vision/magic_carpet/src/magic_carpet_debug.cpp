/*
 * Exposes the detection state in three ways: a CSV line appended to a log, marks painted into the
 * picture, and text on standard output. The two functions that draw overwrite engine->picture in
 * place, so they belong after any step that still reads the camera picture, such as the
 * colour-distance filter. The detection results are read and left as they are.
 */
#include "magic_carpet/src/magic_carpet_debug.h"

#include <stdio.h>

#include <ozl/ozl_board.h>

#include "motion/debug_drawing.h"

extern "C" void VIS2_debug_write_detected_pattern(const DetectionEngine *engine,
                                                  const MagicCarpetInternal *internal)
{
    char path[512];
    if (!ozl_board_path(MC_PATTERN_LOG, path, sizeof path))
        return;
    FILE *file = fopen(path, "a");
    if (!file)
        return;
    const AttitudeEntry &a = engine->attitude;
    const int stamp = int(a.timestampMs);
    // All nine records are written whatever count is, which keeps the columns fixed: 9 * 18 fields
    // here and 10 below make 172 per line. The newline comes with the last fprintf.
    for (const DetectedPattern &p : internal->patterns)
        fprintf(file,
                "%d, %f, %f, %f, %f, %f, %f, %1.3f, %1.3f, %1.3f, %1.3f, %d, %d, %d, %d, %d, %f, "
                "%f,",
                stamp, double(p.slope[0]), double(p.slope[1]), double(p.lineOffset[0]),
                double(p.lineOffset[1]), double(p.lineOffset[2]), double(p.lineOffset[3]),
                double(p.side[0]), double(p.side[1]), double(p.center.x), double(p.center.y),
                p.quadrantColor[0], p.quadrantColor[1], p.quadrantColor[2], p.quadrantColor[3],
                p.mapRow, double(p.headingCandidate[0]), double(p.headingCandidate[1]));
    fprintf(file, "%d, %f, %f, %f, %f, %f, %f, %f, %d, %d\n", stamp, double(engine->position[0]),
            double(engine->position[1]), double(engine->position[2]), double(engine->heading),
            double(a.angles[2]), double(a.angles[0]), double(a.angles[1]), a.heightMm,
            engine->result);
    fclose(file);
}

extern "C" void VIS2_display_detected_pattern(DetectionEngine *engine)
{
    // The record at index count is the one being worked on, so count must be below MC_MAX_PATTERNS
    // here.
    const DetectedPattern &p = engine->internal->patterns[engine->internal->count];
    // Luma rises with the corner number, so the corner order can be read off the picture.
    const uint8_t lumas[4] = {50, 100, 150, 200};
    for (int32_t k = 0; k < 4; ++k) {
        const Vect2i corner{int32_t(p.corner[k].x + 0.5f), int32_t(p.corner[k].y + 0.5f)};
        VIS2_Debug_TraceRectangle_color(&corner, 4, 4, lumas[k], 128, 128, &engine->picture);
    }
    const Vect2i centre{int32_t(p.center.x + 0.5f), int32_t(p.center.y + 0.5f)};
    VIS2_Debug_TraceRectangle_color(&centre, 4, 4, 255, 1, 255, &engine->picture);
}

extern "C" void VIS2_display_processed_picture(DetectionEngine *engine)
{
    const MagicCarpetInternal *internal = engine->internal;
    PyramidLevel &picture = engine->picture;
    const size_t pixels = size_t(internal->width) * size_t(internal->height);
    // Luma sits on every second byte and a chroma sample on every fourth, shared by two pixels.
    for (size_t i = 0; i < pixels; ++i)
        picture.y[2 * i] = internal->colorDistance[i];
    for (size_t pair = 0; pair < pixels / 2; ++pair)
        picture.u[4 * pair] = picture.v[4 * pair] = 128;
}

extern "C" void VIS2_display_result(const DetectionEngine *engine)
{
    printf("%d pattern(s) has/have been detected:\n", engine->result);
    for (int32_t k = 0; k < engine->internal->count; ++k) {
        // A rejected pattern keeps its slot below count, so it has to be passed over by its id.
        if (engine->detectedId[k] == MC_NO_PATTERN_ID)
            continue;
        printf("\tpattern %d\tpos = %d\t%d\t\tsize = %d\t%d\n", engine->detectedId[k],
               engine->detectedCenter[k].x, engine->detectedCenter[k].y, engine->detectedSize[k].x,
               engine->detectedSize[k].y);
    }
}
