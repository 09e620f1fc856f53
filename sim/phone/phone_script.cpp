/*
 * Turns a flight script's text into steps, and writes the script's help from the same tables. The
 * table words gives each command its kind, argument count and reader; settings gives each setting
 * its generator. parse_script splits a line, finds its first word in one of the tables and lets
 * that entry judge and store the arguments in a Step. The first line that does not fit ends the
 * parse with an empty list, so a caller tells failure by emptiness and reads the reason from
 * error.
 */
#include "phone_script.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim_board.h"

namespace sim_phone
{

namespace
{

// The position is the state's number, in the order of the constants in namespace flying (landed 0
// to init 7). Both lookups by name and by number rest on this order and on the count of eight.
const char *const state_names[] = {"landed",  "takingoff", "hovering", "flying",
                                   "landing", "emergency", "rolling",  "init"};

// The position becomes the step's value: "right" gives 2.
const char *const flip_names[] = {"front", "back", "right", "left"};

// Gives a generator that takes a float the signature of SettingGenerator. As the generator is a
// template argument and not a captured value, each instantiation is a plain function whose address
// fits the settings table.
template <auto generate>
eQXCOMMANDS_ERROR float_setting(uint8_t *b, int32_t s, int32_t *l, double v)
{
    return generate(b, s, l, static_cast<float>(v));
}

template <auto generate> eQXCOMMANDS_ERROR byte_setting(uint8_t *b, int32_t s, int32_t *l, double v)
{
    // Compared with zero before the cast: a bare cast would turn 0.5 and 256 into 0, while here
    // both give 1.
    return generate(b, s, l, static_cast<uint8_t>(v != 0));
}

struct Setting {
    const char *name;
    SettingGenerator generator;
    const char *usage;
    const char *meaning; // the unit and the range the drone keeps it in (the simulated brick's)
};

// The ranges in the texts are told, not checked here: "maxaltitude 100" parses, and the value goes
// into the step as written. For the throttle trim, 75 stands for (75 - 50) / 50 = 0.5.
const Setting settings[] = {
    {"maxaltitude", float_setting<QXCOMMANDS_Generator_GenerateFlitterPilotingSettingsMaxAltitude>,
     "maxaltitude METRES", "the ceiling, 2 to 25 m"},
    {"maxtilt", float_setting<QXCOMMANDS_Generator_GenerateFlitterPilotingSettingsMaxTilt>,
     "maxtilt DEGREES", "the largest roll or pitch, 5 to 25 degrees"},
    {"maxverticalspeed",
     float_setting<QXCOMMANDS_Generator_GenerateFlitterSpeedSettingsMaxVerticalSpeed>,
     "maxverticalspeed M/S", "the climb and descent speed at full gaz, 0.5 to 2 m/s"},
    {"maxrotationspeed",
     float_setting<QXCOMMANDS_Generator_GenerateFlitterSpeedSettingsMaxRotationSpeed>,
     "maxrotationspeed DEGREES/S", "the yaw speed at full yaw, 50 to 180 degrees a second"},
    {"maxhorizontalspeed",
     float_setting<QXCOMMANDS_Generator_GenerateFlitterSpeedSettingsMaxHorizontalSpeed>,
     "maxhorizontalspeed VALUE", "0 to 100, no unit: the engine's throttle trim (VALUE - 50) / 50"},
    {"cutout", byte_setting<QXCOMMANDS_Generator_GenerateFlitterSettingsCutOutMode>, "cutout VALUE",
     "the cut-out mode: 0 off, any other number on"},
    {"bankedturn", byte_setting<QXCOMMANDS_Generator_GenerateFlitterPilotingSettingsBankedTurn>,
     "bankedturn VALUE", "banked turns: 0 off, any other number on"},
};

// The bound stands again as text in seconds_range and in the values of pcmd, so a change has to
// reach all three.
constexpr double longest_s = 3600;
constexpr const char *seconds_range = "SECONDS: a decimal number from 0 to 3600";

// Digits with an optional sign and fraction: no exponent, no hexadecimal, no infinity.
bool number(const std::string &word, double &out)
{
    if (word.empty())
        return false;
    size_t at = word[0] == '-' || word[0] == '+' ? 1 : 0;
    const size_t whole = word.find_first_not_of("0123456789", at);
    // Counts the digits before the point, then those after it. For "-12.5" at is 1 and whole is 3,
    // which gives 2 digits, and the fraction adds 5 - 3 - 1 = 1.
    size_t digits = (whole == std::string::npos ? word.size() : whole) - at;
    if (whole != std::string::npos) {
        if (word[whole] != '.')
            return false;
        const size_t fraction = word.find_first_not_of("0123456789", whole + 1);
        if (fraction != std::string::npos)
            return false;
        digits += word.size() - whole - 1;
    }
    // Refuses a lone sign or point; "5." and ".5" pass, with one digit each.
    if (digits == 0)
        return false;
    // Only a sign, digits and one point can reach strtod, so the other forms it would take, such
    // as "1e3" or "inf", have been refused above.
    out = strtod(word.c_str(), nullptr);
    return true;
}

// out is written even when the range refuses the number, so it counts only when the result is
// true.
bool seconds(const std::string &word, double &out)
{
    return number(word, out) && out >= 0 && out <= longest_s;
}

bool setting_value(const std::string &word, double &out)
{
    return number(word, out) && out >= 0;
}

bool percent(const std::string &word, int8_t &out)
{
    double v;
    // A whole number may be written with a fraction of zero: "50.0" passes and "12.5" does not.
    // The range is checked before the cast because a double outside int8_t has no defined
    // conversion.
    if (!number(word, v) || v < -100 || v > 100 || v != std::floor(v))
        return false;
    out = static_cast<int8_t>(v);
    return true;
}

using Words = std::vector<std::string>;
// Fills the step's arguments from words[1..]; false when they do not fit.
using Reader = bool (*)(const Words &, Step &);

bool no_argument(const Words &, Step &)
{
    return true;
}
// The readers index w without looking at its size; parse_script calls them only once the word
// count matches the table's.
bool duration(const Words &w, Step &s)
{
    return seconds(w[1], s.seconds);
}
bool pcmd(const Words &w, Step &s)
{
    // The first word that does not fit stops the chain and leaves the later fields unset;
    // parse_script then drops the whole step.
    return percent(w[1], s.roll) && percent(w[2], s.pitch) && percent(w[3], s.yaw) &&
           percent(w[4], s.gaz) && seconds(w[5], s.seconds);
}
bool flip(const Words &w, Step &s)
{
    for (int i = 0; i < 4; i++)
        if (w[1] == flip_names[i]) {
            s.value = i;
            return true;
        }
    return false;
}
bool wait(const Words &w, Step &s)
{
    s.value = flying_state_named(w[1]);
    return s.value >= 0;
}

// One reader for both fault and clear, which share a step kind and differ only in value, 1 or 0.
// The name is checked while parsing, but the step carries it as text and the converted fault is
// dropped.
template <int on> bool fault(const Words &w, Step &s)
{
    sim_devices::Board::Fault unused;
    s.fault = w[1];
    s.value = on;
    return sim_devices::Board::fault_named(w[1], unused);
}
bool expect(const Words &w, Step &s)
{
    s.value = flying_state_named(w[1]);
    // Also refuses an unknown name, since its -1 equals neither state.
    return s.value == flying::emergency || s.value == flying::landed;
}

// One command of the script. arguments counts the words after the command itself, and values comes
// last with a default so that entries without numbers can leave it out.
struct Word {
    const char *word;
    Step::Kind kind;
    size_t arguments;
    Reader read;
    const char *usage;
    const char *meaning;
    const char *values = nullptr; // what the numbers may be, for a mistake's message
};

// The order here is the order in the help and in the message for an unknown command.
const Word words[] = {
    {"takeoff", Step::Kind::takeoff, 0, no_argument, "takeoff", "take off and wait for hovering"},
    {"land", Step::Kind::land, 0, no_argument, "land", "land (wait landed waits for the end)"},
    {"emergency", Step::Kind::emergency, 0, no_argument, "emergency",
     "motors off at once (an emergency the script asks for)"},
    {"flattrim", Step::Kind::flat_trim, 0, no_argument, "flattrim", "take the level on the ground"},
    {"hover", Step::Kind::hover, 1, duration, "hover SECONDS", "no piloting for that long",
     seconds_range},
    {"pcmd", Step::Kind::pcmd, 5, pcmd, "pcmd ROLL PITCH YAW GAZ SECONDS",
     "piloting in percent (-100..100) for that long, then hover",
     "ROLL, PITCH, YAW and GAZ: whole numbers from -100 to 100; SECONDS: a decimal number "
     "from 0 to 3600"},
    {"flip", Step::Kind::flip, 1, flip, "flip DIRECTION", "front, back, right or left"},
    {"wait", Step::Kind::wait, 1, wait, "wait STATE",
     "until the drone says landed, takingoff, hovering, flying, landing, emergency"},
    {"rest", Step::Kind::rest, 0, no_argument, "rest",
     "until the body lies still on the floor, however long"},
    {"silence", Step::Kind::silence, 1, duration, "silence SECONDS",
     "send nothing, then report the phone again", seconds_range},
    {"garbage", Step::Kind::garbage, 1, duration, "garbage SECONDS",
     "malformed datagrams among the piloting", seconds_range},
    {"fault", Step::Kind::fault, 1, fault<1>, "fault NAME", "a fault of the simulated board on"},
    {"clear", Step::Kind::fault, 1, fault<0>, "clear NAME", "that fault off again"},
    {"expect", Step::Kind::expect, 1, expect, "expect OUTCOME",
     "emergency or landed: from here on the flight must end so"},
};

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string command_words()
{
    std::vector<std::string> names;
    for (const Word &word : words)
        names.emplace_back(word.word);
    for (const Setting &setting : settings)
        names.emplace_back(setting.name);
    return joined(names);
}

} // namespace

int flying_state_named(const std::string &name)
{
    for (int i = 0; i < 8; i++)
        if (name == state_names[i])
            return i;
    return -1;
}

const char *flying_state_name(int state)
{
    // The range check keeps -1, the value before any state was heard, from indexing the table.
    return state >= 0 && state < 8 ? state_names[state] : "unknown";
}

std::vector<Step> parse_script(std::istream &in, std::string &error)
{
    std::vector<Step> steps;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before empty lines are skipped, so that an error names the line as an editor
        // shows it.
        number++;
        // Without a '#' find gives npos and substr keeps the whole line. The cut needs no space
        // before it: "hover 5#x" reads as "hover 5".
        std::string text = line.substr(0, line.find('#'));
        Words w;
        std::istringstream split(text);
        for (std::string word; split >> word;)
            w.push_back(word);
        // Past this check the text holds at least one word, which the trimming below needs: substr
        // would throw on a position of npos.
        if (w.empty())
            continue;
        Step step{};
        step.text = text.substr(text.find_first_not_of(" \t"));
        // The carriage return is trimmed too, so a file with CRLF line ends gives the same text.
        step.text = step.text.substr(0, step.text.find_last_not_of(" \t\r") + 1);
        bool known = false, fits = false;
        std::string usage;
        for (const Word &word : words)
            if (w[0] == word.word) {
                known = true;
                step.kind = word.kind;
                usage = std::string(word.usage) + ": " + word.meaning;
                if (word.values != nullptr)
                    usage += std::string("; ") + word.values;
                // The count must be compared first, as the reader indexes up to w[arguments].
                fits = w.size() == word.arguments + 1 && word.read(w, step);
            }
        // No name stands in both tables, so this loop cannot overwrite what the first one found.
        for (const Setting &setting : settings)
            if (w[0] == setting.name) {
                known = true;
                step.kind = Step::Kind::setting;
                step.generator = setting.generator;
                usage = std::string(setting.usage) + ": a decimal number, 0 or more; " +
                        setting.meaning;
                fits = w.size() == 2 && setting_value(w[1], step.setting);
            }
        // A fault or clear with one word that is no fault lists the faults; with no word, or too
        // many, it gets the usage like other commands.
        if (!known || !fits) {
            error = "line " + std::to_string(number) + ": ";
            if (!known)
                error +=
                    "unknown command: " + step.text + " (the commands: " + command_words() + ")";
            else if (step.kind == Step::Kind::fault && w.size() == 2)
                error += "unknown fault: " + w[1] +
                         " (the faults: " + joined(sim_devices::Board::all_faults()) + ")";
            else
                error += "wrong arguments: " + step.text + " (" + usage + ")";
            return {};
        }
        steps.push_back(step);
    }
    // A script of comments alone is an error as well, so an empty list comes with a reason.
    if (steps.empty())
        error = "the script has no command";
    return steps;
}

std::string script_help()
{
    std::string text;
    auto add = [&text](const char *usage, const char *meaning) {
        // The usage is padded to 32 columns, which the longest, pcmd's with 31, just fits.
        // snprintf would cut one too long for the buffer; the meaning is added outside it and may
        // have any length.
        char line[64];
        snprintf(line, sizeof line, "  %-32s ", usage);
        text += line + std::string(meaning) + "\n";
    };
    for (const Word &word : words)
        add(word.usage, word.meaning);
    text += "  the settings (the drone keeps each in its range, and its log says when it does):\n";
    for (const Setting &setting : settings)
        add(setting.usage, setting.meaning);
    return text + "  the faults of fault NAME and clear NAME:\n    " +
           joined(sim_devices::Board::all_faults()) + "\n";
}

// The extern declaration in the header gives this constant external linkage, which a const at
// namespace scope would otherwise lack. The quarter turn depends on the setting above it: 50 % of
// 100 degrees a second for 1.8 s is 90 degrees.
const char *const default_script = R"(# The default flight.
flattrim
maxrotationspeed 100   # degrees a second at full yaw
maxaltitude 2          # metres
takeoff
hover 5
pcmd 0 0 50 0 1.8      # a quarter turn
pcmd 0 30 0 0 2        # forward
pcmd 0 0 0 100 3       # up to the 2 m ceiling: a flip loses up to 0.9 m on the way round
hover 2
flip front
hover 3
land
wait landed
)";

} // namespace sim_phone
