/* The board's product name and revision, from the kernel's processor information. */
#ifndef OZL_PRODUCT_H
#define OZL_PRODUCT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The hexadecimal "Revision" of "/proc/cpuinfo"; 0 when unreadable or absent. */
unsigned int get_product_revision(void);
/* Copies the "Hardware" name of "/proc/cpuinfo" into buf, always terminated and cut to
 * size - 1 characters; 0, -EINVAL for a null buffer or size 0, -errno when the file cannot be
 * opened, -ENOENT when it names no hardware. */
int get_product_name(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
