/* The system-wide priority map "<etc>/OZL/priority.map": lines "name,value[,group]" giving
 * each thread name (or "prefix*") its priority and control group. */
#ifndef OZL_PRIORITY_H
#define OZL_PRIORITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the map; 0, or 22 when it is missing, empty or unreadable. */
int ozl_priority_init(void);
/* Priority of the first matching line (71 when none); group ("others" by default) into a
 * 16-byte buffer when one is given. */
void ozl_priority_set(const char *name, int32_t *priority, char *group);
/* Map value to platform priority. */
int32_t ozl_priomaprio_to_prio(int32_t value);

#ifdef __cplusplus
}
#endif

#endif
