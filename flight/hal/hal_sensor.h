/* The I2C sensor framework: one record per sensor of the cycle, grouped by bus path at start,
 * started, read and converted the same way; a driver may replace the generic operations. */
#pragma once

#include <stdint.h>

#include "hal_acquisition.h"
#include "hal_i2c.h"
#include "hal_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_NAME_SIZE 30

/* read_state */
#define HAL_SENSOR_SKIPPED 1
#define HAL_SENSOR_READ_QUEUED 2

/* prepare_read_type */
#define HAL_SENSOR_BURST_READ 0
#define HAL_SENSOR_BURST_READ_THEN_WRITE 1

typedef struct HAL_init_command_t {
    uint8_t reg;
    uint8_t value;
} HAL_init_command_t;

typedef struct HAL_sensor HAL_sensor;

struct HAL_sensor {
    HAL_i2c_bus *bus;
    char i2c_path[HAL_NAME_SIZE];
    char name[HAL_NAME_SIZE];
    uint8_t address;
    uint32_t max_rate; /* Hz */
    int8_t (*prepare_read)(HAL_sensor *sensor);
    int32_t (*reset)(HAL_sensor *sensor);
    void (*exit)(HAL_sensor *sensor);
    uint32_t prepare_read_type;
    uint8_t *raw_data;
    uint8_t read_register;
    uint8_t raw_size;
    uint8_t write_register;
    uint8_t write_value;
    uint32_t read_state;
    int8_t (*start)(HAL_sensor *sensor);
    HAL_init_command_t *init_command;
    uint8_t nb_init_command;
    uint8_t *factory_calib_data;
    uint8_t factory_calib_size;
    uint8_t *actual_calib_data;
    uint8_t actual_calib_size;
    void (*data_format)(HAL_sensor *sensor, HAL_acquisition_t *sample);
    uint32_t read_counter;
    uint32_t read_rate; /* Hz */
    uint32_t read_divider;
    uint8_t use_drdy;
    int32_t drdy_gpio;
    float axes_matrix[3][3];
    void *specific;
};

/* Temporary grouping of the sensors by bus path. */
typedef struct HAL_config_i2c {
    char **i2c_path_tab;
    uint8_t nb_i2c_path;
    uint8_t *index_i2c_path_tab; /* per sensor, its index in i2c_path_tab */
} HAL_config_i2c;

struct HAL_context_t;

/* Grows the sensor table by one zeroed record; HAL_OK or HAL_ERR_SENSOR. */
int HAL_config_add_sensor(struct HAL_context_t *hal, HAL_sensor **sensor);
int HAL_config_register_i2c_path(HAL_config_i2c *config, const HAL_sensor *sensors, uint8_t n);
int HAL_config_create_HAL_i2c_bus_tab(HAL_i2c_bus **bus_tab, const HAL_config_i2c *config);
void HAL_config_link_sensors(HAL_sensor *sensors, HAL_i2c_bus *bus_tab,
                             const HAL_config_i2c *config, uint8_t n);
void HAL_config_free(HAL_config_i2c *config);
void HAL_config_free_HAL_i2c_bus_tab(HAL_i2c_bus *bus_tab, uint8_t count);

int HAL_sensor_fill(HAL_sensor *sensor, const HAL_init_command_t *init_commands);
void HAL_sensor_free(HAL_sensor *sensor);
int HAL_sensor_start(HAL_sensor *sensor);
int HAL_sensor_prepare_read(HAL_sensor *sensor);
void HAL_sensor_data_format(HAL_sensor *sensor, HAL_acquisition_t *sample);

/* Bounded copy of a NUL-terminated string; 0, or -1 leaving an empty destination. */
int HAL_safe_strcpy(char *dest, uint32_t dmax, const char *src);

#ifdef __cplusplus
}
#endif
