/*
 * Formats, checks, mounts and unmounts eMMC partitions. A supported filesystem has a table row
 * with its command formats and mount options; drone_system runs the commands, and mounting goes
 * through two replaceable function pointers. Attaching is a small state machine that turns to
 * repairing and then formatting as milder steps fail, and detaching likewise escalates from a
 * plain unmount to a lazy one. The two pointers are plain globals, to be set before other threads
 * mount or unmount.
 */
#include "flyer/storage.h"

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "flyer/process.h"
#include "flyer_log.h"
#include "ozl/ozl_board.h"

namespace
{

// Reaches the command formats as their last %s argument and takes effect because a shell parses
// the command.
#define TO_KERNEL_LOG "> /dev/qlog_main 2>&1"

struct Filesystem {
    const char *name;
    const char *mkfs;   // label, device, redirection
    const char *check;  // device, redirection
    const char *repair; // device, redirection
    unsigned long flags;
    const char *data;
};

// Indexed by the DRONE_FS_ type, so the order of the rows must match those constants.
const Filesystem filesystems[] = {
    {"vfat", "mkfs.vfat -F 32 -S 512 -n %s %s %s", "fsck.vfat -n -b -v %s %s",
     "fsck.vfat -a -F %s %s", MS_NOSUID | MS_NODEV | MS_NOEXEC, "discard"},
    {"ext4", "mkfs.ext4 -L %s %s %s", "fsck.ext4 -n %s %s", "fsck.ext4 -p %s %s",
     MS_NODEV | MS_NOATIME, "discard,errors=continue,nobarrier,data=writeback"},
};

const Filesystem *filesystem(int type)
{
    return type == DRONE_FS_VFAT || type == DRONE_FS_EXT4 ? &filesystems[type] : nullptr;
}

bool under_root()
{
    return ozl_board_root()[0] != '\0';
}

int kernel_mount(const char *source, const char *target, const char *fstype, unsigned long flags,
                 const char *data)
{
    // Under a board root the kernel's own mount is refused with EPERM; mounting there works only
    // through functions set with drone_set_mount_hooks.
    if (under_root()) {
        errno = EPERM;
        return -1;
    }
    return mount(source, target, fstype, flags, data);
}

int kernel_umount(const char *target, int flags)
{
    if (under_root()) {
        errno = EPERM;
        return -1;
    }
    return umount2(target, flags);
}

drone_mount_fn mount_call = kernel_mount;
drone_umount_fn umount_call = kernel_umount;

void sleep_ms(long ms)
{
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

bool wait_for_node(const char *device)
{
    const std::string host = ozl::board_path(device);
    // 50 tries 100 ms apart, so about five seconds in all.
    for (int i = 0; i < 50; i++) {
        if (access(host.c_str(), F_OK) == 0)
            return true;
        sleep_ms(100);
    }
    return false;
}

// 0 mounted, or the failure's negated errno (logged).
int mount_once(const char *device, const Filesystem &fs, const char *mount_point)
{
    FLYER_LOG(FLYER_LOG_NOTICE, "mounting %s on %s...\n", device, mount_point);
    const std::string source = ozl::board_path(device);
    const std::string target = ozl::board_path(mount_point);
    int ret = mount_call(source.c_str(), target.c_str(), fs.name, fs.flags, fs.data);
    // EBUSY can mean the device is already mounted here, in which case a remount applies the
    // wanted flags.
    if (ret != 0 && errno == EBUSY) {
        FLYER_LOG(FLYER_LOG_WARN, "mount failed with EBUSY, attempting to remount %s\n",
                  mount_point);
        ret = mount_call(source.c_str(), target.c_str(), fs.name, fs.flags | MS_REMOUNT, fs.data);
    }
    if (ret == 0)
        return 0;
    int err = errno;
    FLYER_LOG(FLYER_LOG_ERR, "cannot mount %s: %s", mount_point, strerror(err));
    // A mount hook may fail without setting errno; -1 then keeps the result apart from success.
    return err != 0 ? -err : -1;
}

int unmount(const char *mount_point, int flags)
{
    return umount_call(ozl::board_path(mount_point).c_str(), flags);
}

} // namespace

extern "C" {

void drone_set_mount_hooks(drone_mount_fn mount_fn, drone_umount_fn umount_fn)
{
    mount_call = mount_fn != nullptr ? mount_fn : kernel_mount;
    umount_call = umount_fn != nullptr ? umount_fn : kernel_umount;
}

int drone_emmc_mkfs(const char *device, int type, const char *label)
{
    const Filesystem *fs = filesystem(type);
    if (fs == nullptr)
        return -ENOSYS;
    FLYER_LOG(FLYER_LOG_NOTICE, "formatting device '%s' with %s, label '%s'\n", device, fs->name,
              label);
    int status = drone_system(fs->mkfs, label, device, TO_KERNEL_LOG);
    if (status > 0) {
        FLYER_LOG(FLYER_LOG_ERR, "mkfs.%s returned status %d\n", fs->name, status);
        return -1;
    }
    sleep_ms(1000);
    // The pipeline's status is that of grep, so 0 means the probe's output names the filesystem.
    status = drone_system("blkid-ng -p %s | grep %s", device, fs->name);
    if (status != 0)
        FLYER_LOG(FLYER_LOG_ERR, "failed to create %s filesystem on %s\n", fs->name, device);
    return status;
}

int drone_emmc_attach(const char *device, int type, const char *mount_point, const char *label,
                      int force_format, void (*progress)(int, void *), void *userdata)
{
    const Filesystem *fs = filesystem(type);
    if (fs == nullptr)
        return -ENOSYS;
    FLYER_LOG(FLYER_LOG_NOTICE, "attaching %s...\n", device);
    if (!wait_for_node(device)) {
        FLYER_LOG(FLYER_LOG_ERR, "timed out waiting for device %s\n", device);
        return -1;
    }
    enum Step { check, repair, format, mount } step = force_format ? format : check;
    // Every path leads to the mount step or returns, and the third failed mount returns, so the
    // loop ends. If the check passes but mounting keeps failing, the order is check, mount,
    // repair, mount, format, mount.
    for (int mount_failures = 0;;) {
        switch (step) {
        case check:
            step = drone_system(fs->check, device, TO_KERNEL_LOG) == 0 ? mount : repair;
            break;
        case repair: {
            int status = drone_system(fs->repair, device, TO_KERNEL_LOG);
            if (status == 1)
                FLYER_LOG(FLYER_LOG_WARN, "eMMC recoverable errors have been detected and fixed\n");
            // fsck exits with 1 when it has corrected errors, so that counts as success. Any other
            // non-zero result leads to formatting, which erases the partition.
            step = status == 0 || status == 1 ? mount : format;
            break;
        }
        case format: {
            if (progress != nullptr)
                progress(0, userdata);
            int ret = drone_emmc_mkfs(device, type, label);
            if (progress != nullptr)
                progress(1, userdata);
            // A failed format ends the attach at once, after progress has already been called with
            // 1.
            if (ret != 0)
                return ret;
            step = mount;
            break;
        }
        case mount: {
            int ret = mount_once(device, *fs, mount_point);
            if (ret == 0 || ++mount_failures == 3)
                return ret;
            step = mount_failures == 1 ? repair : format;
            break;
        }
        }
    }
}

int drone_emmc_detach(const char *mount_point)
{
    FLYER_LOG(FLYER_LOG_NOTICE, "detaching %s...\n", mount_point);
    FLYER_LOG(FLYER_LOG_NOTICE, "unmounting %s\n", mount_point);
    if (unmount(mount_point, 0) == 0)
        return 0;
    if (errno != EINVAL)
        FLYER_LOG(FLYER_LOG_ERR, "cannot umount(%s): %s\n", mount_point, strerror(errno));
    FLYER_LOG(FLYER_LOG_WARN, "killing processes with a descriptor pointing to %s\n", mount_point);
    drone_system("kill -KILL $(lsof | grep %s | cut -f1 | uniq) ", mount_point);
    sleep_ms(1000);
    if (unmount(mount_point, 0) == 0)
        return 0;
    FLYER_LOG(FLYER_LOG_ERR, "lazily unmounting %s\n", mount_point);
    // MNT_DETACH takes the mount out of the tree at once and lets the kernel finish when the last
    // user is gone.
    return unmount(mount_point, MNT_DETACH);
}

} // extern "C"
