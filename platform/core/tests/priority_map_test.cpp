/*
 * Tests how a thread name is turned into a priority and a group by a map file, and how priorities
 * become scheduling settings. The file is loaded once by ozl_priority_init(), after which lookups
 * take the first line that matches. Priorities run from 0, the highest, and a map value v becomes
 * 32 + v, so negative values lie in the real-time range.
 */
#include "board_tree.h"
#include "ozl/ozl_priority.h"
#include "ozl/sup_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sched.h>
#include <string>

namespace
{

// Contains both usable lines and ones to be passed over: a comment, an empty line, an empty name,
// a line without comma and a value that is no number. The last line deliberately has no newline.
const char map_text[] = "# thread priorities\n"
                        "\n"
                        "hal,-2,rt\n"
                        "ha*,5\n"
                        ",7\n"
                        "nocomma\n"
                        "bad,abc\n"
                        "bad,12\n"
                        "any*,-40\n"
                        "long,3,abcdefghijklmnopqrstuvwxyz\n"
                        "spaced,  -5,grp\n"
                        "tail,9";

TEST(PriorityMap, LookupTable)
{
    struct Case {
        const char *name;
        int32_t priority;
        const char *group;
    };
    // Each priority is 32 plus the map value: "hal" has -2 and gives 30, "ha*" has 5 and gives 37.
    // A value of -40 stops at 0. A name without a match gets 71 and the group "others".
    const Case cases[] = {
        {"hal", 30, "rt"},               // exact name, SCHED_RR 2
        {"hat", 37, "others"},           // "ha*" prefix, nice -15
        {"ha", 37, "others"},            // the prefix alone matches too
        {"halt", 37, "others"},          // first match wins: "hal" is exact only
        {"h", 71, "others"},             // no line matches
        {"bad", 44, "others"},           // a non-numeric value is skipped, the search goes on
        {"anything", 0, "others"},       // below -31: the highest priority
        {"long", 35, "abcdefghijklmno"}, // group cut at 15 characters
        {"spaced", 27, "grp"},           // leading blanks before the value
        {"tail", 71, "others"},          // the unterminated last line is never examined
        {"nocomma", 71, "others"},
    };
    testing_board::BoardTree board;
    board.write("/etc/OZL/priority.map", map_text);
    ASSERT_EQ(ozl_priority_init(), 0);
    for (const Case &c : cases) {
        int32_t priority = -1;
        // Filled beforehand so that a lookup that leaves the group alone, above all for a name
        // without a match, is noticed.
        char group[SUP_THREAD_GROUP_SIZE] = "garbage";
        ozl_priority_set(c.name, &priority, group);
        EXPECT_EQ(priority, c.priority) << c.name;
        EXPECT_STREQ(group, c.group) << c.name;
    }
    int32_t priority = -1;
    // The group is optional: a null pointer leaves it out and the priority is still delivered.
    ozl_priority_set("hal", &priority, nullptr);
    EXPECT_EQ(priority, 30);
}

TEST(PriorityMap, StarAloneMatchesEveryName)
{
    testing_board::BoardTree board;
    // A star alone is an empty prefix. It stands first, so "x" gets 32 + 10 and its own line is
    // not reached.
    board.write("/etc/OZL/priority.map", "*,10,all\nx,1\n");
    ASSERT_EQ(ozl_priority_init(), 0);
    int32_t priority;
    char group[SUP_THREAD_GROUP_SIZE];
    ozl_priority_set("x", &priority, group);
    EXPECT_EQ(priority, 42);
    EXPECT_STREQ(group, "all");
}

TEST(PriorityMap, MissingOrEmptyFile)
{
    testing_board::BoardTree board;
    EXPECT_EQ(ozl_priority_init(), EINVAL);
    board.write("/etc/OZL/priority.map", "");
    EXPECT_EQ(ozl_priority_init(), EINVAL);
    board.write("/etc/OZL/priority.map", "no newline at all");
    // A file with content loads even without one complete line. It then holds no usable entry, and
    // the lookup falls back to 71.
    ASSERT_EQ(ozl_priority_init(), 0);
    int32_t priority = 0;
    ozl_priority_set("no newline at all", &priority, nullptr);
    EXPECT_EQ(priority, 71);
}

TEST(PriorityMap, ValueConversions)
{
    ASSERT_EQ(sched_get_priority_min(SCHED_RR), 1);
    // The result is bounded below but not above: -32 and -100 both give 0, while 40 gives 72, one
    // past the lowest valid priority.
    const std::pair<int32_t, int32_t> values[] = {{0, 32},  {20, 52}, {39, 71}, {40, 72},
                                                  {-1, 31}, {-31, 1}, {-32, 0}, {-100, 0}};
    for (auto [value, priority] : values)
        EXPECT_EQ(ozl_priomaprio_to_prio(value), priority) << value;

    // Columns are priority, policy and nice value. Up to 31 the thread is real-time with nice 0,
    // and from 32 the nice value is the priority less 52, so 71 gives 19.
    const int policies[][3] = {{0, SCHED_RR, 0},
                               {31, SCHED_RR, 0},
                               {32, SCHED_OTHER, -20},
                               {52, SCHED_OTHER, 0},
                               {71, SCHED_OTHER, 19}};
    for (const auto &p : policies) {
        EXPECT_EQ(sup_prio_to_policy(p[0]), p[1]) << p[0];
        EXPECT_EQ(sup_prio_to_niceprio(p[0]), p[2]) << p[0];
    }
}

} // namespace
