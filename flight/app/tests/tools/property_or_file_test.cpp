/*
 * Checks how SYS_PROP_Read_Or_File picks its source: the property when SYS_PROP_FD is set,
 * otherwise the file on the board tree, and the default when the chosen source has nothing. Cut
 * values, refused arguments and a failing read are covered too.
 */
#include "property_or_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "board_tree.h"
#include "kutils/sys_prop.h"

namespace
{

struct Case {
    const char *name;
    // Decides whether SYS_PROP_FD is set for the row, and with it which source is read.
    bool property_service;
    const char *property; // null: unset
    const char *file;     // null: missing
    const char *default_value;
    // Counts the terminator: size 3 leaves two characters, so "12345" comes back as "12" with
    // result 0.
    size_t size;
    int result;
    const char *value;
};

TEST(PropertyOrFile, ReadsThePropertyOrTheFileAndFallsBackToTheDefault)
{
    // The "file missing" row sets the property to 4 with the service off; the expected -1 shows
    // that the property is then not consulted.
    const Case cases[] = {
        {"service, unset", true, nullptr, "fast", "slow", 92, 0, "slow"},
        {"service, set", true, "fast", "slow", "slow", 92, 0, "fast"},
        {"service, cut", true, "12345", nullptr, nullptr, 3, 0, "12"},
        {"file missing", false, "4", nullptr, "-1", 92, 0, "-1"},
        {"file as it is", false, nullptr, "abc\n", "x", 92, 0, "abc\n"},
        {"two digits into 3 bytes", false, nullptr, "12\n", nullptr, 3, 0, "12"},
        {"empty file", false, nullptr, "", "4", 92, 0, "4"},
        {"default cut", false, nullptr, nullptr, "123456", 4, 0, "123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_board::BoardTree tree;
        if (c.property_service)
            setenv("SYS_PROP_FD", "3", 1);
        else
            unsetenv("SYS_PROP_FD");
        if (c.property != nullptr)
            sys_prop_set("persist.charger.rate", c.property);
        if (c.file != nullptr)
            tree.write("/data/lastChargeRate.txt", c.file);
        char buffer[92];
        // The filler makes a missing terminator or an untouched buffer show up in the string
        // comparison.
        memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(SYS_PROP_Read_Or_File("persist.charger.rate", "/data/lastChargeRate.txt",
                                        c.default_value, c.size, buffer),
                  c.result);
        EXPECT_STREQ(buffer, c.value);
    }
}

TEST(PropertyOrFile, RefusesBadArgumentsAndReportsAnUnreadableFile)
{
    testing_board::BoardTree tree;
    unsetenv("SYS_PROP_FD");
    char buffer[8] = "zzzzzzz";
    // On Linux -22 is -EINVAL and -5 is -EIO. Size 1 is refused below, as it has room for the
    // terminator alone.
    EXPECT_EQ(SYS_PROP_Read_Or_File(nullptr, "/data/x", nullptr, 8, buffer), -22);
    EXPECT_EQ(SYS_PROP_Read_Or_File("p", nullptr, nullptr, 8, buffer), -22);
    EXPECT_EQ(SYS_PROP_Read_Or_File("p", "/data/x", nullptr, 8, nullptr), -22);
    EXPECT_EQ(SYS_PROP_Read_Or_File("p", "/data/x", nullptr, 1, buffer), -22);
    // A folder opens but cannot be read.
    tree.mkdir("/data/folder");
    EXPECT_EQ(SYS_PROP_Read_Or_File("p", "/data/folder", nullptr, 8, buffer), -5);
    // The failed read leaves an empty string in place of the earlier filler.
    EXPECT_STREQ(buffer, "");
}

} // namespace
