/*
 * Manages the sensor records of the cycle and the I2C buses they share. Records are added and
 * filled first, then grouped by bus path, the buses opened from that grouping and each sensor
 * linked to its bus. The temporary grouping may be freed only after linking. From then on sensors
 * are started once, and in each cycle their reads are queued on the bus and the raw bytes
 * converted into the sample. Function pointers in a record replace the generic start and read
 * preparation.
 */
#include "hal_sensor.h"

#include <stdlib.h>
#include <string.h>

#include "hal_context.h"
#include "hal_log.h"

namespace
{

// Accepts a null table and null entries, which a half-built grouping contains.
void free_paths(char **paths, uint8_t n)
{
    if (paths == nullptr)
        return;
    for (uint8_t i = 0; i < n; i++)
        free(paths[i]);
    free(paths);
}

/* Allocates size bytes (NULL for 0) and copies src into them when given. */
int alloc_copy(uint8_t **dst, size_t size, const void *src)
{
    *dst = nullptr;
    if (size == 0)
        return 0;
    *dst = static_cast<uint8_t *>(calloc(1, size));
    if (*dst == nullptr)
        return -1;
    if (src != nullptr)
        memcpy(*dst, src, size);
    return 0;
}

} // namespace

extern "C" {

// The table may move when it grows, so a sensor pointer from an earlier call must not be used
// after this one; reach older records through HAL_sensor_tab.
int HAL_config_add_sensor(HAL_context_t *hal, HAL_sensor **sensor)
{
    size_t n = hal->nb_sensors;
    auto *tab =
        static_cast<HAL_sensor *>(realloc(hal->HAL_sensor_tab, (n + 1) * sizeof(HAL_sensor)));
    // A failed realloc leaves the old block intact, and the table pointer and count are still
    // unchanged here.
    if (tab == nullptr) {
        OZL_LOG(libHAL, 3, "realloc error on sensor %d", hal->nb_sensors);
        return HAL_ERR_SENSOR;
    }
    // realloc does not clear the added record, and its function pointers must be null for the
    // generic operations to be chosen.
    memset(&tab[n], 0, sizeof(HAL_sensor));
    hal->HAL_sensor_tab = tab;
    hal->nb_sensors = static_cast<uint8_t>(n + 1);
    *sensor = &tab[n];
    return 0;
}

// Builds the list of distinct paths and, per sensor, the position of its path in that list.
// Sensors on "/dev/i2c-0", "/dev/i2c-1" and "/dev/i2c-0" give two paths and the indices 0, 1, 0.
int HAL_config_register_i2c_path(HAL_config_i2c *config, const HAL_sensor *sensors, uint8_t n)
{
    // Cleared first so that HAL_config_free can run from any exit below. Earlier contents are not
    // released.
    memset(config, 0, sizeof(*config));
    if (n == 0)
        return 0;
    int ret = 0;
    auto *index = static_cast<uint8_t *>(calloc(n, 1));
    // Holds borrowed pointers into the sensor records, sized for the worst case of a different
    // path per sensor.
    auto *distinct = static_cast<const char **>(calloc(n, sizeof(char *)));
    // Declared before the first goto, because C++ forbids jumping over an initialisation.
    uint8_t nb_paths = 0;
    if (index == nullptr) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_config_register_i2c_path() : error malloc index_i2c_path_tab");
        ret = HAL_ERR_ALLOC;
        goto out;
    }
    if (distinct == nullptr) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_config_register_i2c_path() : error malloc i2c_path_cmp");
        ret = HAL_ERR_ALLOC;
        goto out;
    }
    for (uint8_t i = 0; i < n; i++) {
        uint8_t k = 0;
        // When no known path matches, k ends equal to nb_paths, which both signals a new path and
        // is the position it gets.
        while (k < nb_paths && strncmp(distinct[k], sensors[i].i2c_path, HAL_NAME_SIZE) != 0)
            k++;
        if (k == nb_paths)
            distinct[nb_paths++] = sensors[i].i2c_path;
        index[i] = k;
    }
    config->i2c_path_tab = static_cast<char **>(calloc(nb_paths, sizeof(char *)));
    if (config->i2c_path_tab == nullptr) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_config_register_i2c_path() : error malloc "
                "HAL_config_i2c_ptr->i2c_path_tab NULL");
        ret = HAL_ERR_ALLOC;
        goto out;
    }
    // The count is set before the strings exist, so a failure halfway still frees those already
    // allocated; calloc left the remaining entries null.
    config->nb_i2c_path = nb_paths;
    for (uint8_t k = 0; k < nb_paths; k++) {
        config->i2c_path_tab[k] = static_cast<char *>(malloc(HAL_NAME_SIZE));
        if (config->i2c_path_tab[k] == nullptr) {
            OZL_LOG(libHAL, 3,
                    "libHAL's HAL_config_register_i2c_path() : error malloc "
                    "HAL_config_i2c_ptr->i2c_path_tab[%d]",
                    k);
            ret = HAL_ERR_ALLOC;
            goto out;
        }
        // The copy makes the grouping independent of the sensor table, which may move.
        HAL_safe_strcpy(config->i2c_path_tab[k], HAL_NAME_SIZE, distinct[k]);
    }
    config->index_i2c_path_tab = static_cast<uint8_t *>(malloc(n));
    if (config->index_i2c_path_tab == nullptr) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_config_register_i2c_path() : error malloc "
                "HAL_config_i2c_ptr->index_i2c_path_tab");
        ret = HAL_ERR_ALLOC;
        goto out;
    }
    memcpy(config->index_i2c_path_tab, index, n);
out:
    // On failure the caller gets an empty grouping back. The two work arrays go in either case,
    // and either may be null.
    if (ret != 0)
        HAL_config_free(config);
    free(index);
    free(distinct);
    return ret;
}

// Opens one bus per distinct path, in path order, so that the indices of the grouping apply to
// this table too. When an open fails the table stays in *bus_tab for the caller to release, with
// the earlier buses open.
int HAL_config_create_HAL_i2c_bus_tab(HAL_i2c_bus **bus_tab, const HAL_config_i2c *config)
{
    *bus_tab = static_cast<HAL_i2c_bus *>(calloc(config->nb_i2c_path, sizeof(HAL_i2c_bus)));
    // calloc may return null for zero elements, which is no error when there are no paths.
    if (*bus_tab == nullptr && config->nb_i2c_path > 0) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_config_create_HAL_i2c_bus_tab() : error HAL_i2c_bus_tab NULL");
        return HAL_ERR_ALLOC;
    }
    for (uint8_t i = 0; i < config->nb_i2c_path; i++) {
        OZL_LOG(HAL, 3, "%s", config->i2c_path_tab[i]);
        if (HAL_i2c_msg_open(&(*bus_tab)[i], config->i2c_path_tab[i]) != 0) {
            OZL_LOG(libHAL, 3,
                    "libHAL'sHAL_config_create_HAL_i2c_bus_tab() : error HAL_i2c_msg_open failed");
            return HAL_ERR_SENSOR;
        }
    }
    return 0;
}

// The sensors must be in the order they had when the grouping was built, since the index is per
// position. They keep pointers into bus_tab, which must therefore neither move nor be freed while
// they are in use.
void HAL_config_link_sensors(HAL_sensor *sensors, HAL_i2c_bus *bus_tab,
                             const HAL_config_i2c *config, uint8_t n)
{
    for (uint8_t i = 0; i < n; i++)
        sensors[i].bus = &bus_tab[config->index_i2c_path_tab[i]];
}

// Leaves the grouping empty, so a second call does nothing. The count is reset last because
// freeing the strings needs it.
void HAL_config_free(HAL_config_i2c *config)
{
    free(config->index_i2c_path_tab);
    config->index_i2c_path_tab = nullptr;
    free_paths(config->i2c_path_tab, config->nb_i2c_path);
    config->i2c_path_tab = nullptr;
    config->nb_i2c_path = 0;
}

void HAL_config_free_HAL_i2c_bus_tab(HAL_i2c_bus *bus_tab, uint8_t count)
{
    if (bus_tab == nullptr)
        return;
    for (uint8_t i = 0; i < count; i++)
        HAL_i2c_msg_close(&bus_tab[i]);
    free(bus_tab);
}

// Allocates the sensor's buffers from the sizes already in the record, so nb_init_command,
// raw_size and the calibration sizes must be set before the call. A failure does not stop the
// later allocations: each pointer ends up null or valid, and HAL_sensor_free can release the
// record. Existing pointers are overwritten, not freed.
int HAL_sensor_fill(HAL_sensor *sensor, const HAL_init_command_t *init_commands)
{
    int ret = 0;
    if (alloc_copy(reinterpret_cast<uint8_t **>(&sensor->init_command),
                   sensor->nb_init_command * sizeof(HAL_init_command_t), init_commands) != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_sensor_fill : error malloc init_command");
        ret = HAL_ERR_FAILED;
    }
    // A sensor without raw data is allowed and only gives a warning.
    if (sensor->raw_size == 0) {
        sensor->raw_data = nullptr;
        OZL_LOG(HAL, 2,
                "libHAL's HAL_sensor_fill() : WARNING No buffer allocated in order to stock raw "
                "data");
    } else if (alloc_copy(&sensor->raw_data, sensor->raw_size, nullptr) != 0) {
        ret = HAL_ERR_FAILED;
    }
    if (alloc_copy(&sensor->factory_calib_data, sensor->factory_calib_size, nullptr) != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_sensor_fill : error malloc factory_calib_data");
        ret = HAL_ERR_FAILED;
    }
    if (alloc_copy(&sensor->actual_calib_data, sensor->actual_calib_size, nullptr) != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_sensor_fill : error malloc actual_calib_data");
        ret = HAL_ERR_FAILED;
    }
    return ret;
}

// The pointers are nulled, so freeing the same record twice is harmless. The record itself belongs
// to the table.
void HAL_sensor_free(HAL_sensor *sensor)
{
    free(sensor->init_command);
    sensor->init_command = nullptr;
    free(sensor->raw_data);
    sensor->raw_data = nullptr;
    free(sensor->factory_calib_data);
    sensor->factory_calib_data = nullptr;
    free(sensor->actual_calib_data);
    sensor->actual_calib_data = nullptr;
}

// A driver's own start replaces the generic one. Otherwise the init commands are queued as
// one-byte register writes and sent together: three commands give three queued writes and one
// send.
int HAL_sensor_start(HAL_sensor *sensor)
{
    if (sensor->start != nullptr)
        return sensor->start(sensor);
    if (sensor->nb_init_command == 0)
        return 0;
    for (uint8_t i = 0; i < sensor->nb_init_command; i++) {
        const HAL_init_command_t &c = sensor->init_command[i];
        int ret = HAL_i2c_msg_prepare_write(sensor->bus, sensor->address, c.reg, &c.value, 1);
        if (ret != 0)
            return ret;
    }
    return HAL_i2c_msg_send(sensor->bus);
}

// Queues the sensor's read without sending it; raw_data holds new bytes only after the bus has
// been sent. A driver's own function bypasses the divider, the counter and read_state alike.
int HAL_sensor_prepare_read(HAL_sensor *sensor)
{
    if (sensor->prepare_read != nullptr)
        return sensor->prepare_read(sensor);
    // A divider of 0 counts as 1, which also avoids a modulo by zero.
    uint32_t divider = sensor->read_divider > 0 ? sensor->read_divider : 1;
    sensor->read_counter++;
    // The counter is raised before the test, so with a divider of 5 the first four calls are
    // skipped and the fifth reads.
    if (sensor->read_counter % divider != 0) {
        sensor->read_state = HAL_SENSOR_SKIPPED;
        return 0;
    }
    int ret = 0;
    switch (sensor->prepare_read_type) {
    case HAL_SENSOR_BURST_READ:
    case HAL_SENSOR_BURST_READ_THEN_WRITE:
        ret = HAL_i2c_msg_prepare_read(sensor->bus, sensor->address, sensor->read_register,
                                       sensor->raw_data, sensor->raw_size);
        // The write is queued behind the read on the same bus, and only if the read could be
        // queued.
        if (ret == 0 && sensor->prepare_read_type == HAL_SENSOR_BURST_READ_THEN_WRITE)
            ret = HAL_i2c_msg_prepare_write(sensor->bus, sensor->address, sensor->write_register,
                                            &sensor->write_value, 1);
        break;
    default:
        OZL_LOG(libHAL, 3, "HAL_sensor_prepare_read: invalid prepare_read_type value: %d",
                sensor->prepare_read_type);
        break;
    }
    sensor->read_state = HAL_SENSOR_READ_QUEUED;
    return ret;
}

// There is no generic conversion, so data_format must be set in every record passed here.
void HAL_sensor_data_format(HAL_sensor *sensor, HAL_acquisition_t *sample)
{
    sensor->data_format(sensor, sample);
}

} // extern "C"
