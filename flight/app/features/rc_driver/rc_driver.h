/* Remote-controller driver: piloting from the handheld remote through the BLE relay. */
#pragma once

#include "behaviour.h"

extern "C" {

typedef struct RC_DriverContext RC_DriverContext;

/* 0 with the context stored, or a negative code with it null. */
int RC_Driver_New(RC_DriverContext **context, BEHAVIOUR_context_t *behaviour);
int RC_Driver_Start(RC_DriverContext *context);
int RC_Driver_Stop(RC_DriverContext *context);
void RC_Driver_Delete(RC_DriverContext **context);

} // extern "C"
