/*
 * Turns one recording into a list of echoes, pairs them with the previous recording's list and
 * selects the echo to publish. Detection is a state machine kept in the context: 0 is below the
 * curve, 1 inside an echo up to its peak, 2 falling after the peak. The detector has to be reset
 * before each recording, and matching needs the track positions that detection leaves. The
 * gradient reads the first crossing found by detection, and the echo count works on a finished
 * list.
 */
#include <string.h>

#include "Sources/Ultrasound/hal_ultrasound.h"

namespace
{

HAL_ultrasound_echo_list_t &current(HAL_ultrasound_ctx *us)
{
    return us->lists[us->current_list];
}

/* Appends an echo starting at sample i when the list has room; the echo being built is the
 * list's last one either way. */
void start_echo(HAL_ultrasound_ctx *us, int i, int32_t a)
{
    HAL_ultrasound_echo_list_t &list = current(us);
    if (list.count < HAL_US_MAX_ECHOES) {
        HAL_ultrasound_echo_t &e = list.echoes[list.count];
        e.begin = e.max_index = e.track = static_cast<uint16_t>(i);
        // Stays 0 until the echo closes, so an echo still in state 1 at the last sample keeps an
        // end of 0.
        e.end = 0;
        e.max_value = a;
        e.precedent = HAL_US_CREATED;
        e.decho = static_cast<int16_t>(HAL_US_DECHO_CREATED);
        us->detector_echo = list.count;
        list.count++;
    }
    us->detector_state = 1;
}

/* Track position of record j of the previous list; past its last echo it reads as empty. */
int32_t previous_track(const HAL_ultrasound_echo_list_t &p, int32_t j)
{
    return j < p.count ? p.echoes[j].track : 0;
}

// Positive when the previous echo lies at a later sample than the current one.
int16_t diff16(int32_t previous, int32_t track)
{
    return static_cast<int16_t>(previous - track);
}

// Compares begins within 25 %, limits included: 600 against 800 gives 0.75 and passes, but 800
// against 600 gives 1.33 and fails. A zero begin in y is refused before the division.
bool similar(const HAL_ultrasound_echo_t &x, const HAL_ultrasound_echo_t &y)
{
    if (y.begin == 0)
        return false;
    double ratio = static_cast<double>(x.begin) / static_cast<double>(y.begin);
    return ratio >= 0.75 && ratio <= 1.25;
}

} // namespace

extern "C" {

void HAL_ultrasound_reset_detector(HAL_ultrasound_ctx *us)
{
    us->detector_state = 0;
    // -1 means no echo yet, and likewise no crossing in first_crossing.
    us->detector_echo = -1;
    us->detector_min = 0;
    us->first_crossing = -1;
}

void HAL_ultrasound_detect_echoes(HAL_ultrasound_ctx *us)
{
    const int32_t *adc = us->raw_adc_data_tab;
    const uint16_t *threshold = us->threshold_tab;
    const int32_t h = us->hysteresis;
    HAL_ultrasound_echo_list_t &list = current(us);
    const int n = us->nb_samples;
    for (int i = 0; i < n; i++) {
        int32_t a = adc[i];
        int32_t d = a - threshold[i];
        // Null until the first echo; states 1 and 2 use it and are entered only through
        // start_echo.
        HAL_ultrasound_echo_t *e =
            us->detector_echo >= 0 ? &list.echoes[us->detector_echo] : nullptr;
        switch (us->detector_state) {
        case 0:
            if (d > 0) {
                if (us->first_crossing < 0)
                    us->first_crossing = i;
                start_echo(us, i, a);
            }
            break;
        case 1:
            // Dropping below the curve closes the echo. A fall of more than h below the peak,
            // still on or above the curve, only moves to state 2: with h 50 and a peak of 1000, a
            // sample of 949 does so.
            if (d < 0) {
                e->end = static_cast<uint16_t>(i);
                us->detector_state = 0;
            } else if (a > e->max_value) {
                e->max_value = a;
                e->max_index = static_cast<uint16_t>(i);
            } else if (a < e->max_value - h) {
                e->end = static_cast<uint16_t>(i);
                us->detector_min = a;
                us->detector_state = 2;
            }
            // Moves track forward while the peak clears the next curve value by more than h. The
            // bound on i keeps the index inside the recording, and a strong echo's track follows
            // the scan up to the sample that ends state 1.
            while (e->track < i && e->max_value > threshold[e->track + 1] + h)
                e->track++;
            break;
        default:
            if (a < us->detector_min)
                us->detector_min = a;
            // While the list has room, the end moves on to where the signal leaves the curve; with
            // a full list, the end set on leaving state 1 stays.
            if (d < 0) {
                if (list.count < HAL_US_MAX_ECHOES)
                    e->end = static_cast<uint16_t>(i);
                us->detector_state = 0;
            } else if (a - h > us->detector_min) {
                start_echo(us, i, a);
            }
            break;
        }
    }
}

void HAL_ultrasound_match_echoes(HAL_ultrasound_ctx *us)
{
    HAL_ultrasound_echo_list_t &cur = current(us);
    const HAL_ultrasound_echo_list_t &prev = us->lists[us->previous_list];
    // Cleared first, so a return without a match leaves a begin of 0.
    memset(&us->selected_echo, 0, sizeof us->selected_echo);
    if (prev.count == 0 || cur.count == 0) {
        for (int k = 0; k < cur.count; k++)
            cur.echoes[k].precedent = HAL_US_NO_LIST;
        return;
    }
    const int32_t np = prev.count;
    // Carried from one echo to the next and only increased, since both lists are in sample order.
    int32_t j = 0;
    for (int k = 0; k < cur.count; k++) {
        HAL_ultrasound_echo_t &e = cur.echoes[k];
        const int32_t p = e.track;
        bool moved = false;
        int16_t diff;
        int16_t d = diff16(previous_track(prev, j), p);
        if (j >= np || d >= 0) {
            diff = d;
        } else {
            int16_t d2 = diff16(previous_track(prev, j + 1), p);
            while (d2 < 0 && j < np) {
                j++;
                moved = true;
                d2 = diff16(previous_track(prev, j + 1), p);
            }
            if (j == np) {
                diff = diff16(previous_track(prev, j), p);
            } else {
                // The track now lies between records j and j + 1, and the nearer wins, the later
                // one on a tie. For previous tracks 100 and 300, a current track of 290 is 190
                // from the first and 10 from the second, so j becomes 1 and diff 10.
                d = diff16(previous_track(prev, j), p);
                if (-d < d2) {
                    diff = static_cast<int16_t>(-d);
                } else {
                    j++;
                    moved = true;
                    diff = d2;
                }
            }
        }
        e.precedent = static_cast<uint16_t>(j);
        e.decho = diff;
        if (diff >= us->max_shift) {
            e.precedent |= HAL_US_NO_MATCH;
        } else if (!moved && k > 0) {
            HAL_ultrasound_echo_t &before = cur.echoes[k - 1];
            if (e.decho < before.decho)
                before.precedent |= HAL_US_BEATEN;
            else
                e.precedent |= HAL_US_WORSE;
        }
    }
    for (int k = 0; k < cur.count; k++) {
        if (cur.echoes[k].precedent & HAL_US_NO_MATCH)
            continue;
        // A beaten echo gives way to its successor, which matched the same record more closely.
        if ((cur.echoes[k].precedent & HAL_US_BEATEN) && k + 1 < cur.count)
            k++;
        us->selected_echo = cur.echoes[k];
        return;
    }
}

int32_t HAL_ultrasound_gradient(const HAL_ultrasound_ctx *us)
{
    const int32_t c = us->first_crossing;
    if (c < 0)
        return 0;
    /* Near either end of the recording the edge sample stands in for the missing ones. */
    const int32_t last = us->nb_samples - 1;
    auto at = [&](int32_t i) { return us->raw_adc_data_tab[i < 0 ? 0 : (i > last ? last : i)]; };
    // Differences further from the crossing weigh more: silence before a step to 1000 gives (1 + 2
    // + 3 + 4) x 1000 = 10000.
    int32_t g = 0;
    for (int32_t k = 1; k <= 4; k++)
        g += k * (at(c + k) - at(c - k));
    return g;
}

// Counts distinct echoes near the first one, taking those with similar begins as one. The result
// is at least 1, even for an empty list.
uint8_t HAL_ultrasound_count_echoes(const HAL_ultrasound_echo_list_t *list, int32_t window)
{
    const HAL_ultrasound_echo_t *l = list->echoes;
    if (list->count == 0)
        return 1;
    const auto limit = static_cast<uint16_t>(l[0].begin + window);
    // Begins ascend, so the m echoes counted are the first m of the list.
    int m = 0;
    for (int k = 0; k < list->count; k++)
        if (l[k].begin < limit)
            m++;
    if (m < 2)
        return 1;
    int like_first = 0, like_second = 0;
    for (int k = 2; k < m; k++) {
        like_first += similar(l[0], l[k]);
        like_second += similar(l[1], l[k]);
    }
    // The first two are alike and count once: begins 600, 610 and 620 give 3 - 1 - 1 = 1.
    if (similar(l[0], l[1]))
        return static_cast<uint8_t>(m - 1 - like_first);
    if (m == 2)
        return 2;
    // Takes the stronger grouping of the two: begins 400, 800 and 820 give 3 around the first and
    // 2 around the second, so 2.
    int a = m - like_first, b = m - like_second;
    return static_cast<uint8_t>(a < b ? a : b);
}

} // extern "C"
