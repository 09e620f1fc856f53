/* The stack's stop sequence on the life-cycle work queue: the applications told, the users
 * stopped (by force within 10 s), the life-cycle tasks awaited, the controller link shut down,
 * the stop reported. */
#pragma once

#include <stdint.h>

#define AZURN_STOP_FORCE_MS 10000u

extern "C" {
/* Queues the stop request (force 0 graceful). */
void Azurn_Stop(uint32_t force);
/* Cancels the forced stop's timer and queues the stop-services step. */
void Azurn_Stop_Services(void);
/* Shuts the controller link down, forced in state 3; the parameter comes back with the
 * completion notifications. */
void Azurn_Stop_StackDone(uint32_t param);
/* State 2 and the completion notifications. */
void Azurn_Stop_Done(void);
void Azurn_Stop_SetStopping(uint8_t stopping);
uint8_t Azurn_Stop_IsStopping(void);
/* The forced stop's timer: its expiry gives up waiting for the users. */
void Azurn_Stop_TimerCb(uint32_t message, uint32_t param);
}
