/* GPT back-end of the installer on "/dev/mmcblk<n-1>"; messages on standard error. Table
 * entries count from 0 (entry 0 is block partition 1). One binding per process. */
#ifndef VOLINST_GPT_H
#define VOLINST_GPT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct fdisk_context;

/* Binds device n (releasing another binding): n, or -1. */
int gpt_init(int n);
/* 0 when n was bound and is released, else -1. */
int gpt_free(int n);
struct fdisk_context *gpt_get_fdisk_context(void);

/* Name states (entry 0, entry 1): normal "main_boot", "alt_boot"; update mode "alt_boot",
 * "main_boot"; update begun "alt_boot_inv", "main_boot"; install begun "alt_boot_inv",
 * "main_boot_inv". Each change writes the table: 0, -1. */
int gpt_boot_mode_updater(int n);
int gpt_boot_mode_kernel(int n);
int gpt_boot_mode_kernel_safe(int n);
int gpt_boot_mode_kernel_safe_and_close(int n);
int gpt_boot_mode_update_begin(int n);
int gpt_boot_mode_update_commit(int n);
int gpt_boot_mode_install_begin(int n);
int gpt_boot_mode_install_commit(int n);

/* The entry's size in sectors, or -1. */
long long gpt_get_partition_size(int n, int entry);
/* Formats both boot volumes as ext4: 0 or -1. */
int gpt_boot_erase(int n);
int gpt_open_dev(int k);
int gpt_open_part(int k, int p);
/* Reads volume vol whole: 0 or -1. */
int gpt_check(int n, int vol);
int gpt_read(int n, int vol, void *buffer, size_t size);
int gpt_device_exist(int n);
int gpt_parttion_exist(int n, int entry);

/* Runs a command of at most 199 characters through the shell: 0, or -1. */
int do_system(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
