// The file areas' services from the scripted phone: their layout, the framing of each phone
// system, and the commands, with every name kept inside its area.
#include "file_bench.h"

#include "app_ftp_area.h"
#include "app_ftp_server.h"

#include "azurn_locked.h"
#include "bls_ftp_server_context.h"
#include "platform_threads.h"
#include "relay_database.h"
#include "small_disk.h"

#include "qlog/qlog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace
{

using azurn_testing::Bytes;
using relay_testing::kDataArea;
using relay_testing::kUpdateArea;
using relay_testing::text_bytes;
namespace fs = std::filesystem;

// Sends file commands from a scripted phone to the relay's two file areas and checks the answers,
// the log and the files left on the board. Tests keep a cursor into an area's messages, which the
// helpers here move past each message they take, so a stray or missing answer shows up at the next
// comparison. The relay runs in a fresh process for each test, while cases inside a test share its
// files and build on one another. State read straight from the server is read under its lock.
class RelayFileServices : public relay_testing::FileBench
{
  protected:
    // The next message after the first from, empty when none comes.
    Bytes next(size_t &from, uint16_t area = kDataArea)
    {
        // The count is taken from the area's first message, so a cursor of 2 asks for three
        // messages, returns the third and moves to 3. When nothing comes the cursor stays, and a
        // later call looks for the same message again.
        const auto got = messages(area, from + 1);
        return got.size() > from ? got[from++] : Bytes{};
    }
    // The messages of a download without checkpoints from the first from: its data.
    std::string listing(size_t &from, uint16_t area = kDataArea)
    {
        // An empty message ends the loop as well, so a listing that stops halfway returns what
        // came instead of waiting for its end. The digest is taken too, which leaves the cursor at
        // the next command's first message.
        std::string data;
        for (Bytes m = next(from, area); !m.empty() && m != text_bytes("End of Transfer");
             m = next(from, area))
            data.append(m.begin(), m.end());
        next(from, area); // the whole-file digest
        return data;
    }
    static std::string line_of(const std::string &hostPath, const std::string &name)
    {
        struct stat st;
        EXPECT_EQ(lstat(hostPath.c_str(), &st), 0);
        struct tm when;
        localtime_r(&st.st_mtime, &when);
        char line[512];
        // The month and year are printed as struct tm holds them, counted from 0 and from 1900, so
        // 5 March 2024 reads "2 5  124". Tests compare the line byte for byte, down to the double
        // spaces, and the inode and time must come from the very file the relay lists.
        snprintf(line, sizeof line, "%crwxr-xr-x  %ld root     root           %u %d  %d %d %s\n",
                 S_ISDIR(st.st_mode) ? 'd' : '-', static_cast<long>(st.st_ino),
                 static_cast<unsigned>(st.st_size), when.tm_mon, when.tm_mday, when.tm_year,
                 name.c_str());
        return line;
    }
};

TEST_F(RelayFileServices, TheDatabaseHoldsTheFileAndUpdateServices)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        struct Expected {
            uint16_t uuid, start, end;
            std::vector<std::tuple<uint16_t, uint16_t, uint8_t, uint16_t>>
                characteristics; // declaration, value, properties, uuid
            std::vector<uint16_t> configurations;
        };
        // Handles run without gaps: 272 is the service, then each characteristic takes a
        // declaration, a value and, if it notifies, a configuration. Properties 0x1E are read,
        // both kinds of write and notify. 0x0E lacks notify, so 279 and 280 have no configuration
        // after them and the first service ends at 280.
        const std::vector<Expected> table = {
            {0xFD21,
             272,
             280,
             {{273, 274, 0x1E, 0xFD22}, {276, 277, 0x1E, 0xFD23}, {279, 280, 0x0E, 0xFD24}},
             {275, 278}},
            {0xFD51,
             288,
             296,
             {{289, 290, 0x1E, 0xFD52}, {292, 293, 0x1E, 0xFD53}, {295, 296, 0x0E, 0xFD54}},
             {291, 294}},
            {0xFE00, 304, 0, {{305, 306, 0x0C, 0xFE01}, {308, 309, 0x1E, 0xFE02}}, {310}},
        };
        const auto services = phone_->discover_services();
        for (const Expected &e : table) {
            SCOPED_TRACE(e.uuid);
            const auto s = std::find_if(services.begin(), services.end(), [&](const auto &x) {
                return x.uuid == azurn_testing::relay_uuid_bytes(e.uuid);
            });
            ASSERT_NE(s, services.end());
            EXPECT_EQ(s->start, e.start);
            // The last service's group runs to the end of the handles.
            if (e.end != 0) {
                EXPECT_EQ(s->end, e.end);
            }
            const auto found = phone_->discover_characteristics(s->start, s->end);
            // Fatal, because the loop below indexes the expected table by the number of
            // characteristics found.
            ASSERT_EQ(found.size(), e.characteristics.size());
            for (size_t i = 0; i < found.size(); ++i) {
                const auto &[declaration, value, properties, uuid] = e.characteristics[i];
                EXPECT_EQ(found[i].declaration, declaration);
                EXPECT_EQ(found[i].value, value);
                EXPECT_EQ(found[i].properties, properties);
                EXPECT_EQ(found[i].uuid, azurn_testing::relay_uuid_bytes(uuid));
            }
            // Descriptor discovery also returns other attributes, so the list keeps those of type
            // 0x2902, the client configuration, whose bytes arrive low byte first.
            std::vector<uint16_t> configurations;
            for (const auto &d : phone_->discover_descriptors(s->start, s->end))
                if (d.uuid == Bytes{0x02, 0x29})
                    configurations.push_back(d.handle);
            EXPECT_EQ(configurations, e.configurations);
        }
    });
}

TEST_F(RelayFileServices, AndroidPacketsMakeMessages)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        size_t from = 0;
        // START, DATA, STOP; a START during a message begins it anew.
        send(kDataArea, 3, "FO", 2);
        // The flag is 2 for START, 0 for DATA and 1 for STOP. The three frames join to "FOO", and
        // the last one shows that a STOP without data still completes the message.
        send(kDataArea, 3, "O", 0);
        send(kDataArea, 3, "", 1);
        EXPECT_EQ(next(from), text_bytes("error unknown command"));
        // The second START drops "DEL/", which leaves "DEL/gone". Had the pieces been joined to
        // "DEL/DEL/gone", the answer could be the same, so the log line is what proves the
        // restart.
        send(kDataArea, 3, "DEL/", 2);
        send(kDataArea, 3, "D", 2);
        send(kDataArea, 3, "EL/gone", 1);
        EXPECT_EQ(next(from), text_bytes("Delete failed"));
        EXPECT_TRUE(relay_testing::relay_logged(
            "BlsFtpServerProcessIncomingData, Unexpected START packet for owner 3!\n"));
        // 132 bytes are a message, 133 too many.
        send(kDataArea, 3, "FOO" + std::string(129, 'x'));
        EXPECT_EQ(next(from), text_bytes("error unknown command"));
        send(kDataArea, 3, "FOO" + std::string(130, 'x'));
        EXPECT_EQ(next(from), text_bytes("error : packet too long"));
        // A system not known yet: writes to characteristics 1 and 3 are ignored.
        BLS_FTP_Server_SetOsType(kPhoneUser, 0);
        // Were this write taken, its "error unknown command" would come ahead of the "Delete
        // failed" expected next. The leading 3 is START and STOP together, a whole message in one
        // frame.
        write(kDataArea, 3, {3, 'F', 'O', 'O'});
        BLS_FTP_Server_SetOsType(kPhoneUser, 2);
        send(kDataArea, 3, "DEL/gone");
        EXPECT_EQ(next(from), text_bytes("Delete failed"));
        // Characteristic 2 is taken whole: an answer outside a download.
        write(kDataArea, 2, {3, 'M', 'D', '5'});
        EXPECT_TRUE(relay_testing::relay_eventually_logged(
            "BlsFtpServerDownloadAnswer, unexpected getting data\n"));
    });
}

TEST_F(RelayFileServices, IosValuesAreWholeMessages)
{
    testing_board::in_fresh_process([&] {
        // For this system the value has no frame flag. With an MTU of 185 a write can carry 182
        // bytes, so even the 133-byte message fits in one value and is refused for its length
        // alone.
        open_phone(1, 185);
        size_t from = 0;
        send(kUpdateArea, 3, "DEL/gone");
        EXPECT_EQ(next(from, kUpdateArea), text_bytes("Delete failed"));
        send(kUpdateArea, 3, "FOO" + std::string(129, 'x'));
        EXPECT_EQ(next(from, kUpdateArea), text_bytes("error unknown command"));
        send(kUpdateArea, 3, "FOO" + std::string(130, 'x'));
        EXPECT_EQ(next(from, kUpdateArea), text_bytes("error : packet too long"));
    });
}

TEST_F(RelayFileServices, CommandsAnswerAndNamesStayInTheirArea)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        const testing_board::BoardTree &tree = testing_drivers::platform_board();
        tree.write("/data/ftp/a", "A");
        tree.mkdir("/data/ftp/dir");
        tree.write("/data/sentinel/secret", "S");
        // The link's own name is inside the area but its target is not, so the cases through it
        // need a check on the resolved path and not just on dots in the name.
        fs::create_directory_symlink(host("/data/sentinel"), host("/data/ftp/link"));
        const std::string longName(250, 'n');
        struct Case {
            const char *name;
            std::string command;
            const char *answer; // null: none
        };
        // The order matters, as each rename starts from the last one's result: a becomes b, then
        // c, then dir/d, which is deleted. "RNT/ b" without a source has to come before the first
        // RNF, which would supply one.
        const std::vector<Case> cases = {
            {"two characters", "LI", nullptr},
            {"unknown", "FOO", "error unknown command"},
            {"delete of nothing", "DEL/gone", "Delete failed"},
            {"rename without a space", "REN/a", "error"},
            {"rename target without a source", "RNT/ b", "error"},
            {"rename source", "RNF/ a", "Rename successful"},
            {"rename target", "RNT/ b", "Rename successful"},
            {"rename, slash after the space", "REN/b /c", "Rename successful"},
            {"rename into a folder", "RENc dir/d", "Rename successful"},
            {"delete", "DEL/dir/d", "Delete successful"},
            {"dots after a space", "REN/dir ../x", "error"},
            {"dots after the separator", "RNF/x../y", "error"},
            {"dots first", "GET/../sentinel/secret", "error"},
            {"listing the parent", "LIS/..", "error"},
            {"dots inside", "DEL/dir/../../sentinel/secret", "error"},
            {"repeated slashes and dots", "DEL/dir//..//..//sentinel/secret", "error"},
            {"link out, get", "GET/link/secret", "error"},
            {"link out, listing", "LIS/link", "error"},
            {"link out, delete", "DEL/link/secret", "error"},
            {"link out, put", "PUT/link/new", "error"},
            {"link out, rename target", "REN/dir link/x", "error"},
            {"link out, rename source", "REN/link/secret dir/s", "error"},
        };
        size_t from = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            send(kDataArea, 3, c.command);
            // A command with no answer is checked by the case after it: a stray answer would be
            // taken there first and would not match.
            if (c.answer != nullptr) {
                EXPECT_EQ(next(from), text_bytes(c.answer));
            }
        }
        // A name too long for the area's 199 characters (longer than one message can carry).
        {
            const std::string put = "PUT/" + longName;
            // The command goes straight to the server's receive callback, with the server's lock
            // held around the call. The length counts the closing zero: 4 + 250 + 1 = 255. The
            // inner block releases the lock before the wait for the answer.
            AzurnLocked guard(blsFtpServer.lock);
            APP_FTP_Server_DataRxCb(kPhoneUser, put.c_str(), static_cast<uint16_t>(put.size() + 1));
        }
        EXPECT_EQ(next(from), text_bytes("error"));
        EXPECT_EQ(tree.read("/data/sentinel/secret"), "S");
        size_t entries = 0;
        // The secret counts 1 and a foreign entry 100, so a total of 1 means the secret alone,
        // while 101 would mean that something was added beside it.
        for (const auto &e : fs::directory_iterator(host("/data/sentinel")))
            entries += e.path().filename() == "secret" ? 1 : 100;
        EXPECT_EQ(entries, 1u);
        // These are places where the refused names would have landed, such as "/data/x" for "dir
        // ../x" and "/data/sentinel/new" for the put through the link.
        for (const char *p : {"/data/x", "/data/y", "/x", "/data/sentinel/new"})
            EXPECT_FALSE(tree.exists(p)) << p;
        // Linux file systems commonly take names of up to 255 bytes, so 250 characters would fit
        // there, and the refusal has to come from the area's own limit.
        EXPECT_FALSE(fs::exists(host("/data/ftp/" + longName)));
        EXPECT_TRUE(tree.exists("/data/ftp/dir"));
        EXPECT_FALSE(tree.exists("/data/ftp/c"));
        EXPECT_TRUE(in_progress_is("no"));
    });
}

TEST_F(RelayFileServices, AUserForgottenByTheStackKeepsItsAreas)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        testing_drivers::platform_board().write("/data/ftp/kept", "K");
        // Called between opening the phone and its first command. The RNF and RNT below then show
        // that the area still takes commands and still remembers the rename source from one to the
        // next.
        APP_FTP_Server_UserDeleted(kPhoneUser);
        size_t from = 0;
        send(kDataArea, 3, "RNF/ kept");
        EXPECT_EQ(next(from), text_bytes("Rename successful"));
        send(kDataArea, 3, "RNT/ moved");
        EXPECT_EQ(next(from), text_bytes("Rename successful"))
            << "the area goes on with its command";
        EXPECT_TRUE(testing_drivers::platform_board().exists("/data/ftp/moved"));
    });
}

TEST_F(RelayFileServices, TheAreaRootsAreNeitherDeletedNorRenamed)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        const testing_board::BoardTree &tree = testing_drivers::platform_board();
        struct Area {
            uint16_t service;
            const char *root;
        };
        struct Case {
            std::string command;
            const char *answer;
            const char *verb;
        };
        // Every name that joins and normalises to the root; "self" links to it.
        const std::vector<std::string> names = {"", "/", "//", ".", "./", ".//.", "self", "self/"};
        // The order matters within a name. The accepted "RNF/ keep" gives the RNT after it a
        // source; without one, RNT would answer "error" before the root check could be seen. That
        // accepted command has a null verb, as it logs no refusal.
        const auto cases_of = [](const std::string &name) {
            return std::vector<Case>{
                {"DEL/" + name, "Delete failed", "DEL"},
                {"REN/" + name + " moved", "Rename failed", "REN"},
                {"REN/keep " + name, "Rename failed", "REN"},
                {"RNF/ " + name, "Rename failed", "RNF"},
                {"RNF/ keep", "Rename successful", nullptr},
                {"RNT/ " + name, "Rename failed", "RNT"},
            };
        };
        for (const Area &a : {Area{kDataArea, "/data/ftp"}, Area{kUpdateArea, "/update"}}) {
            SCOPED_TRACE(a.root);
            const std::string root = std::string(a.root) + "/";
            const std::string self = root + "self";
            fs::remove_all(host(a.root));
            tree.mkdir(a.root);
            // Starts the cursor behind anything the area has already sent.
            size_t from = messages(a.service, 0, 0).size();
            // An empty root is what a plain remove would take.
            for (const char *name : {"", "/", "//", "."}) {
                SCOPED_TRACE(name);
                send(a.service, 3, std::string("DEL/") + name);
                EXPECT_EQ(next(from, a.service), text_bytes("Delete failed"));
                ASSERT_TRUE(fs::is_directory(host(a.root)));
            }
            tree.write(root + "keep", "K");
            fs::create_directory_symlink(host(a.root), host(self));
            for (const std::string &name : names) {
                for (const Case &c : cases_of(name)) {
                    SCOPED_TRACE(c.command);
                    // The refusal line holds the verb and the root but not the name tried, so a
                    // line left from an earlier name would satisfy the check below.
                    qlog_record_clear();
                    send(a.service, 3, c.command);
                    EXPECT_EQ(next(from, a.service), text_bytes(c.answer));
                    if (c.verb != nullptr) {
                        EXPECT_TRUE(relay_testing::relay_logged(
                            std::string("APP_FTP_Server_ProcessCmd, ") + c.verb +
                            " refused: the name is the area root " + root + "\n"));
                    }
                    ASSERT_TRUE(fs::is_directory(host(a.root)));
                }
            }
            // After 8 names with 6 commands each, the file, the link and the root must all be as
            // they were. "moved" would exist had a REN of the root or of its link gone through.
            EXPECT_EQ(tree.read(root + "keep"), "K");
            EXPECT_TRUE(fs::is_symlink(host(self)));
            EXPECT_FALSE(tree.exists(root + "moved"));
            // An ordinary file of the same area still goes.
            send(a.service, 3, "DEL/keep");
            EXPECT_EQ(next(from, a.service), text_bytes("Delete successful"));
            EXPECT_FALSE(tree.exists(root + "keep"));
            EXPECT_TRUE(fs::is_directory(host(a.root)));
        }
    });
}

TEST_F(RelayFileServices, ListingsAndGetsWithOrWithoutTheSlash)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        const testing_board::BoardTree &tree = testing_drivers::platform_board();
        tree.write("/data/ftp/a", "AB");
        tree.write("/data/ftp/dir/inner", "xyz");
        size_t from = 0;
        // Both forms must list the area's root. Two line ends mean "a" and "dir" alone: no entries
        // for "." or "..", and nothing from inside "dir".
        for (const char *command : {"LIS", "LIS/"}) {
            SCOPED_TRACE(command);
            send(kDataArea, 3, command);
            const std::string list = listing(from);
            EXPECT_NE(list.find(line_of(host("/data/ftp/a"), "a")), std::string::npos) << list;
            EXPECT_NE(list.find(line_of(host("/data/ftp/dir"), "dir")), std::string::npos) << list;
            EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2);
            // Polled, because the last message can reach the phone before the relay has removed
            // its temporary list file.
            EXPECT_TRUE(testing_board::eventually([&] { return !tree.exists("/tmp/list.txt"); }));
        }
        send(kDataArea, 3, "LIS/dir//");
        EXPECT_EQ(listing(from), line_of(host("/data/ftp/dir/inner"), "inner"));
        for (const char *command : {"GET/a", "GETa"}) {
            SCOPED_TRACE(command);
            send(kDataArea, 3, command);
            EXPECT_EQ(next(from), (Bytes{'A', 'B'}));
            // A checkpoint is "MD5" and 32 hex digits, 35 bytes. The download waits here until the
            // phone answers on characteristic 2, and then sends its end and the whole-file digest.
            EXPECT_EQ(next(from).size(), 35u);
            send(kDataArea, 2, "MD5 OK");
            EXPECT_EQ(next(from), text_bytes("End of Transfer"));
            next(from);
        }
        // The update area lists into its own file.
        tree.write("/update/fw.kfw", "K");
        // Messages are counted per area, so the update area needs a cursor of its own.
        size_t update = 0;
        send(kUpdateArea, 3, "LIS");
        EXPECT_EQ(listing(update, kUpdateArea), line_of(host("/update/fw.kfw"), "fw.kfw"));
    });
}

TEST_F(RelayFileServices, AListingThatDoesNotFitIsAnError)
{
    testing_board::in_fresh_process([&] {
        // "/tmp" of one page, filled.
        BOARD_SMALL_DISK_OR_SKIP(host("/tmp"), 4096);
        const testing_board::BoardTree &tree = testing_drivers::platform_board();
        // The filler takes the disk's whole 4096 bytes, so the list file has no room for its text.
        // The three files make sure there is text to write.
        tree.write("/tmp/filler", std::string(4096, 'f'));
        for (int i = 0; i < 3; ++i)
            tree.write("/data/ftp/file" + std::to_string(i), "x");
        open_phone(2, 134);
        size_t from = 0;
        send(kDataArea, 3, "LIS");
        EXPECT_EQ(next(from), text_bytes("error"));
        // Nothing more: no cut listing sent as a whole one.
        EXPECT_TRUE(messages_after(kDataArea, from, 1, 1000).empty());
        EXPECT_FALSE(tree.exists("/tmp/list.txt"));
        EXPECT_TRUE(testing_board::eventually([] {
            return relay_testing::relay_logged_starting("processListCmd: Cannot write list file: ");
        }));
        // With room again the listing is whole.
        unlink(host("/tmp/filler").c_str());
        // The same command on the same connection now succeeds, which shows that the failed
        // listing left nothing behind that blocks the next one.
        send(kDataArea, 3, "LIS");
        const std::string list = listing(from);
        EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list;
        EXPECT_NE(list.find(line_of(host("/data/ftp/file2"), "file2")), std::string::npos) << list;
    });
}

TEST_F(RelayFileServices, ANewCommandEndsTheAreasTransfer)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        // 100 bytes more than the 13200 of the first block, so the download cannot be finished at
        // its first checkpoint and still holds its file open when the next command arrives.
        write_file("/data/ftp/big.bin", pattern(13300));
        size_t from = 0;
        send(kDataArea, 3, "GET/big.bin");
        // The checkpoint follows 100 chunks of 132 bytes, two frames each at this MTU. On a
        // loaded host every frame may find the stack's queue full, and the relay then waits
        // seven connection intervals (the central's 24 × 1.25 ms) before it goes on.
        constexpr int kFrames = 100 * 2 + 1;
        // The product is taken before the division: 7 × 24 × 5 / 4 = 210 ms, where 5 / 4 on its
        // own would round down to 1. With 201 frames the limit becomes 20000 + 42210 = 62210 ms.
        constexpr int kFullQueueWaitMs = 7 * 24 * 5 / 4;
        ASSERT_TRUE(testing_board::eventually(
            [&] {
                const auto got = messages(kDataArea, 0);
                return !got.empty() && got.back().size() == 35 && got.back()[0] == 'M';
            },
            20000 + kFrames * kFullQueueWaitMs));
        // Skips the chunks and the checkpoint, so the next message read is the answer to DEL.
        from = messages(kDataArea, 0).size();
        send(kDataArea, 3, "DEL/gone");
        EXPECT_EQ(next(from), text_bytes("Delete failed"));
        EXPECT_TRUE(
            relay_testing::relay_logged("BlsFtpServerClearSendFile, Send file failed (0)\n"));
        // The same again for an upload: PUT marks a transfer as in progress, and the DEL after it
        // must close the file and clear that mark.
        send(kDataArea, 3, "PUT/new.bin");
        ASSERT_TRUE(in_progress_is("yes"));
        send(kDataArea, 3, "DEL/gone");
        EXPECT_EQ(next(from), text_bytes("Delete failed"));
        EXPECT_TRUE(
            relay_testing::relay_logged("BlsFtpServerClearReceiveFile, Receive file failed (0)\n"));
        EXPECT_TRUE(in_progress_is("no"));
        AzurnLocked guard(blsFtpServer.lock);
        EXPECT_EQ(blsFtpServer.services[0].slots[0].download.file, nullptr);
        EXPECT_EQ(blsFtpServer.services[0].slots[0].upload.file, nullptr);
    });
}

TEST_F(RelayFileServices, ACommandsWriteIsAnsweredBeforeWhatItSends)
{
    testing_board::in_fresh_process([&] {
        // What a command sends shares the stack's transmit queue with the answer to its write,
        // and a full queue would lose that answer.
        open_phone(2, 134);
        testing_drivers::platform_board().write("/data/ftp/a", "A");
        struct Case {
            const char *command;
            size_t notifications; // what the command sends
        };
        const std::vector<Case> cases = {
            {"LIS", 3}, // the listing, "End of Transfer", the digest
            {"DEL/gone", 1},
        };
        // The ATT codes used here are 0x12 for a write request, 0x13 for its response and 0x1B for
        // a notification.
        const auto notification = [](const Bytes &b) { return b[0] == 0x1B; };
        // The order under test depends on timing, so a single pass could succeed by chance.
        for (int round = 0; round < 10; ++round) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.command) + ", round " + std::to_string(round));
                const std::string command = c.command;
                Bytes value{3};
                value.insert(value.end(), command.begin(), command.end());
                // The third characteristic's value lies eight handles after its service's start,
                // as 280 does after 272. A write request is sent, since a write command would have
                // no answer to compare.
                phone_->command(azurn_testing::att::encode({0x12, {kDataArea + 8}, value}));
                std::vector<Bytes> pdus;
                // Each poll adds what has arrived to the same list, which keeps the order of
                // arrival. Waiting for the full number of notifications and the response leaves
                // none of this round's packets to be counted in the next.
                ASSERT_TRUE(testing_board::eventually(
                    [&] {
                        for (Bytes &b : phone_->att_received())
                            pdus.push_back(std::move(b));
                        return static_cast<size_t>(std::count_if(
                                   pdus.begin(), pdus.end(), notification)) >= c.notifications &&
                               std::find(pdus.begin(), pdus.end(), Bytes{0x13}) != pdus.end();
                    },
                    30000));
                const auto answer = std::find(pdus.begin(), pdus.end(), Bytes{0x13});
                const auto first = std::find_if(pdus.begin(), pdus.end(), notification);
                EXPECT_LT(answer - pdus.begin(), first - pdus.begin());
                ASSERT_TRUE(in_progress_is("no"));
            }
        }
    });
}

} // namespace
