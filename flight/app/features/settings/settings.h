/* Settings feature: the user's settings and the product's identity texts. */
#pragma once

#include "behaviour.h"

extern "C" {

typedef struct SETTINGS_context_t {
    char software_version[16];
} SETTINGS_context_t;

SETTINGS_context_t *SETTINGS_New(BEHAVIOUR_context_t *behaviour, int *error);
void SETTINGS_Delete(SETTINGS_context_t **context);

} // extern "C"
