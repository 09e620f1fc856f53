// The two storage images: made at the sizes the mode asks, kept when they have them, remade and
// so reformatted when the size changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_board.h"

namespace
{

using mireld_testing::DaemonBoard;

constexpr int64_t kMiB = 1048576;

// Calls the image maker directly, without starting the daemon, and judges it by file sizes, by the
// recorded mkfs.vfat calls and by a marker written into each image.
class StorageImages : public DaemonBoard
{
  protected:
    // A missing image gives -1, which matches no expected size.
    int64_t size_of(const char *image) const
    {
        struct stat st;
        return stat(tree_->path(image).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    // The labels of the vfat formats run since the last look.
    std::vector<std::string> formats() const
    {
        std::vector<std::string> labels;
        std::istringstream lines(calls());
        for (std::string line; std::getline(lines, line);) {
            const size_t at =
                line.rfind("mkfs.vfat ", 0) == 0 ? line.find(" -n ") : std::string::npos;
            // In "mkfs.vfat -F 32 -S 512 -n Vantor_Flitter ..." the option is found at 22, so the
            // label runs from 26 to the space at 40, 14 characters.
            if (at != std::string::npos)
                labels.push_back(line.substr(at + 4, line.find(' ', at + 4) - at - 4));
        }
        // Emptying the record makes the next call see only newer formats, so call this once per
        // step.
        tree_->write("/data/calls", "");
        return labels;
    }
    void mark(const char *image) const
    {
        const int fd = open(tree_->path(image).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "kept", 4, 0), 4);
        close(fd);
    }
    std::string head(const char *image) const { return tree_->read(image).substr(0, 4); }
};

TEST_F(StorageImages, MadeKeptAndRemadeWithTheirSizes)
{
    // The steps build on each other: every one starts from the images the one before left behind,
    // so their order matters. In the fourth the user image stays at 8 MiB and only the debug image
    // goes from 33 to 15, hence a single format.
    const struct Step {
        const char *name;
        const char *extended; // persist.extended_dbg_memory
        int fvt;
        int64_t user, debug;
        int result;
        std::vector<std::string> formatted;
    } steps[] = {
        {"first start, a stray user image",
         "0",
         0,
         33 * kMiB,
         8 * kMiB,
         1,
         {"Vantor_Flitter", "Vantor_Debug"}},
        {"the same sizes", "0", 0, 33 * kMiB, 8 * kMiB, 0, {}},
        {"extended debug memory",
         "1",
         0,
         8 * kMiB,
         33 * kMiB,
         1,
         {"Vantor_Flitter", "Vantor_Debug"}},
        {"auto flight test, the user size unchanged",
         "1",
         1,
         8 * kMiB,
         15 * kMiB,
         1,
         {"Vantor_Debug"}},
        {"back to the default", "0", 0, 33 * kMiB, 8 * kMiB, 1, {"Vantor_Flitter", "Vantor_Debug"}},
    };
    // Five bytes are not the 33 MiB asked for, so the existing file must be replaced and not taken
    // as it is.
    tree_->write("/data/usb_disk.img", "stray");
    mireld ctx{};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        set("persist.extended_dbg_memory", s.extended);
        ctx.fvt = s.fvt;
        qlog_record_clear();
        EXPECT_EQ(storage_create_images_if_needed(&ctx), s.result);
        EXPECT_EQ(size_of("/data/usb_disk.img"), s.user);
        EXPECT_EQ(size_of("/data/usb_debug_disk.img"), s.debug);
        EXPECT_EQ(formats(), s.formatted);
        // The content survives only where nothing was remade.
        for (const char *image : {"/data/usb_disk.img", "/data/usb_debug_disk.img"}) {
            const bool remade = std::find(s.formatted.begin(), s.formatted.end(),
                                          std::string(image) == "/data/usb_disk.img"
                                              ? "Vantor_Flitter"
                                              : "Vantor_Debug") != s.formatted.end();
            if (!remade) {
                EXPECT_EQ(head(image), "kept") << image;
            }
            // Marks both images for the next step, where the marker is expected only in an image
            // that was not formatted again.
            mark(image);
        }
        // True for the third step alone: the fourth also has the property set, but the auto flight
        // test takes precedence.
        EXPECT_EQ(qlog_record_logged(
                      "storage_create_images_if_needed : Extended debug memory enabled.") != 0,
                  s.extended[0] != '0' && s.fvt == 0);
        // Expected in every step, even the second, where both images are kept and nothing is
        // created.
        EXPECT_NE(qlog_record_logged(
                      ("User storage is created with size: " + std::to_string(s.user / kMiB) + "MB")
                          .c_str()),
                  0);
    }
}

} // namespace
