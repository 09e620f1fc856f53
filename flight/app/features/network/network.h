/* Network feature: the local link to the BLE relay and the command streams. */
#pragma once

#include "command_line.h"
#include "project.h"

extern "C" {

typedef struct NETWORK_context_t NETWORK_context_t;

NETWORK_context_t *NETWORK_New(project_t *project, commandLine_data_t *options, int *error);
int NETWORK_Start(NETWORK_context_t *context);
int NETWORK_Stop(NETWORK_context_t *context);
void NETWORK_Delete(NETWORK_context_t **context);

} // extern "C"
