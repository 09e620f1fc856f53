/* The I2C pressure sensor read by its own thread "Thread_baro": PROM check with the chip's
 * CRC-4, alternating temperature and pressure conversions, integer compensation. */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "Sources/Baro/hal_baro.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_MS5607_CMD_RESET 0x1E
#define HAL_MS5607_CMD_ADC_READ 0x00
#define HAL_MS5607_CMD_PROM_READ 0xA0
#define HAL_MS5607_PROM_WORDS 8

/* Coefficients C1..C6 to use when the PROM is corrupted. */
extern const uint16_t HAL_ms5607_typical_coefficients[6];

/* One compensated reading: temperature in 0.01 degrees C, pressure in Pa. */
typedef struct HAL_ms5607_values_t {
    int64_t dT;
    int64_t temp;
    int64_t off;
    int64_t sens;
    int64_t p;
} HAL_ms5607_values_t;

int HAL_thread_ms5607(HAL_context_t *hal, const char *i2c_path, uint8_t address, uint32_t frequency,
                      uint8_t pressure_osr, uint8_t temperature_osr, int32_t priority,
                      uint32_t stack_size, const char *thread_name);
int32_t HAL_thread_ms5607_start(HAL_thread_sensor_t *sensor);
void HAL_thread_ms5607_entry_point(void *arg);

/* Reads the PROM into prom and checks its CRC; 0 when it matches, else -1. With verbose the
 * steps are printed on the console, and written to report when it is not NULL. */
int HAL_ms5607_check(int verbose, FILE *report, uint32_t prom[HAL_MS5607_PROM_WORDS],
                     uint8_t address, const char *i2c_path);
/* The CRC-4 of the eight PROM words (the low nibble of word 7 excluded). */
uint32_t HAL_ms5607_crc4(const uint32_t prom[HAL_MS5607_PROM_WORDS]);

/* First and second order compensation of D1 (pressure) and D2 (temperature) with C1..C6. */
void HAL_ms5607_compensate(const int64_t c[6], uint32_t d1, uint32_t d2, HAL_ms5607_values_t *out);

#ifdef __cplusplus
}
#endif
