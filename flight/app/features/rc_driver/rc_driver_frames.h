/* The driver's frame handling, on "RC_Driver": connection changes and the remote's 7-byte
 * frames turned into button, stick and LED events. */
#pragma once

#include <stdint.h>

#include "flyer/padlo_channel.h"

#define RC_EXPO_CURVES 3

struct RC_DriverContext;

/* Once, before the thread exists. */
void rc_driver_build_expo_tables();

void rc_driver_on_connected(RC_DriverContext *context, bool first);
void rc_driver_on_disconnected(RC_DriverContext *context);
void rc_driver_on_frame(RC_DriverContext *context, const uint8_t frame[DRONE_PADLO_TX_FRAME_SIZE]);
