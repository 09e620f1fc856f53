/* What a remote mapping does when it fires: the same behaviour messages as the phone's
 * commands, posted from "RC_Driver". */
#pragma once

#include <stdint.h>

#define ACTIONS_BUTTON_COUNT 25
#define ACTIONS_AXIS_COUNT 4

extern "C" {

struct RC_DriverContext;

void actions_button(int action, struct RC_DriverContext *context);
/* Fills the piloting record; the driver posts it once per frame. */
void actions_axis(int action, int value, struct RC_DriverContext *context);
void actions_send_pcmd(uint32_t flag, float roll, float pitch, float yaw, float gaz,
                       struct RC_DriverContext *context);
/* +1 gear up, -1 gear down, 0 back to quad mode. */
void actions_soarel_gearbox(int step, struct RC_DriverContext *context);
void actions_cap(struct RC_DriverContext *context, int degrees);
void actions_soarel_animation(struct RC_DriverContext *context, int animation);
void actions_light_animation(struct RC_DriverContext *context, int selection);
}
