/* Validates a whole KFW file before it is accepted as an update. Structure and CRCs only: the
 * format carries nothing to prove who made a file. */
#ifndef KFW_KFWCHECK_H
#define KFW_KFWCHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* fd: the file, open for reading. 0 with version[0..2] = major, minor, patch when the file is
 * valid; -EINVAL for any format violation (a file cut short included), or the negated error
 * of a failed read or status query. Nothing is logged. */
__attribute__((visibility("default"))) int libkfwcheck_check(int fd, uint32_t version[3]);

#ifdef __cplusplus
}
#endif

#endif
