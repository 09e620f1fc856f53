/*
 * Checks the command encoding in both directions against literal byte strings. The decoding tests
 * register callbacks that write into a shared record through their custom pointer, feed bytes in,
 * and compare the record and the returned error. The generating tests write into a local area and
 * compare the bytes, or the error and the untouched length. Each command starts with a project
 * byte and a command byte, followed by its arguments in little-endian order.
 */
#include "qxcommands/qxcommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// What the callbacks were given. Numbers are widened to double, which holds the integers and
// floats used here exactly, so arguments of mixed types fit one vector and compare with ==.
struct Seen {
    int calls = 0;
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

// Googletest builds a new fixture for each test, so the record starts empty and no callback
// carries over from an earlier test.
class Decoder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        decoder_ = QXCOMMANDS_Decoder_NewDecoder(nullptr);
        ASSERT_NE(decoder_, nullptr);
    }
    void TearDown() override
    {
        // The handle is passed by address so that the call can clear it, which the next line
        // checks.
        QXCOMMANDS_Decoder_DeleteDecoder(&decoder_);
        EXPECT_EQ(decoder_, nullptr);
    }
    eQXCOMMANDS_ERROR decode(const Bytes &b)
    {
        return QXCOMMANDS_Decoder_DecodeCommand(decoder_, b.data(), static_cast<int32_t>(b.size()));
    }

    QXCOMMANDS_Decoder_t *decoder_ = nullptr;
    Seen seen_;
};

// Runs one generator call on a full-size area and returns just the bytes it reports. The check is
// an EXPECT because an ASSERT returns without a value and would not compile in a function that
// returns one.
template <typename F> Bytes generate(F f)
{
    uint8_t area[QXCOMMANDS_MAX_SIZE];
    // A negative start marks "not set": a generator that fails without writing the length gives an
    // empty vector, not bytes of the uninitialised area.
    int32_t length = -1;
    EXPECT_EQ(f(area, static_cast<int32_t>(sizeof(area)), &length), QXCOMMANDS_OK);
    return length < 0 ? Bytes{} : Bytes(area, area + length);
}

TEST_F(Decoder, PilotingCommandArgumentsArriveInProtocolOrder)
{
    // The lambdas capture nothing, as only such a lambda converts to a plain C function pointer;
    // the record therefore travels as the custom argument.
    QXCOMMANDS_Decoder_SetFlitterPilotingPCMDCb(
        decoder_,
        [](uint8_t flag, int8_t roll, int8_t pitch, int8_t yaw, int8_t gaz, uint32_t ts, void *c) {
            auto *s = static_cast<Seen *>(c);
            s->calls++;
            s->numbers = {double(flag), double(roll), double(pitch),
                          double(yaw),  double(gaz),  double(ts)};
        },
        &seen_);
    // After the two id bytes come flag 1, roll 0x0A = 10, pitch 0xEC = 236 - 256 = -20, yaw 0, gaz
    // 0x32 = 50, and the timestamp E8 03 00 00 = 0x3E8 = 1000.
    Bytes pcmd = {0x02, 0x03, 0x01, 0x0A, 0xEC, 0x00, 0x32, 0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(decode(pcmd), QXCOMMANDS_OK);
    EXPECT_EQ(seen_.calls, 1);
    EXPECT_EQ(seen_.numbers, (std::vector<double>{1, 10, -20, 0, 50, 1000}));
    EXPECT_EQ(generate([](uint8_t *a, int32_t n, int32_t *l) {
                  return QXCOMMANDS_Generator_GenerateFlitterPilotingPCMD(a, n, l, 1, 10, -20, 0,
                                                                          50, 1000);
              }),
              pcmd);
}

TEST_F(Decoder, VectorsDecodeToTheirValuesAndGenerateTheirBytes)
{
    // All these callbacks append to the same record, so the order of the cases below fixes the
    // order of the numbers expected at the end. A new case with a numeric argument must extend
    // that list at the same place.
    QXCOMMANDS_Decoder_SetFlitterPilotingTakeOffCb(
        decoder_, [](void *c) { static_cast<Seen *>(c)->calls++; }, &seen_);
    QXCOMMANDS_Decoder_SetFlitterPilotingStateFlyingStateChangedCb(
        decoder_, [](int32_t v, void *c) { static_cast<Seen *>(c)->numbers.push_back(v); }, &seen_);
    QXCOMMANDS_Decoder_SetCommonCommonStateBatteryStateChangedCb(
        decoder_, [](uint8_t v, void *c) { static_cast<Seen *>(c)->numbers.push_back(v); }, &seen_);
    QXCOMMANDS_Decoder_SetCommonCommonCurrentDateCb(
        decoder_, [](const char *t, void *c) { static_cast<Seen *>(c)->texts.push_back(t); },
        &seen_);
    QXCOMMANDS_Decoder_SetCommonGPSControllerPositionForRunCb(
        decoder_,
        [](double a, double b, void *c) {
            static_cast<Seen *>(c)->numbers.push_back(a);
            static_cast<Seen *>(c)->numbers.push_back(b);
        },
        &seen_);
    QXCOMMANDS_Decoder_SetFlitterPilotingSettingsStateMaxTiltChangedCb(
        decoder_,
        [](float a, float b, float m, void *c) {
            for (float v : {a, b, m})
                static_cast<Seen *>(c)->numbers.push_back(v);
        },
        &seen_);
    QXCOMMANDS_Decoder_SetFlitterAnimationsCapCb(
        decoder_, [](int16_t v, void *c) { static_cast<Seen *>(c)->numbers.push_back(v); }, &seen_);
    QXCOMMANDS_Decoder_SetMapperFlitMapAxisActionCb(
        decoder_,
        [](uint8_t m, uint8_t a, int8_t x, uint32_t b, void *c) {
            for (double v : {double(m), double(a), double(x), double(b)})
                static_cast<Seen *>(c)->numbers.push_back(v);
        },
        &seen_);

    struct Case {
        const char *name;
        Bytes bytes;
        Bytes generated;
    };
    // The generators already run while this array is initialised, before the first command is
    // decoded.
    const Case cases[] = {
        {"TakeOff", {0x02, 0x04}, generate([](uint8_t *a, int32_t n, int32_t *l) {
             return QXCOMMANDS_Generator_GenerateFlitterPilotingTakeOff(a, n, l);
         })},
        {"FlyingStateChanged",
         {0x02, 0x29, 0x02, 0x00, 0x00, 0x00},
         generate([](uint8_t *a, int32_t n, int32_t *l) {
             // The state is a 32-bit value, so 2 takes four bytes: 02 00 00 00.
             return QXCOMMANDS_Generator_GenerateFlitterPilotingStateFlyingStateChanged(a, n, l, 2);
         })},
        {"BatteryStateChanged", {0x01, 0x1F, 0x39}, generate([](uint8_t *a, int32_t n, int32_t *l) {
             // The value is a single byte: 57 = 0x39.
             return QXCOMMANDS_Generator_GenerateCommonCommonStateBatteryStateChanged(a, n, l, 57);
         })},
        {"CurrentDate",
         {0x01, 0x02, 0x32, 0x30, 0x31, 0x37, 0x2D, 0x30, 0x33, 0x2D, 0x32, 0x32, 0x00},
         generate([](uint8_t *a, int32_t n, int32_t *l) {
             // The ten characters are followed by a NUL, which belongs to the encoding: 2 + 10 + 1
             // = 13 bytes.
             return QXCOMMANDS_Generator_GenerateCommonCommonCurrentDate(a, n, l, "2017-03-22");
         })},
        {"ControllerPositionForRun",
         {0x01, 0x0D, 0x76, 0xE0, 0x9C, 0x11, 0xA5, 0x6D, 0x48, 0x40, 0xA8, 0x35, 0xCD, 0x3B, 0x4E,
          0xD1, 0x02, 0x40},
         generate([](uint8_t *a, int32_t n, int32_t *l) {
             // Two doubles of eight bytes each make 2 + 8 + 8 = 18 bytes.
             return QXCOMMANDS_Generator_GenerateCommonGPSControllerPositionForRun(a, n, l, 48.8566,
                                                                                   2.3522);
         })},
        {"MaxTiltChanged",
         {0x02, 0x22, 0x00, 0x00, 0x70, 0x41, 0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0xC8, 0x41},
         generate([](uint8_t *a, int32_t n, int32_t *l) {
             // Floats go out as their IEEE 754 bits, low byte first: 15.0f is 0x41700000, hence 00
             // 00 70 41.
             return QXCOMMANDS_Generator_GenerateFlitterPilotingSettingsStateMaxTiltChanged(
                 a, n, l, 15.0f, 5.0f, 25.0f);
         })},
        {"Cap", {0x02, 0x08, 0xA6, 0xFF}, generate([](uint8_t *a, int32_t n, int32_t *l) {
             // Two's complement in 16 bits: -90 is 65536 - 90 = 0xFFA6, sent as A6 FF.
             return QXCOMMANDS_Generator_GenerateFlitterAnimationsCap(a, n, l, -90);
         })},
        {"MapAxisAction",
         {0x03, 0x02, 0x01, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x00},
         generate([](uint8_t *a, int32_t n, int32_t *l) {
             // The axis value -1 is one byte, FF; the last argument takes four bytes even when it
             // is 0.
             return QXCOMMANDS_Generator_GenerateMapperFlitMapAxisAction(a, n, l, 1, 2, -1, 0);
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.generated, c.bytes);
        EXPECT_EQ(decode(c.bytes), QXCOMMANDS_OK);
    }
    // Only the take-off callback counts calls, as it has no argument to record.
    EXPECT_EQ(seen_.calls, 1);
    EXPECT_EQ(seen_.texts, std::vector<std::string>{"2017-03-22"});
    // Exact comparison is right here: the doubles keep their bits on the way through, and 15, 5
    // and 25 have exact float forms. TakeOff and CurrentDate add no number.
    EXPECT_EQ(seen_.numbers,
              (std::vector<double>{2, 57, 48.8566, 2.3522, 15, 5, 25, -90, 1, 2, -1, 0}));
}

TEST_F(Decoder, InvalidCommandsRunNoCallback)
{
    // Callbacks are set for the commands whose arguments are damaged below, so a call made in
    // spite of the error would be counted.
    QXCOMMANDS_Decoder_SetCommonCommonCurrentDateCb(
        decoder_, [](const char *, void *c) { static_cast<Seen *>(c)->calls++; }, &seen_);
    QXCOMMANDS_Decoder_SetCommonCommonStateBatteryStateChangedCb(
        decoder_, [](uint8_t, void *c) { static_cast<Seen *>(c)->calls++; }, &seen_);
    QXCOMMANDS_Decoder_SetFlitterPilotingPCMDCb(
        decoder_,
        [](uint8_t, int8_t, int8_t, int8_t, int8_t, uint32_t, void *c) {
            static_cast<Seen *>(c)->calls++;
        },
        &seen_);
    struct Case {
        const char *name;
        Bytes bytes;
        eQXCOMMANDS_ERROR error;
    };
    // The piloting command needs 2 + 5 + 4 = 11 bytes, so 10 and 12 both fail. Among the texts, C0
    // 80 is a two-byte form of 0, ED A0 80 decodes to the surrogate U+D800, and E2 82 ends before
    // its third byte. The 16-character text is well formed, but with ids and NUL it comes to 19
    // bytes, which is reported as a length error and not as a text error.
    const Case cases[] = {
        {"one byte short",
         {0x02, 0x03, 0x01, 0x0A, 0xEC, 0x00, 0x32, 0xE8, 0x03, 0x00},
         QXCOMMANDS_ERROR_LENGTH},
        {"one byte long",
         {0x02, 0x03, 0x01, 0x0A, 0xEC, 0x00, 0x32, 0xE8, 0x03, 0x00, 0x00, 0x00},
         QXCOMMANDS_ERROR_LENGTH},
        {"battery without its value", {0x01, 0x1F}, QXCOMMANDS_ERROR_LENGTH},
        {"battery one byte long", {0x01, 0x1F, 0x39, 0x00}, QXCOMMANDS_ERROR_LENGTH},
        {"text without NUL", {0x01, 0x02, 0x32, 0x30}, QXCOMMANDS_ERROR_TEXT},
        {"overlong NUL", {0x01, 0x02, 0xC0, 0x80, 0x00}, QXCOMMANDS_ERROR_TEXT},
        {"surrogate", {0x01, 0x02, 0xED, 0xA0, 0x80, 0x00}, QXCOMMANDS_ERROR_TEXT},
        {"cut sequence", {0x01, 0x02, 0xE2, 0x82, 0x00}, QXCOMMANDS_ERROR_TEXT},
        {"bytes after the text", {0x01, 0x02, 0x41, 0x00, 0x41}, QXCOMMANDS_ERROR_LENGTH},
        {"16-character text",
         {0x01, 0x02, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
          'p', 0x00},
         QXCOMMANDS_ERROR_LENGTH},
        {"project 0", {0x00, 0x01}, QXCOMMANDS_ERROR_UNKNOWN},
        {"command 0", {0x02, 0x00}, QXCOMMANDS_ERROR_UNKNOWN},
        {"unknown command", {0x02, 0x2B}, QXCOMMANDS_ERROR_UNKNOWN},
        {"unknown project", {0x04, 0x01}, QXCOMMANDS_ERROR_UNKNOWN},
        {"only a project", {0x02}, QXCOMMANDS_ERROR_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), c.error);
    }
    // Arguments must be checked in full before a callback runs: "bytes after the text" holds a
    // good text first, and still nothing may be reported.
    EXPECT_EQ(seen_.calls, 0);
    EXPECT_EQ(QXCOMMANDS_Decoder_DecodeCommand(nullptr, cases[0].bytes.data(), 2),
              QXCOMMANDS_ERROR_NULL);
    // The counterpart of "cut sequence": E2 82 AC is complete and decodes to U+20AC. The call it
    // causes also shows that the callback was live, so the zero above means something.
    EXPECT_EQ(decode({0x01, 0x02, 0xE2, 0x82, 0xAC, 0x00}), QXCOMMANDS_OK);
    EXPECT_EQ(seen_.calls, 1);
}

TEST_F(Decoder, ACommandWithoutCallbackIsConsumed)
{
    // No callback is set in this test. A well-formed command that nobody listens to is still a
    // success, with no argument here and with a one-byte argument in the next line.
    EXPECT_EQ(decode({0x01, 0x04}), QXCOMMANDS_OK);
    EXPECT_EQ(decode({0x03, 0x03, 0x07}), QXCOMMANDS_OK);
}

TEST(Generator, TextsAndAreasThatDoNotFitAreRefusedNotCut)
{
    uint8_t area[QXCOMMANDS_MAX_SIZE];
    // An arbitrary mark that no call here would produce, to show whether a failed call writes the
    // length.
    int32_t length = 99;
    // Two id bytes, 16 characters and the NUL need 19 bytes, one more than the area holds.
    EXPECT_EQ(QXCOMMANDS_Generator_GenerateCommonRunStateRunIdChanged(area, sizeof(area), &length,
                                                                      "abcdefghijklmnop"),
              QXCOMMANDS_ERROR_NO_SPACE);
    EXPECT_EQ(length, 99);
    // One character less fits exactly: 2 + 15 + 1 = 18.
    EXPECT_EQ(QXCOMMANDS_Generator_GenerateCommonRunStateRunIdChanged(area, sizeof(area), &length,
                                                                      "abcdefghijklmno"),
              QXCOMMANDS_OK);
    EXPECT_EQ(length, 18);
    // Two bytes hold the ids but not the value, so the size passed in counts, not the real size of
    // the area.
    EXPECT_EQ(
        QXCOMMANDS_Generator_GenerateCommonCommonStateBatteryStateChanged(area, 2, &length, 1),
        QXCOMMANDS_ERROR_NO_SPACE);
    EXPECT_EQ(QXCOMMANDS_Generator_GenerateCommonRunStateRunIdChanged(area, sizeof(area), &length,
                                                                      nullptr),
              QXCOMMANDS_ERROR_NULL);
    // A null area is refused as such, although the size given would be enough.
    EXPECT_EQ(QXCOMMANDS_Generator_GenerateFlitterPilotingTakeOff(nullptr, 18, &length),
              QXCOMMANDS_ERROR_NULL);
    EXPECT_STREQ(QXCOMMANDS_Error_ToString(QXCOMMANDS_ERROR_NO_SPACE),
                 "Command does not fit the buffer");
}

TEST(Generator, TwoTextsComeInProtocolOrder)
{
    uint8_t area[QXCOMMANDS_MAX_SIZE];
    int32_t length = 0;
    // ASSERT, because the length is used next to build a vector from the area. The NUL of "1.2" is
    // what separates the texts: 2 + 4 + 4 = 10 bytes.
    ASSERT_EQ(QXCOMMANDS_Generator_GenerateCommonSettingsStateProductVersionChanged(
                  area, sizeof(area), &length, "1.2", "HW3"),
              QXCOMMANDS_OK);
    EXPECT_EQ(Bytes(area, area + length),
              (Bytes{0x01, 0x1C, '1', '.', '2', 0x00, 'H', 'W', '3', 0x00}));
}

} // namespace
