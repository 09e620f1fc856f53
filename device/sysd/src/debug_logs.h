// The debug-log folders of every boot on the debug storage, and persistent logging.
#pragma once

// root: a board path ("/data/ftp/internal_debug" on the product).
void debug_tree_create(const char *root);
// 1 when nothing was logged into "current", 0 when something was (or it is missing), -1.
int debug_current_is_empty(const char *root);
// Moves "current" aside as "<boot>_<index>" and makes a new one; 0 or -1.
int debug_rotate(const char *root);
