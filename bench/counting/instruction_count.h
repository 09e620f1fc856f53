/* Marks around the code whose guest instructions the emulator's instruction counter
 * (instruction_count_plugin.c) counts; without the counter they cost a call each. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void instruction_count_begin(void);
void instruction_count_end(void);

#ifdef __cplusplus
}
#endif
