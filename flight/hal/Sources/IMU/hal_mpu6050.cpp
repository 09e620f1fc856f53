/*
 * Drives an MPU-6050 or ICM-20608 motion sensor over I2C. Init identifies the chip, derives rates,
 * buffer layout and register values from its arguments, and registers the callbacks; start then
 * writes the registers. In each cycle prepare_read queues the selected data kinds into one raw
 * buffer, and data_format turns the big-endian counts into calibrated, rotated values in the
 * sample. The callbacks reach the context through HAL_global_local, whose imu_reset_state holds
 * back FIFO reads and conversion while a reset is pending. Exit frees the private record that init
 * allocated.
 */
#include "Sources/IMU/hal_mpu6050.h"

#include <errno.h>
#include <initializer_list>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "flyer/i2c_hwdb.h"
#include "ozl/ozl_dev.h"
#include "ozl/sup_time.h"

OZL_LOG_DYN_DEFINE(HAL_mpu6050)

extern "C" {

// Register and value pairs in the order they are written. patch_init_table only ORs bits into the
// sensor's values, so any bit it has to control must be 0 here. The entry count is repeated as
// nb_init_command in init and must change with the table.
const HAL_init_command_t mpu6050_init_commands[9] = {
    {0x6B, 0x01}, {0x6A, 0x07}, {0x1A, 0x00}, {0x1B, 0x00}, {0x1C, 0x00},
    {0x19, 0x00}, {0x37, 0x03}, {0x38, 0x00}, {0x23, 0x00},
};

// Has one entry more than the other table, register 0x1D, which receives the low-pass code for the
// accelerometer as 0x1A does for the general configuration.
const HAL_init_command_t icm20608_init_commands[10] = {
    {0x6B, 0x01}, {0x6A, 0x07}, {0x1A, 0x00}, {0x1B, 0x00}, {0x1C, 0x00},
    {0x1D, 0x00}, {0x19, 0x00}, {0x37, 0x00}, {0x38, 0x00}, {0x23, 0x00},
};

} // extern "C"

namespace
{

// Each value is both a bit position in read_config and an index into the tables below, so
// kind_block, which is 1, is selected by mask 0x02. Reordering the names would change the meaning
// of the callers' masks.
enum { kind_fifo_count, kind_block, kind_fifo_gyro, kind_fifo_acc, kind_temperature, kind_fsync };

// The block's 14 bytes are 6 of acceleration, 2 of temperature and 6 of gyro. The last kind has no
// bytes of its own because its flag travels in the lowest bit of the acceleration's Z value.
constexpr uint8_t kind_sizes[HAL_MPU6050_NB_KINDS] = {2, 14, 6, 6, 2, 0};
constexpr uint8_t kind_registers[HAL_MPU6050_NB_KINDS] = {0x72, 0x3B, 0x74, 0x74, 0x41, 0x00};
constexpr uint32_t kinds_from_fifo[HAL_MPU6050_NB_KINDS] = {0, 0, 1, 1, 0, 0};
constexpr uint8_t kind_fifo_en[HAL_MPU6050_NB_KINDS] = {0, 0, 0x70, 0x08, 0, 0};

constexpr uint8_t reg_smplrt_div = 0x19, reg_config = 0x1A, reg_gyro_config = 0x1B,
                  reg_accel_config = 0x1C, reg_accel_config2 = 0x1D, reg_fifo_en = 0x23,
                  reg_int_enable = 0x38, reg_user_ctrl = 0x6A, reg_pwr_mgmt_1 = 0x6B,
                  reg_fifo_r_w = 0x74;
constexpr uint8_t device_reset = 0x80;
constexpr uint8_t fsync_into_acc_z = 0x38;

// Written in turn to the user control register: FIFO off, FIFO reset, FIFO on. The order matters
// because the chip clears its FIFO while it is disabled.
constexpr uint8_t fifo_reset_values[3] = {0x00, 0x04, 0x40};

constexpr float deg_to_rad = static_cast<float>(M_PI / 180.0);
// Indexed by the full-scale code. Each step doubles the range and so halves the counts per unit,
// from 131 counts per degree per second at code 0 to 16.4 at code 3.
constexpr float gyro_counts_per_dps[4] = {131.0f, 65.5f, 32.8f, 16.4f};
constexpr float acc_counts_per_g[4] = {16384.0f, 8192.0f, 4096.0f, 2048.0f};
constexpr float standard_gravity = 9.80665f;

/* WHO_AM_I read by the last init; negative when it could not be read. */
int who_am_i = -1;

HAL_mpu6050_specific_t *specific(HAL_sensor *sensor)
{
    return static_cast<HAL_mpu6050_specific_t *>(sensor->specific);
}

bool selected(const HAL_mpu6050_specific_t *s, int kind)
{
    return (s->read_config & (1u << kind)) != 0;
}

int16_t be16(const uint8_t *p)
{
    // The high byte comes first, and the final cast restores the sign: 0xFF 0xFE becomes 0xFFFE
    // and then -2.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
}

// Looks the bus up under the first chip's name and then under the second's. The path is written
// only on success, so the caller must check the result before using it.
int find_bus(char *path, size_t size)
{
    OZL_LOG(HAL_mpu6050, 6, "Try MPU6050 brdq path to find i2c bus");
    int bus = drone_i2c_get_bus_for_dev("mpu6050");
    if (bus == -1) {
        OZL_LOG(HAL_mpu6050, 6, "Try ICM20608 path...");
        bus = drone_i2c_get_bus_for_dev("icm20608");
    }
    if (bus == -1) {
        OZL_LOG(HAL_mpu6050, 3, "Autoconfig failed for I2C bus.");
        return -1;
    }
    snprintf(path, size, "/dev/i2c-%i", bus);
    OZL_LOG(HAL_mpu6050, 6, "IMU Bus found : %d : %s", bus, path);
    return 0;
}

uint8_t find_address()
{
    OZL_LOG(HAL_mpu6050, 6, "Try MPU6050 brdq path to find i2c addr");
    int addr = drone_i2c_get_addr_for_dev("mpu6050");
    if (addr == -1) {
        OZL_LOG(HAL_mpu6050, 6, "Try ICM20608 path...");
        addr = drone_i2c_get_addr_for_dev("icm20608");
    }
    if (addr == -1) {
        OZL_LOG(HAL_mpu6050, 3, "Autoconfig failed for I2C address.");
        // Lies outside the 7-bit address range, which ends at 0x7F, so it cannot be mistaken for a
        // configured address.
        return 0xFF;
    }
    OZL_LOG(HAL_mpu6050, 6, "IMU addr found : 0x%X", addr);
    return static_cast<uint8_t>(addr);
}

// Opens the bus for this one read and closes it again on success and failure alike. It also sets
// who_am_i, from which init picks the register table and block_data_format the temperature
// formula. A failed read and an unknown chip both give -ESRCH.
int identify(const char *path, uint8_t address)
{
    int fd = ozl_dev_open(path, O_RDWR);
    uint8_t id = 0;
    int ret = -1;
    if (fd < 0) {
        OZL_LOG(HAL_mpu6050, 3, "Can't open %s", path);
    } else {
        ret = HAL_i2c_single_read(fd, address, HAL_MPU6050_WHO_AM_I, &id);
        if (ret != 0)
            OZL_LOG(HAL_mpu6050, 3, "i2c read error");
        ozl_dev_close(fd);
    }
    if (ret != 0) {
        OZL_LOG(HAL_mpu6050, 3, "HAL_mpu6050_init: could not read the WHO_AM_I register");
        who_am_i = -1;
        return -ESRCH;
    }
    who_am_i = id;
    if (id == HAL_MPU6050_ID) {
        OZL_LOG(HAL_mpu6050, 6, "WHO_AM_I 0x%X: MPU-6050", id);
    } else if (id == HAL_ICM20608_ID) {
        OZL_LOG(HAL_mpu6050, 6, "WHO_AM_I 0x%X: ICM-20608", id);
    } else {
        OZL_LOG(HAL_mpu6050, 3, "HAL_mpu6050_init: unknown WHO_AM_I 0x%X", id);
        return -ESRCH;
    }
    return 0;
}

void fill_tables(HAL_mpu6050_specific_t *s, uint32_t read_config)
{
    memcpy(s->kind_size, kind_sizes, sizeof kind_sizes);
    memcpy(s->kind_register, kind_registers, sizeof kind_registers);
    memcpy(s->from_fifo, kinds_from_fifo, sizeof kinds_from_fifo);
    memcpy(s->fifo_en_bits, kind_fifo_en, sizeof kind_fifo_en);
    s->read_config = read_config;
    // Must equal the number of messages that build_fifo_reset allocates and fills.
    s->nb_msg_reset = 3;
}

/* Samples per acquisition, read divider, read rate and the chip's sample-rate divisor;
 * 0 or -EINTR. */
int configure_rates(HAL_context_t *hal, HAL_sensor *sensor, HAL_mpu6050_specific_t *s,
                    uint32_t wanted, uint8_t low_pass, uint8_t drdy_sync, uint32_t *divisor)
{
    uint32_t max = low_pass != 0 ? 1000 : 8000;
    sensor->max_rate = max;
    if (wanted == 0 || max % wanted != 0) {
        OZL_LOG(HAL_mpu6050, 3,
                "libHAL's HAL_mpu6050_init() : ERROR It is not possible to have exactly "
                "frequency_wanted %d Hz because acquisition_frequency_max %d Hz is not a multiple "
                "of it.",
                wanted, max);
        return -EINTR;
    }
    // The check above makes this division exact, so r equals the wanted rate. With the low-pass
    // filter on, 200 Hz gives d = 1000 / 200 = 5 and r = 200.
    uint32_t d = max / wanted;
    uint32_t r = max / d;
    /* The FIFO path fills one sample entry per chip sample. */
    bool fifo = false;
    for (int kind = 0; kind < HAL_MPU6050_NB_KINDS; kind++)
        fifo = fifo || (selected(s, kind) && s->from_fifo[kind]);
    uint32_t f = hal->acquisition_frequency;
    if (drdy_sync) {
        // Each acquisition must find a whole number of new chip samples: a chip at 1000 Hz and
        // cycles at 200 Hz give 5, while 300 Hz is refused. Testing f for zero first protects the
        // remainder. -EINTR here means an impossible configuration, not an interrupted call.
        if (f == 0 || r % f != 0) {
            OZL_LOG(HAL_mpu6050, 3,
                    "libHAL's HAL_mpu6050_init() : ERROR, HAL won't have the requiered frequency "
                    "(%d Hz)\nbecause mpu sensor's frequency (%d Hz) is not a multiple of it.",
                    f, r);
            return -EINTR;
        }
        s->samples_per_acquisition = r / f;
        // The FIFO path writes one array entry per chip sample, so a larger count would run past
        // the sample's arrays.
        if (fifo && s->samples_per_acquisition > HAL_FIFO_SAMPLES) {
            OZL_LOG(HAL_mpu6050, 3,
                    "libHAL's HAL_mpu6050_init() : ERROR, %u FIFO samples per acquisition, at "
                    "most %d fit in a sample",
                    s->samples_per_acquisition, HAL_FIFO_SAMPLES);
            return -EINTR;
        }
        sensor->read_divider = 1;
        sensor->read_rate = r;
    } else {
        s->samples_per_acquisition = 1;
        // Rounds up so that the chip is not read faster than it produces data. With cycles at 500
        // Hz and r = 200, k = 699 / 200 = 3 and the read rate is 500 / 3 = 166 Hz, which logs the
        // warning. A cycle frequency of 0 gives k = 0, hence the minimum of 1.
        uint32_t k = (f + r - 1) / r;
        sensor->read_divider = k > 0 ? k : 1;
        sensor->read_rate = f / sensor->read_divider;
        if (sensor->read_rate != wanted)
            OZL_LOG(HAL_mpu6050, 4,
                    "libHAL's HAL_mpu6050_init() : WARNING the mpu6050 won't be read (%d Hz) at "
                    "the exact requiered frequency (%d Hz).",
                    sensor->read_rate, wanted);
        // The loop logs once for each FIFO kind selected, and the refusal follows after it.
        // Without data-ready synchronisation the number of samples waiting per cycle is not fixed,
        // while the FIFO read has a fixed length.
        for (int kind = 0; kind < HAL_MPU6050_NB_KINDS; kind++)
            if (selected(s, kind) && s->from_fifo[kind])
                OZL_LOG(HAL_mpu6050, 3,
                        "libHAL's HAL_mpu6050_init() : ERROR, we should not try to use the fifo "
                        "without synchro with the data ready");
        if (fifo)
            return -EINTR;
    }
    hal->imu_samples_per_acquisition = s->samples_per_acquisition;
    *divisor = d;
    return 0;
}

} // namespace

namespace
{

/* Lengths per kind and the raw-data size; 0 when nothing is selected. */
uint32_t size_raw_data(HAL_mpu6050_specific_t *s)
{
    uint32_t total = 0;
    for (int kind = 0; kind < HAL_MPU6050_NB_KINDS; kind++) {
        if (!selected(s, kind))
            continue;
        uint32_t len = s->kind_size[kind];
        if (s->from_fifo[kind]) {
            // A FIFO kind needs room for every sample of the acquisition. Count, gyro and
            // acceleration at 5 samples take 2 + 30 + 30 = 62 bytes, of which fifo_read_length is
            // 60. That length is accumulated, so this function must run once, on a zeroed record.
            len *= s->samples_per_acquisition;
            s->fifo_read_length += len;
            s->fifo_used = 1;
        }
        s->data_length[kind] = len;
        total += len;
    }
    return total;
}

/* Directly read kinds in bit order, then the FIFO block. */
void lay_out_raw_data(HAL_sensor *sensor, HAL_mpu6050_specific_t *s)
{
    uint8_t *p = sensor->raw_data;
    for (int kind = 0; kind < HAL_MPU6050_NB_KINDS; kind++) {
        // FIFO kinds keep a null data pointer, which is how prepare_read knows not to queue them
        // one by one; they share the single buffer set after the loop.
        if (!selected(s, kind) || s->from_fifo[kind] || s->data_length[kind] == 0)
            continue;
        s->data[kind] = p;
        p += s->data_length[kind];
    }
    if (s->fifo_used)
        s->fifo_buffer = p;
}

// Builds three two-byte writes, each a register and its value. The messages point into reset_tx,
// so both allocations must live as long as the sensor can be reset. After a failure whatever was
// allocated stays in the record for HAL_mpu6050_exit to free.
int build_fifo_reset(HAL_sensor *sensor, HAL_mpu6050_specific_t *s)
{
    s->reset_tx = static_cast<uint8_t *>(calloc(3, 2));
    if (s->reset_tx == nullptr) {
        OZL_LOG(HAL_mpu6050, 3, "mpu6050_init: error malloc tx_data");
        return -ENOENT;
    }
    s->msg_reset = static_cast<i2c_msg *>(calloc(3, sizeof(i2c_msg)));
    if (s->msg_reset == nullptr) {
        OZL_LOG(HAL_mpu6050, 3, "mpu6050_init: error malloc message_i2c.msgs");
        return -ENOENT;
    }
    for (int i = 0; i < 3; i++) {
        s->reset_tx[2 * i] = reg_user_ctrl;
        s->reset_tx[2 * i + 1] = fifo_reset_values[i];
        s->msg_reset[i] = {sensor->address, 0, 2, &s->reset_tx[2 * i]};
    }
    return 0;
}

// Merges the caller's settings into the sensor's own register list before start sends it. A
// setting whose register is not in the list is passed over, which is how the second low-pass
// register reaches only the chip whose table has it.
void patch_init_table(HAL_sensor *sensor, const HAL_mpu6050_specific_t *s, uint32_t divisor,
                      uint8_t gyro_fs, uint8_t acc_fs, uint8_t low_pass, uint8_t drdy_sync)
{
    uint8_t fifo_en = 0;
    for (int kind = 0; kind < HAL_MPU6050_NB_KINDS; kind++)
        if (selected(s, kind))
            fifo_en |= s->fifo_en_bits[kind];
    bool fsync = selected(s, kind_fsync);
    // The sync flag replaces the lowest bit of the acceleration's Z value, so it can be seen only
    // if acceleration is read too. Otherwise the routing bits stay clear and the warning is the
    // only effect.
    bool fsync_carrier = selected(s, kind_block) || selected(s, kind_fifo_acc);
    if (fsync && !fsync_carrier)
        OZL_LOG(HAL_mpu6050, 4,
                "HAL_mpu6050_init: WARNING; FSYNC requiered but not the data used to report it! "
                "(ACC_Z)");
    for (uint8_t i = 0; i < sensor->nb_init_command; i++) {
        HAL_init_command_t &c = sensor->init_command[i];
        switch (c.reg) {
        case reg_smplrt_div:
            // The chip divides by the register's value plus one, so a divisor of 5 is stored as 4.
            c.value |= static_cast<uint8_t>(divisor - 1);
            break;
        case reg_config:
            c.value |= low_pass & 7;
            if (fsync && fsync_carrier)
                c.value |= fsync_into_acc_z;
            break;
        case reg_gyro_config:
            c.value |= static_cast<uint8_t>(gyro_fs << 3);
            break;
        case reg_accel_config:
            c.value |= static_cast<uint8_t>(acc_fs << 3);
            break;
        case reg_accel_config2:
            c.value |= low_pass & 7;
            break;
        case reg_fifo_en:
            c.value |= fifo_en;
            break;
        case reg_int_enable:
            if (drdy_sync)
                c.value |= 0x01;
            break;
        default:
            break;
        }
    }
}

/* Full-scale code (bits 3-4) of the first pair for a register, 0 when absent. */
uint8_t full_scale_code(const HAL_sensor *sensor, uint8_t reg)
{
    for (uint8_t i = 0; i < sensor->nb_init_command; i++)
        if (sensor->init_command[i].reg == reg)
            return (sensor->init_command[i].value >> 3) & 3;
    return 0;
}

// Reads the scales back from the register list, so it must run after patch_init_table. Without
// factory data, gyro code 3 gives (pi / 180) / 16.4, about 0.001064 rad/s per count, and
// acceleration code 0 gives 9.80665 / 16384, about 0.000599 m/s2 per count.
void compute_actual_calibration(HAL_sensor *sensor)
{
    float gyro_scale = deg_to_rad / gyro_counts_per_dps[full_scale_code(sensor, reg_gyro_config)];
    float acc_scale =
        standard_gravity / acc_counts_per_g[full_scale_code(sensor, reg_accel_config)];
    auto *out = reinterpret_cast<float *>(sensor->actual_calib_data);
    memset(out, 0, HAL_MPU6050_CALIB_FLOATS * sizeof(float));
    if (sensor->factory_calib_data != nullptr) {
        const auto *in = reinterpret_cast<const float *>(sensor->factory_calib_data);
        for (int i = 0; i < 3; i++) {
            // The gyro offset stays unscaled because convert_gyro subtracts it from counts before
            // applying the gain. The acceleration offset is added after the matrix, so it is
            // already in output units; only the gain and the matrix take the scale.
            out[HAL_MPU6050_CALIB_GYRO_OFFSET + i] = in[HAL_MPU6050_CALIB_GYRO_OFFSET + i];
            out[HAL_MPU6050_CALIB_GYRO_GAIN + i] = in[HAL_MPU6050_CALIB_GYRO_GAIN + i] * gyro_scale;
            out[HAL_MPU6050_CALIB_ACC_OFFSET + i] = in[HAL_MPU6050_CALIB_ACC_OFFSET + i];
        }
        for (int i = 0; i < 9; i++)
            out[HAL_MPU6050_CALIB_ACC_MATRIX + i] =
                in[HAL_MPU6050_CALIB_ACC_MATRIX + i] * acc_scale;
        return;
    }
    for (int i = 0; i < 3; i++) {
        out[HAL_MPU6050_CALIB_GYRO_GAIN + i] = gyro_scale;
        // Steps of 4 hit entries 0, 4 and 8, the diagonal of the row-major 3x3 matrix; the memset
        // left the others at zero.
        out[HAL_MPU6050_CALIB_ACC_MATRIX + 4 * i] = acc_scale;
    }
}

/* Undoes an init that failed after its record was appended: the table gets it back. */
int abandon(HAL_context_t *hal, HAL_sensor *sensor, int ret)
{
    // Called directly because some failures come before sensor->exit is set. Lowering the count
    // afterwards gives back the last entry, so no other sensor may be appended during init.
    HAL_mpu6050_exit(sensor);
    HAL_sensor_free(sensor);
    hal->nb_sensors--;
    return ret;
}

} // namespace

extern "C" {

int HAL_mpu6050_init(HAL_context_t *hal, const char *i2c_path, int address,
                     uint32_t frequency_wanted, uint8_t gyro_full_scale, uint8_t acc_full_scale,
                     uint8_t low_pass, uint8_t drdy_sync, int32_t drdy_gpio,
                     const float axes_matrix[9], const float *factory_calib, uint32_t read_config)
{
    char path[64] = {};
    bool have_bus = true;
    if (i2c_path != nullptr)
        snprintf(path, sizeof path, "%s", i2c_path);
    else
        have_bus = find_bus(path, sizeof path) == 0;
    uint8_t addr = address != -1 ? static_cast<uint8_t>(address) : find_address();

    // The read and format callbacks receive only the sensor, so this is how they find the context.
    HAL_global_local = hal;
    HAL_sensor *sensor = nullptr;
    int added = HAL_config_add_sensor(hal, &sensor);
    int ret = have_bus ? identify(path, addr) : -ESRCH;
    // The identification has run by now, but a failure to append takes precedence, and the sensor
    // count is left alone because no record was added.
    if (added != 0)
        return added;
    if (ret != 0) {
        hal->nb_sensors--;
        return ret;
    }
    bool icm = who_am_i == HAL_ICM20608_ID;
    const HAL_init_command_t *table = icm ? icm20608_init_commands : mpu6050_init_commands;

    // The zeroing matters: size_raw_data adds to fifo_read_length, and null data pointers mark the
    // kinds that are not read directly.
    auto *s = static_cast<HAL_mpu6050_specific_t *>(calloc(1, sizeof(HAL_mpu6050_specific_t)));
    if (s == nullptr) {
        OZL_LOG(HAL_mpu6050, 3, "HAL_mpu6050_init: could not allocate memory for specific");
        hal->nb_sensors--;
        return -ENOENT;
    }
    fill_tables(s, read_config);
    sensor->specific = s;
    HAL_safe_strcpy(sensor->i2c_path, sizeof sensor->i2c_path, path);
    sensor->address = addr;
    HAL_safe_strcpy(sensor->name, sizeof sensor->name, "mpu6050");
    sensor->nb_init_command = icm ? 10 : 9;

    uint32_t divisor = 1;
    ret = configure_rates(hal, sensor, s, frequency_wanted, low_pass, drdy_sync, &divisor);
    if (ret != 0)
        return abandon(hal, sensor, ret);

    sensor->prepare_read = HAL_mpu6050_prepare_read;
    sensor->start = HAL_mpu6050_start;
    sensor->data_format = HAL_mpu6050_data_format;
    sensor->exit = HAL_mpu6050_exit;
    sensor->prepare_read_type = HAL_SENSOR_BURST_READ;
    sensor->use_drdy = drdy_sync ? 1 : 0;
    sensor->drdy_gpio = drdy_gpio;
    memcpy(sensor->axes_matrix, axes_matrix, sizeof sensor->axes_matrix);

    uint32_t raw_size = size_raw_data(s);
    if (raw_size == 0) {
        OZL_LOG(HAL_mpu6050, 3, "%s : ERROR; nothing to read according to read_config param",
                "HAL_mpu6050_init");
        return abandon(hal, sensor, -EINTR);
    }
    // The sizes and the command count are set before HAL_sensor_fill, and the sensor's buffers are
    // used only once it has succeeded.
    sensor->raw_size = static_cast<uint8_t>(raw_size);
    sensor->factory_calib_size =
        factory_calib != nullptr ? HAL_MPU6050_CALIB_FLOATS * sizeof(float) : 0;
    sensor->actual_calib_size = HAL_MPU6050_CALIB_FLOATS * sizeof(float);
    ret = HAL_sensor_fill(sensor, table);
    if (ret != 0)
        return abandon(hal, sensor, ret);

    lay_out_raw_data(sensor, s);
    // A failure to build the reset messages is returned only at the end, with the sensor still in
    // the table and the rest of its setup complete. HAL_mpu6050_fifo_reset then answers -3 instead
    // of using the missing messages.
    int late = 0;
    if (s->fifo_used) {
        s->fifo_register = reg_fifo_r_w;
        sensor->reset = HAL_mpu6050_fifo_reset;
        hal->imu_fifo_used = 1;
        late = build_fifo_reset(sensor, s);
    }
    if (factory_calib != nullptr)
        memcpy(sensor->factory_calib_data, factory_calib, sensor->factory_calib_size);
    patch_init_table(sensor, s, divisor, gyro_full_scale, acc_full_scale, low_pass, drdy_sync);
    compute_actual_calibration(sensor);
    return late;
}

int8_t HAL_mpu6050_start(HAL_sensor *sensor)
{
    const HAL_init_command_t *c = sensor->init_command;
    uint8_t n = sensor->nb_init_command;
    uint8_t i = 0;
    /* A device reset must reach the chip alone, before anything else is written. */
    for (int64_t pause_us : {20, 10}) {
        // Handles at most two leading reset commands, each sent by itself and followed by its
        // pause. Neither table above begins with that value, so for them the loop ends at once and
        // the whole list goes out in the single send below.
        if (i >= n || c[i].reg != reg_pwr_mgmt_1 || c[i].value != device_reset)
            break;
        int ret = HAL_i2c_msg_prepare_write(sensor->bus, sensor->address, c[i].reg, &c[i].value, 1);
        if (ret == 0)
            ret = HAL_i2c_msg_send(sensor->bus);
        if (ret != 0)
            return static_cast<int8_t>(ret);
        sup_thread_udelay(pause_us);
        i++;
    }
    for (; i < n; i++) {
        int ret = HAL_i2c_msg_prepare_write(sensor->bus, sensor->address, c[i].reg, &c[i].value, 1);
        if (ret != 0)
            return static_cast<int8_t>(ret);
    }
    return static_cast<int8_t>(HAL_i2c_msg_send(sensor->bus));
}

int8_t HAL_mpu6050_prepare_read(HAL_sensor *sensor)
{
    HAL_mpu6050_specific_t *s = specific(sensor);
    sensor->read_counter++;
    // With a divider of 3, two calls are skipped and the third reads. The skipped state also keeps
    // the format step from flagging the old bytes in the buffer as new data.
    if (sensor->read_counter < sensor->read_divider) {
        sensor->read_state = HAL_SENSOR_SKIPPED;
        return 0;
    }
    sensor->read_counter = 0;
    for (int kind = 0; kind < HAL_MPU6050_NB_KINDS; kind++) {
        if (s->data[kind] == nullptr || s->data_length[kind] == 0)
            continue;
        int ret =
            HAL_i2c_msg_prepare_read(sensor->bus, sensor->address, s->kind_register[kind],
                                     s->data[kind], static_cast<uint16_t>(s->data_length[kind]));
        if (ret != 0)
            return static_cast<int8_t>(ret);
    }
    // Queued after the direct reads so that the FIFO count is taken before this burst drains the
    // FIFO. While a reset is pending the burst is left out, but the count is still read.
    if (s->fifo_used && HAL_global_local->imu_reset_state == HAL_IMU_RESET_NONE) {
        int ret = HAL_i2c_msg_prepare_read(sensor->bus, sensor->address,
                                           static_cast<uint8_t>(s->fifo_register), s->fifo_buffer,
                                           static_cast<uint16_t>(s->fifo_read_length));
        if (ret != 0)
            return static_cast<int8_t>(ret);
    }
    sensor->read_state = HAL_SENSOR_READ_QUEUED;
    return 0;
}

} // extern "C"

namespace
{

// Works on raw counts, before calibration, so the offsets, gains and matrix apply to the rotated
// axes and not to the chip's own.
void rotate(const HAL_sensor *sensor, const int16_t raw[3], float out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = sensor->axes_matrix[i][0] * raw[0] + sensor->axes_matrix[i][1] * raw[1] +
                 sensor->axes_matrix[i][2] * raw[2];
}

void convert_gyro(const HAL_sensor *sensor, const int16_t raw[3], float out[3])
{
    const auto *cal = reinterpret_cast<const float *>(sensor->actual_calib_data);
    float g[3];
    rotate(sensor, raw, g);
    for (int i = 0; i < 3; i++)
        out[i] =
            (g[i] - cal[HAL_MPU6050_CALIB_GYRO_OFFSET + i]) * cal[HAL_MPU6050_CALIB_GYRO_GAIN + i];
}

void convert_acc(const HAL_sensor *sensor, const int16_t raw[3], float out[3])
{
    const auto *cal = reinterpret_cast<const float *>(sensor->actual_calib_data);
    const float *m = cal + HAL_MPU6050_CALIB_ACC_MATRIX;
    float a[3];
    rotate(sensor, raw, a);
    for (int j = 0; j < 3; j++)
        out[j] = m[3 * j] * a[0] + m[3 * j + 1] * a[1] + m[3 * j + 2] * a[2] +
                 cal[HAL_MPU6050_CALIB_ACC_OFFSET + j];
}

void read_triplet(const uint8_t *p, int16_t out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = be16(p + 2 * i);
}

void fifo_count_data_format(HAL_mpu6050_specific_t *s, HAL_acquisition_t *sample)
{
    uint16_t count =
        static_cast<uint16_t>(s->data[kind_fifo_count][0] << 8 | s->data[kind_fifo_count][1]);
    sample->fifo_count = count;
    HAL_context_t *hal = HAL_global_local;
    uint32_t expected = s->fifo_read_length;
    // With 60 bytes expected, a count of 48 asks for a reset, 60 to 119 is accepted, and 120 or
    // more means that at least one whole acquisition is left behind. The low check is skipped
    // while a reset is pending, when a short count is no new sign of trouble; the high check
    // applies in any state.
    if (hal->imu_reset_state == HAL_IMU_RESET_NONE && count < expected) {
        OZL_LOG(HAL_mpu6050, 4,
                "HAL_mpu6050_fifo_count_data_format: WARNING; ffc=%d != %d we may be "
                "desynchronised",
                count, expected);
        hal->imu_reset_state = HAL_IMU_RESET_ASKED;
    }
    if (count >= 2 * expected) {
        OZL_LOG(HAL_mpu6050, 4,
                "HAL_mpu6050_fifo_count_data_format: WARNING; ffc=%d != %d we may be "
                "desynchronised",
                count, expected);
        hal->imu_reset_state = HAL_IMU_RESET_ASKED;
    }
}

void block_data_format(HAL_sensor *sensor, HAL_mpu6050_specific_t *s, HAL_acquisition_t *sample)
{
    uint8_t *p = s->data[kind_block];
    if (sensor->read_state == HAL_SENSOR_READ_QUEUED)
        sample->status |= HAL_STATUS_ACC | HAL_STATUS_GYRO;
    int16_t acc[3], gyro[3];
    // Acceleration is at offset 0, temperature at 6 and gyro at 8. On a skipped cycle the previous
    // bytes are converted again, but the status bits stay unset.
    read_triplet(p, acc);
    read_triplet(p + 8, gyro);
    if (selected(s, kind_fsync)) {
        sample->fsync_flags[0] = static_cast<uint8_t>(acc[2] & 1);
        // Clears the sync flag so that it does not count as acceleration: 16385 gives flag 1 and a
        // value of 16384.
        acc[2] = static_cast<int16_t>(acc[2] & ~1);
    }
    convert_gyro(sensor, gyro, sample->gyro);
    int16_t temperature = be16(p + 6);
    sample->imu_temperature =
        who_am_i == HAL_ICM20608_ID ? temperature / 326.8f + 25.0f : temperature / 340.0f + 36.53f;
    convert_acc(sensor, acc, sample->acc);
    // Mirrors the single reading into the first FIFO entry, so code that reads the arrays finds it
    // without a FIFO.
    memcpy(sample->gyro_fifo[0], sample->gyro, sizeof sample->gyro);
    memcpy(sample->acc_fifo[0], sample->acc, sizeof sample->acc);
    sample->drdy_timestamp = sample->timestamp;
}

void fifo_data_format(HAL_sensor *sensor, HAL_mpu6050_specific_t *s, HAL_acquisition_t *sample)
{
    if (!s->fifo_used || HAL_global_local->imu_reset_state != HAL_IMU_RESET_NONE)
        return;
    bool acc_kind = selected(s, kind_fifo_acc);
    bool gyro_kind = selected(s, kind_fifo_gyro);
    if (sensor->read_state == HAL_SENSOR_READ_QUEUED) {
        if (acc_kind)
            sample->status |= HAL_STATUS_ACC;
        if (gyro_kind)
            sample->status |= HAL_STATUS_GYRO;
    }
    const uint8_t *p = s->fifo_buffer;
    // Each frame holds acceleration first and then gyro, 6 bytes for each selected kind. With
    // both, 5 samples take 5 x 12 = 60 bytes, exactly fifo_read_length. Only the arrays are filled
    // here, not sample->acc or sample->gyro.
    for (uint32_t i = 0; i < s->samples_per_acquisition; i++) {
        int16_t raw[3];
        if (acc_kind) {
            read_triplet(p, raw);
            if (selected(s, kind_fsync))
                sample->fsync_flags[i] = static_cast<uint8_t>(raw[2] & 1);
            convert_acc(sensor, raw, sample->acc_fifo[i]);
            p += 6;
        }
        if (gyro_kind) {
            read_triplet(p, raw);
            convert_gyro(sensor, raw, sample->gyro_fifo[i]);
            p += 6;
        }
    }
}

} // namespace

extern "C" {

void HAL_mpu6050_data_format(HAL_sensor *sensor, HAL_acquisition_t *sample)
{
    HAL_mpu6050_specific_t *s = specific(sensor);
    sample->HAL_fifo_size = static_cast<int32_t>(s->samples_per_acquisition);
    if (selected(s, kind_temperature))
        sample->imu_temperature = be16(s->data[kind_temperature]) / 340.0f + 36.53f;
    // Must come before the FIFO conversion: a bad count asks for a reset, and fifo_data_format
    // then drops this cycle's possibly misaligned bytes. When the block is selected it is used in
    // place of the FIFO data.
    if (selected(s, kind_fifo_count))
        fifo_count_data_format(s, sample);
    if (selected(s, kind_block))
        block_data_format(sensor, s, sample);
    else
        fifo_data_format(sensor, s, sample);
}

int32_t HAL_mpu6050_fifo_reset(HAL_sensor *sensor)
{
    HAL_mpu6050_specific_t *s = specific(sensor);
    if (s == nullptr || s->msg_reset == nullptr || s->reset_tx == nullptr) {
        OZL_LOG(HAL_mpu6050, 3, "HAL_fifo_reset: msg_reset not initialised");
        return -3;
    }
    i2c_rdwr_ioctl_data data = {s->msg_reset, s->nb_msg_reset};
    // Goes straight to the bus descriptor instead of through the queued messages. The call returns
    // the number of messages transferred, so anything other than 3 is a failure. imu_reset_state
    // is not changed here.
    if (ozl_dev_ioctl(sensor->bus->fd, I2C_RDWR, &data) != static_cast<int>(s->nb_msg_reset)) {
        OZL_LOG(HAL_mpu6050, 3, "HAL_fifo_reset: i2c ioctl failed");
        return -3;
    }
    return 0;
}

// Frees only what the private record owns; its data pointers lead into the sensor's raw buffer,
// which is not released here. Clearing the pointer makes a second call do nothing, and without a
// FIFO the first two frees receive null, which is allowed.
void HAL_mpu6050_exit(HAL_sensor *sensor)
{
    HAL_mpu6050_specific_t *s = specific(sensor);
    if (s == nullptr)
        return;
    free(s->reset_tx);
    free(s->msg_reset);
    free(s);
    sensor->specific = nullptr;
}

} // extern "C"
