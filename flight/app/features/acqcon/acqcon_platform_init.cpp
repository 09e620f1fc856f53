// The platform initialisation: every driver of the board at hand, by its hardware revision and
// identity, in the order the HAL needs them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "Sources/Baro/hal_lps22hb.h"
#include "Sources/Baro/hal_ms5607.h"
#include "Sources/Heating/hal_heating_ctrl.h"
#include "Sources/IMU/hal_mpu6050.h"
#include "Sources/Leds/hal_leds_mirel.h"
#include "Sources/Leds/hal_pca963n.h"
#include "Sources/Leds/hal_smb1358.h"
#include "Sources/Motors/hal_pwm_mirel.h"
#include "Sources/Power/hal_flitters3_mcu.h"
#include "Sources/Power/hal_vbus_monitor.h"
#include "Sources/Ultrasound/hal_rv9i_adc.h"
#include "Sources/Ultrasound/hal_rv9i_us.h"
#include "Sources/Ultrasound/hal_ultrasound.h"
#include "Sources/Ultrasound/hal_ultrasound_ctx.h"
#include "acqcon_context.h"
#include "app_log.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "hal_sensor.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "settings.h"

#define INIT_LOG(level, ...) APP_LOG(MRL_PLATFORM_INIT, level, __VA_ARGS__)

#define ACQCON_CHARGER_PHASE_READY 5
#define ULTRA_SND_PATH "/dev/ultra_snd"
#define I2C0_PATH "/dev/i2c-0"
#define CALIBRATION_PATH "/factory/inertial_calibration.bin"
#define US_DUMP_PATH "/data/ftp/internal_debug/Debug/current/test_us.txt"

namespace
{

enum class Baro { none, ms5607, lps22hb };

// What init_board_drivers finds out for the later steps. A gpio of -1 means its board value could
// not be read, and goes to the drivers as such.
struct Board {
    int32_t rev;
    Baro baro = Baro::none;
    int drdy_gpio = -1;
    int us_power_gpio = -1;
};

using Matrix = std::array<float, 9>;

// Each row of three gives one output axis as a signed input axis; this one maps (x, y, z) to (x,
// -y, -z). All four matrices have determinant +1, so they turn the axes without mirroring them. A
// new board's matrix should keep that, or the sign of the rotations would no longer fit the axes.
constexpr Matrix nexa_axes = {1, 0, 0, 0, -1, 0, 0, 0, -1};
constexpr Matrix flitter3_rev10_axes = {0, 1, 0, 1, 0, 0, 0, 0, -1};
constexpr Matrix soarel_rev10_axes = {0, 0, -1, 1, 0, 0, 0, -1, 0};
constexpr Matrix soarel_axes = {0, 0, -1, 0, -1, 0, -1, 0, 0};

constexpr uint16_t motor_order[4] = {1, 2, 0, 3};

void read_gpios(Board &board)
{
    board.drdy_gpio = read_brdq_int("gpio_INT_INERT");
    board.us_power_gpio = read_brdq_int("gpio_US_POWER");
}

/* By revision: the boards this program knows, their bus drivers and barometer. */
int init_board_drivers(HAL_context_t *hal, Board &board)
{
    // Fills the board's gpios and barometer only for the revisions it accepts. Any other revision
    // ends the initialisation here, before a sensor or motor driver is touched, including the 0
    // that stands for missing settings.
    switch (board.rev) {
    case 2:
    case 3:
    case 4:
        INIT_LOG(SUP_LOG_ERR, "This HW is too old! It is not supported anymore!");
        return ACQCON_ERR_INIT;
    case 5:
    case 6:
    case 7:
        read_gpios(board);
        board.baro = Baro::ms5607;
        if (HAL_RV9I_leds_init(hal) != 0) {
            INIT_LOG(SUP_LOG_ERR, "HAL_RV9I_leds_init error");
            return ACQCON_ERR_LEDS;
        }
        return ACQCON_OK;
    case 8:
    case 9:
    case 10:
    case 13:
    case 11:
    case 12:
    case 14:
    case 15:
        read_gpios(board);
        // Within this group 11, 12, 14 and 15 have the LPS22HB, while 8, 9, 10 and 13 have the
        // MS5607. Revision 13 is the exception among the later ones, so a plain "11 or more" would
        // pick the wrong driver for it.
        board.baro =
            board.rev == 11 || board.rev == 12 || board.rev >= 14 ? Baro::lps22hb : Baro::ms5607;
        if (HAL_smb1358_Init(&hal->charger_bus, I2C0_PATH) != 0) {
            INIT_LOG(SUP_LOG_ERR, "HAL_smb1358_Init error");
            return ACQCON_ERR_POWER;
        }
        return ACQCON_OK;
    default:
        INIT_LOG(SUP_LOG_ERR, "This HW is Unknown! It is not supported!");
        return ACQCON_ERR_INIT;
    }
}

// Revisions 10 to 15 use the power microcontroller, 5 to 9 the VBUS monitor. The ranges must cover
// each revision that init_board_drivers accepts: one left out would return ACQCON_OK with no
// monitor at all.
int init_power_monitor(HAL_context_t *hal, int32_t rev)
{
    if (rev >= 10 && rev <= 15) {
        if (HAL_flitters3_mcu_init(hal) != 0) {
            INIT_LOG(SUP_LOG_ERR, "HAL_flitters3_mcu_init error");
            return ACQCON_ERR_POWER;
        }
    } else if (rev >= 5 && rev <= 9) {
        int vbus_gpio = read_brdq_int("gpio_VBUS_DETECT");
        // Without a readable gpio the monitor is skipped and this still counts as success.
        if (vbus_gpio >= 0 && HAL_VBUS_monitor_init(hal) != 0) {
            INIT_LOG(SUP_LOG_ERR, "VBUS_monitor_init error");
            return ACQCON_ERR_POWER;
        }
    }
    return ACQCON_OK;
}

// Hardware 5 is split further by its type, with 10 as the code for an unexpected type. Unexpected
// hardware leaves product_code as it was.
void set_product_code(SETTINGS_context_t *settings)
{
    int hardware = idy_get_hardware();
    switch (hardware) {
    case 4:
        settings->product_code = 10;
        break;
    case 5: {
        int type = idy_get_nexatype();
        switch (type) {
        case 1:
            settings->product_code = 12;
            break;
        case 2:
            settings->product_code = 13;
            break;
        case 4:
            settings->product_code = 11;
            break;
        default:
            INIT_LOG(SUP_LOG_ERR, "Unexpected nexatype: %d", type);
            settings->product_code = 10;
        }
        break;
    }
    case 6:
        settings->product_code = 14;
        break;
    case 7:
        settings->product_code = 15;
        break;
    default:
        INIT_LOG(SUP_LOG_ERR, "%s+%d Unexpected hardware : %d", __func__, __LINE__, hardware);
    }
}

/* The factory calibration, or null when missing or damaged; any other failure ends the
 * process, as the IMU cannot be trusted then. */
const float *read_calibration(float calibration[HAL_MPU6050_CALIB_FLOATS])
{
    int result = HAL_mpu6050_get_factory_calib_data_from_file(CALIBRATION_PATH, calibration);
    switch (result) {
    case 0:
        HAL_mpu6050_print_factory_calib_data(CALIBRATION_PATH);
        // The result points into the caller's array, so it is valid only as long as that array.
        return calibration;
    case -5:
        INIT_LOG(SUP_LOG_WARN, "CAUTION : No factory inertial calibration file present");
        return nullptr;
    case -6:
        INIT_LOG(SUP_LOG_WARN,
                 "CAUTION : calibration file is corrupted (wrong size or checksum) !!!");
        INIT_LOG(SUP_LOG_WARN, "          Do as if no calibration file were present.");
        return nullptr;
    default:
        INIT_LOG(SUP_LOG_ERR, "HAL_mpu6050_get_factory_calib_data_from_file returned : %d", result);
        exit(1);
    }
}

// Returns a reference to one of the constants above, so the data pointer taken from it stays valid
// for the whole run. Revision 10 has its own mounting on hardware 6 and 7; hardware 4 and 5 use
// one matrix whatever the revision.
const Matrix &imu_axes(int32_t rev)
{
    switch (idy_get_hardware()) {
    case 4:
    case 5:
        return nexa_axes;
    case 6:
        return rev == 10 ? flitter3_rev10_axes : nexa_axes;
    case 7:
        return rev == 10 ? soarel_rev10_axes : soarel_axes;
    default:
        /* Unknown boards are taken for the third-generation one. */
        INIT_LOG(SUP_LOG_ERR, "%s:%d Harware does not seem to be a mirel or a soarel...???",
                 __func__, __LINE__);
        return rev == 10 ? flitter3_rev10_axes : nexa_axes;
    }
}

// Anything but lps22hb takes the MS5607 path, Baro::none included. That value does not get here,
// because each revision that init_board_drivers accepts sets a barometer.
int init_barometer(HAL_context_t *hal, Baro baro)
{
    if (baro == Baro::lps22hb) {
        INIT_LOG(SUP_LOG_INFO, "Init baro LPS22HB");
        return HAL_thread_lps22hb(hal, 6, 14000, "Thread_baro");
    }
    INIT_LOG(SUP_LOG_INFO, "Init baro MS5607");
    return HAL_thread_ms5607(hal, I2C0_PATH, 0x77, 150, 2, 2, 6, 14000, "Thread_baro");
}

int init_heating(HAL_context_t *hal)
{
    char enable[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.heating_enable", enable, "0");
    // Heating needs both the right board and the property. Only the first character counts, so "0"
    // and "01" both keep it off; the default is off.
    if (!idy_is_flitter3() || enable[0] == '0')
        return ACQCON_OK;
    INIT_LOG(SUP_LOG_INFO, "Enable Heating!");
    if (HAL_heating_ctrl_init(hal, &HAL_heating_baro_config, &HAL_heating_us_config, 31, 15000) !=
        0) {
        INIT_LOG(SUP_LOG_ERR, "Failed to initialize heating control thread.");
        return ACQCON_ERR_TEMPERATURE;
    }
    return ACQCON_OK;
}

int init_motors(HAL_context_t *hal, const commandLine_data_t *options)
{
    int fault_gpio = read_brdq_int("gpio_MOTOR_FAULT");
    // The result is held back so that motors_off is applied even when the PWM driver failed.
    int result = ACQCON_OK;
    if (HAL_PWM_mirel_init(hal, "/dev/pwm", 0, motor_order, fault_gpio) != 0) {
        INIT_LOG(SUP_LOG_ERR, "HAL_PXM_mirel_init error");
        result = ACQCON_ERR_MOTORS;
    }
    if (options != nullptr && options->motors_off)
        hal->motor_enabled = 0;
    return result;
}

/* The sensors, motors and the HAL start, once the board is known; each failure ends it. */
int init_sensors_and_motors(HAL_context_t *hal, const commandLine_data_t *options,
                            const Board &board)
{
    float calibration[HAL_MPU6050_CALIB_FLOATS];
    const float *factory = read_calibration(calibration);
    // factory may be null here, when the calibration file is missing or damaged; otherwise it
    // points into the local array above.
    HAL_mpu6050_init(hal, nullptr, -1, 200, 3, 3, 3, 1, board.drdy_gpio, imu_axes(board.rev).data(),
                     factory, HAL_MPU6050_READ_BLOCK);
    if (HAL_RV9I_us_init(hal, ULTRA_SND_PATH, 32, 200, 16, board.us_power_gpio, 6, 5000,
                         "thread_us", 1) != 0) {
        INIT_LOG(SUP_LOG_ERR, "HAL_RV9I_us_init error");
        return ACQCON_ERR_ULTRASOUND;
    }
    // The barometer's result is tested only after the ultrasound dump is set up, so a requested
    // dump is in place even when the barometer fails.
    int baro = init_barometer(hal, board.baro);
    // Must follow HAL_RV9I_us_init, as it works on the ultrasound table of the HAL.
    if (options != nullptr && options->ultrasound_dump)
        HAL_ultrasound_debug_module_init(hal->ultrasound_tab, 200, US_DUMP_PATH);
    if (baro != 0)
        return ACQCON_ERR_BARO;
    int result = init_heating(hal);
    if (result == ACQCON_OK)
        result = init_motors(hal, options);
    // From the first failure on nothing more is started; the drivers already built stay in the HAL
    // context until ACQCON_Platform_Free releases them.
    if (result != ACQCON_OK)
        return result;
    if (HAL_RV9I_vbat_init(hal, ULTRA_SND_PATH, 200, 1) != 0) {
        INIT_LOG(SUP_LOG_ERR, "HAL_RV9I_vbat_init error");
        return ACQCON_ERR_VBAT;
    }
    if (HAL_RV9I_temperature_us_init(hal, ULTRA_SND_PATH, 1, 2) != 0) {
        INIT_LOG(SUP_LOG_ERR, "HAL_RV9I_temperature_us_init error");
        return ACQCON_ERR_TEMPERATURE;
    }
    // Last, once every sensor and motor driver is in place. Its own code appears only in the log;
    // the caller gets ACQCON_ERR_POWER for any failure.
    result = HAL_init(hal, 5, HAL_DRDY_GPIO_IRQ);
    if (result != 0) {
        INIT_LOG(SUP_LOG_ERR, "HAL_process_init return error: %d", result);
        return ACQCON_ERR_POWER;
    }
    return ACQCON_OK;
}

int init_platform(HAL_context_t *hal, const commandLine_data_t *options,
                  SETTINGS_context_t *settings)
{
    // Comes before every driver, since they all register in this context.
    HAL_struct_init(hal, 200);
    HAL_global_eventloop_init(hal, 4, 16384);
    // Without settings the revision is 0, which init_board_drivers refuses, so the null checks
    // below matter only on the way to that error.
    Board board{settings != nullptr ? settings->hardware_revision : 0};
    int result = init_board_drivers(hal, board);
    if (result == ACQCON_OK)
        result = init_power_monitor(hal, board.rev);
    // The result is ignored on purpose of the flow: a board without a style file keeps the style
    // already in the settings and goes on.
    if (result == ACQCON_OK && settings != nullptr)
        ACQCON_Platform_Read_Style(&settings->style);
    // Done before the error return, so the settings get a product code even when the board drivers
    // failed.
    if (settings != nullptr)
        set_product_code(settings);
    if (result != ACQCON_OK)
        return result;
    // Depends on set_product_code just above: 11 is hardware 5 with type 4, the one product given
    // this LED driver.
    if (settings != nullptr && settings->product_code == 11)
        pca963n_init(&hal->HAL_command.headlights, I2C0_PATH);
    return init_sensors_and_motors(hal, options, board);
}

} // namespace

extern "C" {

// The context must not be null, while a null hal gives ACQCON_ERR_INIT. The motor sums hook and
// the charger values are set whatever the result; rate 0 means unknown until a charge-info message
// is processed.
int ACQCON_Platform_Init(HAL_context_t *hal, commandLine_data_t *options, ACQCON_context_t *context)
{
    context->motor_sums = ACQCON_Platform_Motor_Sums;
    int result = hal != nullptr ? init_platform(hal, options, context->settings) : ACQCON_ERR_INIT;
    context->charger_phase = ACQCON_CHARGER_PHASE_READY;
    context->charger_rate = 0;
    context->charger_intensity = 0;
    context->full_charging_time = 0;
    return result;
}

} // extern "C"

// Needs a non-null hal and the control threads stopped, as it takes apart what they use. HAL_free
// comes last because the loops before it still read the tables in this context.
extern "C" void ACQCON_Platform_Free(HAL_context_t *hal)
{
    /* HAL_free leaves the sensors' driver data and the thread sensors' buses to their owner. */
    for (uint8_t i = 0; i < hal->nb_sensors; i++)
        if (hal->HAL_sensor_tab[i].exit != nullptr)
            hal->HAL_sensor_tab[i].exit(&hal->HAL_sensor_tab[i]);
    for (uint8_t i = 0; i < hal->nb_thread_sensors; i++) {
        // The sensor goes before its bus, so that nothing belonging to it is left using a closed
        // bus.
        HAL_thread_sensor_free(&hal->thread_sensor_tab[i]);
        HAL_i2c_msg_close(&hal->thread_sensor_tab[i].bus);
    }
    // Keeps HAL_free from going over the entries just released.
    hal->nb_thread_sensors = 0;
    /* After a failed initialisation the ultrasound thread was never started, and HAL_free would
     * join it for ever: let it run into its stop request (a second resume is harmless). */
    for (uint8_t i = 0; i < hal->nb_ultrasound; i++) {
        // Set before the resume, so that the woken thread finds the request at once instead of
        // starting to measure.
        __atomic_store_n(&hal->ultrasound_tab[i].stop_request, 1, __ATOMIC_RELEASE);
        sup_thread_resume(hal->ultrasound_tab[i].thread);
    }
    HAL_free(hal);
}
