#include "press_machine.h"

#include "context.h"

namespace
{

enum { IDLE = 0, RELEASED = 1, PRESSED = 2, LONG = 3, VERY_LONG = 4 };

press_output pattern(const char *text, int timeout_ms, int event = -1)
{
    return {text, timeout_ms, event};
}

press_output classify_short(press_machine *press)
{
    MLOG(LOG_INFO, "button: short press x %d\n", press->count);
    press->state = IDLE;
    int event = press->count == 1 ? BUTTON_POWER_OFF : press->count == 4 ? BUTTON_ENABLE_DEBUG : -1;
    return pattern("_RR_:50/____:50", 300, event);
}

press_output start_press(press_machine *press, int64_t now)
{
    press->press_start = now;
    press->state = PRESSED;
    return pattern("_RR_", -1);
}

} // namespace

press_output press_step(press_machine *press, int input, int64_t now)
{
    const mireld_duration_table &d = mireld_durations;
    switch (press->state) {
    case IDLE:
        if (input != PRESS_DOWN)
            break;
        press->count = 1;
        return start_press(press, now);
    case RELEASED:
        if (input == PRESS_DOWN) {
            press->count++;
            return start_press(press, now);
        }
        if (now >= press->release_time + d.button_next_press_ms)
            return classify_short(press);
        break;
    case PRESSED:
        if (input == PRESS_UP) {
            press->release_time = now;
            press->state = RELEASED;
            return pattern("____", d.button_next_press_ms + 100);
        }
        if (input == PRESS_TICK && now - press->press_start >= d.button_long_ms) {
            press->state = LONG;
            return pattern("__R_:250/_R__:250", -1);
        }
        break;
    case LONG:
        if (input == PRESS_UP) {
            MLOG(LOG_INFO, "button: long press (ignored)\n");
            press->state = IDLE;
            return pattern("____", 250);
        }
        if (input == PRESS_TICK && now - press->press_start >= d.button_very_long_ms) {
            press->state = VERY_LONG;
            return pattern("__R_:100/_R__:100", -1);
        }
        break;
    case VERY_LONG:
        if (input == PRESS_UP) {
            MLOG(LOG_INFO, "button: very long press\n");
            press->state = IDLE;
            return pattern("____", 250, BUTTON_FACTORY_RESET);
        }
        if (input == PRESS_TICK && now - press->press_start >= d.button_abandon_ms) {
            press->state = IDLE;
            return pattern("____", 250);
        }
        break;
    default:
        press->state = IDLE;
        break;
    }
    return pattern(nullptr, 0);
}

int press_edge(int *last_value, int value)
{
    int previous = *last_value;
    *last_value = value;
    if (previous == 0 && value != 0)
        return PRESS_DOWN;
    if (previous != 0 && value == 0)
        return PRESS_UP;
    return PRESS_TICK;
}

int debounce_read(int (*read)(void *), void *source, void (*pause)(int ms), int pause_ms)
{
    int value = read(source);
    if (value < 0)
        return -1;
    for (int i = 1; i < 10; i++) {
        pause(pause_ms);
        int next = read(source);
        if (next < 0)
            return -1;
        bool settled = next == value;
        value = next;
        if (settled)
            return value;
    }
    pause(pause_ms);
    return value;
}
