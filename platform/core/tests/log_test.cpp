/*
 * Checks logging by reading back what a captured log device received: header word, tag and body
 * bytes of each record. The record tests go through the process-wide context, so a level set there
 * lasts until another test changes it. The context tests build a local context from environment
 * variables, log through it and destroy it. The dynamic-level tests look up and set levels by tag,
 * and the abort tests run their statement in a child process whose signal and stderr are matched.
 */
#include "board_tree.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "ozl/ozl_assert.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

OZL_LOG_DYN_DEFINE(LOGTEST)

namespace
{

// Shares its tag with the entry defined by the macro above but has a level variable of its own, so
// a level set by tag has to reach two places.
int32_t second_logtest_level = 3;
log_dyn_entry second_logtest_entry = {&second_logtest_level, "LOGTEST", nullptr};
// Runs as a constructor, before main, so the entry is registered by the time a test asks for the
// list of tags. The entry has static storage and stays valid for the life of the process.
__attribute__((constructor)) void register_second()
{
    ozl_log_dyn_add(&second_logtest_entry);
}

int formatted;
// The side effect shows whether a log macro evaluated its arguments: the counter moves only if
// this call was really made.
int count_formatting()
{
    ++formatted;
    return formatted;
}

std::string text_of(const log_capture::Record &r)
{
    return r.body;
}

TEST(LogRecord, TextRecordIsByteExact)
{
    auto &dev = log_capture::global();
    dev.clear();
    sup_log_msg_raw("POS", SUP_LOG_WARN, 0xFF0000, "hello %d\n", 7);
    auto records = dev.records();
    ASSERT_EQ(records.size(), 1u);
    // The low byte holds the device priority and the colour sits above it: 4 | (0xFF0000 << 8) is
    // 0xFF000004.
    EXPECT_EQ(records[0].header, 4u | (0xFF0000u << 8));
    EXPECT_EQ(records[0].tag, "POS");
    // The explicit length keeps the terminating zero in the comparison: eight characters of text
    // and one zero byte make 9.
    EXPECT_EQ(text_of(records[0]), std::string("hello 7\n\0", 9));
}

TEST(LogRecord, DevicePriorityOfEachLevel)
{
    auto &dev = log_capture::global();
    sup_log_level_m(nullptr, SUP_LOG_VERBOSE);
    // Indexed by level. Levels 4 and 5 share priority 7, so the level cannot be recovered from a
    // header.
    const uint32_t expected[] = {2, 3, 4, 6, 7, 7};
    for (int level = 0; level <= 5; ++level) {
        dev.clear();
        sup_log_msg_nocolor_raw("POS", level, "x");
        auto records = dev.records();
        ASSERT_EQ(records.size(), 1u) << level;
        EXPECT_EQ(records[0].header, expected[level]) << level;
    }
    // Past the last level the conversion gives 0 and does not read on in a table or repeat 7.
    EXPECT_EQ(sup_log_device_priority(6), 0u);
    EXPECT_EQ(sup_log_device_priority(7), 0u);
}

TEST(LogRecord, LongTextIsCutAt254Characters)
{
    auto &dev = log_capture::global();
    dev.clear();
    std::string long_text(300, 'x');
    sup_log_msg_nocolor_raw("POS", SUP_LOG_ERR, "%s", long_text.c_str());
    auto records = dev.records();
    ASSERT_EQ(records.size(), 1u);
    // Of 300 characters 46 are lost, and the zero still follows the cut text, so the body is 255
    // bytes long.
    EXPECT_EQ(records[0].body, std::string(254, 'x') + std::string(1, '\0'));
}

TEST(LogRecord, BinaryRecordExtraBytes)
{
    struct Case {
        uint32_t format_code;
        // Bytes expected in the body ahead of the caller's data.
        std::string extra;
    };
    // A nonzero low byte of the code is written first, then 0x05 if the top bit is set. 0x80000012
    // therefore gives 0x12 0x05, and a code of 0 adds nothing.
    const Case cases[] = {
        {0x80000012u, "\x12\x05"},
        {0u, ""},
        {0x34u, "\x34"},
        {0x80000000u, "\x05"},
    };
    auto &dev = log_capture::global();
    // The zeros inside the data make sure that the body length comes from the size argument and
    // not from a string terminator.
    const char data[5] = {1, 0, 2, 0, 3};
    for (const Case &c : cases) {
        dev.clear();
        sup_log_binmsg_raw("BIN", SUP_LOG_ERR, 0x00ff00, c.format_code, data, sizeof data);
        auto records = dev.records();
        ASSERT_EQ(records.size(), 1u);
        // Bit 0x80 sets a binary record apart from a text one of the same level: 3 | 0x80 with
        // colour 0x00ff00 gives 0x00ff0083.
        EXPECT_EQ(records[0].header, 3u | 0x80u | (0x00ff00u << 8)) << c.format_code;
        EXPECT_EQ(records[0].tag, "BIN");
        EXPECT_EQ(records[0].body, c.extra + std::string(data, sizeof data)) << c.format_code;
    }
}

TEST(LogRecord, ContextLevelDropsHigherLevels)
{
    auto &dev = log_capture::global();
    dev.clear();
    // The comparison is inclusive: a message at the context's own level passes, one step above it
    // is dropped. Text and binary records obey the same limit.
    sup_log_level_m(nullptr, SUP_LOG_WARN);
    sup_log_msg_nocolor_raw("POS", SUP_LOG_INFO, "dropped");
    sup_log_binmsg_nocolor_raw("POS", SUP_LOG_INFO, 0, "x", 1);
    sup_log_msg_nocolor_raw("POS", SUP_LOG_WARN, "kept");
    auto records = dev.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].body, std::string("kept\0", 5));
}

// A failed check lowers the level to the critical lines while the other threads go on logging.
TEST(LogRecord, TheLevelChangesWhileAnotherThreadLogs)
{
    auto &dev = log_capture::global();
    sup_log_level_m(nullptr, SUP_LOG_VERBOSE);
    dev.clear();
    constexpr size_t kLines = 100;
    std::thread logger([] {
        for (size_t i = 0; i < kLines; ++i)
            sup_log_msg_nocolor_raw("POS", SUP_LOG_CRIT, "critical");
    });
    // This may land before, between or after the logger's lines. Critical lines pass at both
    // levels, so the expected count is exact whatever the timing.
    sup_log_level_m(nullptr, SUP_LOG_CRIT);
    logger.join();
    // Sent after the join, when only the lowered level can apply. If it passed, the count would be
    // 101.
    sup_log_msg_nocolor_raw("POS", SUP_LOG_ERR, "dropped");
    EXPECT_EQ(dev.records().size(), kLines);
    // The global context outlives this test, so the level is raised again for those that follow.
    sup_log_level_m(nullptr, SUP_LOG_INFO);
}

TEST(LogRecord, MessageAboveModuleLevelIsNeverFormatted)
{
    auto &dev = log_capture::global();
    // Opens the context fully, so that the module level set below is the only limit that can stop
    // the debug message.
    sup_log_level_m(nullptr, SUP_LOG_VERBOSE);
    dev.clear();
    formatted = 0;
    ozl_log_dyn_level_LOGTEST = 3;
    // The macro has to compare levels before it evaluates its arguments. A plain function would
    // call count_formatting() first and leave the counter at 1.
    OZL_LOG(LOGTEST, SUP_LOG_DEBUG, "%d", count_formatting());
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(dev.records().empty());
    OZL_LOG(LOGTEST, SUP_LOG_INFO, "%d", count_formatting());
    // Exactly 1 also rules out a macro that expands its arguments twice.
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(dev.records().size(), 1u);
    EXPECT_EQ(dev.records()[0].tag, "LOGTEST");
}

TEST(LogRecord, FailingWriteKeepsErrnoAndTheProcess)
{
    auto &dev = log_capture::global();
    // The error is passed as a negative number, and it stays in force for the shared device until
    // the 0 at the end of the test.
    dev.fail_writes(-EIO);
    errno = 0;
    int ret;
    // The report of a failing call writes to the failing device and must leave errno alone.
    OZL_CALL_ERRNO(POS, ret, close(-1));
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(errno, EBADF);
    // No call here would set this value by itself, so finding it unchanged shows that the log call
    // restores errno after its failed write.
    errno = 1234;
    sup_log_msg_nocolor_raw("POS", SUP_LOG_ERR, "x");
    EXPECT_EQ(errno, 1234);
    dev.fail_writes(0);
}

TEST(LogRecord, ReportLineNamesTheCallAndError)
{
    auto &dev = log_capture::global();
    dev.clear();
    int ret;
    // Written as an expression so that the report can be checked for the source text of the call.
    // The result is itself the error number here, in contrast to the errno form, where it is -1.
    OZL_CALL_ERRNUM(POS, ret, EAGAIN + 0);
    auto records = dev.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header, 3u);
    EXPECT_NE(records[0].body.find(" in TestBody, ret = EAGAIN + 0 : "), std::string::npos)
        << records[0].body;
    EXPECT_NE(records[0].body.find(std::string(strerror(EAGAIN)) + "\n"), std::string::npos);
}

TEST(LogContext, QlogLevelByFirstByte)
{
    struct Case {
        const char *value; // null: unset
        int32_t level;
    };
    // Only the first byte counts, so "D" and "Debug" agree. The bytes 2 to 7 work as well as
    // letters, but the digit "2" is an ordinary character and, like "x", falls back to level 3.
    const Case cases[] = {{nullptr, 3}, {"D", 4}, {"Debug", 4}, {"2", 3},    {"\x02", 0},
                          {"C", 0},     {"E", 1}, {"\x03", 1},  {"W", 2},    {"\x04", 2},
                          {"N", 3},     {"I", 3}, {"\x05", 3},  {"\x06", 3}, {"\x07", 4},
                          {"V", 5},     {"x", 3}};
    log_capture::Device::at();
    for (const Case &c : cases) {
        if (c.value != nullptr)
            setenv("QLOG_LEVEL", c.value, 1);
        else
            unsetenv("QLOG_LEVEL");
        sup_log_ctx ctx = {};
        // The variable is read here, so it has to be set or unset before each initialisation.
        ASSERT_EQ(sup_log_init_m(&ctx), 0);
        EXPECT_EQ(ctx.level, c.level) << (c.value ? c.value : "(unset)");
        sup_log_destroy_m(&ctx);
    }
    unsetenv("QLOG_LEVEL");
}

TEST(LogContext, DebugMessagesPassOnlyWithQlogLevelD)
{
    auto &dev = log_capture::Device::at();
    ozl_log_dyn_level_LOGTEST = 4;
    for (bool debug : {false, true}) {
        if (debug)
            setenv("QLOG_LEVEL", "D", 1);
        else
            unsetenv("QLOG_LEVEL");
        sup_log_ctx ctx = {};
        sup_log_init_m(&ctx);
        dev.clear();
        // Repeats the module check by hand because the message goes to a local context. The module
        // level is 4 in both passes, so the context decides: 3 when the variable is unset drops
        // the message, 4 for "D" lets it through.
        if (SUP_LOG_DEBUG <= ozl_log_dyn_level_LOGTEST)
            sup_log_msg_m_raw(&ctx, "LOGTEST", SUP_LOG_DEBUG, 0, "debug");
        EXPECT_EQ(dev.records().size(), debug ? 1u : 0u);
        sup_log_destroy_m(&ctx);
    }
    unsetenv("QLOG_LEVEL");
    ozl_log_dyn_level_LOGTEST = 3;
}

TEST(LogContext, DeviceSuffixFromEnvironment)
{
    // The variable's value is appended to the device name: "radio" selects /dev/qlog_radio.
    auto &dev = log_capture::Device::at("/dev/qlog_radio");
    dev.clear();
    setenv("QLOG_DEVICE", "radio", 1);
    sup_log_ctx ctx = {};
    sup_log_init_m(&ctx);
    // Unset before the first message: the device was chosen and opened during initialisation, and
    // later writes go by the stored descriptor.
    unsetenv("QLOG_DEVICE");
    sup_log_msg_m_raw(&ctx, "POS", SUP_LOG_ERR, 0, "on radio");
    EXPECT_EQ(dev.records().size(), 1u);
    sup_log_destroy_m(&ctx);
    // Destroying puts the context back to its unopened state, with -1 as the mark for no device.
    EXPECT_EQ(ctx.device, -1);
    EXPECT_EQ(ctx.init, SUP_INIT_STATIC_INIT);
}

TEST(LogContext, DescriptorZeroIsAnOpenDevice)
{
    auto &dev = log_capture::Device::at();
    int saved = dup(0);
    // A newly opened file gets the lowest free descriptor, so closing 0 makes the device land
    // there. Code that took 0 for "not open" would lose the record below.
    close(0);
    sup_log_ctx ctx = {};
    sup_log_init_m(&ctx);
    EXPECT_EQ(ctx.device, 0);
    dev.clear();
    sup_log_msg_m_raw(&ctx, "POS", SUP_LOG_ERR, 0, "kept");
    EXPECT_EQ(dev.records().size(), 1u);
    sup_log_destroy_m(&ctx);
    // Gives the process its standard input back. The context must be destroyed first, or it would
    // still hold descriptor 0.
    dup2(saved, 0);
    close(saved);
}

TEST(LogContext, SecondGlobalInitIsBusy)
{
    // Fetching the global capture leaves the global context initialised, which is why a further
    // initialisation reports EBUSY.
    log_capture::global();
    EXPECT_EQ(sup_log_no_ready, 0);
    EXPECT_EQ(sup_log_init_m(nullptr), EBUSY);
}

TEST(LogContext, BoardRootWithoutDeviceWritesTextToStderr)
{
    testing_board::BoardTree board;
    // Has to exist before the initialisation, since that is when the device is opened, and keeps
    // it away until the end of the test.
    const log_capture::Device::Unplugged unplugged;
    sup_log_ctx ctx = {};
    sup_log_init_m(&ctx);
    EXPECT_EQ(ctx.device, -1);
    testing::internal::CaptureStderr();
    sup_log_msg_m_raw(&ctx, "POS", SUP_LOG_ERR, 0, "visible %d", 1);
    std::string err = testing::internal::GetCapturedStderr();
    // The text form is tag, colon, message. The newline is added, as the format string has none.
    EXPECT_EQ(err, "POS: visible 1\n");
    sup_log_destroy_m(&ctx);
}

TEST(LogContext, NoBoardRootAndNoDeviceDropsRecords)
{
    ozl_board_set_root("");
    setenv("QLOG_DEVICE", "absent", 1);
    sup_log_ctx ctx = {};
    sup_log_init_m(&ctx);
    unsetenv("QLOG_DEVICE");
    EXPECT_EQ(ctx.device, -1);
    testing::internal::CaptureStderr();
    sup_log_msg_m_raw(&ctx, "POS", SUP_LOG_ERR, 0, "lost");
    // With neither a device nor a board root the record disappears without a trace, and the log
    // call still returns normally.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    sup_log_destroy_m(&ctx);
}

TEST(LogDynamic, FilterSetsEveryModuleOfTheTag)
{
    // The same unknown tag is reported in two ways: an error number from sup_log_filter, -1 from
    // the other calls. -1 cannot be mistaken for a level.
    EXPECT_EQ(sup_log_filter("NO_SUCH_TAG", 1), ENODEV);
    EXPECT_EQ(ozl_log_dyn_set_level("NO_SUCH_TAG", 1), -1);
    EXPECT_EQ(sup_log_get_filter("NO_SUCH_TAG"), -1);
    EXPECT_EQ(sup_log_filter("LOGTEST", 5), 0);
    EXPECT_EQ(ozl_log_dyn_level_LOGTEST, 5);
    EXPECT_EQ(second_logtest_level, 5);
    EXPECT_EQ(sup_log_get_filter("LOGTEST"), 5);
    EXPECT_EQ(ozl_log_dyn_set_level("LOGTEST", 2), 0);
    EXPECT_EQ(ozl_log_dyn_get_level("LOGTEST"), 2);
    // A tag that was not named keeps its level. LOGTEST stays at 2 after this test, so a test that
    // depends on its level sets it first.
    EXPECT_EQ(sup_log_get_filter("POS"), 3);
}

TEST(LogDynamic, ModulesAreDistinctAndSorted)
{
    EXPECT_EQ(sup_log_get_modules(nullptr), -1);
    const char **modules = nullptr;
    int count = sup_log_get_modules(&modules);
    ASSERT_GE(count, 2);
    std::vector<std::string> tags(modules, modules + count);
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    // In a sorted list equal names are neighbours, so this one search finds any duplicate.
    EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end());
    // Two entries carry this tag, yet the list names it once.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "LOGTEST"), 1);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "POS"), 1);
}

TEST(LogAssert, AssertionLogsBacktraceAndMessageThenAborts)
{
    testing_board::death_tests_in_a_new_process();
    // Backtrace lines, each with an address, come before the message. The middle group names the
    // newline explicitly because a dot may not match it, and the quoted condition must appear as
    // it was written.
    EXPECT_EXIT(
        {
            testing_board::BoardTree board;
            sup_log_init_m(nullptr);
            OZL_ASSERT(1 + 1 == 3);
        },
        testing::KilledBySignal(SIGABRT),
        "OZL_ASSERT: \t0x[0-9a-f]+\n(.|\n)*OZL_ASSERT: .*log_test.cpp:[0-9]+: TestBody: "
        "Assertion `1 \\+ 1 == 3' failed.");
}

TEST(LogAssert, AssertionBeforeLogInitIsSilent)
{
    // The child needs a global context that was not initialised yet. A plain fork could inherit
    // one that earlier tests had set up.
    testing_board::death_tests_in_a_new_process();
    // The emulator itself reports the abort.
    const char *silent =
        testing_board::emulator() != nullptr ? "^(qemu: uncaught target signal 6 .*)?$" : "^$";
    EXPECT_EXIT(
        {
            testing_board::BoardTree board;
            ozl_assert("early", "f.c", 1, "fn");
        },
        testing::KilledBySignal(SIGABRT), silent);
}

TEST(LogAssert, WarnLogsAndReturns)
{
    auto &dev = log_capture::global();
    sup_log_level_m(nullptr, SUP_LOG_INFO);
    dev.clear();
    OZL_WARN(2 < 1);
    auto records = dev.records();
    ASSERT_FALSE(records.empty());
    // The last record is taken because other records, such as backtrace lines, may precede the
    // message.
    EXPECT_EQ(records.back().tag, "OZL_ASSERT");
    EXPECT_NE(records.back().body.find("Warn `2 < 1' failed."), std::string::npos);
    void *frames[30];
    // The buffer has room for 30 frames, but the function stops at 20 whatever size it is given.
    EXPECT_LE(ozl_backtrace(frames, 30), 20);
}

} // namespace
