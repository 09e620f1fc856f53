/*
 * Runs the GPT back-end on an image file and checks it from outside with sfdisk. The fixture
 * builds a table of three partitions, and the tests then call the back-end directly or through the
 * volinst functions and compare partition names, results and messages. The boot mode shows in the
 * names of the first two entries, so the main test is a chain of renames. The back-end must be
 * freed before sfdisk can see a change.
 */
#include "volinst/gpt.h"

#include <stdio.h>

#include <string>
#include <utility>

#include "shell_board.h"
#include "volinst/volinst.h"

namespace
{

// The first eMMC device as an image file with a GPT table made by sfdisk.
class Gpt : public flyer_testing::ShellBoard
{
  protected:
    // The base class can skip or fail without leaving this function, hence the test after it. The
    // image has no partition nodes of its own, so the two boot volumes are separate plain files
    // next to it.
    void SetUp() override
    {
        ShellBoard::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        image_ = tree_->path("/dev/mmcblk0");
        ASSERT_EQ(truncate_to(image_, 8 << 20), 0);
        ASSERT_EQ(run("printf 'label: gpt\\nsize=1MiB, name=main_boot\\nsize=1MiB, "
                      "name=alt_boot\\nsize=2MiB, name=data\\n' | sfdisk -q " +
                      image_),
                  "");
        tree_->write("/dev/mmcblk0p1", std::string(1000, 'k'));
        tree_->write("/dev/mmcblk0p2", std::string(700, 'u'));
    }

    // Opening with "w" empties or creates the file, and truncate then extends it with zeros to the
    // wanted size.
    static int truncate_to(const std::string &path, long size)
    {
        FILE *f = fopen(path.c_str(), "w");
        if (f == nullptr)
            return -1;
        fclose(f);
        return truncate(path.c_str(), size);
    }

    // What a host command prints.
    static std::string run(const std::string &command)
    {
        // Only standard output is collected. A pipe that cannot be opened gives the same empty
        // string as a silent command.
        std::string out;
        FILE *pipe = popen(command.c_str(), "r");
        char buffer[256];
        size_t n;
        while (pipe != nullptr && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        if (pipe != nullptr)
            pclose(pipe);
        return out;
    }

    // Entry 0 and entry 1 names, as sfdisk reads them.
    std::pair<std::string, std::string> names() const
    {
        // sfdisk counts partitions from 1, the back-end from 0, so label(1) is entry 0. The
        // newline is cut off for the comparison.
        auto label = [this](int partition) {
            std::string out =
                run("sfdisk --part-label " + image_ + " " + std::to_string(partition));
            return out.substr(0, out.find('\n'));
        };
        return {label(1), label(2)};
    }

    std::string image_;
};

using Names = std::pair<std::string, std::string>;

TEST_F(Gpt, NameStatesThroughUpdateAndInstall)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpt_boot_mode_kernel_safe(1), 0);
    EXPECT_EQ(names(), Names("main_boot", "alt_boot"));
    EXPECT_EQ(gpt_boot_mode_update_begin(1), -1);
    EXPECT_EQ(gpt_free(1), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("boot: update is not finished\n"), std::string::npos) << said;
    EXPECT_NE(said.find("boot: not in update mode\n"), std::string::npos) << said;

    struct Step {
        const char *name;
        int (*call)(int);
        int result;
        Names after;
    };
    // The order matters: each step starts from the names the one before it left. Update begin
    // marks only entry 0 with _inv and its commit removes the mark; install begin marks both
    // entries.
    const Step steps[] = {
        {"trigger", [](int) { return volinst_setup_trigger(1); }, 0, {"alt_boot", "main_boot"}},
        {"updater again", gpt_boot_mode_updater, 0, {"alt_boot", "main_boot"}},
        {"update begin", gpt_boot_mode_update_begin, 0, {"alt_boot_inv", "main_boot"}},
        {"update commit", gpt_boot_mode_update_commit, 0, {"alt_boot", "main_boot"}},
        {"kernel safe", gpt_boot_mode_kernel_safe, 0, {"main_boot", "alt_boot"}},
        {"install begin", gpt_boot_mode_install_begin, 0, {"alt_boot_inv", "main_boot_inv"}},
        {"install commit", gpt_boot_mode_install_commit, 0, {"alt_boot", "main_boot"}},
        {"kernel", gpt_boot_mode_kernel, 0, {"main_boot", "alt_boot"}},
    };
    testing::internal::CaptureStderr();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // Every step but the first calls the back-end straight after a gpt_free, so the mode
        // functions are expected to work without a gpt_init by the caller.
        EXPECT_EQ(s.call(1), s.result);
        gpt_free(1); // so that sfdisk reads what was written
        EXPECT_EQ(names(), s.after);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(Gpt, TableAndVolumesAreRead)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(gpt_device_exist(1), 1);
    EXPECT_EQ(gpt_parttion_exist(1, 2), 1);
    // The table has entries 0 to 2 in use, so index 5 is absent, and so is 7 below.
    EXPECT_EQ(gpt_parttion_exist(1, 5), 0);
    EXPECT_EQ(gpt_get_partition_size(1, 0), 2048); // 1 MiB of 512-byte sectors
    EXPECT_EQ(gpt_get_partition_size(1, 7), -1);
    EXPECT_EQ(volinst_check(), 0);
    EXPECT_EQ(gpt_device_exist(2), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("vol 0 : 0\nvol 1 : 0\n"), std::string::npos) << out;
    EXPECT_NE(said.find("boot: cannot assign device 2\n"), std::string::npos) << said;
    EXPECT_NE(said.find("boot: cannot get partition 7\n"), std::string::npos) << said;
}

TEST_F(Gpt, EraseFormatsBothBootVolumes)
{
    stand_in("mkfs.ext4", "exit 0");
    testing::internal::CaptureStdout();
    EXPECT_EQ(gpt_boot_erase(1), 0);
    EXPECT_EQ(calls(), "mkfs.ext4 -F " + tree_->path("/dev/mmcblk0p1") + "\nmkfs.ext4 -F " +
                           tree_->path("/dev/mmcblk0p2") + "\n");
    // A formatter that exits with an error must turn the whole erase into -1.
    stand_in("mkfs.ext4", "exit 1");
    EXPECT_EQ(gpt_boot_erase(1), -1);
    // A 200-character command is refused, and the message gives its length.
    const std::string long_name(200, 'x');
    EXPECT_EQ(do_system("%s", long_name.c_str()), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cmd too long 200\n"), std::string::npos) << out;
}

} // namespace
