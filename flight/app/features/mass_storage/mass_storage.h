/* Mass storage: the media storages and their changes. It has no delete operation. */
#pragma once

#include "behaviour.h"

extern "C" {

typedef struct MassStorage_info_t MassStorage_info_t;
struct SETTINGS_context_t;

/* 0, or -ENOMEM. */
int MassStorage_New(BEHAVIOUR_context_t *behaviour, MassStorage_info_t **context,
                    struct SETTINGS_context_t *settings);
int MassStorage_Start(MassStorage_info_t *context);
int MassStorage_Stop(MassStorage_info_t *context);

} // extern "C"
