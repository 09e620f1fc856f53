/* The installer: switches the product between booting its system and booting the updater,
 * checks the two boot volumes and reads the KFW header at the start of a boot volume. Works on
 * raw NAND with UBI volumes (when "/dev/mtd0" exists) or on eMMC with a GPT table, always on
 * device 1. Boot volumes: 0 and 1, named "main_boot" (the one the boot loader starts) and
 * "alt_boot"; in update mode the names are swapped. */
#ifndef VOLINST_VOLINST_H
#define VOLINST_VOLINST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* mode non-zero: update mode, 0: normal mode. 0, or the failure (negative or non-zero). */
int volinst_setup_trigger(int mode);
/* Reads both boot volumes whole ("vol N : result" printed); the OR of both results. */
int volinst_check(void);
/* The version words of the KFW header of volume 1 (major, minor, patch, fourth): 0; -1 when
 * 56 bytes cannot be read; 56 when no header is there. */
int volinst_vers(uint32_t version[4]);

#ifdef __cplusplus
}
#endif

#endif
