#include "hal_acquisition.h"

#include <string.h>

namespace
{

/* A pointer at the source's main array goes to the copy's main array, anything else to the
 * copy's spare one. */
HAL_imu_samples_t *reaim(const HAL_imu_samples_t *p, const HAL_imu_samples_t *src_main,
                         HAL_imu_samples_t *dst_main, HAL_imu_samples_t *dst_spare)
{
    return p == src_main ? dst_main : dst_spare;
}

} // namespace

extern "C" void HAL_acquisition_copy(HAL_acquisition_t *dst, const HAL_acquisition_t *src)
{
    memmove(dst, src, sizeof(*dst));
    dst->gyro_samples =
        reaim(src->gyro_samples, &src->gyro_fifo, &dst->gyro_fifo, &dst->gyro_fifo_spare);
    dst->acc_samples =
        reaim(src->acc_samples, &src->acc_fifo, &dst->acc_fifo, &dst->acc_fifo_spare);
}
