/* UBI back-end of the installer; messages on standard output. n is the UBI (or MTD) number,
 * vol the volume id. */
#ifndef VOLINST_UBI_H
#define VOLINST_UBI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Attaches MTD n as UBI n (or reuses it); the UBI number, -1 without "/dev/ubi_ctrl". */
int ubi_attach(int n);
int ubi_attach2(int n, int read_only);
/* 0 or -1. */
int ubi_detach(int n);

/* Attributes: -1 on error. */
int ubi_get_vol_data_size(int n, int vol);
int ubi_get_free_size(int n);
/* The device's erase-block size for vol -1, else the volume's usable one. */
int ubi_get_ebsize(int n, int vol);
int64_t ubi_get_vol_size(int n, int vol);
int ubi_get_writesize(int n);
/* 1 when bytes in whole usable erase blocks differ from the volume's reserved ones, 0 when
 * equal, -1 on error. */
int ubi_verify_size(int n, int vol, int64_t bytes);
int ubi_vol_exist(int n, int vol);
int ubi_dev_exist(int n);
/* The volume's name (at most 29 characters) in name (30 bytes); empty on error. */
void ubi_get_vol_name(int n, int vol, char name[30]);

/* Descriptors, retried every 100 ms for up to 5 s; -1 (printed). */
int ubi_open_vol(int n, int vol);
int ubi_open_dev(int n);
int ubi_rename_vol(int n, int vol, const char *name);
int ubi_mkvol(int n, int vol, int is_static, int64_t bytes, const char *name);
int ubi_resize(int n, int vol, int64_t bytes);
int ubi_truncate(int n, int vol);
int ubi_start_read(int n, int vol);
/* The descriptor to write bytes to, once the update is started; -1. */
int ubi_start_write(int n, int vol, int64_t bytes);
/* One read; its result. */
int ubi_read(int n, int vol, void *buffer, size_t size);
/* Reads the whole volume: 0 or -1. */
int ubi_verify(int n, int vol);

/* Update mode names; "boot : already in update mode" and 0 when already there. */
int ubi_boot_mode_updater(int n);
/* Normal mode names, unconditionally. */
int ubi_boot_mode_kernel(int n);

#ifdef __cplusplus
}
#endif

#endif
