#include "vision1_src/vision1_reduced_pictures.h"

#include <stdlib.h>

namespace
{

void create(Vision1Picture *p, int32_t format, int32_t w, int32_t h)
{
    *p = Vision1Picture{};
    p->format = format;
    p->width = w;
    p->height = h;
    p->pixels = static_cast<uint8_t *>(calloc(size_t(w) * size_t(h), 1));
    p->lumaStride = w;
    p->uStride = w / 2;
    p->vStride = w / 2;
}

void release(Vision1Picture *p)
{
    if (p->pixels != nullptr) {
        free(p->pixels);
        p->pixels = nullptr;
    }
}

void swap_pixels(Vision1Picture *a, Vision1Picture *b)
{
    uint8_t *t = a->pixels;
    a->pixels = b->pixels;
    b->pixels = t;
}

} // namespace

int32_t vision1_init_reduced_pictures(Vision1TrackerEngine *e)
{
    const int32_t w = e->picture.width, h = e->picture.height, f = e->picture.format;
    create(&e->currentFull, f, w, h);
    create(&e->previousFull, f, w, h);
    create(&e->currentHalf, f, w / 2, h / 2);
    create(&e->previousHalf, f, w / 2, h / 2);
    return 1;
}

void vision1_free_reduced_pictures(Vision1TrackerEngine *e)
{
    release(&e->currentFull);
    release(&e->currentHalf);
    release(&e->previousFull);
    release(&e->previousHalf);
}

void vision1_reduce_pictures(Vision1TrackerEngine *e)
{
    vision1_picture_reduction(&e->picture, nullptr, &e->currentFull, 1, 0);
    vision1_picture_reduction(&e->currentFull, nullptr, &e->currentHalf, 2, 0);
}

void vision1_switch_pointers(Vision1TrackerEngine *e)
{
    swap_pixels(&e->currentFull, &e->previousFull);
    swap_pixels(&e->currentHalf, &e->previousHalf);
}
