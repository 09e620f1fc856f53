/* Values the product keeps as properties, read from plain files on a system without the
 * property service (no "SYS_PROP_FD" in the environment). */
#pragma once

#include <stddef.h>

extern "C" {

/* Fills buffer (size bytes, at least 2, always terminated) with the property or the file's
 * bytes as they are, or default_value when that is empty. 0; -22 for a null argument or a
 * size below 2; -5 when the file exists but cannot be read. */
int SYS_PROP_Read_Or_File(const char *name, const char *path, const char *default_value,
                          size_t size, char *buffer);

} // extern "C"
