/* Thread watchdog interface: kept for callers, does nothing in this system. */
#ifndef SUP_THREAD_WTD_H
#define SUP_THREAD_WTD_H

#include <stdint.h>

#include "ozl/sup_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

int sup_thread_wtd_init(void);
int sup_thread_wtd_free(void);
int sup_thread_wtd_register(sup_thread_handle thread, uint32_t timeout_ms);
int sup_thread_wtd_unregister(sup_thread_handle thread);
int sup_thread_wtd_enter(void);
int sup_thread_wtd_enter_ex(uint32_t timeout_ms);
int sup_thread_wtd_leave(void);
/* Always 1. */
int sup_thread_wtd_get_status(void);
/* Returns value. */
int sup_thread_wtd_dump_table(int value);
void sup_thread_wtd_force_release(sup_thread_handle thread);

#ifdef __cplusplus
}
#endif

#endif
