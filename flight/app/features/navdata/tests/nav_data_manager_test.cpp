/*
 * Drives the run-file writer through its C functions and checks the bytes, names and log lines it
 * leaves on the board's file tree. The fixture hands every test a writer with its device texts set
 * and no run open; start() opens one and fills the uuid and date from which later checks build
 * their expected names. Contents for the validation cases are made from the writer's own header
 * text, so they follow its descriptor table. Several refusals return 0 like a success, so those
 * tests read the log to tell them apart.
 */
#include "nav_data_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "local_time.h"
#include "platform_threads.h"

namespace
{

using testing_drivers::logged_containing;

constexpr const char *serial = "PI040416AA7A000001";
constexpr const char *volara = "/data/ftp/internal_000/Haulet/volara/";

class Writer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        // A POSIX zone text counts hours west of UTC, so this is one hour east of it, with no
        // summer-time rule to shift the offset during the year.
        APP_LocalTime_SetZone("CET-1");
        board().mkdir(volara);
        // Starts at 1 so that the check for 0 proves the constructor wrote it.
        int error = 1;
        writer = NAV_DATA_MANAGER_New(&error, 12);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(NAV_DATA_MANAGER_Set_Device_Infos(writer, serial, "HW_03", "1.2.3"), 0);
    }
    void TearDown() override { NAV_DATA_MANAGER_Delete(&writer); }
    const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }
    void start()
    {
        ASSERT_EQ(NAV_DATA_MANAGER_Start(writer, "/data/ftp/internal_000", 1, uuid, date), 0);
    }
    // A run file of the writer's header and records with these times.
    std::string run_file(const std::vector<uint32_t> &times)
    {
        // The text is a heap copy that the caller frees.
        char *header = VOLARA_Header_Text(writer);
        // The + 1 takes in the NUL that separates the JSON from the first record; without it the
        // validation would find no end of header.
        std::string content(header, strlen(header) + 1);
        free(header);
        for (uint32_t t : times) {
            // A record begins with its 32-bit time. The remaining bytes stay zero, as validation
            // reads nothing else from a record.
            std::string record(VOLARA_RECORD_SIZE, '\0');
            memcpy(record.data(), &t, sizeof t);
            content += record;
        }
        return content;
    }
    std::string open_run_path() { return writer->run_path; }

    NAV_DATA_MANAGER_t *writer = nullptr;
    char uuid[VOLARA_UUID_SIZE] = "";
    char date[VOLARA_DATE_SIZE] = "";
};

TEST_F(Writer, RunFileIsNamedByProductDateAndUuid)
{
    char name[VOLARA_RUN_PATH_MAX + 1];
    ASSERT_EQ(VOLARA_Run_File_Name(volara, 0x0a5c, "2017-03-22T205356+0100",
                                   "1A2B3C4D5E6F708192A3B4C5D6E7F801", name),
              0);
    // The product is written as four hex digits and only the first six characters of the uuid go
    // into the name.
    EXPECT_EQ(std::string(name),
              std::string(volara) + "0a5c_2017-03-22T205356+0100_1A2B3C.pud.temp");
    // 90 characters of folder and 17 of "0001_d_u.pud.temp" make 107, more than a run path may
    // hold, so the name is refused instead of being used cut short.
    std::string long_folder(90, 'f');
    EXPECT_EQ(VOLARA_Run_File_Name(long_folder.c_str(), 1, "d", "u", name), -1);
}

TEST_F(Writer, OpenRunIsATempFileOfTheHeaderAndAFirstRecord)
{
    start();
    EXPECT_EQ(strlen(uuid), 32u);
    EXPECT_EQ(strlen(date), 22u);
    std::string expected =
        std::string(volara) + "0a5c_" + date + "_" + std::string(uuid, 6) + ".pud.temp";
    EXPECT_EQ(open_run_path(), expected);
    std::string content = board().read(expected);
    // The first NUL ends the header; what follows must be exactly one record, the one written by
    // the start itself.
    size_t nul = content.find('\0');
    ASSERT_NE(nul, std::string::npos);
    EXPECT_EQ(content.size() - nul - 1, size_t{VOLARA_RECORD_SIZE});
    EXPECT_EQ(board().read("/data/ftp/internal_000/Debug/current/tinkr_extra_info.txt"), "");
    // A second start while a run is open is refused with a state error.
    EXPECT_EQ(NAV_DATA_MANAGER_Start(writer, "/data/ftp/internal_000", 0, uuid, date),
              NAV_DATA_MANAGER_ERR_STATE);
}

TEST_F(Writer, CrashReportInfoNamesTheCurrentRun)
{
    board().mkdir(VOLARA_TINKR_FOLDER);
    start();
    EXPECT_EQ(board().read(VOLARA_TINKR_FILE),
              std::string("pud.uuid:") + uuid + "\npud.date:" + date + "\n");
}

TEST_F(Writer, StandardToolsReadTheRunFile)
{
    if (system("command -v jq >/dev/null && command -v python3 >/dev/null") != 0)
        GTEST_SKIP() << "jq or python3 missing: scripts/setup installs them";
    uint8_t flying = 2;
    uint8_t alert = 1;
    // Set before the start, the flying state has to appear in the very first record.
    VOLARA_Set_Entry(writer, VOLARA_ID_FLYING_STATE, 1, &flying);
    start();
    int32_t battery = 77;
    const NAV_DATA_entry_t values[] = {{1001, 4, &battery}, {VOLARA_ID_ALERT_STATE, 1, &alert}};
    NAV_DATA_MANAGER_Set_Data_List(writer, values, 2);
    // The tool runs on the host, so it needs the host's path for the board file; the quotes keep
    // that path one shell word.
    std::string command =
        std::string(RUN_FILE_CHECK) + " '" + board().path(open_run_path()) + "' " + serial;
    FILE *tools = popen(command.c_str(), "r");
    ASSERT_NE(tools, nullptr);
    std::string out;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, tools) != nullptr)
        out += chunk;
    // pclose gives the shell's exit status, so 0 means the whole check succeeded; on failure the
    // tool's output is printed.
    ASSERT_EQ(pclose(tools), 0) << out;
    std::string keys =
        "[\"version\",\"date\",\"product_id\",\"serial_number\",\"hardware_version\","
        "\"software_version\",\"uuid\",\"controller_model\",\"controller_application\","
        "\"product_style\",\"product_accessory\",\"run_origin\",\"details_headers\"]";
    // The slashed groups are battery, flying state and alert state of the two records: 0/2/0 from
    // the start, then 77/2/1 once the list is applied.
    std::string expected = "[" + keys + ",83,\"" + uuid + "\",\"" + date + "\"]\n" +
                           "83 2 0/2/0 77/2/1\n" + uuid + "\n";
    EXPECT_EQ(out, expected);
}

TEST_F(Writer, SizeMismatchKeepsTheOldValue)
{
    start();
    uint8_t flying[2] = {3, 3};
    // The size does not match the one-byte descriptor. The call still returns 0, so the refusal
    // shows only in the log and in the unchanged value.
    EXPECT_EQ(VOLARA_Set_Entry(writer, VOLARA_ID_FLYING_STATE, 2, flying), 0);
    EXPECT_TRUE(logged_containing("VOLARA", "navdata 'flying_state' size mismatch 2"));
    EXPECT_EQ(writer->descriptors[4].value[0], 0);
    int32_t x = 1;
    EXPECT_EQ(VOLARA_Set_Entry(writer, 4242, 4, &x), 0);
    EXPECT_TRUE(logged_containing("VOLARA", "unknown navdata dataId 4242"));
}

// The battery is reported only when it changes, seconds apart: a run started between two
// reports records the last one, as it records the states.
TEST_F(Writer, ValuesOutsideARunAreDroppedButTheStatesAndTheBatteryAreKept)
{
    uint8_t flying = 3;
    int32_t battery = 50;
    double latitude = 48.5;
    const NAV_DATA_entry_t values[] = {
        {VOLARA_ID_FLYING_STATE, 1, &flying}, {1001, 4, &battery}, {1002, 8, &latitude}};
    // No run is open yet: of the three values, the flying state and the battery must survive until
    // the start and the latitude must not.
    NAV_DATA_MANAGER_Set_Data_List(writer, values, 3);
    start();
    EXPECT_EQ(writer->descriptors[4].value[0], 3);
    int32_t kept = -1;
    // Values are kept as raw bytes, so they are copied out instead of being read through a cast
    // pointer.
    memcpy(&kept, writer->descriptors[1].value, 4);
    EXPECT_EQ(kept, 50);
    double dropped = -1;
    memcpy(&dropped, writer->descriptors[3].value, 8);
    EXPECT_EQ(dropped, 0);
    // In the run's first record too.
    std::string run = board().read(open_run_path());
    // Makes sure that one full record is there before bytes are copied out of it.
    ASSERT_GE(run.size(), run.find('\0') + 1 + VOLARA_RECORD_SIZE);
    // The battery lies four bytes into the record, right after the 32-bit time.
    memcpy(&kept, run.data() + run.find('\0') + 1 + 4, 4);
    EXPECT_EQ(kept, 50);
}

TEST_F(Writer, ValidationKeepsOnlyRunsOfTwoRecordsAndMoreThanASecond)
{
    struct Case {
        const char *name;
        std::string content;
        bool kept;
        const char *message;
    };
    // The limits are tested from both sides: a last time of exactly 1000 ms is too short while
    // 1001 is kept, and a single record fails however late its time. "garbage" has no NUL at all,
    // and "no_details" is given an explicit length of 8 so that its NUL stays in the string.
    const Case cases[] = {
        {"one", run_file({5000}), false, "not enough data in pud: 1"},
        {"short", run_file({0, 400, 1000}), false, "pud too short: 1000 ms"},
        {"long", run_file({0, 1001}), true, "pud valid"},
        {"garbage", "{\"version\":", false, "invalid header"},
        {"no_details", std::string("{\"a\":1}\0", 8) + std::string(200, '\0'), false,
         "no 'details_headers'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise a message logged by an earlier case could satisfy this one.
        testing_drivers::clear_log();
        std::string path = std::string(volara) + c.name + ".pud.temp";
        board().write(path, c.content);
        EXPECT_EQ(VOLARA_Validate_Run(path.c_str()), 0);
        // Kept or removed, the temporary name is gone in each case.
        EXPECT_FALSE(board().exists(path));
        EXPECT_EQ(board().exists(std::string(volara) + c.name + ".pud"), c.kept);
        EXPECT_TRUE(logged_containing("VOLARA", c.message));
    }
    // A path without the temporary suffix counts as finished: it is left untouched, even with
    // unreadable content.
    std::string done = std::string(volara) + "done.pud";
    board().write(done, "not even a header");
    EXPECT_EQ(VOLARA_Validate_Run(done.c_str()), 0);
    EXPECT_EQ(board().read(done), "not even a header");
}

TEST_F(Writer, FirstStartValidatesLeftOverRuns)
{
    // Both files must exist before the start, which is what triggers their validation. The first
    // has two records reaching 2000 ms and is renamed; the second has one record and is removed.
    board().write(std::string(volara) + "left.pud.temp", run_file({0, 2000}));
    board().write(std::string(volara) + "bad.pud.temp", run_file({0}));
    start();
    EXPECT_TRUE(board().exists(std::string(volara) + "left.pud"));
    EXPECT_FALSE(board().exists(std::string(volara) + "bad.pud.temp"));
}

TEST_F(Writer, ShortRunIsRemovedAtItsStop)
{
    start();
    std::string path = open_run_path();
    // Stopped at once, the run has no record later than 1000 ms, so validation removes it.
    EXPECT_EQ(NAV_DATA_MANAGER_Stop(writer), 0);
    EXPECT_FALSE(board().exists(path));
    EXPECT_TRUE(logged_containing("VOLARA", "removing invalid volara file"));
}

TEST_F(Writer, TextsOverTheirLimitsAreRefused)
{
    // 51 characters are refused and 50 accepted; the serial number of 18 characters passes in
    // SetUp, while 19 fail here.
    EXPECT_EQ(NAV_DATA_MANAGER_Set_Controller_Application(writer, std::string(51, 'a').c_str()),
              -1);
    EXPECT_EQ(NAV_DATA_MANAGER_Set_Controller_Model(writer, std::string(50, 'm').c_str()), 0);
    EXPECT_EQ(NAV_DATA_MANAGER_Set_Device_Infos(writer, std::string(19, '1').c_str(), "", ""), -1);
    EXPECT_EQ(NAV_DATA_MANAGER_Start(writer, "/data/ftp/internal_000", 5, uuid, date),
              NAV_DATA_MANAGER_ERR_ORIGIN);
}

} // namespace
