/* The store itself: one file per property under the board root. */
#pragma once

namespace kutils
{

/* A name is one file name on one line: no separators or newlines, no dot files, shorter than
 * SYS_PROP_NAME_MAX. */
bool valid_name(const char *name);
/* Length read into value (SYS_PROP_VALUE_MAX bytes), 0 when unset or empty. */
int store_get(const char *name, char *value);
/* Written aside and renamed, so a reader never sees half a value; 0 or -1 with errno. */
int store_set(const char *name, const char *value);

} // namespace kutils
