/* Remote-controller driver: the handheld remote flies the drone through the BLE relay, which
 * forwards the remote's frames and connection changes as kwip messages on
 * "@/com/vantor/padlorx". One thread, "RC_Driver", runs the kwip loop, the frame decoding, the
 * mappers and the actions. */
#pragma once

#include <stdint.h>

#include "behaviour.h"
#include "flyer/padlo_channel.h"

enum { RC_DRIVER_ERR_PARAM = -1000, RC_DRIVER_ERR_ALLOC = -999 };

extern "C" {

typedef struct RC_DriverContext RC_DriverContext;

extern sup_thread_handle RC_DRIVER_Thread_Handle;
extern sup_thread RC_DRIVER_Thread_Id;

/* 0 with the context stored and a suspended thread, or a negative code with it null. The
 * relay need not listen yet: the link comes when it does. */
int RC_Driver_New(RC_DriverContext **context, BEHAVIOUR_context_t *behaviour);
int RC_Driver_Start(RC_DriverContext *context);
/* Ends the thread and waits for it. */
int RC_Driver_Stop(RC_DriverContext *context);
void RC_Driver_Delete(RC_DriverContext **context);
/* The thread's body: runs the link's events until a stop is asked, even one asked before it
 * first ran. */
void RC_Driver_ThreadHandler(void *context);

/* From the behaviour thread: 0 none, 3 battery critical and 4 battery low are shown by the
 * remote with its next frame; other states are ignored. */
void RC_Driver_Set_Alert_State(RC_DriverContext *context, int32_t alert_state);
/* LED 0 normal (167), 1 alert (199), else 0; vibration 0 on (209), else 0. 0 or -1000. */
int RC_Driver_Change_Led_Vib(RC_DriverContext *context, int led, int vibration);
/* The stick value (clamped to -127..127) through expo curve 0, 1 or 2. */
int RC_Driver_Expo(int value, int curve);
/* Whether a remote is connected now (read by the behaviour's network handler). */
int RC_Driver_Remote_Connected(const RC_DriverContext *context);

} // extern "C"
