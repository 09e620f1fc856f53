/* The legacy listeners as the announcement reaches them. */
#pragma once

#include "blt_pum_app.h"

extern "C" {
void BLT_PUM_Listeners_Init(void);
/* Every listener in order, under the listeners' lock. */
void BLT_PUM_Listeners_Call(uint32_t msgId, BLT_PUM_PARAM param);
uint32_t BLT_PUM_Listeners_Count(void);
}
