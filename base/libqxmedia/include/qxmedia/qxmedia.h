/* The SDK's media library: the video-atom text of a photograph. */
#ifndef QXMEDIA_QXMEDIA_H
#define QXMEDIA_QXMEDIA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A compact JSON object {"product_id", "name", "path", "date"} (plus "run" and "index" when
 * either word is non-zero), allocated with malloc for the caller to free; null for an unknown
 * product or a null path. A null date is written as "". */
char *QXMEDIA_VideoAtom_GetPVATString(uint32_t product, uint32_t run, uint32_t index,
                                      const char *path, const char *date);

#ifdef __cplusplus
}
#endif

#endif
