/*
 * Exercises the media utilities against a simulated board tree: thumbnails, media counts, file
 * names and date texts. The cases pass board paths to the code under test and use the board to
 * create input files or look at results, while failures are also checked through the log. The
 * board is shared by the whole process, so the fixture empties the media folder before each case.
 * The naming cases build on the same fixture and add output buffers that keep the last result.
 */
#include "video_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg_samples.h"
#include "local_time.h"
#include "platform_threads.h"

namespace
{

using testing_drivers::logged_containing;

class VideoUtils : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        // The board lives with the process: the media an earlier case left go.
        std::filesystem::remove_all(board().path("/data/ftp"));
    }
    const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }
};

// Goes through decode, reduction and encode, then reads the written file back: 640 / 8 = 80 and
// 480 / 8 = 60. The turn is on, which must not change the size.
TEST_F(VideoUtils, ThumbnailOfAFrameIsAnEighthOfItsSize)
{
    std::vector<uint8_t> frame = media_test::jpeg_frame(640, 480);
    board().mkdir("/data/ftp/thumbs");
    ASSERT_EQ(
        VIDEO_UTILS_Make_Thumbnail(frame.data(), frame.size(), "/data/ftp/thumbs/t.jpg", 8, 1), 0);
    int width = 0;
    int height = 0;
    media_test::jpeg_size(media_test::read_file(board().path("/data/ftp/thumbs/t.jpg")), &width,
                          &height);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 60);
}

// Calls the reduction directly on hand-made pixels, since JPEG loss would prevent comparing exact
// bytes.
TEST_F(VideoUtils, TurnedReductionStartsFromTheLastSampledPixel)
{
    VIDEO_UTILS_image_t image{};
    image.width = 640;
    image.height = 480;
    image.scale = 8;
    image.reduced_width = 80;
    image.reduced_height = 60;
    std::vector<uint8_t> pixels(640 * 480 * 3);
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++) {
            uint8_t *p = &pixels[(y * 640 + x) * 3];
            p[0] = static_cast<uint8_t>(x / 8);
            p[1] = static_cast<uint8_t>(y / 8);
            // The third channel is 0 only where x and y are both multiples of 8, so a sample taken
            // off the grid shows up as a non-zero byte.
            p[2] = static_cast<uint8_t>(x % 8 + y % 8);
        }
    image.pixels = pixels.data();
    for (int turn : {0, 1}) {
        SCOPED_TRACE(turn);
        ASSERT_EQ(VIDEO_UTILS_Resize(&image, turn), 0);
        const uint8_t *first = image.reduced_pixels;
        const uint8_t *last = image.reduced_pixels + (80 * 60 - 1) * 3;
        // The last sample is column 79 * 8 = 632 and row 59 * 8 = 472. It lands at the end of the
        // output when upright and at the start when turned.
        const uint8_t *corner = turn ? first : last;
        EXPECT_EQ(corner[0], 632 / 8);
        EXPECT_EQ(corner[1], 472 / 8);
        EXPECT_EQ(corner[2], 0);
        const uint8_t *origin = turn ? last : first;
        EXPECT_EQ(origin[0], 0);
        EXPECT_EQ(origin[1], 0);
        // Each call allocates a new buffer, so this one goes before the next turn.
        // VIDEO_UTILS_Free_Image would not do here, because pixels belongs to the vector.
        free(image.reduced_pixels);
        image.reduced_pixels = nullptr;
    }
}

// A factor of 0.5 has a whole part of 0 and is refused while decoding, before the output file is
// opened.
TEST_F(VideoUtils, FactorBelowOneFails)
{
    std::vector<uint8_t> frame = media_test::jpeg_frame(64, 48);
    board().mkdir("/data/ftp/thumbs");
    EXPECT_EQ(
        VIDEO_UTILS_Make_Thumbnail(frame.data(), frame.size(), "/data/ftp/thumbs/h.jpg", 0.5f, 0),
        -1);
    EXPECT_TRUE(logged_containing("VIDEO_UTILS", "Error on scale reduction"));
    EXPECT_FALSE(board().exists("/data/ftp/thumbs/h.jpg"));
}

// A one-component source must still come out as three bytes a pixel, because the reduction and the
// encoder step by three.
TEST_F(VideoUtils, GreyFrameIsDecodedAsRgb)
{
    std::vector<uint8_t> frame = media_test::jpeg_frame(160, 120, 1);
    board().mkdir("/data/ftp/thumbs");
    ASSERT_EQ(
        VIDEO_UTILS_Make_Thumbnail(frame.data(), frame.size(), "/data/ftp/thumbs/g.jpg", 8, 0), 0);
    int width = 0;
    int height = 0;
    media_test::jpeg_size(media_test::read_file(board().path("/data/ftp/thumbs/g.jpg")), &width,
                          &height);
    EXPECT_EQ(width, 20);
    EXPECT_EQ(height, 15);
}

TEST_F(VideoUtils, BrokenFrameFailsWithoutAFile)
{
    std::vector<uint8_t> frame = media_test::jpeg_frame(64, 48);
    frame.resize(frame.size() / 3);
    board().mkdir("/data/ftp/thumbs");
    // Three bytes hold no complete header, so libjpeg's error path is taken; the null source below
    // is refused before libjpeg reads anything.
    EXPECT_EQ(VIDEO_UTILS_Make_Thumbnail(frame.data(), 3, "/data/ftp/thumbs/b.jpg", 8, 0), -1);
    EXPECT_EQ(VIDEO_UTILS_Make_Thumbnail(nullptr, 0, "/data/ftp/thumbs/b.jpg", 8, 0), -1);
    EXPECT_FALSE(board().exists("/data/ftp/thumbs/b.jpg"));
}

TEST_F(VideoUtils, CountsPhotosAndVideosByExtension)
{
    // Covers upper-case extensions, a hidden file, a name without a dot, an empty extension, a
    // subfolder and an unknown extension.
    const char *files[] = {"IMG.JPG", "clip.MP4", ".hidden.jpg",    "README",
                           "name.",   "x.tiff",   "deep/inner.mov", "deep/a.txt"};
    for (const char *f : files)
        board().write(std::string("/data/ftp/count/") + f, "x");
    uint32_t photos = 0;
    uint32_t videos = 0;
    ASSERT_EQ(VIDEO_UTILS_Count_Media("/data/ftp/count", &photos, &videos), 0);
    EXPECT_EQ(photos, 3u); // IMG.JPG, "name.", x.tiff
    EXPECT_EQ(videos, 2u); // clip.MP4, deep/inner.mov
    // A folder that cannot be opened gives -EACCES whatever the real cause, here a missing one.
    EXPECT_EQ(VIDEO_UTILS_Count_Media("/data/ftp/none", &photos, &videos), -EACCES);
}

TEST_F(VideoUtils, ProductMediaAreCountedInTheProductFolder)
{
    board().write("/data/ftp/internal_000/Haulet/media/a.jpg", "x");
    board().write("/data/ftp/internal_000/Haulet/thumb/a.jpg", "x");
    // Starting from 9 shows that the counts are reset rather than added to; the thumb file must
    // not be counted.
    uint32_t photos = 9;
    uint32_t videos = 9;
    ASSERT_EQ(VIDEO_UTILS_Count_Product_Media(12, "/data/ftp/internal_000", &photos, &videos), 0);
    EXPECT_EQ(photos, 1u);
    EXPECT_EQ(videos, 0u);
    EXPECT_EQ(VIDEO_UTILS_Count_Product_Media(99, "/data/ftp/internal_000", &photos, &videos), -1);
    EXPECT_TRUE(logged_containing("VIDEO_UTILS", "Error retrieving product folder name"));
}

class MediaNames : public VideoUtils
{
  protected:
    // Asks for names with a fixed tag, date and product. The null behaviour keeps the mass storage
    // list out of these cases.
    int name(uint32_t type, uint32_t allowed, uint8_t internal)
    {
        VIDEO_UTILS_storage_t storage{};
        storage.internal = internal;
        snprintf(storage.root, sizeof storage.root, "/data/ftp/internal_000");
        return VIDEO_UTILS_Media_File_Names("1A2B3C4D", "2017-03-22T205356+0100", media, thumb,
                                            type, allowed, &storage, 12, nullptr);
    }
    char media[VIDEO_UTILS_PATH_MAX + 1] = "";
    char thumb[VIDEO_UTILS_PATH_MAX + 1] = "";
};

// The tag 1A2B3C4D is cut to 1A2B3C. The doubled slashes are part of the expected text, and a
// video's thumbnail keeps the video extension before .jpg.
TEST_F(MediaNames, PhotoAndVideoPathsKeepSixCharactersOfTheTag)
{
    ASSERT_EQ(name(VIDEO_UTILS_TYPE_JPG, VIDEO_UTILS_ALLOW_INTERNAL, 1), 0);
    EXPECT_STREQ(media, "/data/ftp/internal_000/Haulet//media//"
                        "Haulet_2017-03-22T205356+0100_1A2B3C.jpg");
    EXPECT_STREQ(thumb, "/data/ftp/internal_000/Haulet//thumb//"
                        "Haulet_2017-03-22T205356+0100_1A2B3C.jpg");
    ASSERT_EQ(name(VIDEO_UTILS_TYPE_MP4, 3, 1), 0);
    EXPECT_STREQ(thumb, "/data/ftp/internal_000/Haulet//thumb//"
                        "Haulet_2017-03-22T205356+0100_1A2B3C.mp4.jpg");
}

// Only the media file is created, as either of the two paths being taken is enough to refuse. The
// emptied media buffer shows that a failed call leaves no stale path.
TEST_F(MediaNames, SecondPictureOfTheSameSecondAlreadyExists)
{
    ASSERT_EQ(name(VIDEO_UTILS_TYPE_JPG, VIDEO_UTILS_ALLOW_INTERNAL, 1), 0);
    board().write(media, "x");
    EXPECT_EQ(name(VIDEO_UTILS_TYPE_JPG, VIDEO_UTILS_ALLOW_INTERNAL, 1), -1);
    EXPECT_TRUE(logged_containing("VIDEO_UTILS", "already exist"));
    EXPECT_STREQ(media, "");
}

TEST_F(MediaNames, StorageMustBeAllowed)
{
    struct Case {
        uint32_t allowed;
        uint8_t internal;
        int result;
        const char *message;
    };
    const Case cases[] = {
        {VIDEO_UTILS_ALLOW_INTERNAL, 0, -1, "other than internal not allowed"},
        {VIDEO_UTILS_ALLOW_EXTERNAL, 1, -1, "Save on internal memory not allowed"},
        {0, 1, -1, "Wrong path_type : 0"},
        {VIDEO_UTILS_ALLOW_EXTERNAL, 0, 0, nullptr},
        {3, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        // Labels a case by both inputs: allowed 2 with internal 1 is traced as 21.
        SCOPED_TRACE(c.allowed * 10 + c.internal);
        EXPECT_EQ(name(VIDEO_UTILS_TYPE_JPG, c.allowed, c.internal), c.result);
        if (c.message != nullptr) {
            EXPECT_TRUE(logged_containing("VIDEO_UTILS", c.message));
        }
    }
}

TEST_F(MediaNames, DateTextIsLocalTimeWithItsOffset)
{
    // In a POSIX zone text the sign is reversed, so CET-1 is one hour ahead of UTC: 19:53:56 UTC
    // reads as 20:53:56+0100.
    APP_LocalTime_SetZone("CET-1");
    char date[VIDEO_UTILS_DATE_SIZE];
    ASSERT_EQ(VIDEO_UTILS_Date_Text(date, 1490212436), 0);
    EXPECT_STREQ(date, "2017-03-22T205356+0100");
    EXPECT_EQ(VIDEO_UTILS_Date_Text(nullptr, 0), -1);
}

} // namespace
