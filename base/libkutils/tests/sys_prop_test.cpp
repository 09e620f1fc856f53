/*
 * Checks the plain get and set calls, with a board tree per test: defaults, the file behind a
 * property, and the limits on names and values.
 */
#include "kutils/sys_prop.h"

#include <gtest/gtest.h>

#include "board_tree.h"

namespace
{

TEST(SysProp, SetValueIsReadBackAndDefaultsApplyWhenUnsetOrEmpty)
{
    testing_board::BoardTree tree;
    char value[SYS_PROP_VALUE_MAX];
    EXPECT_EQ(sys_prop_get("ro.hardware", value, "none"), 4);
    EXPECT_STREQ(value, "none");
    EXPECT_EQ(sys_prop_get("ro.hardware", value, nullptr), 0);
    EXPECT_STREQ(value, "");

    ASSERT_EQ(sys_prop_set("ro.hardware", "mirel3board"), 0);
    EXPECT_EQ(sys_prop_get("ro.hardware", value, "none"), 11);
    EXPECT_STREQ(value, "mirel3board");
    EXPECT_EQ(tree.read("/data/properties/ro.hardware"), "mirel3board");

    // An empty value is stored but reads as length 0, like an unset one, so the default applies.
    ASSERT_EQ(sys_prop_set("ro.hardware", ""), 0);
    sys_prop_get("ro.hardware", value, "dflt");
    EXPECT_STREQ(value, "dflt");
}

TEST(SysProp, NamesThatLeaveTheStoreAndOverlongValuesAreRefused)
{
    testing_board::BoardTree tree;
    EXPECT_EQ(sys_prop_set("../escape", "x"), -1);
    EXPECT_EQ(sys_prop_set("a/b", "x"), -1);
    EXPECT_EQ(sys_prop_set("", "x"), -1);
    // 92 characters are refused and 91 fit, as the terminating zero takes the last of the 92
    // bytes.
    EXPECT_EQ(sys_prop_set("long", std::string(SYS_PROP_VALUE_MAX, 'v').c_str()), -1);
    EXPECT_EQ(sys_prop_set("fits", std::string(SYS_PROP_VALUE_MAX - 1, 'v').c_str()), 0);
    char value[SYS_PROP_VALUE_MAX];
    EXPECT_EQ(sys_prop_get("fits", value, nullptr), SYS_PROP_VALUE_MAX - 1);
    // A refused name gives the default; 1 is the length of "d".
    EXPECT_EQ(sys_prop_get("../escape", value, "d"), 1);
}

} // namespace
