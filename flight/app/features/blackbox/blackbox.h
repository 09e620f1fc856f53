/* Blackbox recorder: records of every engine step, written by the thread "Blackbox". */
#pragma once

extern "C" {

typedef struct BLACKBOX_context_t BLACKBOX_context_t;

BLACKBOX_context_t *BLACKBOX_New(void);
int BLACKBOX_Start(BLACKBOX_context_t *context);
int BLACKBOX_Stop(BLACKBOX_context_t *context);
void BLACKBOX_Delete(BLACKBOX_context_t **context);

} // extern "C"
