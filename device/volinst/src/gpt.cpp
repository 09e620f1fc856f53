/*
 * Renames the two boot entries of an eMMC partition table through libfdisk, and sizes, formats,
 * opens and reads the volumes. One context and one partition object serve the whole process:
 * gpt_init binds the context to a device, name_of loads an entry into the partition object, and
 * set_names and the size query then work on what was loaded. Boot mode changes that depend on the
 * present names go through change_if. The shared objects have no lock, so calls must not overlap.
 */
#include "volinst/gpt.h"

#include <fcntl.h>
#include <libfdisk/libfdisk.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

#include "ozl/ozl_board.h"
#include "ozl/ozl_dev.h"
#include "volume_read.h"

namespace
{

constexpr const char *gpt_main_boot = "main_boot";
constexpr const char *gpt_alt_boot = "alt_boot";

fdisk_context *context = nullptr;
// Holds the entry that name_of read last and is reused for the next one.
fdisk_partition *partition = nullptr;
int bound = 0; // the device number bound, 0 for none

__attribute__((format(printf, 1, 2))) void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fflush(stderr);
    // Waits until a terminal has put the text out. On a file or pipe the call fails without
    // effect.
    tcdrain(STDERR_FILENO);
}

// Callback of libfdisk for messages and questions. Messages are printed; a question gets 0 back
// with no answer filled in.
int print_ask(fdisk_context *, fdisk_ask *ask, void *)
{
    int type = fdisk_ask_get_type(ask);
    if (type == FDISK_ASKTYPE_INFO || type == FDISK_ASKTYPE_WARN || type == FDISK_ASKTYPE_WARNX)
        say("%s\n", fdisk_ask_print_get_mesg(ask));
    return 0;
}

// Also clears up after a gpt_init that stopped halfway: bound is still 0 then, so nothing is
// deassigned, and the unref functions accept null.
void release()
{
    if (bound != 0)
        fdisk_deassign_device(context, 0);
    fdisk_unref_partition(partition);
    fdisk_unref_context(context);
    partition = nullptr;
    context = nullptr;
    bound = 0;
}

// The entry's name, "" when it has none; nullptr when the entry cannot be read.
const char *name_of(int entry)
{
    if (fdisk_get_partition(context, static_cast<size_t>(entry), &partition) != 0) {
        say("boot: cannot get partition %d\n", entry);
        return nullptr;
    }
    // The text belongs to the partition object, so it is good only until the next name_of or
    // release.
    const char *name = fdisk_partition_get_name(partition);
    return name != nullptr ? name : "";
}

bool named(int entry, const char *name)
{
    const char *current = name_of(entry);
    // An entry that cannot be read counts as not having the name.
    return current != nullptr && strcmp(current, name) == 0;
}

struct Name {
    int entry;
    const char *name;
};

// Sets each entry's name, then writes the table: 0 or -1.
int set_names(std::initializer_list<Name> names)
{
    for (const Name &n : names) {
        // Called to load the entry into the shared partition object. Only the name is changed
        // there, so start, size and type go back as they were read.
        if (name_of(n.entry) == nullptr)
            return -1;
        if (fdisk_partition_set_name(partition, n.name) != 0) {
            say("boot: cannot set partition name\n");
            return -1;
        }
        if (fdisk_set_partition(context, static_cast<size_t>(n.entry), partition) != 0) {
            say("boot: cannot set partition %d\n", n.entry);
            return -1;
        }
    }
    // Until this write the new names exist in memory only, so an error in the loop leaves the
    // table on the device as it was.
    return fdisk_write_disklabel(context) != 0 ? -1 : 0;
}

// When entry holds expected, sets names; otherwise says message and returns otherwise.
int change_if(int n, int entry, const char *expected, std::initializer_list<Name> names,
              const char *message, int otherwise)
{
    if (gpt_init(n) < 0)
        return -1;
    if (!named(entry, expected)) {
        say("%s", message);
        // Callers choose what a mismatch means: gpt_boot_mode_updater passes 0, so asking for
        // update mode twice succeeds, while beginning an update outside update mode gives -1.
        return otherwise;
    }
    return set_names(names);
}

int open_node(const char *path, const char *failure)
{
    int fd = ozl_dev_open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        say(failure, path);
    return fd;
}

} // namespace

extern "C" {

int gpt_init(int n)
{
    // The bound device keeps its context and the table already read. n has to be 1 or more, as 0
    // stands for no device.
    if (bound == n)
        return n;
    release();
    fdisk_init_debug(0);
    context = fdisk_new_context();
    partition = fdisk_new_partition();
    if (context == nullptr || partition == nullptr) {
        release();
        return -1;
    }
    fdisk_set_ask(context, print_ask, nullptr);
    char path[32];
    // Devices count from 1 here and from 0 in the kernel: n = 1 is /dev/mmcblk0.
    snprintf(path, sizeof(path), "/dev/mmcblk%d", n - 1);
    if (fdisk_assign_device(context, ozl::board_path(path).c_str(), 0) != 0) {
        say("boot: cannot assign device %d\n", n);
        release();
        return -1;
    }
    // Set only after the assignment has worked, because release deassigns whenever this is not 0.
    bound = n;
    return n;
}

int gpt_free(int n)
{
    if (bound != n)
        return -1;
    release();
    return 0;
}

fdisk_context *gpt_get_fdisk_context(void)
{
    return context;
}

int gpt_boot_mode_updater(int n)
{
    return change_if(n, 0, gpt_main_boot, {{0, gpt_alt_boot}, {1, gpt_main_boot}},
                     "boot: update is not finished\n", 0);
}

int gpt_boot_mode_kernel(int n)
{
    return gpt_init(n) < 0 ? -1 : set_names({{0, gpt_main_boot}, {1, gpt_alt_boot}});
}

int gpt_boot_mode_kernel_safe(int n)
{
    return change_if(n, 0, gpt_alt_boot, {{0, gpt_main_boot}, {1, gpt_alt_boot}},
                     "boot: update is not finished\n", 0);
}

int gpt_boot_mode_kernel_safe_and_close(int n)
{
    if (gpt_device_exist(n)) {
        gpt_boot_mode_kernel_safe(n);
        // Drops the context, so the next call reads the table from the device again.
        gpt_free(n);
    }
    return 0;
}

int gpt_boot_mode_update_begin(int n)
{
    // Only entry 1 is tested, so an update broken off with entry 0 still named alt_boot_inv can
    // begin again.
    return change_if(n, 1, gpt_main_boot, {{0, "alt_boot_inv"}}, "boot: not in update mode\n", -1);
}

int gpt_boot_mode_update_commit(int n)
{
    return change_if(n, 1, gpt_main_boot, {{0, gpt_alt_boot}}, "boot: not in update mode\n", -1);
}

int gpt_boot_mode_install_begin(int n)
{
    // Tests no names first, so an install can begin from whatever state the table is in, as long
    // as both entries can be read.
    return gpt_init(n) < 0 ? -1 : set_names({{1, "main_boot_inv"}, {0, "alt_boot_inv"}});
}

int gpt_boot_mode_install_commit(int n)
{
    return gpt_init(n) < 0 ? -1 : set_names({{1, gpt_main_boot}, {0, gpt_alt_boot}});
}

long long gpt_get_partition_size(int n, int entry)
{
    // name_of is needed for what it loads: the size below is taken from the shared partition
    // object.
    if (gpt_init(n) < 0 || name_of(entry) == nullptr)
        return -1;
    return static_cast<long long>(fdisk_partition_get_size(partition));
}

int gpt_boot_erase(int n)
{
    // Partitions count from 1, so for n = 1 the volumes 0 and 1 are /dev/mmcblk0p1 and
    // /dev/mmcblk0p2. If the first format fails, the second is not tried. -F keeps mkfs from
    // stopping to ask.
    if (do_system("mkfs.ext4 -F /dev/mmcblk%dp%d", n - 1, 1) != 0 ||
        do_system("mkfs.ext4 -F /dev/mmcblk%dp%d", n - 1, 2) != 0) {
        say("boot: fail format ext4 dev %d vol %d or %d\n", n, 0, 1);
        return -1;
    }
    return 0;
}

int gpt_open_dev(int k)
{
    char path[32];
    snprintf(path, sizeof(path), "/dev/mmcblk%d", k);
    return open_node(path, "can't open %s device\n");
}

// k and p are the kernel's own numbers, k from 0 and p from 1. Callers that hold n and vol pass n
// - 1 and vol + 1.
int gpt_open_part(int k, int p)
{
    char path[32];
    snprintf(path, sizeof(path), "/dev/mmcblk%dp%d", k, p);
    return open_node(path, "can't open %s partition\n");
}

int gpt_check(int n, int vol)
{
    int fd = gpt_open_part(n - 1, vol + 1);
    if (fd < 0)
        return -1;
    ssize_t got = volinst::read_whole(fd);
    if (got < 0)
        say("can't read gpt device partno %d_%d (->%d)\n", n - 1, vol + 1, static_cast<int>(got));
    return got < 0 ? -1 : 0;
}

int gpt_read(int n, int vol, void *buffer, size_t size)
{
    int fd = gpt_open_part(n - 1, vol + 1);
    return fd < 0 ? -1 : volinst::read_once(fd, buffer, size);
}

int gpt_device_exist(int n)
{
    return gpt_init(n) >= 0 ? 1 : 0;
}

int gpt_parttion_exist(int n, int entry)
{
    // A device that cannot be bound is reported like an unused entry, with 0.
    if (gpt_init(n) < 0)
        return 0;
    return fdisk_is_partition_used(context, static_cast<size_t>(entry));
}

} // extern "C"
