/*
 * Checks the path from a camera frame to a stored picture: the free space test, the JPEG and Exif
 * output, the thumbnail, and the events sent for a request. Photo sets up a mass storage with an
 * internal and a USB storage on the board tree, with free space taken from a table the tests fill,
 * and calls VISION_Write_Job directly. PhotoThreads adds the running vision threads on a fake
 * camera and goes through VISION_Take_Picture, reading the answers from the behaviour inbox.
 */
#include "vision_snapshot.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "behaviour_inbox.h"
#include "eventually.h"
#include "forget_storages.h"
#include "fake_v4l2.h"
#include "jpeg_samples.h"
#include "local_time.h"
#include "mass_storage_context.h"
#include "mass_storage_space.h"
#include "platform_threads.h"
#include "settings.h"
#include "vision.h"

namespace
{

using testing_drivers::logged_containing;

// Guards free_mb, which the tests change while the mass storage is running and may ask for the
// free space.
std::mutex space_lock;
std::map<std::string, uint64_t> free_mb;

int fake_statvfs(const char *board_path, struct statvfs *out)
{
    std::lock_guard<std::mutex> hold(space_lock);
    std::string path(board_path);
    // Trailing slashes are dropped so that "/data/ftp/usb_003/" finds the entry that set_free
    // stored as "/data/ftp/usb_003".
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // With blocks of 1 MiB the block counts read directly as megabytes. A storage without an entry
    // in the table has 100 of 1000 free.
    out->f_bsize = 1u << 20;
    out->f_blocks = 1000;
    out->f_bfree = free_mb.count(path) ? free_mb[path] : 100;
    return 0;
}

void set_free(const std::string &storage, uint64_t mb)
{
    std::lock_guard<std::mutex> hold(space_lock);
    free_mb[storage] = mb;
}

std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[256];
    // A line longer than the chunk comes in several pieces; appending them restores it unchanged.
    while (fgets(chunk, sizeof chunk, pipe) != nullptr)
        out += chunk;
    pclose(pipe);
    return out;
}

class Photo : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        APP_LocalTime_SetZone("UTC");
        // Installed before the mass storage is created, so that it never measures the real disk of
        // the host.
        MassStorage_Set_Statvfs(fake_statvfs);
        // The board, the storage list and the free space live with the process: the case
        // starts without the storages, pictures and full storages an earlier case left.
        for (const char *folder : {MASS_STORAGE_ROOT, MASS_STORAGE_CLIENT_FOLDER})
            std::filesystem::remove_all(board().path(folder));
        {
            std::lock_guard<std::mutex> hold(space_lock);
            free_mb.clear();
        }
        media_test::forget_storages();
        board().mkdir("/data/ftp/usb_003");
        board().mkdir("/tmp/run/pemloclient");
        // This file announces the USB storage: its name is that of the storage and its content is
        // the folder where it is mounted.
        board().write("/tmp/run/pemloclient/usb_003", "/data/ftp/usb_003");
        settings.product_id = 12;
        snprintf(settings.software_version, sizeof settings.software_version, "1.2.3");
        settings.platform = &platform;
        inbox.project().settings = &settings;
        ASSERT_EQ(MassStorage_New(inbox.context(), &storage, &settings), 0);
        inbox.project().mass_storage = storage;
        ASSERT_EQ(MassStorage_Start(storage), 0);
        // Storage 3 becomes known some time after the start. A negative answer means it is not
        // there yet, and the tests that ask for it need it in place.
        ASSERT_TRUE(
            testing_board::eventually([] { return MassStorage_Check_Full(nullptr, 3) >= 0; }));
        // Empties the inbox of the messages from the storage start, so that a test reads only what
        // it caused itself.
        while (inbox.next(0)) {
        }
    }
    void TearDown() override
    {
        // The storage is stopped before its memory is released, as its own work may still use the
        // context.
        MassStorage_Stop(storage);
        delete storage; // the feature has no delete
    }
    const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }
    VISION_picture_job_t job(const std::vector<uint8_t> &jpeg, uint8_t storage_id, uint8_t rotate)
    {
        VISION_picture_job_t j{};
        j.storage = storage_id;
        j.time = 1490212436;
        // The job only points into the vector. The caller keeps the frame alive and unchanged
        // until the job is done, so a temporary must not be passed here.
        j.jpeg = jpeg.data();
        j.length = jpeg.size();
        j.rotate = rotate;
        j.run_uuid = "1A2B3C4D";
        // Reads the version and product from settings, which SetUp has to fill before any job is
        // built.
        VISION_Picture_Info(&j.info, j.time, rotate, &settings);
        return j;
    }
    std::vector<std::string> files(const char *folder)
    {
        std::vector<std::string> names;
        // A folder that does not exist gives an empty list, so a test can ask for the pictures of
        // a storage that never got one. The names come in directory order, which is not sorted.
        if (DIR *dir = opendir(board().path(folder).c_str())) {
            while (const dirent *e = readdir(dir))
                if (e->d_name[0] != '.')
                    names.push_back(std::string(folder) + "/" + e->d_name);
            closedir(dir);
        }
        return names;
    }

    media_test::BehaviourInbox inbox;
    SETTINGS_platform_t platform{};
    SETTINGS_context_t settings{};
    MassStorage_context_t *storage = nullptr;
};

constexpr const char *media = "/data/ftp/internal_000/Haulet/media";
constexpr const char *thumbs = "/data/ftp/internal_000/Haulet/thumb";

TEST_F(Photo, PictureCarriesItsExifDataAndHasAThumbnail)
{
    if (system("command -v exiftool >/dev/null") != 0)
        GTEST_SKIP() << "exiftool missing: scripts/setup installs it";
    std::vector<uint8_t> frame = media_test::jpeg_frame(640, 480);
    VISION_picture_job_t j = job(frame, 0, 1);
    ASSERT_EQ(VISION_Write_Job(&j, inbox.context(), 12), VISION_PICTURE_WRITTEN);
    std::vector<std::string> pictures = files(media);
    ASSERT_EQ(pictures.size(), 1u);
    // The name is built from the job: 1490212436 seconds is 2017-03-22 19:53:56 in UTC, the zone
    // SetUp chose, and the last part is the first six characters of run_uuid.
    EXPECT_NE(pictures[0].find("Haulet_2017-03-22T195356+0000_1A2B3C.jpg"), std::string::npos);
    // The three -s options print bare values, one to a line and in the order asked for; the #
    // after Orientation asks for the number instead of its text.
    std::string tags = run("exiftool -s -s -s -Make -Model -Software -ModifyDate -DateTimeOriginal "
                           "-CreateDate -Orientation# -FocalLength -FocalLengthIn35mmFormat "
                           "-ExifImageWidth -ExifImageHeight '" +
                           board().path(pictures[0]) + "'");
    // The 3 in the orientation line comes from the rotate value 1 given to the job; with 3, a
    // viewer turns the picture by 180 degrees.
    EXPECT_EQ(tags, "VANTOR\nHaulet\nTamber 1.2.3\n2017:03:22 19:53:56\n2017:03:22 19:53:56\n"
                    "2017:03:22 19:53:56\n3\n1.3 mm\n15 mm\n640\n480\n");
    std::vector<std::string> thumbnails = files(thumbs);
    ASSERT_EQ(thumbnails.size(), 1u);
    int width = 0;
    int height = 0;
    media_test::jpeg_size(media_test::read_file(board().path(thumbnails[0])), &width, &height);
    // The thumbnail is an eighth of the frame each way: 640 / 8 = 80 and 480 / 8 = 60.
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 60);
}

TEST_F(Photo, CameraDataFollowsTheNewExifSegment)
{
    // Pads a header with filler up to the wanted frame length, so a case spells out only the bytes
    // that matter.
    auto bytes = [](std::vector<uint8_t> head, size_t total) {
        head.resize(total, 0x5A);
        return head;
    };
    struct Case {
        std::vector<uint8_t> frame;
        size_t offset;
    };
    // The offset is where copying from the camera frame starts, and 0 means refused. In the first
    // case an APP0 segment of length 0x0010 follows the start marker: 2 + 2 + 16 = 20. The second
    // has no APP0, so only the 2 byte start marker is skipped. The others are too short, lack the
    // start marker, claim 0x4000 bytes in a frame of 10, or end inside the length field.
    const Case cases[] = {
        {bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, 50), 20},
        {bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}, 40), 2},
        {bytes({0xFF, 0xD8, 0xFF}, 3), 0},
        {bytes({0x00, 0xD8, 0xFF, 0xDB}, 40), 0},
        {bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00}, 10), 0},
        {bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00}, 5), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame.size());
        const std::vector<uint8_t> &frame = c.frame;
        EXPECT_EQ(JPEG_UTILS_Camera_Data_Offset(frame.data(), frame.size()), c.offset);
        JPEG_UTILS_picture_info_t info{};
        std::string path = "/data/ftp/internal_000/p.jpg";
        int result = JPEG_UTILS_Write_Picture(path.c_str(), frame.data(), frame.size(), &info);
        EXPECT_EQ(result, c.offset != 0 ? 0 : -1);
        if (c.offset == 0) {
            EXPECT_FALSE(board().exists(path));
            continue;
        }
        std::vector<uint8_t> file = media_test::read_file(board().path(path));
        ASSERT_GT(file.size(), 6u);
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4),
                  (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1}));
        // The segment length is big-endian and counts its own two bytes but not the marker, so the
        // copied camera data begins at 4 + segment.
        size_t segment = (size_t{file[4]} << 8) | file[5];
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 4 + segment, file.end()),
                  std::vector<uint8_t>(frame.begin() + c.offset, frame.end()));
        // The refused cases that follow use the same path and expect no file there.
        unlink(board().path(path).c_str());
    }
}

TEST_F(Photo, FocalLengthIsWrittenAsARationalOfTwoToThe31)
{
    struct Case {
        float value;
        int32_t numerator;
        int32_t denominator;
    };
    // Whole numbers keep the denominator 1. Otherwise the larger part is 2147483647, the most an
    // int32_t holds: 1.3 gives 2147483647 / 1651910528, while 0.5 is below one, so the large part
    // moves to the denominator, 1073741824 / 2147483647.
    const Case cases[] = {{1.3f, 2147483647, 1651910528}, {0, 0, 1}, {2, 2, 1},
                          {0.5f, 1073741824, 2147483647}, {1, 1, 1}, {-2, -2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        int32_t n = 0;
        int32_t d = 0;
        JPEG_UTILS_Float_To_Rational(c.value, &n, &d);
        EXPECT_EQ(n, c.numerator);
        EXPECT_EQ(d, c.denominator);
    }
}

TEST_F(Photo, ExternalRequestIsWrittenToTheInternalStorage)
{
    std::vector<uint8_t> frame = media_test::jpeg_frame(64, 48);
    VISION_picture_job_t j = job(frame, 3, 0);
    ASSERT_EQ(VISION_Write_Job(&j, inbox.context(), 12), VISION_PICTURE_WRITTEN);
    // The request named storage 3, yet the picture lands in the internal media folder and the USB
    // one stays empty.
    EXPECT_EQ(files(media).size(), 1u);
    EXPECT_TRUE(files("/data/ftp/usb_003/Haulet/media").empty());
}

TEST_F(Photo, FullStorageGivesNoSpace)
{
    std::vector<uint8_t> frame = media_test::jpeg_frame(64, 48);
    struct Case {
        const char *full;
        uint8_t storage;
    };
    // A request for storage 3 needs room in two places: on the USB storage it names and on the
    // internal storage where the picture is written. Either one being full is enough to refuse it.
    const Case cases[] = {
        {"/data/ftp/usb_003", 3}, {"/data/ftp/internal_000", 3}, {"/data/ftp/internal_000", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.full) + " " + std::to_string(c.storage));
        // Both storages get their space back first, since the pass before left one of them full.
        set_free("/data/ftp/usb_003", 100);
        set_free("/data/ftp/internal_000", 100);
        set_free(c.full, 0);
        VISION_picture_job_t j = job(frame, c.storage, 0);
        EXPECT_EQ(VISION_Write_Job(&j, inbox.context(), 12), VISION_PICTURE_NO_SPACE);
        EXPECT_EQ(j.result, VISION_PICTURE_NO_SPACE);
    }
    EXPECT_TRUE(files(media).empty());
}

TEST_F(Photo, TruncatedFrameFailsWithoutAPicture)
{
    // The segment claims 16 bytes but the frame ends after the first byte of its content.
    std::vector<uint8_t> frame = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A};
    VISION_picture_job_t j = job(frame, 0, 0);
    EXPECT_EQ(VISION_Write_Job(&j, inbox.context(), 12), VISION_PICTURE_FAILED);
    EXPECT_TRUE(logged_containing("rezodadavo", "Failed to write snapshot"));
}

// Carries the arguments into the thread and the result out of it, since the thread function takes
// a single pointer.
struct ThreadJob {
    VISION_picture_job_t *job;
    BEHAVIOUR_context_t *behaviour;
    uint8_t result;
};

// Runs the whole write on a thread with the stack size of the real worker, using a full frame that
// also gets a thumbnail. A larger local buffer anywhere in that path would show up here, not in
// the tests that call the writer on the main thread.
TEST_F(Photo, WriterFitsItsStack)
{
    std::vector<uint8_t> frame = media_test::jpeg_frame(640, 480, 1);
    VISION_picture_job_t j = job(frame, 3, 1);
    ThreadJob work{&j, inbox.context(), 99};
    sup_thread record{};
    sup_thread_handle handle = nullptr;
    ASSERT_EQ(sup_thread_create(
                  &handle, &record, 0,
                  [](void *arg) {
                      auto *w = static_cast<ThreadJob *>(arg);
                      w->result = VISION_Write_Job(w->job, w->behaviour, 12);
                  },
                  &work, VISION_THUMBNAILER_STACK, "thumbnailer_worker"),
              0);
    sup_thread_resume(handle);
    // The result is read right after this call, and the thread uses locals of this test, so the
    // call must not return before the thread has finished.
    sup_thread_delete(handle);
    EXPECT_EQ(work.result, VISION_PICTURE_WRITTEN);
    EXPECT_EQ(files(thumbs).size(), 1u);
}

// The two threads on the fake camera, whose snapshots are no JPEG frames.
class PhotoThreads : public Photo
{
  protected:
    void SetUp() override
    {
        Photo::SetUp();
        // The marker is in place before the vision context is created and started.
        board().write("/tmp/run/init/etron_started", "");
        int error = 1;
        vision = VISION_New(inbox.context(), &error);
        ASSERT_NE(vision, nullptr);
        camera.run_clock(5);
        ASSERT_EQ(VISION_Start(vision), 0);
        // A start promises no duration: on a loaded machine, under a thread checker, it takes
        // seconds; the bound only catches a start that never reports.
        ASSERT_TRUE(testing_board::eventually([this] { return state_seen(0, 0); }, 30000));
    }
    void TearDown() override
    {
        // Vision goes first: its threads use the storage and the inbox that the base fixture set
        // up.
        VISION_Delete(&vision);
        Photo::TearDown();
    }
    // Takes vision messages until one of this id; its first three payload bytes.
    std::vector<uint8_t> next_vision(int id)
    {
        // Other messages met on the way are taken out and lost, so events have to be asked for in
        // the order they are sent. If the inbox stays empty the result is empty too and equals no
        // expected triple.
        while (std::optional<media_test::Posted> m = inbox.next()) {
            if (m->sender == BEHAVIOUR_SENDER_VISION && m->id == id)
                return {m->data[0], m->data[1], m->data[2]};
        }
        return {};
    }
    bool state_seen(uint8_t state, uint8_t error)
    {
        // Looks at one message per call and drops it if it does not match; the polling caller
        // moves on to the next.
        std::optional<media_test::Posted> m = inbox.next(10);
        return m && m->id == VISION_MSG_PICTURE_STATE && m->data[0] == state && m->data[1] == error;
    }

    sim_devices::FakeV4l2 camera{VISION_CAMERA_PATH, VISION_SNAPSHOT_FORMAT_WORD};
    VISION_context_t *vision = nullptr;
};

TEST_F(PhotoThreads, FullStorageAnswersWithoutAFrame)
{
    set_free("/data/ftp/usb_003", 0);
    VISION_Take_Picture(3);
    // The last byte repeats the storage asked for, here 3. The middle byte is 4 for the full
    // storage and 1 for the failed frames of the next test.
    EXPECT_EQ(next_vision(VISION_MSG_PICTURE_EVENT), (std::vector<uint8_t>{1, 4, 3}));
    EXPECT_TRUE(logged_containing("rezodadavo", "Not enough space left on device"));
    // All three snapshot buffers are still with the camera, so the request was answered without
    // taking one out.
    EXPECT_EQ(camera.held(sim_devices::FakeV4l2::snapshot_stream), 3u);
    EXPECT_FALSE(logged_containing("rezodadavo", "[SNAPSHOT] Requesting"));
}

TEST_F(PhotoThreads, FirstSnapshotIsDroppedAndAFrameThatIsNoJpegFails)
{
    VISION_Take_Picture(0);
    EXPECT_EQ(next_vision(VISION_MSG_PICTURE_EVENT), (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_TRUE(logged_containing("rezodadavo", "Ignore the first picture and take a new one"));
    EXPECT_TRUE(logged_containing("JPEG_UTILS", "Camera frame is not a JPEG"));
    // Without this the line from the first request would still be in the log and the check below
    // would fail. Only the first snapshot after the start is thrown away.
    testing_drivers::clear_log();
    VISION_Take_Picture(0);
    EXPECT_EQ(next_vision(VISION_MSG_PICTURE_EVENT), (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_FALSE(logged_containing("rezodadavo", "Ignore the first picture"));
    EXPECT_TRUE(files(media).empty());
}

} // namespace
