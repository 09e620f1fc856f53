#include "flyer/storage.h"

#include <errno.h>
#include <linux/loop.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "ozl/ozl_dev.h"
#include "qlog/qlog.h"
#include "shell_board.h"

namespace
{

// One recorded mount call; the strings are copied, so they can be compared after the caller's
// arguments are gone.
struct Mount {
    std::string source, target, type;
    unsigned long flags;
    std::string data;
};

// The kernel's side of mounting, scripted: each call takes the next result (0 once they run out).
struct FakeKernel {
    static inline std::vector<Mount> mounts;
    static inline std::vector<int> mount_errors;
    static inline std::vector<int> umount_flags;
    static inline std::vector<int> umount_errors;

    // Takes the front entry and answers like a system call: EBUSY gives -1 with errno EBUSY, while
    // 0 is a success that still uses up its place in the queue.
    static int next(std::vector<int> &errors)
    {
        if (errors.empty())
            return 0;
        errno = errors.front();
        errors.erase(errors.begin());
        return errno == 0 ? 0 : -1;
    }
    static int mount(const char *source, const char *target, const char *type, unsigned long flags,
                     const char *data)
    {
        // Recorded before the result is chosen, so refused mounts count too.
        mounts.push_back({source, target, type, flags, data});
        return next(mount_errors);
    }
    static int umount(const char *, int flags)
    {
        umount_flags.push_back(flags);
        return next(umount_errors);
    }
};

class Storage : public flyer_testing::ShellBoard
{
  protected:
    // A skip or fatal failure in the base SetUp does not end this one by itself, hence the check
    // before the tree is used.
    void SetUp() override
    {
        ShellBoard::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        drone_set_mount_hooks(FakeKernel::mount, FakeKernel::umount);
        tree_->write("/dev/mmcblk0p3", "not a file system");
        stand_in("blkid-ng", "echo \"$1 TYPE=vfat\"");
    }
    void TearDown() override { drone_set_mount_hooks(nullptr, nullptr); }

    // Attaches the user partition as vfat; the progress steps in progress_.
    int attach(int force)
    {
        // The lambda captures nothing, so it converts to a plain callback pointer; progress_
        // travels through the user pointer and comes back as u.
        return drone_emmc_attach(
            "/dev/mmcblk0p3", DRONE_FS_VFAT, "/data/ftp", "DRONE", force,
            [](int step, void *u) { static_cast<std::vector<int> *>(u)->push_back(step); },
            &progress_);
    }

    std::vector<int> progress_;
};

// Status 4 from the check leads to the repair, and status 4 from the repair to the format. The
// exact call list pins that order, with blkid-ng run after mkfs.
TEST_F(Storage, AnUnformattableDeviceIsCheckedRepairedFormattedAndMounted)
{
    stand_in("fsck.vfat", "exit 4");
    stand_in("mkfs.vfat", "exit 0");
    const std::string dev = tree_->path("/dev/mmcblk0p3");
    EXPECT_EQ(attach(0), 0);
    EXPECT_EQ(calls(), "fsck.vfat -n -b -v " + dev + "\n" + "fsck.vfat -a -F " + dev + "\n" +
                           "mkfs.vfat -F 32 -S 512 -n DRONE " + dev + "\n" + "blkid-ng -p " + dev +
                           "\n");
    EXPECT_EQ(progress_, (std::vector<int>{0, 1}));
    ASSERT_EQ(FakeKernel::mounts.size(), 1u);
    EXPECT_EQ(FakeKernel::mounts[0].source, dev);
    EXPECT_EQ(FakeKernel::mounts[0].target, tree_->path("/data/ftp"));
    EXPECT_EQ(FakeKernel::mounts[0].type, "vfat");
    EXPECT_EQ(FakeKernel::mounts[0].flags,
              static_cast<unsigned long>(MS_NOSUID | MS_NODEV | MS_NOEXEC));
    EXPECT_EQ(FakeKernel::mounts[0].data, "discard");
}

// Status 1 serves both runs: the check reports errors, the repair reports them corrected. An empty
// progress_ shows that no format took place.
TEST_F(Storage, ARepairedDeviceIsMountedWithoutFormat)
{
    stand_in("fsck.vfat", "case \"$1\" in -n) exit 1;; *) exit 1;; esac");
    EXPECT_EQ(attach(0), 0);
    EXPECT_TRUE(qlog_record_logged("eMMC recoverable errors have been detected and fixed\n"));
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(FakeKernel::mounts.size(), 1u);
}

// The three errors meet three tries: the mount after the check, after the repair and after the
// format. The last EINVAL comes back negated, and steps 0 and 1 appear once for the single format.
TEST_F(Storage, MountFailuresGoToRepairThenFormatThenGiveUp)
{
    stand_in("fsck.vfat", "exit 0");
    stand_in("mkfs.vfat", "exit 0");
    FakeKernel::mount_errors = {EINVAL, EINVAL, EINVAL};
    EXPECT_EQ(attach(0), -EINVAL);
    EXPECT_EQ(FakeKernel::mounts.size(), 3u);
    EXPECT_EQ(progress_, (std::vector<int>{0, 1}));
    EXPECT_NE(calls().find("fsck.vfat -a -F"), std::string::npos);
}

// Exit status 2 comes back as -1, not as the status itself, and both progress steps are still
// reported.
TEST_F(Storage, AForcedFormatThatFailsIsReturned)
{
    stand_in("mkfs.vfat", "exit 2");
    EXPECT_EQ(attach(1), -1);
    EXPECT_TRUE(qlog_record_logged("mkfs.vfat returned status 2\n"));
    EXPECT_EQ(progress_, (std::vector<int>{0, 1}));
    EXPECT_TRUE(FakeKernel::mounts.empty());
    EXPECT_EQ(drone_emmc_mkfs("/dev/mmcblk0p3", 7, "X"), -ENOSYS);
}

// The flags of both detaches add up: the first succeeds at once (0), the second meets EBUSY on two
// plain tries (0, 0) and then succeeds with MNT_DETACH.
TEST_F(Storage, DetachUnmountsLazilyAsALastResort)
{
    stand_in("lsof", "");
    EXPECT_EQ(drone_emmc_detach("/data/ftp"), 0);
    FakeKernel::umount_errors = {EBUSY, EBUSY, 0};
    EXPECT_EQ(drone_emmc_detach("/data/ftp"), 0);
    EXPECT_EQ(FakeKernel::umount_flags, (std::vector<int>{0, 0, 0, MNT_DETACH}));
    EXPECT_TRUE(qlog_record_logged("lazily unmounting /data/ftp\n"));
    EXPECT_NE(calls().find("lsof"), std::string::npos);
}

TEST_F(Storage, DefaultMountTouchesNothingUnderARoot)
{
    drone_set_mount_hooks(nullptr, nullptr);
    stand_in("fsck.vfat", "exit 0");
    stand_in("mkfs.vfat", "exit 0");
    EXPECT_EQ(attach(0), -EPERM);
    EXPECT_TRUE(qlog_record_logged("cannot mount /data/ftp: Operation not permitted"));
}

} // namespace

namespace
{

// A loop device through the device seam: records its requests, refuses what it is told to.
struct FakeLoop {
    std::vector<unsigned long> requests;
    unsigned long refuse = 0;
    bool bound = false;
    loop_info64 info{};

    static int open(void *, const char *, int, void **) { return 0; }
    static void close(void *, void *) {}
    // Failures are returned as negative errno values. A refused request is still recorded but
    // changes neither bound nor info.
    static int ioctl(void *ctx, void *, unsigned long request, void *arg)
    {
        auto *loop = static_cast<FakeLoop *>(ctx);
        loop->requests.push_back(request);
        if (request == loop->refuse)
            return -EINVAL;
        // Clearing an unbound device gives -ENXIO, as the kernel does, so bind has to go on after
        // that answer.
        if (request == LOOP_CLR_FD) {
            bool was = loop->bound;
            loop->bound = false;
            return was ? 0 : -ENXIO;
        }
        if (request == LOOP_SET_FD)
            loop->bound = true;
        if (request == LOOP_SET_STATUS64)
            loop->info = *static_cast<loop_info64 *>(arg);
        return 0;
    }
};

using Loop = flyer_testing::ShellBoard;

// The first LOOP_CLR_FD finds nothing bound, yet the bind continues. The offset 1024 lies inside
// the 4096-byte image, and lo_file_name holds the board path as passed in.
TEST_F(Loop, ImageIsBoundFromItsOffsetAndUnbound)
{
    FakeLoop loop;
    ozl_dev_ops ops{};
    ops.open = FakeLoop::open;
    ops.close = FakeLoop::close;
    ops.ioctl = FakeLoop::ioctl;
    ASSERT_EQ(ozl_dev_register("/dev/loop0", &ops, &loop), 0);
    tree_->write("/data/usb_disk.img", std::string(4096, '\0'));
    EXPECT_EQ(drone_emmc_image_loop_bind("/dev/loop0", "/data/usb_disk.img", 1024), 0);
    EXPECT_EQ(loop.requests,
              (std::vector<unsigned long>{LOOP_CLR_FD, LOOP_SET_FD, LOOP_SET_STATUS64}));
    EXPECT_EQ(loop.info.lo_offset, 1024u);
    EXPECT_STREQ(reinterpret_cast<const char *>(loop.info.lo_file_name), "/data/usb_disk.img");
    EXPECT_EQ(drone_emmc_image_loop_unbind("/dev/loop0"), 0);
    EXPECT_FALSE(loop.bound);

    // A refused status leaves the device unbound again.
    loop.requests.clear();
    loop.refuse = LOOP_SET_STATUS64;
    EXPECT_EQ(drone_emmc_image_loop_bind("/dev/loop0", "/data/usb_disk.img", 0), -1);
    EXPECT_FALSE(loop.bound);
    EXPECT_EQ(loop.requests.back(), static_cast<unsigned long>(LOOP_CLR_FD));
    EXPECT_EQ(drone_emmc_image_loop_bind("/dev/loop0", "/data/none.img", 0), -1);
    // The registration points to the local ops and loop, so it has to end before they do.
    ozl_dev_unregister("/dev/loop0");
    EXPECT_EQ(drone_emmc_image_loop_unbind("/dev/loop0"), -1);
}

} // namespace
