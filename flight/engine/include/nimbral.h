/* The flight engine as the application side calls it: plain functions over the one engine
 * instance. Results are 0 or a negative errno value; -ENOSYS marks a feature this product lacks,
 * -ENODEV a call made before NIMBRAL_new. */
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _HAL_acquisition_t;
struct _HAL_command_t;

/* The engine ignores the result. data lives only during the call. */
typedef int32_t (*NIMBRAL_message_callback_t)(void *context, uint32_t code, const void *data,
                                              int32_t size);

/* Lifecycle */
void NIMBRAL_new(struct _HAL_acquisition_t *acquisition, struct _HAL_command_t *command,
                 int *halObjectValue, const char *unusedName, int unusedNumber, const char *variant,
                 const char *runningMode);
void NIMBRAL_compute(struct _HAL_acquisition_t *acquisition, struct _HAL_command_t *command);
void NIMBRAL_set_message_callback(void *context, NIMBRAL_message_callback_t callback);
void NIMBRAL_stop_state_machines(void);

/* Telemetry and blackbox */
int NIMBRAL_tlmb_open(const char *producer, int sampleCount, int samplePeriodUs);
int NIMBRAL_tlmb_put_sample(const struct timespec *time);
int NIMBRAL_tlmb_close(void);
int NIMBRAL_get_bbox_header_size(void);
/* The header text, without its terminator. */
void NIMBRAL_get_bbox_header(void *buffer);
int NIMBRAL_get_bbox_record_size(void);
void NIMBRAL_get_bbox_record(float *buffer);

/* Manual-flight commands; each axis a fraction in -1..1 */
int NIMBRAL_check_manual_flight_commands(void);
int NIMBRAL_takeoff_command(void);
int NIMBRAL_landing_command(void);
int NIMBRAL_emergency_command(void);
int NIMBRAL_pcmd_command(uint8_t flag, float pitch, float roll, float yaw, float verticalSpeed);

/* Manual-flight configuration */
void NIMBRAL_flatTrim_command(void);
void NIMBRAL_cap_command(float heading);
void NIMBRAL_set_user_config_max_altitude(float metres);
void NIMBRAL_set_user_config_max_tilt(float degrees);
void NIMBRAL_set_user_config_max_vertical_speed(float metresPerSecond);
void NIMBRAL_set_user_config_max_rotation_speed(float degreesPerSecond);

/* Optional manual-flight features */
int NIMBRAL_check_manual_flight_optional(void);
int NIMBRAL_set_user_config_banked_turn(uint8_t enable);
int NIMBRAL_thrownTakeoff_command(void);
int NIMBRAL_thrownTakeoffAborted_command(void);
int NIMBRAL_setGoDownRequest(uint8_t request);

/* Run-time values */
int NIMBRAL_get_controller_state(void);
/* One consistent record of the last finished step. */
void NIMBRAL_get_navdata_values(float *altitudeVision, float *roll, float *pitch, float *yaw,
                                float *gyroX, float *gyroY, float *gyroZ, int32_t *halReadCount);
void NIMBRAL_get_altitude_and_speed(float *altitude, float *vx, float *vy, float *vz);
/* Taken by the engine at its next synchronisation. */
void NIMBRAL_set_vision_data(float flowX, float flowY, float flowZ, uint8_t valid, float quality);
void NIMBRAL_reset_battery_estimator(void);
void NIMBRAL_clear_battery_alerts(void);

/* User settings and requests */
void NIMBRAL_set_accessory_input(int accessory);
void NIMBRAL_set_hull_protection(uint8_t on);
/* Applied at the engine's next step. */
void NIMBRAL_set_user_config_cut_out(uint8_t enable);
void NIMBRAL_set_user_config_throttle_trim(float trim);
void NIMBRAL_plane_mode_pcmd_command(uint8_t flag, float unused, float yaw);
/* A refused flip is only logged. */
void NIMBRAL_flip_command(uint32_t direction);

/* Features of other products: each logs that it cannot be used here. */
void NIMBRAL_requestFlightMode(int mode);
void NIMBRAL_set_gear_box_state(int state);
void NIMBRAL_set_user_config_max_plane_mode_rotation_speed(float speed);
void NIMBRAL_start_animation(int animation);
void NIMBRAL_stop_animation(int animation);

#ifdef __cplusplus
}
#endif
