// Firmware updates: candidates in "/update" and on the user storage, the trigger at boot.
#pragma once

#include <stdint.h>

struct mireld;

#define UPDATE_FOLDER "/update"
#define UPDATE_FIXED_PATH "/update/wheelix_update.kfw"
#define UPDATE_STATUS_FILE "/update/err.log"
#define UPDATE_TRIGGERED "UPDT_REFLASH_TRIGGERED"
#define USER_STORAGE "/data/ftp/internal_000"

// Watch, version, boot count, last result, scan; -1 when no inotify descriptor can be made.
int update_init(struct mireld *ctx);
void update_close(struct mireld *ctx);
// 0 with the comparison (-1 older, 0 equal, 1 newer) in *result; -1 when the file was bad
// (it is deleted).
int update_check_file(struct mireld *ctx, const char *path, int *result);
void update_consider(struct mireld *ctx, const char *folder, const char *name);
void update_scan(struct mireld *ctx, const char *folder);
void update_watch_events(struct mireld *ctx);
int update_watch_storage(struct mireld *ctx);
void update_unwatch_storage(struct mireld *ctx);
void update_move_from_storage(struct mireld *ctx);
void update_trigger(struct mireld *ctx);
void update_uninhibited(struct mireld *ctx);
int update_pending_count(void);
