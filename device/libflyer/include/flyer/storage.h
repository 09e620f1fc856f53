/* Storage devices: formatting, checking and mounting eMMC partitions, loop devices over
 * storage images. Commands send their output to the kernel log. */
#ifndef FLYER_STORAGE_H
#define FLYER_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DRONE_FS_VFAT = 0, DRONE_FS_EXT4 = 1 };

/* Mount and unmount as the kernel calls: 0, or -1 with errno set. */
typedef int (*drone_mount_fn)(const char *source, const char *target, const char *fstype,
                              unsigned long flags, const char *data);
typedef int (*drone_umount_fn)(const char *target, int flags);
/* Replaces the mount and unmount calls (NULL restores the default). The default calls the
 * kernel, except under a board root, where it fails with EPERM and touches nothing. */
void drone_set_mount_hooks(drone_mount_fn mount_fn, drone_umount_fn umount_fn);

/* Formats device with type (-38 for another type) and verifies the result with blkid-ng:
 * the verification's status, or -1 when the formatter failed. */
int drone_emmc_mkfs(const char *device, int type, const char *label);
/* Waits for device, checks it (repairs, or formats when that fails or force_format is set;
 * progress gets 0 before and 1 after a format) and mounts it on mount_point. 0 or negative. */
int drone_emmc_attach(const char *device, int type, const char *mount_point, const char *label,
                      int force_format, void (*progress)(int step, void *userdata), void *userdata);
/* Unmounts, killing holders of the mount when needed, lazily as a last resort. 0 or -1. */
int drone_emmc_detach(const char *mount_point);
/* Binds backing_file (from offset) to loop_device; 0 or -1 (logged). */
int drone_emmc_image_loop_bind(const char *loop_device, const char *backing_file, uint64_t offset);
/* Clears the loop device's binding; 0 or -1 (logged). */
int drone_emmc_image_loop_unbind(const char *loop_device);

#ifdef __cplusplus
}
#endif

#endif
