/*
 * Manages UBI devices and volumes: attach and detach go through the control node, attributes are
 * read from sysfs, and renaming, creating, resizing and updating are ioctls on a device or volume
 * node. Those nodes are opened with retries, the control node is not. The boot mode functions swap
 * the names of volumes 0 and 1 in one request. No state is kept between calls; the open and start
 * functions hand a descriptor to the caller, who has to close it.
 */
#include "volinst/ubi.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <mtd/ubi-user.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ozl/ozl_board.h"
#include "ozl/ozl_dev.h"
#include "volume_read.h"

namespace
{

constexpr const char *ctrl = "/dev/ubi_ctrl";
constexpr const char *main_boot = "main_boot";
constexpr const char *alt_boot = "alt_boot";

void sleep_ms(long ms)
{
    // The nanosecond part must stay below one second, hence the split: 100 ms becomes 0 s and
    // 100000000 ns.
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// The sysfs folder of the device (vol < 0) or of a volume.
void attr_path(int n, int vol, const char *attr, char *out, size_t size)
{
    if (vol < 0)
        snprintf(out, size, "/sys/class/ubi/ubi%d/%s", n, attr);
    else
        snprintf(out, size, "/sys/class/ubi/ubi%d_%d/%s", n, vol, attr);
}

// The first line of an attribute, at most size - 1 characters; false when unreadable.
bool read_attr(int n, int vol, const char *attr, char *out, size_t size)
{
    char path[128];
    attr_path(n, vol, attr, path, sizeof(path));
    FILE *f = fopen(ozl::board_path(path).c_str(), "re");
    bool ok = f != nullptr && fgets(out, static_cast<int>(size), f) != nullptr;
    if (f != nullptr)
        fclose(f);
    // strcspn gives the place of the line break or, without one, of the end, so the write stays
    // inside the text either way.
    if (ok)
        out[strcspn(out, "\n")] = '\0';
    return ok;
}

long long sysfs_read_int(int n, int vol, const char *attr)
{
    char text[32];
    long long value = -1;
    // -1 stands for an unreadable file and for text that is no number, so callers treat a negative
    // value as an error.
    if (!read_attr(n, vol, attr, text, sizeof(text)) || sscanf(text, "%lld", &value) != 1)
        value = -1;
    printf("sysfs_read_int on ubi%d:%d %s=%lld\n", n, vol, attr, value);
    return value;
}

// Opens a device node, retried every 100 ms for up to 5 s.
int open_retried(const char *path)
{
    // A node may show up some time after the attach that creates its device, so a first failure is
    // not final.
    for (int i = 0; i < 50; i++) {
        int fd = ozl_dev_open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        sleep_ms(100);
    }
    return -1;
}

struct Rename {
    int vol;
    const char *name;
};

// One rename request over the device; the ioctl's result.
int rename_request(int n, const Rename *entries, int count)
{
    int fd = ubi_open_dev(n);
    if (fd < 0)
        return -1;
    // The request has a fixed table of entries that count must not exceed; the callers here pass 1
    // or 2.
    ubi_rnvol_req req{};
    req.count = count;
    for (int i = 0; i < count; i++) {
        req.ents[i].vol_id = entries[i].vol;
        // The length goes without the terminating zero.
        req.ents[i].name_len = static_cast<__s16>(strlen(entries[i].name));
        snprintf(req.ents[i].name, sizeof(req.ents[i].name), "%s", entries[i].name);
    }
    int ret = ozl_dev_ioctl(fd, UBI_IOCRNVOL, &req);
    ozl_dev_close(fd);
    return ret;
}

int rename_boot(int n, bool updater)
{
    // Both names go into one request, which UBI carries out as a whole. Giving one volume a name
    // that the other still holds, in a request of its own, would make UBI remove the other one.
    const Rename names[2] = {{0, updater ? alt_boot : main_boot},
                             {1, updater ? main_boot : alt_boot}};
    int ret = rename_request(n, names, 2);
    if (ret < 0)
        printf("can't start ubi%d volume rename\n", n);
    printf("ubi_rename_boot on ubi%d %s -> %d\n", n, updater ? "updater" : "kernel", ret);
    return ret;
}

// Runs request on fd (an open device or volume node, closed afterwards); a failure is printed
// with failure (n, vol, result), the result with done (n, vol, result).
int node_ioctl(int fd, int n, int vol, unsigned long request, void *arg, const char *failure,
               const char *done)
{
    // Takes a failed open as it is, so that callers can put the open call straight into the
    // argument list. The open has already printed its message.
    if (fd < 0)
        return -1;
    int ret = ozl_dev_ioctl(fd, request, arg);
    if (ret < 0)
        printf(failure, n, vol, ret);
    ozl_dev_close(fd);
    printf(done, n, vol, ret);
    return ret;
}

} // namespace

extern "C" {

int ubi_attach(int n)
{
    return ubi_attach2(n, 0);
}

int ubi_attach2(int n, int read_only)
{
    if (read_only)
        printf("ro attach\n");
    int fd = ozl_dev_open(ctrl, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("can't open ubi_ctrl\n");
        return -1;
    }
    // The fields left at zero include the header offset, for which zero tells UBI to use its
    // default.
    ubi_attach_req req{};
    req.ubi_num = n;
    req.mtd_num = n;
    int result = n;
    int ret = ozl_dev_ioctl(fd, UBI_IOCATT, &req);
    // EEXIST can mean two things: this MTD is attached already, or UBI number n is in use for
    // another MTD. The mtd_num of ubi n tells them apart. For n = 1, an mtd_num of 1 means the
    // work is done, while 0 means that only the number is taken.
    if (ret < 0 && errno == EEXIST) {
        if (sysfs_read_int(n, -1, "mtd_num") == n) {
            printf("ubi already attached on mtd %d\n", n);
            ozl_dev_close(fd);
            return n;
        }
        // Number n belongs to another MTD, so the kernel is left to choose a free one.
        req.ubi_num = UBI_DEV_NUM_AUTO;
        ret = ozl_dev_ioctl(fd, UBI_IOCATT, &req);
        if (ret < 0)
            printf("can't attach ubi to mtd %d %d\n", n, ret);
    }
    ozl_dev_close(fd);
    if (ret >= 0) {
        // The kernel writes the number it gave into the request. After the automatic choice it can
        // differ from n, so callers have to go on with the result.
        result = req.ubi_num;
        // Gives the new device's nodes a moment to appear.
        sleep_ms(100);
    }
    printf("ubi_attach on mtd%d : %d\n", n, result);
    return result;
}

int ubi_detach(int n)
{
    int fd = ozl_dev_open(ctrl, O_RDWR | O_CLOEXEC);
    // The ioctl takes a pointer to a 32-bit UBI number, not an MTD number; the two differ after an
    // automatic choice.
    int32_t num = n;
    int ret = fd >= 0 ? ozl_dev_ioctl(fd, UBI_IOCDET, &num) : -1;
    if (ret < 0)
        printf("can't detach ubi to ubi %d %d\n", n, ret);
    if (fd >= 0)
        ozl_dev_close(fd);
    printf("ubi_detach on ubi%d : %d\n", n, ret);
    return ret < 0 ? -1 : 0;
}

int ubi_get_vol_data_size(int n, int vol)
{
    return static_cast<int>(sysfs_read_int(n, vol, "data_bytes"));
}

int ubi_get_free_size(int n)
{
    // Counted in erase blocks, not in bytes.
    return static_cast<int>(sysfs_read_int(n, -1, "avail_eraseblocks"));
}

int ubi_get_ebsize(int n, int vol)
{
    return static_cast<int>(sysfs_read_int(n, vol, vol < 0 ? "eraseblock_size" : "usable_eb_size"));
}

int64_t ubi_get_vol_size(int n, int vol)
{
    long long blocks = sysfs_read_int(n, vol, "reserved_ebs");
    int size = ubi_get_ebsize(n, vol);
    // Reserved blocks times usable block size: 64 blocks of 126976 bytes give 8126464. blocks is a
    // long long, so the product is worked out in 64 bits.
    return blocks < 0 || size < 0 ? -1 : blocks * size;
}

int ubi_get_writesize(int n)
{
    return static_cast<int>(sysfs_read_int(n, -1, "min_io_size"));
}

int ubi_verify_size(int n, int vol, int64_t bytes)
{
    long long blocks = sysfs_read_int(n, vol, "reserved_ebs");
    int size = ubi_get_ebsize(n, vol);
    // A size of 0 has to stop here, as it is the divisor below.
    if (blocks < 0 || size <= 0 || bytes < 0)
        return -1;
    // Rounds up to whole blocks: with blocks of 126976 bytes, 300000 bytes need 3, so a volume
    // with 3 reserved blocks gives 0 and one with 4 gives 1.
    return (bytes + size - 1) / size != blocks ? 1 : 0;
}

int ubi_vol_exist(int n, int vol)
{
    char path[64];
    snprintf(path, sizeof(path), "/sys/class/ubi/ubi%d_%d", n, vol);
    // Asks sysfs once, without the retries of the open functions.
    return access(ozl::board_path(path).c_str(), F_OK) == 0;
}

int ubi_dev_exist(int n)
{
    char path[64];
    snprintf(path, sizeof(path), "/sys/class/ubi/ubi%d", n);
    return access(ozl::board_path(path).c_str(), F_OK) == 0;
}

void ubi_get_vol_name(int n, int vol, char name[30])
{
    if (!read_attr(n, vol, "name", name, 30))
        name[0] = '\0';
    printf("ubi_get_vol_name on ubi%d:%d %s\n", n, vol, name);
}

int ubi_open_vol(int n, int vol)
{
    char path[64];
    snprintf(path, sizeof(path), "/dev/ubi%d_%d", n, vol);
    int fd = open_retried(path);
    if (fd < 0)
        printf("can't open %s volume\n", path);
    return fd;
}

int ubi_open_dev(int n)
{
    char path[64];
    snprintf(path, sizeof(path), "/dev/ubi%d", n);
    int fd = open_retried(path);
    if (fd < 0)
        printf("can't open %s device\n", path);
    return fd;
}

int ubi_rename_vol(int n, int vol, const char *name)
{
    // The name must not be held by another volume that is still wanted, because UBI removes that
    // volume to free the name.
    const Rename entry = {vol, name};
    int ret = rename_request(n, &entry, 1);
    if (ret < 0)
        printf("can't start ubi%d:%d volume rename\n", n, vol);
    printf("ubi_rename_vol on ubi%d:%d %s -> %d\n", n, vol, name, ret);
    return ret;
}

int ubi_mkvol(int n, int vol, int is_static, int64_t bytes, const char *name)
{
    // UBI allows at most 127 characters in a volume name.
    if (strlen(name) >= 128)
        return -1;
    ubi_mkvol_req req{};
    req.vol_id = vol;
    // Alignment 1 sets no constraint, so the full erase block stays usable.
    req.alignment = 1;
    req.bytes = bytes;
    req.vol_type = is_static ? UBI_STATIC_VOLUME : UBI_DYNAMIC_VOLUME;
    req.name_len = static_cast<__s16>(strlen(name));
    snprintf(req.name, sizeof(req.name), "%s", name);
    return node_ioctl(ubi_open_dev(n), n, vol, UBI_IOCMKVOL, &req,
                      "can't create vol ubi%d_%d (->%d)\n", "ubi_mkvol on %d.%d : %d\n");
}

int ubi_resize(int n, int vol, int64_t bytes)
{
    ubi_rsvol_req req{};
    req.bytes = bytes;
    req.vol_id = vol;
    return node_ioctl(ubi_open_dev(n), n, vol, UBI_IOCRSVOL, &req,
                      "can't resize vol ubi%d_%d (->%d)\n", "ubi_resize on %d.%d : %d\n");
}

int ubi_truncate(int n, int vol)
{
    // Starting an update of 0 bytes wipes the volume and completes at once, so the node can be
    // closed with nothing written.
    int64_t bytes = 0;
    return node_ioctl(ubi_open_vol(n, vol), n, vol, UBI_IOCVOLUP, &bytes,
                      "can't truncate vol ubi%d_%d (->%d)\n", "ubi_truncate on %d.%d : %d\n");
}

int ubi_start_read(int n, int vol)
{
    return ubi_open_vol(n, vol);
}

int ubi_start_write(int n, int vol, int64_t bytes)
{
    int fd = ubi_open_vol(n, vol);
    if (fd < 0)
        return -1;
    // From here on the volume counts as being updated until exactly this many bytes have been
    // written to the descriptor. Closing it earlier leaves a volume that cannot be read until
    // another update is completed.
    int ret = ozl_dev_ioctl(fd, UBI_IOCVOLUP, &bytes);
    if (ret < 0) {
        printf("can't write vol ubi%d_%d (->%d)\n", n, vol, ret);
        // Closed here because the caller gets -1 and has nothing left to close.
        ozl_dev_close(fd);
        fd = -1;
    }
    printf("ubi_start_write on %d.%d : %d\n", n, vol, ret);
    return fd;
}

int ubi_read(int n, int vol, void *buffer, size_t size)
{
    // The volume is opened anew for each call, so a second call does not carry on where the first
    // one stopped.
    int fd = ubi_open_vol(n, vol);
    return fd < 0 ? -1 : volinst::read_once(fd, buffer, size);
}

int ubi_verify(int n, int vol)
{
    int fd = ubi_open_vol(n, vol);
    if (fd < 0)
        return -1;
    ssize_t got = volinst::read_whole(fd);
    if (got < 0)
        printf("can't read vol ubi%d_%d (->%d)\n", n, vol, static_cast<int>(got));
    return got < 0 ? -1 : 0;
}

int ubi_boot_mode_updater(int n)
{
    char name[30];
    ubi_get_vol_name(n, 1, name);
    // Only volume 1 is looked at: in normal mode it is the one named alt_boot, and then the names
    // are swapped.
    if (strcmp(name, alt_boot) != 0) {
        printf("boot : already in update mode\n");
        return 0;
    }
    return rename_boot(n, true);
}

int ubi_boot_mode_kernel(int n)
{
    // Needs no look at the present names: UBI passes over a volume that already has the name asked
    // for, so a repeated call changes nothing.
    return rename_boot(n, false);
}

} // extern "C"
