/*
 * Checks the button logic without hardware or real waiting, by passing the time and the pin values
 * in as plain arguments. Scripted presses go through press_step with ticks between them, and the
 * events that come out are compared with the expected commands. Edge detection and debouncing are
 * checked apart, on short lists of values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "context.h"
#include "press_machine.h"

namespace
{

// One input at a time (ms since the sequence began); ticks every 100 ms in between, as the
// button thread gives them.
struct Step {
    int64_t at;
    int input;
};

// Time moves in 10 ms steps, so the steps must be in ascending order, at distinct multiples of 10:
// one that is missed also blocks those after it. An input due on a 100 ms mark takes the place of
// that tick.
std::vector<int> run(const std::vector<Step> &steps, int64_t until)
{
    press_machine press{};
    std::vector<int> events;
    size_t next = 0;
    for (int64_t now = 0; now <= until; now += 10) {
        int input = PRESS_TICK;
        if (next < steps.size() && steps[next].at == now)
            input = steps[next++].input;
        else if (now % 100 != 0)
            continue;
        press_output out = press_step(&press, input, now);
        // A negative event means that nothing was decided.
        if (out.event >= 0)
            events.push_back(out.event);
    }
    return events;
}

// Each press lasts 200 ms and the next follows 300 ms later: down at 10, up at 210, down at 510.
std::vector<Step> presses(int count)
{
    std::vector<Step> steps;
    for (int i = 0; i < count; i++) {
        steps.push_back({i * 500 + 10, PRESS_DOWN});
        steps.push_back({i * 500 + 210, PRESS_UP});
    }
    return steps;
}

TEST(PressMachine, SequencesGiveTheirCommands)
{
    const struct {
        const char *name;
        std::vector<Step> steps;
        std::vector<int> events;
    } cases[] = {
        {"one short press", presses(1), {BUTTON_POWER_OFF}},
        {"two presses", presses(2), {}},
        {"three presses", presses(3), {}},
        {"four presses", presses(4), {BUTTON_ENABLE_DEBUG}},
        {"held 5 s", {{10, PRESS_DOWN}, {5010, PRESS_UP}}, {}},
        {"held 15 s", {{10, PRESS_DOWN}, {15010, PRESS_UP}}, {BUTTON_FACTORY_RESET}},
        {"held 25 s", {{10, PRESS_DOWN}, {25010, PRESS_UP}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.steps, 30000), c.events);
    }
}

TEST(PressMachine, PowerOffComesAboutOneSecondAfterRelease)
{
    press_machine press{};
    press_step(&press, PRESS_DOWN, 0);
    press_step(&press, PRESS_UP, 300);
    // 999 ms after the release nothing is decided yet; at 1000 ms the single press becomes the
    // power-off.
    EXPECT_EQ(press_step(&press, PRESS_TICK, 1299).event, -1);
    EXPECT_EQ(press_step(&press, PRESS_TICK, 1300).event, BUTTON_POWER_OFF);
}

TEST(PressMachine, EdgesFromTheLastValue)
{
    int last = 0;
    EXPECT_EQ(press_edge(&last, 1), PRESS_DOWN);
    EXPECT_EQ(press_edge(&last, 1), PRESS_TICK);
    EXPECT_EQ(press_edge(&last, 0), PRESS_UP);
    EXPECT_EQ(press_edge(&last, 0), PRESS_TICK);
}

// The read count is also the index of the next value, so the list must cover every read made.
struct Bounce {
    std::vector<int> values;
    size_t reads = 0;
    int pauses = 0;
};

TEST(Debounce, SettlesWhenTwoReadsAgree)
{
    const struct {
        std::vector<int> values;
        int result;
        // In the first case 1, 0, 1, 1 settles on the fourth read. Values that keep changing end
        // after 10 reads with the last one, 0, and a negative read is returned at once.
        size_t reads;
    } cases[] = {
        {{1, 0, 1, 1}, 1, 4},
        {{0, 0}, 0, 2},
        {{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, 0, 10},
        {{1, -1}, -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.values.size());
        Bounce b{c.values};
        int result = debounce_read(
            [](void *s) {
                auto *bounce = static_cast<Bounce *>(s);
                return bounce->values[bounce->reads++];
            },
            &b, [](int) {}, 10);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(b.reads, c.reads);
    }
}

} // namespace
