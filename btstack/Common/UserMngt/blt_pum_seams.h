/* The records the layers register with the layers below them at the stack's start. */
#pragma once

#include <stdint.h>

extern "C" {
/* Logs "Azurn start: <record> not registered" for each record missing; 1 when none is. */
uint32_t BLT_PUM_CheckSeams(void);
/* The name of the index-th record checked; null past the last. */
const char *BLT_PUM_SeamName(uint32_t index);
}
