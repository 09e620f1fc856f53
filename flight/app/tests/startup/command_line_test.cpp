/*
 * Parses option lists in the form main receives them and checks both the return value and the
 * record they fill. The fixture puts the program name in front, ends argv with a null pointer and
 * reuses one record for all parses of a test, so the tests also notice values left over from an
 * earlier parse.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "kutils/sys_prop.h"

namespace
{

class CommandLine : public ::testing::Test
{
  protected:
    // Parses the options after the program name into data_.
    int parse(std::vector<std::string> options)
    {
        options.insert(options.begin(), "tamber-prog");
        // The pointers lead into the strings of options, which must not be resized or moved until
        // the parse is over.
        std::vector<char *> argv;
        for (auto &option : options)
            argv.push_back(option.data());
        argv.push_back(nullptr);
        return COMMAND_LINE_Parse(static_cast<int>(options.size()), argv.data(), &data_);
    }

    testing_board::BoardTree board_;
    commandLine_data_t data_{};
};

TEST_F(CommandLine, OptionsFillTheRecord)
{
    struct Case {
        std::vector<std::string> options;
        int result;
        int wait, dump, cpu_argument, cpu_load;
    };
    // With -D, 10:50 gives wait 10 and dump 50, while a lone 50 is the dump count. After -T5 the
    // -N case expects -1 and 0 again, so values must not carry over.
    const Case cases[] = {
        {{"-D", "10:50"}, COMMAND_LINE_CONTINUE, 10, 50, -1, 0},
        {{"-D", "50"}, COMMAND_LINE_CONTINUE, 0, 50, -1, 0},
        {{"-D", "abc"}, -1, 0, 0, -1, 0},
        {{"-T"}, COMMAND_LINE_CONTINUE, 0, 0, -1, 1},
        {{"-T5"}, COMMAND_LINE_CONTINUE, 0, 0, 5, 1},
        {{"-N"}, -1, 0, 0, -1, 0},
        {{"-h"}, 0, 0, 0, -1, 0},
        {{"-v", "x"}, -1, 0, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
        EXPECT_EQ(parse(c.options), c.result);
        EXPECT_EQ(data_.vcam_frames_wait, c.wait);
        EXPECT_EQ(data_.vcam_frames_dump, c.dump);
        EXPECT_EQ(data_.cpu_load_argument, c.cpu_argument);
        EXPECT_EQ(data_.cpu_load, c.cpu_load);
    }
}

TEST_F(CommandLine, ALongAddressIsKeptAtFifteenCharacters)
{
    ASSERT_EQ(parse({"-i", "12345678901234567890"}), COMMAND_LINE_CONTINUE);
    EXPECT_EQ(std::string(data_.host_address), "123456789012345");
}

TEST_F(CommandLine, TheBlackboxPropertyEnablesItOnlyWithOne)
{
    // The 1 comes first, so the following values have to switch the blackbox off again.
    const std::pair<const char *, int> cases[] = {{"1", 1}, {"0", 0}, {"yes", 0}, {"", 0}};
    for (const auto &[value, enabled] : cases) {
        SCOPED_TRACE(value);
        ASSERT_EQ(sys_prop_set("persist.blackbox.enable", value), 0);
        ASSERT_EQ(parse({}), COMMAND_LINE_CONTINUE);
        EXPECT_EQ(data_.blackbox_enabled, enabled);
    }
    // The loop's last value left the blackbox disabled, so the 1 expected here comes from -B.
    ASSERT_EQ(parse({"-B"}), COMMAND_LINE_CONTINUE);
    EXPECT_EQ(data_.blackbox_enabled, 1);
}

} // namespace
