/* The stack's file-system calls on board paths: each path is resolved through the board root
 * first. A path that does not resolve fails with errno ENAMETOOLONG. */
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

extern "C" {
int azurn_fs_open(const char *path, int flags, mode_t mode);
FILE *azurn_fs_fopen(const char *path, const char *mode);
int azurn_fs_stat(const char *path, struct stat *st);
/* The entry itself, a symbolic link not followed. */
int azurn_fs_lstat(const char *path, struct stat *st);
int azurn_fs_mkdir(const char *path, mode_t mode);
DIR *azurn_fs_opendir(const char *path);
int azurn_fs_rename(const char *from, const char *to);
int azurn_fs_unlink(const char *path);
/* Removes a folder tree; 0 or an error number. */
int azurn_fs_rmdir(const char *path);
}
