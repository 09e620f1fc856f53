/*
 * Works out the left and right headlight values for the present moment, from the constant
 * brightness or the selected animation. When an animation starts, its descriptor is copied into a
 * process-wide table and the run continues from that copy, while the record's enable, mode and
 * running fields are still consulted on each computed step. Calls that come too soon change
 * nothing.
 */
#include <math.h>

#include "Sources/Leds/hal_headlights_anim.h"
#include "ozl/sup_time.h"

namespace
{

/* The driver's running copy of each animation; one table per process. */
struct anim_run {
    HAL_headlights_anim_t copy;
    uint64_t start;
    uint64_t end;
    uint8_t start_brightness;
};

anim_run runs[HAL_HEADLIGHTS_NB_ANIMS];

constexpr uint32_t finished = 2;
// End values 0 to 255 are brightness levels; from 256 up, the lights stay as they are.
constexpr uint16_t keep_lights = 256;
constexpr float max_period_ms = 1e9f;

void both(uint8_t out[2], uint8_t value)
{
    out[0] = value;
    out[1] = value;
}

// For 2000 mHz the period is 500 ms; a phase of 90 degrees shifts it by 125 ms, and a duty of 50
// lights its first half.
void blink(const anim_run &run, uint64_t now, uint8_t lit, uint8_t out[2])
{
    float period = floorf(1000.0f / (run.copy.frequency / 1000.0f));
    /* A frequency of zero or above the limit would give no period at all. */
    if (!(period >= 1.0f))
        period = 1.0f;
    // Also catches the infinity that a zero frequency gives, which must not reach the integer
    // conversion.
    if (period > max_period_ms)
        period = max_period_ms;
    uint64_t p = static_cast<uint64_t>(period);
    uint64_t offset = static_cast<uint64_t>(floorf(run.copy.phase / 360.0f * period));
    float f = static_cast<float>((now - run.start + offset) % p) / period;
    both(out, f <= run.copy.duty / 100.0f ? lit : 0);
}

} // namespace

extern "C" int HAL_leds_mirel_Headlights_compute(HAL_headlights_t *h, uint8_t out[2])
{
    uint64_t now = static_cast<uint64_t>(sup_time_current());
    if (now - h->last_update < h->min_interval)
        return 0;
    h->last_update = now;

    uint32_t i = h->current_anim < HAL_HEADLIGHTS_NB_ANIMS ? h->current_anim : 0;
    HAL_headlights_anim_t *d = &h->anims[i];
    anim_run &run = runs[i];
    // With the left side at 0, breathing and blinking use 32 so that they remain visible.
    uint8_t amp = h->brightness[0] != 0 ? h->brightness[0] : 32;

    if (!d->enable) {
        run.copy.running = finished;
        HAL_headlights_set_anim_running(d, 0);
        HAL_headlights_set_current_anim(h, 0);
        out[0] = h->brightness[0];
        out[1] = h->brightness[1];
        return 1;
    }
    // Later edits to frequency, duration or value take effect only at the next start.
    if (d->running == 0 || run.copy.mode != d->mode) {
        run.start = now;
        run.end = now + static_cast<uint64_t>(d->duration);
        HAL_headlights_set_anim_running(d, 1);
        run.start_brightness = h->brightness[0];
        run.copy = *d;
    }
    if (now > run.end) {
        run.copy.running = finished;
        HAL_headlights_set_anim_running(d, 0);
        if (run.copy.end_value < keep_lights)
            both(out, static_cast<uint8_t>(run.copy.end_value));
        // Mode 4 runs once; other modes that stay enabled start again at the next computed step.
        if (d->mode == 4) {
            d->enable = 0;
            HAL_headlights_set_brightness(h, 0, 0);
            HAL_headlights_set_brightness(h, 1, 0);
        }
        return 1;
    }
    uint64_t t = now - run.start;
    switch (run.copy.mode) {
    case 0:
        out[0] = h->brightness[0];
        out[1] = h->brightness[1];
        HAL_headlights_set_anim_running(d, 0);
        break;
    case 1: {
        // The 90 degrees taken off make a phase of 0 start from dark.
        double x = 2.0 * (static_cast<double>(t) / 1000.0) * M_PI * run.copy.frequency / 1000.0 +
                   (run.copy.phase - 90.0) * M_PI / 180.0;
        both(out, static_cast<uint8_t>(floor((amp / 2) * (sin(x) + 1.0))));
        break;
    }
    case 2: {
        float start = run.start_brightness;
        // From 100 to 200 over 1000 ms, t = 250 gives 125.
        both(out, static_cast<uint8_t>(floorf(start + (static_cast<float>(t) / run.copy.duration) *
                                                          (run.copy.value - start))));
        break;
    }
    case 3:
        blink(run, now, amp, out);
        break;
    case 4:
        blink(run, now, run.copy.value, out);
        break;
    default:
        break;
    }
    return 1;
}
