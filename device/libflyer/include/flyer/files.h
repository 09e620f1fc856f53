/* Small file reads and writes and folder scans on board paths. */
#ifndef FLYER_FILES_H
#define FLYER_FILES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* At most size - 1 bytes of the file, terminated and cut at the first newline; 0 or -1. */
int drone_read_line(const char *path, char *buffer, size_t size);
/* Creates or truncates the file (0644) and writes text as is; 0 or -1. */
int drone_write_line(const char *path, const char *text);
/* In the first line holding "key=", the rest of that line; 0, or -1 (no file, no such line). */
int drone_grep_key(const char *path, const char *key, char *buffer, size_t size);
/* Calls cb for every entry of the folder, "." and ".." included. 0, or -1 (logged). */
int drone_scan_dir(const char *path, void (*cb)(const char *path, const char *name, void *userdata),
                   void *userdata);

#ifdef __cplusplus
}
#endif

#endif
