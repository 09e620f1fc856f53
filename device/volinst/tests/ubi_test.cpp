/*
 * Tests the UBI back-end, directly and through the volinst functions, against a fake UBI device.
 * The fake registers its own handlers for the control node, the device node and the two volume
 * nodes, so that opens, ioctls and reads end up in one FakeUbi object. Volume names live in the
 * board's sysfs files, where the fake's rename writes them and the tests read them back. A test
 * creates the fake first, sets the volume content it needs, then calls the library.
 */
#include "volinst/ubi.h"

#include <errno.h>
#include <sys/ioctl.h>

#include <mtd/ubi-user.h>

#include <map>
#include <string>

#include "kfw_image.h"
#include "ozl/ozl_dev.h"
#include "shell_board.h"
#include "volinst/volinst.h"

namespace
{

// UBI device 1 on MTD 1 through the device seam: attach and detach on the control node,
// renames on the device node (kept in the board's sysfs), reads of each volume's content.
class FakeUbi
{
  public:
    // The mtd0 file is what makes backend() choose UBI; only its existence counts. It has to be
    // there before the first volinst call, because that choice is kept for the rest of the
    // process.
    explicit FakeUbi(const testing_board::BoardTree &tree) : tree_(tree)
    {
        tree.write("/dev/mtd0", "");
        tree.write("/sys/class/ubi/ubi1/mtd_num", "1\n");
        set_name(0, "main_boot");
        set_name(1, "alt_boot");
        ctrl_.ioctl = control;
        ctrl_.open = open_file;
        ctrl_.close = close_file;
        // The tables are copied by value, so ctrl_ must be complete first. The device node then
        // differs only in ioctl, and the volumes only in having a read.
        dev_ = ctrl_;
        dev_.ioctl = rename;
        vol_ = ctrl_;
        vol_.read = read;
        EXPECT_EQ(ozl_dev_register("/dev/ubi_ctrl", &ctrl_, this), 0);
        EXPECT_EQ(ozl_dev_register("/dev/ubi1", &dev_, this), 0);
        for (int vol : {0, 1})
            EXPECT_EQ(ozl_dev_register(("/dev/ubi1_" + std::to_string(vol)).c_str(), &vol_, this),
                      0);
    }
    // The registry was given pointers to this object and its tables, so the paths must be
    // unregistered before they go away.
    ~FakeUbi()
    {
        for (const char *path : {"/dev/ubi_ctrl", "/dev/ubi1", "/dev/ubi1_0", "/dev/ubi1_1"})
            ozl_dev_unregister(path);
    }

    std::string name(int vol) const
    {
        return tree_.read("/sys/class/ubi/ubi1_" + std::to_string(vol) + "/name");
    }
    void set_name(int vol, const std::string &name) const
    {
        tree_.write("/sys/class/ubi/ubi1_" + std::to_string(vol) + "/name", name + "\n");
    }

    bool attached = false;
    int detaches = 0;
    std::map<std::string, std::string> content; // by volume path

  private:
    // One per open, freed by close_file. The offset belongs to the open file, so reopening a
    // volume starts again at its first byte.
    struct File {
        std::string path;
        size_t at = 0;
    };
    static int open_file(void *, const char *path, int, void **file)
    {
        *file = new File{path};
        return 0;
    }
    static void close_file(void *, void *file) { delete static_cast<File *>(file); }
    static int control(void *ctx, void *, unsigned long request, void *arg)
    {
        auto *ubi = static_cast<FakeUbi *>(ctx);
        // Detach is handled first because its argument is not an attach request and must not be
        // read as one.
        if (request == UBI_IOCDET) {
            ubi->attached = false;
            ubi->detaches++;
            return 0;
        }
        auto *req = static_cast<ubi_attach_req *>(arg);
        if (request != UBI_IOCATT || req->mtd_num != 1)
            return -EINVAL;
        // A second attach fails like this until a detach clears the flag, which is how a test
        // reaches the library's reuse path.
        if (ubi->attached)
            return -EEXIST;
        ubi->attached = true;
        req->ubi_num = 1;
        return 0;
    }
    // Works only while attached. One request can carry several entries, so two volumes can swap
    // names in a single call.
    static int rename(void *ctx, void *, unsigned long request, void *arg)
    {
        auto *ubi = static_cast<FakeUbi *>(ctx);
        auto *req = static_cast<ubi_rnvol_req *>(arg);
        if (request != UBI_IOCRNVOL || !ubi->attached)
            return -EINVAL;
        for (int i = 0; i < req->count; i++)
            ubi->set_name(req->ents[i].vol_id,
                          std::string(req->ents[i].name, req->ents[i].name_len));
        return 0;
    }
    static ssize_t read(void *ctx, void *f, void *buf, size_t len)
    {
        auto *file = static_cast<File *>(f);
        const std::string &data = static_cast<FakeUbi *>(ctx)->content[file->path];
        // The inner min keeps the unsigned subtraction from wrapping once the offset reaches the
        // end. For 1000 bytes read 256 at a time, the results are 256, 256, 256, 232 and then 0. A
        // path without content gets an empty entry and ends at once.
        size_t n = std::min(len, data.size() - std::min(file->at, data.size()));
        memcpy(buf, data.data() + file->at, n);
        file->at += n;
        return static_cast<ssize_t>(n);
    }

    const testing_board::BoardTree &tree_;
    ozl_dev_ops ctrl_{}, dev_{}, vol_{};
};

using Ubi = flyer_testing::ShellBoard;

TEST_F(Ubi, ASecondTriggerFindsUpdateModeAlreadySet)
{
    FakeUbi ubi(*tree_);
    testing::internal::CaptureStdout();
    EXPECT_EQ(volinst_setup_trigger(1), 0);
    EXPECT_EQ(ubi.name(0), "alt_boot\n");
    EXPECT_EQ(ubi.name(1), "main_boot\n");
    // The names are already swapped, so this call must succeed and leave them alone instead of
    // swapping them back.
    EXPECT_EQ(volinst_setup_trigger(1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ubi_rename_boot on ubi1 updater -> 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("boot : already in update mode"), std::string::npos) << out;
    EXPECT_EQ(ubi.name(1), "main_boot\n");
    // One detach per trigger: the second call also attached and released the device, although it
    // had nothing to rename.
    EXPECT_EQ(ubi.detaches, 2);

    testing::internal::CaptureStdout();
    EXPECT_EQ(volinst_setup_trigger(0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ubi.name(0), "main_boot\n");
    EXPECT_EQ(ubi.name(1), "alt_boot\n");
}

TEST_F(Ubi, AnAttachedDeviceIsReused)
{
    FakeUbi ubi(*tree_);
    ubi.attached = true;
    testing::internal::CaptureStdout();
    // The fake answers the attach with -EEXIST, yet the caller still gets device number 1 as its
    // handle.
    EXPECT_EQ(ubi_attach(1), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ubi already attached on mtd 1\n"), std::string::npos) << out;
}

TEST_F(Ubi, VersionOfAHeaderFourBytesIn)
{
    FakeUbi ubi(*tree_);
    kfw_testing::Image image;
    image.version[0] = 4;
    image.version[1] = 7;
    image.version[2] = 1;
    image.version[3] = 99;
    struct Case {
        const char *name;
        std::string volume;
        int result;
    };
    // The header is 56 bytes. Sixty-four x characters fill it but hold no magic, so the result is
    // 56; 40 bytes are a short read, hence -1. The prefixed case makes volinst_vers move the
    // header down by four bytes.
    const Case cases[] = {{"at the start", image.build(), 0},
                          {"four bytes in", std::string("\x10\x20\x30\x40", 4) + image.build(), 0},
                          {"no header", std::string(64, 'x'), 56},
                          {"too short", image.build().substr(0, 40), -1}};
    testing::internal::CaptureStdout();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ubi.content["/dev/ubi1_1"] = c.volume;
        // Cleared for each case, so numbers left by an earlier one cannot satisfy the checks.
        uint32_t version[4] = {};
        EXPECT_EQ(volinst_vers(version), c.result);
        if (c.result == 0) {
            EXPECT_EQ(version[0], 4u);
            EXPECT_EQ(version[1], 7u);
            EXPECT_EQ(version[2], 1u);
            EXPECT_EQ(version[3], 99u);
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(Ubi, CheckReadsBothVolumes)
{
    FakeUbi ubi(*tree_);
    ubi.content["/dev/ubi1_0"] = std::string(1000, 'a');
    ubi.content["/dev/ubi1_1"] = std::string(300, 'b');
    testing::internal::CaptureStdout();
    EXPECT_EQ(volinst_check(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vol 0 : 0\nvol 1 : 0\n"), std::string::npos) << out;
}

// Needs no fake device, since the sizes come from sysfs files alone. Four blocks of 126976 bytes
// hold 507904: one byte more needs a fifth block and gives 1, while three blocks and one byte
// round up to four and still fit.
TEST_F(Ubi, SizeCheckRoundsUpToUsableEraseBlocks)
{
    tree_->write("/sys/class/ubi/ubi1_0/reserved_ebs", "4\n");
    tree_->write("/sys/class/ubi/ubi1_0/usable_eb_size", "126976\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ubi_verify_size(1, 0, 4 * 126976), 0);
    EXPECT_EQ(ubi_verify_size(1, 0, 4 * 126976 + 1), 1);
    EXPECT_EQ(ubi_verify_size(1, 0, 3 * 126976 + 1), 0);
    EXPECT_EQ(ubi_get_vol_size(1, 0), 4 * 126976);
    // Volume 1 has no size files here, so the answer is an error, not a verdict on the size.
    EXPECT_EQ(ubi_verify_size(1, 1, 10), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("sysfs_read_int on ubi1:0 reserved_ebs=4\n"), std::string::npos) << out;
}

} // namespace
