// test-VKM4_ultrasound_command: 30000 acquisitions of the ultrasound, its mode switched
// between low and high power every 15000.
#include <unistd.h>

#include <cstdio>

#include "Sources/Ultrasound/hal_rv9i_us.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "Sources/Ultrasound/hal_ultrasound.h"
#include "hal_command.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "ozl/ozl_priority.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread.h"

namespace
{

constexpr int acquisitions = 30000;
// The loop counts from 1, so the mode becomes 1 at acquisition 15000 and 0 again at 30000, just
// before the last HAL_send.
constexpr int mode_period = 15000;
constexpr int voltage_gpio = 56;

HAL_context_t hal;

// The mode is written before the bits, and the release store keeps that order: a thread that loads
// the bits with acquire and sees them also sees the mode that belongs to them.
void command(int32_t bits, uint8_t mode)
{
    hal.HAL_command.ultrasound_mode = mode;
    __atomic_store_n(&hal.HAL_command.HAL_ultrasound_command, bits, __ATOMIC_RELEASE);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        fprintf(stderr, "usage: %s\n", argv[0]);
        return 1;
    }
    sup_printf("bloub bloub\n");
    // The HAL's threads are the platform's: its thread layer comes up first.
    if (ozl_priority_init() != 0 || sup_posix_thread_init() != 0 || sup_posix_thread_start() != 0) {
        sup_printf("platform threads could not start\n");
        return 1;
    }
    HAL_struct_init(&hal, 200);
    if (HAL_RV9I_us_init(&hal, HAL_ULTRA_SND_PATH, 32, 200, 16, voltage_gpio, 1, 5000, "thread_us",
                         1) != 0) {
        sup_printf("error HAL_RV9I_us_init error\n");
        return 1;
    }
    HAL_ultrasound_debug_module_init(hal.ultrasound_tab, 100, "/tmp/test2.txt");
    int ret = HAL_init(&hal, 1, 0);
    if (ret != 0) {
        sup_printf("HAL_process_init return error: %d\n", ret);
        return 1;
    }
    uint8_t mode = 0;
    // Start and mode go out in one store, since a second store could overwrite the first bits
    // before they are read.
    command(HAL_US_CMD_START | HAL_US_CMD_MODE, mode);
    for (int i = 1; i <= acquisitions; i++) {
        HAL_wait_drdy(&hal);
        HAL_read(&hal, 0);
        if (i % mode_period == 0) {
            mode ^= 1;
            command(HAL_US_CMD_MODE, mode);
        }
        HAL_send(&hal);
    }
    // The acquisition threads run to the end of the process.
    fflush(stdout);
    // _exit runs no static destructors, so hal is not torn down under the running threads. It does
    // not flush stdio either, hence the fflush before it.
    _exit(0);
}
