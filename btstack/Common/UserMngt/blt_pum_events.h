/* The processors of the controller's events the user manager's main dispatches: ACL links,
 * link modes and the other BR/EDR events. Each answers 1 handled, 0 not (the dispatch goes on
 * by id). */
#pragma once

#include <stdint.h>

extern "C" {
uint32_t BLT_PUM_Main_EVT_BT_ACL_Process(uint32_t msgId, uint32_t param);
uint32_t BLT_PUM_Main_EVT_BT_Mode_Process(uint32_t msgId, uint32_t param);
uint32_t BLT_PUM_Main_EVT_BT_Process(uint32_t msgId, uint32_t param);
}
