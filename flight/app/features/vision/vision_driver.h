/* Vision driver: optical flow from the downward camera, handed to the engine. */
#pragma once

#include "behaviour.h"

extern "C" {

typedef struct VISION_Driver_context_t VISION_Driver_context_t;

VISION_Driver_context_t *VISION_Driver_New(BEHAVIOUR_context_t *behaviour, int *error);
int VISION_Driver_Start(VISION_Driver_context_t *context);
int VISION_Driver_Stop(VISION_Driver_context_t *context);
void VISION_Driver_Delete(VISION_Driver_context_t **context);

} // extern "C"
