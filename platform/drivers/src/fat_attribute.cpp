/*
 * Reads a file's attribute bits by ioctl on a read-only descriptor; a refused ioctl still returns
 * 0.
 */
#include "ozl/ozl_fs.h"

#include "ozl/ozl_dev.h"

#include <linux/msdos_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <fcntl.h>

extern "C" int ozl_fs_get_fat_attribute(const char *path, uint32_t *attributes)
{
    *attributes = 0;
    int fd = ozl_dev_open(path, O_RDONLY);
    if (fd < 0)
        return errno;
    uint32_t fat = 0;
    // A raw value of 0x27 is stored as 0x6.
    if (ozl_dev_ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0)
        *attributes = fat & (OZL_FAT_ATTR_HIDDEN | OZL_FAT_ATTR_SYSTEM);
    ozl_dev_close(fd);
    return 0;
}
