/*
 * Tests the stack's diagnostic helpers: the memory dump, the soft assert, the result texts, the
 * interoperability warnings and the object dump's entry points. Most tests clear a recorder, make
 * the calls and compare the recorded log lines or notifications in full, so an extra line fails as
 * surely as a missing one. The assert and warning tests also swap the registered record the helper
 * calls through, including for null, to show which route is taken. File-level lists collect what
 * those records receive and are emptied before each case.
 */
#include "azurn_app_notify.h"
#include "azurn_assert.h"
#include "azurn_assert_capture.h"
#include "azurn_hcidump.h"
#include "azurn_iop.h"
#include "azurn_memdump.h"
#include "azurn_msgs.h"
#include "azurn_objdump.h"
#include "azurn_result.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "board_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// "41 42 ... | AB..": the hex field padded to 48 characters, the text field to 16.
std::string dump_line(uint8_t first, int count)
{
    // A byte takes three characters in the hex field, two digits and a space, so 16 bytes fill its
    // 48 exactly. Shorter lines are padded in both fields, which keeps the text column aligned.
    std::string hex, text;
    for (int i = 0; i < count; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", first + i);
        hex += digits;
        text += static_cast<char>(first + i);
    }
    hex.resize(48, ' ');
    text.resize(16, ' ');
    return hex + " | " + text;
}

TEST(MemoryDump, TwentyBytesAgainstThreeMaxima)
{
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>('A' + i);
    struct Case {
        uint32_t maximum;
        std::vector<std::string> lines;
    };
    // A maximum of 16 shows one full line and reports the other 4 bytes; 100 exceeds the data, so
    // all 20 appear, the second line starting at 'A' + 16 = 'Q', with no closing remark; 10 cuts
    // within a line and reports 10.
    const Case cases[] = {
        {16, {dump_line('A', 16), "...4 bytes more..."}},
        {100, {dump_line('A', 16), dump_line('Q', 4)}},
        {10, {dump_line('A', 10), "...10 bytes more..."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maximum);
        azurn_testing::log_clear();
        azurn_log_dump_memory(bytes, 20, c.maximum);
        EXPECT_EQ(azurn_testing::log_lines("BT_LOG"), c.lines);
    }
}

TEST(MemoryDump, UnprintableBytesShowAsDotsAndNothingIsShownForNoData)
{
    azurn_testing::log_clear();
    // 0x00 and 0x7F become dots, while 0x20 is printable and stays a space. The three calls after
    // the first have no data, no length or no maximum and log nothing, hence one line in all.
    const uint8_t bytes[3] = {0x00, 0x7F, 0x20};
    azurn_log_dump_memory(bytes, 3, 16);
    azurn_log_dump_memory(nullptr, 3, 16);
    azurn_log_dump_memory(bytes, 0, 16);
    azurn_log_dump_memory(bytes, 3, 0);
    const auto lines = azurn_testing::log_lines("BT_LOG");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              std::string("00 7F 20") + std::string(40, ' ') + " | .. " + std::string(13, ' '));
}

TEST(SoftAssert, FlushesTheCaptureLogsAndReturns)
{
    azurn_testing::log_clear();
    testing_board::BoardTree tree;
    tree.mkdir("/data/azurnroot");
    const std::string capture = tree.path("/data/azurnroot/assert.log");
    ASSERT_EQ(Azurn_HciDump_Start(0, "/data/azurnroot/assert.log"), 0);
    Azurn_HciDump_AddTag("boot"); // a buffered stream: nothing on storage yet
    // Gives -1 when the file does not exist, so a 0 below means that it was created but holds
    // nothing yet.
    const auto size = [&] {
        struct stat st = {};
        return stat(capture.c_str(), &st) == 0 ? st.st_size : -1;
    };
    EXPECT_EQ(size(), 0);
    // A true condition neither flushes nor logs.
    azurn_soft_assert(1, "quiet", 1, "true");
    EXPECT_EQ(size(), 0);
    azurn_soft_assert(0, "BLM_Check", 42, "n != ((void *)0)");
    // The 46 bytes reach storage only through the failed check, as the capture has not been
    // stopped yet.
    EXPECT_EQ(size(), 16 + 24 + 6);
    EXPECT_EQ(azurn_testing::log_lines("BT_LOG"),
              std::vector<std::string>{
                  "### AZURN ASSERT ### BLM_Check:42 : Condition (n != ((void *)0)) is FALSE"});
    // The macro yields the condition's value, so callers can branch on it; its failure adds the
    // second log line.
    EXPECT_FALSE(AZURN_CHECK(1 == 2, "FALSE"));
    EXPECT_EQ(azurn_testing::log_lines("BT_LOG").size(), 2u);
    Azurn_HciDump_Stop(0);
}

// The capture a failed check flushes: each flush counted with the log lines written before it.
std::vector<size_t> flushes;
// The callback is a lambda without captures, as a plain function pointer requires, so its list has
// to live at file level.
const AZURN_ASSERT_CAPTURE kCountingCapture = {.flush = [] {
    flushes.push_back(azurn_testing::log_lines("BT_LOG").size());
    return 0;
}};

TEST(SoftAssert, AFailedCheckFlushesTheCaptureInForceBeforeItLogs)
{
    struct Case {
        const char *name;
        const AZURN_ASSERT_CAPTURE *capture;
        std::vector<size_t> flushes;
    } cases[] = {
        {"a registered capture", &kCountingCapture, {0, 1}},
        {"none registered", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        flushes.clear();
        azurn_testing::log_clear();
        const azurn_testing::ScopedRecord<AZURN_ASSERT_CAPTURE> capture(
            Azurn_RegisterAssertCapture, Azurn_AssertCapture, c.capture);
        azurn_soft_assert(1, "quiet", 1, "true");
        azurn_soft_assert(0, "first", 1, "false");
        EXPECT_FALSE(AZURN_CHECK(1 == 2, "FALSE"));
        EXPECT_EQ(flushes, c.flushes);
        EXPECT_EQ(azurn_testing::log_lines("BT_LOG").size(), 2u);
    }
}

TEST(ResultText, KnownAndUnknownCodes)
{
    const std::pair<uint32_t, const char *> cases[] = {
        {0, "Azurn Result OK"},
        {4, "Parameters are invalid"},
        {12, "Error state"},
        {43, "SDP data is inconsistent to what it is expected"},
        {66, "Invalid test"},
        {67, "Azurn Result 67"},
        {0xFFFFFFFF, "Azurn Result -1"},
    };
    for (const auto &[code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(Azurn_ResultToString(code), text);
    }
}

TEST(IopWarning, WordLayoutAndImmediateNotification)
{
    // The first argument fills the low byte, the second the next byte and the third the upper 16
    // bits. The third is cut to 16 bits: 0xABCD0003 contributes only 0x0003, giving 0x00030201.
    EXPECT_EQ(Azurn_Iop_MakeIopParam(0x12, 0x34, 0x5678), 0x56783412u);
    EXPECT_EQ(Azurn_Iop_MakeIopParam(1, 2, 0xABCD0003), 0x00030201u);
    EXPECT_EQ(Azurn_Iop_GetIopParam(0x56783412u), 0x56783412u);
    azurn_testing::pum_clear();
    Azurn_Iop_SendWarning(0x12, 0x34, 0x5678);
    // Sends a word that is already packed, so 7 arrives unchanged.
    Azurn_Iop_SendWarningEx(7);
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{MIOP_WARNING, 0x56783412u},
                                                              {MIOP_WARNING, 7u}};
    EXPECT_EQ(azurn_testing::pum_notifications(), expected);
    // Neither id was returned by a timed warning; the calls only have to return.
    Azurn_Iop_CancelWarningTimed(0xFFFFFFFF);
    Azurn_Iop_CancelWarningTimed(0xFFFFFFFE);
}

// The applications' notifications as the record in force is given them.
std::vector<std::pair<uint32_t, uintptr_t>> given;
const AZURN_APP_NOTIFY kRecordingApps = {
    .notify = [](uint32_t msgId, uintptr_t param) { given.emplace_back(msgId, param); }};

// Warnings go to whichever record is registered. With none they are dropped: the user manager's
// list stays empty in both cases, so there is no fallback to it.
TEST(IopWarning, GoesThroughTheNotificationRecordInForce)
{
    struct Case {
        const char *name;
        const AZURN_APP_NOTIFY *apps;
        std::vector<std::pair<uint32_t, uintptr_t>> given;
    } cases[] = {
        {"a registered record", &kRecordingApps, {{MIOP_WARNING, 0x00030201u}, {MIOP_WARNING, 7u}}},
        {"none registered", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        given.clear();
        azurn_testing::pum_clear();
        const azurn_testing::ScopedRecord<AZURN_APP_NOTIFY> apps(Azurn_RegisterAppNotify,
                                                                 Azurn_AppNotify, c.apps);
        Azurn_Iop_SendWarning(1, 2, 3);
        Azurn_Iop_SendWarningEx(7);
        EXPECT_EQ(given, c.given);
        EXPECT_TRUE(azurn_testing::pum_notifications().empty()) << "the user manager's not called";
    }
}

TEST(IopWarning, TimedWarningArrivesOrIsCancelled)
{
    // The timed variant depends on the running platform, unlike the immediate warnings above.
    azurn_testing::start_stack_platform();
    azurn_testing::pum_clear();
    const uint32_t cancelled = Azurn_Iop_SendWarningTimed(9, 0, 0, 60000);
    ASSERT_NE(cancelled, AZURN_IOP_NO_TIMER);
    Azurn_Iop_CancelWarningTimed(cancelled);
    ASSERT_NE(Azurn_Iop_SendWarningTimed(5, 6, 7, 1), AZURN_IOP_NO_TIMER);
    ASSERT_TRUE(azurn_testing::pum_wait(1, 10000));
    // Only the second warning may be in the list; the cancelled one, with 9 in its low byte, would
    // show up as an extra entry.
    const std::vector<std::pair<uint32_t, uint32_t>> expected{
        {MIOP_WARNING, Azurn_Iop_MakeIopParam(5, 6, 7)}};
    EXPECT_EQ(azurn_testing::pum_notifications(), expected);
}

// Pins down the fixed answers: allocating a dumper gives -1, the dump calls give 0 even for a null
// object, and the calls without a result can be made in this order without any set-up.
TEST(ObjectDump, EntryPointsDoNothing)
{
    Azurn_Dump_Init();
    EXPECT_EQ(Azurn_Dump_AllocDumper(), -1);
    EXPECT_EQ(Azurn_PrepareDump("%d", 1), 0);
    EXPECT_EQ(Azurn_DumpObject(nullptr), 0);
    Azurn_Dump_FreeDumper();
    Azurn_Dump_Destroy();
}

} // namespace
