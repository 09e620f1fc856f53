/*
 * Runs short scripts through parse_script and checks both things a call gives: the list of steps
 * and the error string. A good script yields one step for each command line; a refused one yields
 * an empty list and an error that says what would fit. The last two tests hold the name tables,
 * the default script and the help text to the same words the parser takes.
 */
#include "phone_script.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace
{

using sim_phone::Step;

// Wraps the text in a stream, which is what parse_script reads. The error comes back through the
// reference, so a test can print it when the list is not what it expected.
std::vector<Step> parsed(const std::string &text, std::string &error)
{
    std::istringstream in(text);
    return sim_phone::parse_script(in, error);
}

TEST(PhoneScript, EveryWordGivesItsStep)
{
    std::string error;
    // Thirteen commands on fourteen lines: the blank line after hover gives no step, and neither
    // do the indent or the trailing comment beside it. The indexes below count commands, not
    // lines, so a command put in the middle shifts the ones after it.
    auto steps = parsed("takeoff\n  hover 2.5  # settle\n\npcmd -10 20 0 100 1\nflip left\n"
                        "wait hovering\nsilence 6\ngarbage 1\nmaxtilt 12\ncutout 1\nland\n"
                        "fault no_echo\nclear no_echo\nrest\n",
                        error);
    // Stops the test here on a wrong count, since the lines below index up to steps[12].
    ASSERT_EQ(steps.size(), 13u) << error;
    EXPECT_EQ(steps[0].kind, Step::Kind::takeoff);
    EXPECT_EQ(steps[1].kind, Step::Kind::hover);
    EXPECT_DOUBLE_EQ(steps[1].seconds, 2.5);
    // The step keeps its own words without the two leading spaces and without the comment and the
    // blanks before it.
    EXPECT_EQ(steps[1].text, "hover 2.5");
    EXPECT_EQ(steps[2].roll, -10);
    EXPECT_EQ(steps[2].pitch, 20);
    EXPECT_EQ(steps[2].gaz, 100);
    // The direction is kept as its place in the list front, back, right, left, counted from 0, so
    // left is 3.
    EXPECT_EQ(steps[3].value, 3);
    // Waiting keeps the number of the flying state; hovering is 2, after landed at 0 and takingoff
    // at 1.
    EXPECT_EQ(steps[4].value, 2);
    EXPECT_EQ(steps[5].kind, Step::Kind::silence);
    EXPECT_EQ(steps[6].kind, Step::Kind::garbage);
    EXPECT_EQ(steps[7].kind, Step::Kind::setting);
    EXPECT_DOUBLE_EQ(steps[7].setting, 12);
    // Must hold before the call below, which goes through this pointer.
    ASSERT_NE(steps[8].generator, nullptr);
    uint8_t command[QXCOMMANDS_MAX_SIZE];
    int32_t length = 0;
    // A setting carries the function that encodes its command, and the number from the script is
    // handed to it at the time of sending. Here the 1 of "cutout 1" is encoded into the buffer and
    // the length comes back as three bytes.
    ASSERT_EQ(steps[8].generator(command, sizeof command, &length, steps[8].setting),
              QXCOMMANDS_OK);
    EXPECT_EQ(length, 3); // project, command, one byte
    EXPECT_EQ(steps[10].kind, Step::Kind::fault);
    EXPECT_EQ(steps[10].fault, "no_echo");
    // Fault and clear share one kind of step; the value tells them apart, 1 to switch the fault on
    // and 0 to switch it off.
    EXPECT_EQ(steps[10].value, 1);
    EXPECT_EQ(steps[11].value, 0);
    EXPECT_EQ(steps[12].kind, Step::Kind::rest);
}

TEST(PhoneScript, AMistakeNamesItsLineAndWhatFits)
{
    // The messages are written out in full because they are compared whole: a new command, fault
    // or change of wording in the parser's tables has to be made here too. The last case has no
    // line to blame, so its message carries no line number.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"takeoff\nbarrel roll\n", "line 2: unknown command: barrel roll (the commands: takeoff, "
                                   "land, emergency, flattrim, hover, pcmd, flip, wait, rest, "
                                   "silence, garbage, fault, clear, expect, maxaltitude, "
                                   "maxtilt, maxverticalspeed, maxrotationspeed, "
                                   "maxhorizontalspeed, cutout, bankedturn)"},
        {"hover\n", "line 1: wrong arguments: hover (hover SECONDS: no piloting for that long; "
                    "SECONDS: a decimal number from 0 to 3600)"},
        {"hover -1\n", "line 1: wrong arguments: hover -1 (hover SECONDS: no piloting for that "
                       "long; SECONDS: a decimal number from 0 to 3600)"},
        {"rest 2\n", "line 1: wrong arguments: rest 2 (rest: until the body lies still on the "
                     "floor, however long)"},
        {"pcmd 0 101 0 0 1\n", "line 1: wrong arguments: pcmd 0 101 0 0 1 (pcmd ROLL PITCH YAW "
                               "GAZ SECONDS: piloting in percent (-100..100) for that long, then "
                               "hover; ROLL, PITCH, YAW and GAZ: whole numbers from -100 to 100; "
                               "SECONDS: a decimal number from 0 to 3600)"},
        {"pcmd 0 1.5 0 0 1\n", "line 1: wrong arguments: pcmd 0 1.5 0 0 1 (pcmd ROLL PITCH YAW "
                               "GAZ SECONDS: piloting in percent (-100..100) for that long, then "
                               "hover; ROLL, PITCH, YAW and GAZ: whole numbers from -100 to 100; "
                               "SECONDS: a decimal number from 0 to 3600)"},
        {"flip up\n", "line 1: wrong arguments: flip up (flip DIRECTION: front, back, right or "
                      "left)"},
        {"wait asleep\n", "line 1: wrong arguments: wait asleep (wait STATE: until the drone "
                          "says landed, takingoff, hovering, flying, landing, emergency)"},
        {"land now\n", "line 1: wrong arguments: land now (land: land (wait landed waits for "
                       "the end))"},
        {"maxtilt -3\n", "line 1: wrong arguments: maxtilt -3 (maxtilt DEGREES: a decimal "
                         "number, 0 or more; the largest roll or pitch, 5 to 25 degrees)"},
        {"fault gremlins\n", "line 1: unknown fault: gremlins (the faults: imu_silent, "
                             "imu_stuck, baro_stuck, baro_out_of_range, no_echo, "
                             "battery_out_of_range, drop_data_ready, motor_cut_out)"},
        {"clear\n", "line 1: wrong arguments: clear (clear NAME: that fault off again)"},
        {"# nothing\n\n", "the script has no command"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // One bad line refuses the whole script: in the first case takeoff is fine on its own, yet
        // no step comes back.
        EXPECT_TRUE(parsed(c.text, error).empty());
        EXPECT_EQ(error, c.error);
    }
}

// A number is written in decimals, nothing else; one refused names what it may be.
TEST(PhoneScript, NumbersAreDecimalAndARefusedOneNamesItsRange)
{
    // Forms at the edge of what is taken: no digit before or after the point, a leading plus sign,
    // and 3600, which is itself still in range.
    for (const char *fits : {"hover 16\n", "hover 2.5\n", "hover .5\n", "hover 3.\n",
                             "hover 3600\n", "pcmd -10 +20 0 100 0.5\n", "maxtilt 12.5\n"}) {
        SCOPED_TRACE(fits);
        std::string error;
        // Each text is one line, so one step means it was taken; on a refusal the size is 0 and
        // the error is printed.
        EXPECT_EQ(parsed(fits, error).size(), 1u) << error;
    }
    std::string error;
    EXPECT_DOUBLE_EQ(parsed("hover 2.50\n", error)[0].seconds, 2.5);
    // Covers hexadecimal, exponents, inf and nan, which C's own number reading would accept, as
    // well as a sign or point with no digit and a value just past the end, 3600.5.
    for (const char *refused :
         {"hover 0x10\n", "hover 1e9\n", "hover 1e1\n", "hover -3\n", "hover 3600.5\n",
          "hover inf\n", "hover nan\n", "hover 1.2.3\n", "hover -\n", "hover .\n", "silence 7200\n",
          "garbage 0x2\n", "pcmd 0 0x10 0 0 1\n", "pcmd 0 1e1 0 0 1\n"}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(parsed(refused, error).empty());
        // This clause closes the message of every command in the list, pcmd included, so one
        // search serves them all. For pcmd the wrong number is the pitch, but the message still
        // describes all its arguments.
        EXPECT_NE(error.find("SECONDS: a decimal number from 0 to 3600)"), std::string::npos)
            << error;
    }
    // Settings are described by a lower bound of 0, followed by a text of their own, so the search
    // stops at the semicolon.
    for (const char *refused : {"maxtilt 0x10\n", "maxaltitude 1e1\n", "cutout -1\n"}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(parsed(refused, error).empty());
        EXPECT_NE(error.find(": a decimal number, 0 or more; "), std::string::npos) << error;
    }
}

TEST(PhoneScript, ExpectNamesAnOutcome)
{
    std::string error;
    auto steps = parsed("expect emergency\nexpect landed\n", error);
    ASSERT_EQ(steps.size(), 2u) << error;
    EXPECT_EQ(steps[0].kind, Step::Kind::expect);
    // The outcome is stored as a flying state's number, so it can be compared with the states
    // directly.
    EXPECT_EQ(steps[0].value, sim_phone::flying::emergency);
    EXPECT_EQ(steps[1].value, sim_phone::flying::landed);
    // Hovering is a state that wait takes but not an outcome; the other two have no word and one
    // word too many.
    for (const char *wrong : {"expect hovering\n", "expect\n", "expect emergency landed\n"}) {
        SCOPED_TRACE(wrong);
        EXPECT_TRUE(parsed(wrong, error).empty());
        EXPECT_NE(error.find("(expect OUTCOME: "), std::string::npos) << error;
    }
}

TEST(PhoneScript, EveryFlyingStateHasItsName)
{
    namespace flying = sim_phone::flying;
    // Init and rolling are in the table although the help for wait does not list them.
    const std::pair<const char *, int> states[] = {
        {"landed", flying::landed},     {"takingoff", flying::taking_off},
        {"hovering", flying::hovering}, {"flying", flying::flying},
        {"landing", flying::landing},   {"emergency", flying::emergency},
        {"rolling", flying::rolling},   {"init", flying::init}};
    for (const auto &[name, state] : states) {
        SCOPED_TRACE(name);
        // Checked in both directions, so a name and its number cannot be changed in one lookup
        // alone.
        EXPECT_EQ(sim_phone::flying_state_named(name), state);
        EXPECT_STREQ(sim_phone::flying_state_name(state), name);
    }
}

TEST(PhoneScript, TheDefaultScriptParsesAndTheHelpNamesEveryWord)
{
    std::string error;
    // A mistake in the built-in script would give an empty list, and the error printed here would
    // name the line.
    EXPECT_FALSE(parsed(sim_phone::default_script, error).empty()) << error;
    std::string help = sim_phone::script_help();
    for (const char *word :
         {"takeoff", "land", "emergency", "hover SECONDS", "pcmd ROLL PITCH YAW GAZ SECONDS",
          "flip DIRECTION", "wait STATE", "silence SECONDS", "fault NAME", "clear NAME",
          "expect OUTCOME", "maxaltitude", "imu_silent", "motor_cut_out"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Each setting with its unit and range.
    for (const char *line :
         {"maxaltitude METRES", "2 to 25 m", "maxtilt DEGREES", "5 to 25 degrees",
          "maxverticalspeed M/S", "0.5 to 2 m/s", "maxrotationspeed DEGREES/S",
          "50 to 180 degrees a second", "maxhorizontalspeed VALUE", "0 to 100", "cutout VALUE",
          "bankedturn VALUE"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

} // namespace
