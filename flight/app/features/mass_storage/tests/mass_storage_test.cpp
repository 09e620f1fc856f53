/*
 * Drives the mass storage feature from outside: client files appear and vanish in a board tree,
 * and its answers are read as messages from an inbox. Free space comes from fake_statvfs, which
 * looks it up in a map that the cases fill. SetUp wipes what outlives a case before it calls
 * MassStorage_New; a case then starts the thread, mostly through start(), which also consumes the
 * internal storage's message. Messages are checked strictly in order, so an unexpected one makes
 * the next expectation fail.
 */
#include "mass_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "behaviour_inbox.h"
#include "eventually.h"
#include "forget_storages.h"
#include "iddy/iddy.h"
#include "identity_testing.h"
#include "kutils/sys_prop.h"
#include "mass_storage_context.h"
#include "mass_storage_space.h"
#include "platform_threads.h"
#include "settings.h"

namespace
{

using media_test::Posted;

// Guards free_mb, since the feature may measure from its own thread while a case changes a size.
std::mutex space_lock;
std::map<std::string, uint32_t> free_mb; // by storage folder; 100 MiB when not listed

// Trailing slashes are dropped, so "/data/ftp/usb_003/" and "/data/ftp/usb_003" find the same
// entry.
int fake_statvfs(const char *board_path, struct statvfs *out)
{
    std::lock_guard<std::mutex> hold(space_lock);
    std::string path(board_path);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    auto it = free_mb.find(path);
    // With blocks of 1 MiB the block counts are already MiB: a listed 50 is measured as 50 free of
    // 1000 in total.
    out->f_bsize = 1u << 20;
    out->f_blocks = 1000;
    out->f_bfree = it != free_mb.end() ? it->second : 100;
    return 0;
}

MassStorage_info_t record_of(const Posted &posted)
{
    MassStorage_info_t info{};
    EXPECT_EQ(posted.data.size(), sizeof info);
    // The payload is raw bytes, so it is copied into a real record; the smaller size bounds the
    // copy, because EXPECT_EQ reports a wrong size but does not stop here.
    memcpy(&info, posted.data.data(), std::min(posted.data.size(), sizeof info));
    return info;
}

class MassStorage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        // Set before any thread is started, so that no measurement of the case reaches the real
        // file system.
        MassStorage_Set_Statvfs(fake_statvfs);
        // The board, the storage list and the identity live with the process: the case starts
        // without the storages, client files, free space and identity an earlier case left.
        for (const char *folder : {MASS_STORAGE_ROOT, MASS_STORAGE_CLIENT_FOLDER, "/tmp/run/stage"})
            std::filesystem::remove_all(board().path(folder));
        {
            std::lock_guard<std::mutex> hold(space_lock);
            free_mb.clear();
        }
        media_test::forget_storages();
        iddy_testing::forget_identity();
        board().mkdir(MASS_STORAGE_CLIENT_FOLDER);
        board().mkdir("/tmp/run/stage");
        for (const char *storage : {"/data/ftp/usb_003", "/data/ftp/usb_004", "/data/ftp/usb_005",
                                    "/data/ftp/usb_008", "/data/ftp/sd_002"})
            board().mkdir(storage);
        settings.product_id = 12;
        ASSERT_EQ(MassStorage_New(inbox.context(), &context, &settings), 0);
        inbox.project().mass_storage = context;
    }
    void TearDown() override
    {
        // The thread must have ended before the context it works on is freed. Cases that stop it
        // themselves make this a second Stop.
        MassStorage_Stop(context);
        delete_context();
    }
    // The feature has no delete: the test frees what New allocated.
    void delete_context();
    const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }
    static void set_free(const std::string &storage, uint32_t mb)
    {
        std::lock_guard<std::mutex> hold(space_lock);
        free_mb[storage] = mb;
    }
    // A client file appears whole, as a rename or link makes it.
    void announce(const std::string &file, const std::string &content)
    {
        // Written in a staging folder and then linked, so the watched folder never shows a
        // half-written file. link fails on a name that is already there, so a file has to be
        // withdrawn before its name is announced again.
        board().write("/tmp/run/stage/" + file, content);
        ASSERT_EQ(link(board().path("/tmp/run/stage/" + file).c_str(),
                       board().path(std::string(MASS_STORAGE_CLIENT_FOLDER) + "/" + file).c_str()),
                  0);
    }
    void withdraw(const std::string &file)
    {
        unlink(board().path(std::string(MASS_STORAGE_CLIENT_FOLDER) + "/" + file).c_str());
    }
    // Starts the thread and takes the internal storage's message.
    void start()
    {
        ASSERT_EQ(MassStorage_Start(context), 0);
        std::optional<Posted> internal = inbox.next();
        ASSERT_TRUE(internal);
        EXPECT_EQ(internal->sender, BEHAVIOUR_SENDER_MASS_STORAGE);
        EXPECT_EQ(internal->id, MASS_STORAGE_MSG_PRESENT);
        EXPECT_EQ(record_of(*internal).id, 0);
        // The message may arrive before the feature answers questions; a result below 0 means not
        // yet, so the case goes on only once Check_Full gives a real answer.
        ASSERT_TRUE(
            testing_board::eventually([] { return MassStorage_Check_Full(nullptr, 0) >= 0; }));
    }
    // Takes the next message whatever it is and then compares its id. On a timeout the case fails
    // but continues with a zeroed record.
    MassStorage_info_t expect_message(int id)
    {
        std::optional<Posted> posted = inbox.next();
        EXPECT_TRUE(posted);
        if (!posted)
            return {};
        EXPECT_EQ(posted->id, id);
        return record_of(*posted);
    }

    media_test::BehaviourInbox inbox;
    SETTINGS_context_t settings{};
    MassStorage_context_t *context = nullptr;
};

void MassStorage::delete_context()
{
    delete context;
    context = nullptr;
}

TEST_F(MassStorage, InternalStorageIsPresentWithItsProductFolders)
{
    start();
    for (const char *folder : {"media", "volara", "thumb"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(board().exists(std::string("/data/ftp/internal_000/Haulet/") + folder));
    }
    char path[64];
    // Preset to a value that is neither 0 nor 1, so the check below proves it was written.
    uint8_t internal = 9;
    ASSERT_EQ(MassStorage_id2name(0, path, sizeof path, &internal), 0);
    EXPECT_STREQ(path, "/data/ftp/internal_000");
    EXPECT_EQ(internal, 1);
    // No storage 7 was registered, so the lookup reports -ENOENT.
    EXPECT_EQ(MassStorage_id2name(7, path, sizeof path, &internal), -ENOENT);
}

TEST_F(MassStorage, ClientFileRegistersItsStorage)
{
    start();
    announce("usb_003", "/data/ftp/usb_003");
    MassStorage_info_t info = expect_message(MASS_STORAGE_MSG_PRESENT);
    // Both come from the folder's name: "usb_003" splits into the name "usb" and the id 3.
    EXPECT_EQ(info.id, 3);
    EXPECT_STREQ(info.name, "usb");
    EXPECT_EQ(info.internal, 0);
    EXPECT_EQ(info.present, 1u);
    char path[64];
    uint8_t internal = 9;
    ASSERT_EQ(MassStorage_id2name(3, path, sizeof path, &internal), 0);
    EXPECT_STREQ(path, "/data/ftp/usb_003");
    EXPECT_EQ(internal, 0);
    EXPECT_TRUE(board().exists("/data/ftp/usb_003/Haulet/media"));
}

TEST_F(MassStorage, EveryEventOfOneReadIsHandled)
{
    start();
    announce("usb_003", "/data/ftp/usb_003");
    expect_message(MASS_STORAGE_MSG_PRESENT);
    // A removal and an arrival at once reach the thread in one read.
    withdraw("usb_003");
    announce("usb_004", "/data/ftp/usb_004");
    // The order matters: the removal was made first, so its message must come before the arrival
    // of storage 4.
    MassStorage_info_t removed = expect_message(MASS_STORAGE_MSG_REMOVED);
    EXPECT_EQ(removed.id, 3);
    EXPECT_EQ(removed.present, 0u);
    EXPECT_EQ(expect_message(MASS_STORAGE_MSG_PRESENT).id, 4);
    char path[64];
    EXPECT_EQ(MassStorage_id2name(3, path, sizeof path, nullptr), -ENOENT);
}

TEST_F(MassStorage, FilesPresentAtStartAreRegistered)
{
    // Written before the thread exists, so no later change announces it: the thread has to find it
    // by itself. start() still takes the internal storage's message first.
    board().write(std::string(MASS_STORAGE_CLIENT_FOLDER) + "/sd_002", "/data/ftp/sd_002");
    start();
    EXPECT_EQ(expect_message(MASS_STORAGE_MSG_PRESENT).id, 2);
}

TEST_F(MassStorage, FoldersAreMadeOnlyUnderTheStorageRoot)
{
    start();
    // Only the last part of the announced path counts: "/elsewhere/usb_005" registers storage 5 at
    // /data/ftp/usb_005 and leaves /elsewhere unmade.
    announce("a_005", "/elsewhere/usb_005");
    EXPECT_EQ(expect_message(MASS_STORAGE_MSG_PRESENT).id, 5);
    EXPECT_TRUE(board().exists("/data/ftp/usb_005/Haulet/media"));
    EXPECT_FALSE(board().exists("/elsewhere"));
    // Names that are empty or only dots before the underscore, and a path without a slash, must
    // not register a storage.
    for (const char *bad :
         {"/data/ftp/_006", "/data/ftp/.._006", "/data/ftp/._006", "no_slash_6"}) {
        SCOPED_TRACE(bad);
        announce("bad", bad);
        withdraw("bad");
    }
    // A good storage after the bad ones acts as a marker: had one of them been registered, its
    // message would come first with id 6.
    announce("usb_008", "/data/ftp/usb_008");
    EXPECT_EQ(expect_message(MASS_STORAGE_MSG_PRESENT).id, 8);
    EXPECT_FALSE(board().exists("/data/ftp/_006"));
    // A folder here would mean that ".." had been followed out of /data/ftp.
    EXPECT_FALSE(board().exists("/data/Haulet"));
    EXPECT_FALSE(board().exists("/Haulet"));
}

TEST_F(MassStorage, SelectionPrefersAnExternalStorageWithRoom)
{
    set_free("/data/ftp/usb_003", 50);
    start();
    announce("usb_003", "/data/ftp/usb_003");
    expect_message(MASS_STORAGE_MSG_PRESENT);
    // 50 MiB is room enough, so the external storage wins over the internal one.
    EXPECT_EQ(MassStorage_Select_Storage(1), 3);
    // At 9 MiB the external storage no longer qualifies and the choice falls back to internal
    // storage 0, which still has the default 100 MiB. Argument 0 rules that fallback out, hence
    // -1.
    set_free("/data/ftp/usb_003", 9);
    EXPECT_EQ(MassStorage_Select_Storage(1), 0);
    EXPECT_EQ(MassStorage_Select_Storage(0), -1);
    set_free("/data/ftp/internal_000", 0);
    EXPECT_EQ(MassStorage_Select_Storage(1), -1);
}

TEST_F(MassStorage, FullAtOneMibInternalAndTenExternal)
{
    // Sizes are set before the start because the first message already carries the full flag.
    // start() would swallow that message, so the case starts the thread directly.
    set_free("/data/ftp/internal_000", 0);
    set_free("/data/ftp/usb_003", 9);
    ASSERT_EQ(MassStorage_Start(context), 0);
    MassStorage_info_t internal = expect_message(MASS_STORAGE_MSG_PRESENT);
    EXPECT_EQ(internal.full, 1);
    ASSERT_TRUE(testing_board::eventually([] { return MassStorage_Check_Full(nullptr, 0) >= 0; }));
    announce("usb_003", "/data/ftp/usb_003");
    MassStorage_info_t external = expect_message(MASS_STORAGE_MSG_PRESENT);
    EXPECT_EQ(external.full, 1);
    // Still full, as the arrival message said, so the answer is 1 and no message is posted.
    EXPECT_EQ(MassStorage_Check_Full(inbox.context(), 3), 1);
    EXPECT_EQ(inbox.pending(), 0);
    // One MiB more crosses the external limit: 9 is full, 10 is not. The change is both returned
    // and posted.
    set_free("/data/ftp/usb_003", 10);
    EXPECT_EQ(MassStorage_Check_Full(inbox.context(), 3), 0);
    EXPECT_EQ(expect_message(MASS_STORAGE_MSG_FULL_CHANGED).full, 0);
    // After the thread ran, an unknown id gets -ENOENT rather than the -1 of a feature that has
    // not started.
    EXPECT_EQ(MassStorage_Check_Full(inbox.context(), 9), -ENOENT);
}

TEST_F(MassStorage, QuestionsBeforeTheThreadRanGetMinusOne)
{
    // The context exists but nothing has started it; SetUp made the process-wide list forget
    // earlier runs, or these questions would be answered.
    EXPECT_EQ(MassStorage_Check_Full(inbox.context(), 0), -1);
    EXPECT_EQ(MassStorage_Send_List(context), -1);
    MassStorage_info_t out{};
    EXPECT_EQ(MassStorage_Get_Media_Count(context, &out), -1);
    EXPECT_TRUE(testing_drivers::logged_containing("MassStorage",
                                                   "mass storage thread handler not started"));
}

TEST_F(MassStorage, ListIsSentOneMessagePerStorage)
{
    start();
    announce("usb_003", "/data/ftp/usb_003");
    expect_message(MASS_STORAGE_MSG_PRESENT);
    ASSERT_EQ(MassStorage_Send_List(context), 0);
    // Newest first: storage 3 was registered after the internal one, so it leads the list.
    EXPECT_EQ(expect_message(MASS_STORAGE_MSG_LISTED).id, 3);
    EXPECT_EQ(expect_message(MASS_STORAGE_MSG_LISTED).id, 0);
}

TEST_F(MassStorage, MediaCountEndsWithTheInternalStorage)
{
    start();
    board().write("/data/ftp/internal_000/Haulet/media/a.jpg", "x");
    board().write("/data/ftp/internal_000/Haulet/media/b.mp4", "x");
    MassStorage_info_t out{};
    ASSERT_EQ(MassStorage_Get_Media_Count(context, &out), 0);
    // The record returned is that of the last storage in the list, the internal one, with one
    // photo from a.jpg and one video from b.mp4.
    EXPECT_EQ(out.id, 0);
    EXPECT_EQ(out.photos, 1u);
    EXPECT_EQ(out.videos, 1u);
}

TEST_F(MassStorage, NoMediaCountWhileTheDroneIsAUsbDisk)
{
    // The identity is settled before the start, so the thread already runs with this hardware.
    sys_prop_set("ro.hardware", "mirel3board");
    ASSERT_EQ(idy_init(), 0);
    ASSERT_EQ(idy_get_hardware(), 6);
    start();
    sys_prop_set("mirel.state", "STORAGE");
    // An unreadable folder turns any attempt to count into a "Cannot open dir" log line; its
    // absence below shows that the folder was not even tried.
    chmod(board().path("/data/ftp/internal_000/Haulet/media").c_str(), 0);
    MassStorage_info_t out{};
    EXPECT_EQ(MassStorage_Get_Media_Count(context, &out), -1);
    EXPECT_TRUE(testing_drivers::logged_containing("MassStorage", "mass storage mounted on usb"));
    EXPECT_FALSE(testing_drivers::logged_containing("VIDEO_UTILS", "Cannot open dir"));
    // Readable again, so that the next case can remove the tree.
    chmod(board().path("/data/ftp/internal_000/Haulet/media").c_str(), 0755);
}

TEST_F(MassStorage, StopBeforeTheThreadRunsEndsIt)
{
    // Nothing is awaited between Start and Stop, so the stop may come before the thread has done
    // anything.
    ASSERT_EQ(MassStorage_Start(context), 0);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(MassStorage_Stop(context), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    // Stopping again is allowed and also gives 0.
    EXPECT_EQ(MassStorage_Stop(context), 0);
}

TEST_F(MassStorage, StopDuringTheMediaWaitEndsIt)
{
    setenv("SYS_PROP_FD", "3", 1);
    sys_prop_set("state.media", "starting");
    ASSERT_EQ(MassStorage_Start(context), 0);
    // Gives the thread time to enter its wait for the media component, which the property keeps at
    // "starting".
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(MassStorage_Stop(context), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    // The stop came during the wait, so not even the internal storage was announced.
    EXPECT_EQ(inbox.pending(), 0);
    // The environment belongs to the process, so it is put back for the cases that follow.
    unsetenv("SYS_PROP_FD");
}

TEST_F(MassStorage, RunMediaKeepWholePaths)
{
    // The long folder makes each media path 227 characters. Photo and video differ only in their
    // last three, so a shortened path would neither open nor be told apart.
    std::string folder = "/data/ftp/internal_000/Haulet/media/" + std::string(150, 'd');
    std::string photo = folder + "/Haulet_2017-03-22T205356+0100_1A2B3C.jpg";
    std::string video = folder + "/Haulet_2017-03-22T205356+0100_1A2B3C.mp4";
    board().write(photo, "x");
    board().write(video, "x");
    MassStorage_Run_Media_Add(context, photo.c_str());
    MassStorage_Run_Media_Add(context, video.c_str());
    // Never written to the board, so it must not be counted as a raw.
    MassStorage_Run_Media_Add(context, (folder + "/gone.raw").c_str());
    uint32_t photos = 0;
    uint32_t videos = 0;
    uint32_t raws = 0;
    MassStorage_Run_Media_Count(context, &photos, &videos, &raws);
    EXPECT_EQ(photos, 1u);
    EXPECT_EQ(videos, 1u);
    EXPECT_EQ(raws, 0u);
    MassStorage_Run_Media_Clear(context);
    MassStorage_Run_Media_Count(context, &photos, &videos, &raws);
    EXPECT_EQ(photos + videos + raws, 0u);
}

} // namespace
