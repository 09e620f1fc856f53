/* Results of the HAL core's start-up steps: HAL_init, the I2C sensor framework and the global
 * event loop. The values are those the application has always seen. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HAL_OK = 0,
    HAL_ERR_FAILED = -1,        /* data-ready set-up, or a sensor record that cannot be filled */
    HAL_ERR_SENSOR = -2,        /* a bus or a sensor that does not start; the sensor table full */
    HAL_ERR_SHARE = -4,         /* the share ring cannot be made */
    HAL_ERR_ALLOC = -6,         /* allocation, or the global event loop not created */
    HAL_ERR_THREAD_SENSOR = -9, /* a thread sensor that does not start */
};

#ifdef __cplusplus
}
#endif
