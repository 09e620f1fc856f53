/*
 * Keeps two generations of full-size and half-size luma copies in the engine. Switching before
 * each new reduction keeps the last frame as the previous one, since reducing overwrites the
 * current buffers.
 */
#include "vision1_src/vision1_reduced_pictures.h"

int32_t vision1_init_reduced_pictures(Vision1TrackerEngine *e)
{
    const int32_t w = e->picture.width, h = e->picture.height, f = e->picture.format;
    vision1_picture_create(&e->currentFull, f, w, h);
    vision1_picture_create(&e->previousFull, f, w, h);
    // Halving rounds down, matching the reduction, which drops an odd last row or column.
    vision1_picture_create(&e->currentHalf, f, w / 2, h / 2);
    vision1_picture_create(&e->previousHalf, f, w / 2, h / 2);
    return 1;
}

void vision1_free_reduced_pictures(Vision1TrackerEngine *e)
{
    vision1_picture_release(&e->currentFull);
    vision1_picture_release(&e->currentHalf);
    vision1_picture_release(&e->previousFull);
    vision1_picture_release(&e->previousHalf);
}

void vision1_reduce_pictures(Vision1TrackerEngine *e)
{
    vision1_picture_reduction(&e->picture, nullptr, &e->currentFull, 1, 0);
    // This reads the copy made just above, so the order matters.
    vision1_picture_reduction(&e->currentFull, nullptr, &e->currentHalf, 2, 0);
}

void vision1_switch_pointers(Vision1TrackerEngine *e)
{
    vision1_picture_swap_pixels(&e->currentFull, &e->previousFull);
    vision1_picture_swap_pixels(&e->currentHalf, &e->previousHalf);
}
