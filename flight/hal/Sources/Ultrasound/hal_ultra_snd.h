/* Requests of the ultrasound front end's character device, which also serves the battery and
 * thermistor readings. */
#pragma once

#include <stdint.h>
#include <sys/ioctl.h>

#define HAL_ULTRA_SND_PATH "/dev/ultra_snd"

#define HAL_ULTRA_SND_SET_BUFFER_SIZE _IOW('u', 1, uint32_t)
#define HAL_ULTRA_SND_READ_ADC _IOR('u', 2, uint32_t)
#define HAL_ULTRA_SND_SET_PULSES _IOW('u', 3, uint32_t)
#define HAL_ULTRA_SND_START _IOW('u', 4, uint32_t)
#define HAL_ULTRA_SND_BATTERY_READ _IOR('u', 5, uint32_t)
#define HAL_ULTRA_SND_TEMPERATURE_READ _IOR('u', 6, uint32_t)
#define HAL_ULTRA_SND_BATTERY_INIT _IO('u', 13)
#define HAL_ULTRA_SND_TEMPERATURE_INIT _IO('u', 15)

/* Raw readings are 10-bit counts; anything above means no reading. */
#define HAL_ULTRA_SND_RAW_MAX 1024u

#if defined(__cplusplus)
static_assert(HAL_ULTRA_SND_SET_BUFFER_SIZE == 0x40047501, "set ADC buffer size request");
static_assert(HAL_ULTRA_SND_READ_ADC == 0x80047502, "read ADC request");
static_assert(HAL_ULTRA_SND_START == 0x40047504, "start request");
static_assert(HAL_ULTRA_SND_BATTERY_READ == 0x80047505, "battery read request");
static_assert(HAL_ULTRA_SND_TEMPERATURE_READ == 0x80047506, "temperature read request");
static_assert(HAL_ULTRA_SND_BATTERY_INIT == 0x750D, "battery init request");
static_assert(HAL_ULTRA_SND_TEMPERATURE_INIT == 0x750F, "temperature init request");
#endif
