/*
 * Looks up the bus number or address of a named I2C device in small text files under the hwdb
 * directory. Both public functions share one reader and differ only in the Query they pass, which
 * selects the file and the log messages. The result is zero or positive; -1 means the lookup
 * failed and was logged.
 */
#include "flyer/i2c_hwdb.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "flyer_log.h"
#include "ozl/ozl_board.h"

namespace
{

constexpr size_t path_max = 256;
constexpr const char *hwdb = "/sys/devices/virtual/hwdb";

struct Query {
    const char *file;       // "i2c_bus" or "i2c_addr"
    const char *unreadable; // message for a missing or empty file
    const char *invalid;    // message for a value that is not a whole number
    const char *too_long;   // message for an over-long name
};

int read_number(const char *name, const Query &q)
{
    if (strlen(name) > DRONE_I2C_DEV_NAME_MAX) {
        FLYER_LOG(FLYER_LOG_ERR, q.too_long, name);
        return -1;
    }
    char path[path_max];
    // snprintf returns the length the whole path would need, so a result of 256 or more means it
    // was cut.
    if (snprintf(path, sizeof(path), "%s/%s/%s", hwdb, name, q.file) >=
        static_cast<int>(path_max)) {
        FLYER_LOG(FLYER_LOG_ERR, q.too_long, name);
        return -1;
    }
    char host[path_max + 512];
    FILE *f = ozl_board_path(path, host, sizeof(host)) != nullptr ? fopen(host, "re") : nullptr;
    char line[64] = "";
    bool got = f != nullptr && fgets(line, sizeof(line), f) != nullptr;
    if (f != nullptr)
        fclose(f);
    line[strcspn(line, "\r\n")] = '\0';
    if (!got || line[0] == '\0') {
        FLYER_LOG(FLYER_LOG_ERR, q.unreadable, name);
        return -1;
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the notation: 0x68 gives 104, 010 gives 8 and 3 gives 3. errno
    // is cleared first because strtol sets it only on failure. The upper limit keeps a 64-bit long
    // within int.
    long value = strtol(line, &end, 0);
    if (end == line || *end != '\0' || errno != 0 || value < 0 || value > 0x7fffffff) {
        FLYER_LOG(FLYER_LOG_ERR, q.invalid, line);
        return -1;
    }
    return static_cast<int>(value);
}

} // namespace

extern "C" {

int drone_i2c_get_bus_for_dev(const char *name)
{
    static const Query q = {"i2c_bus", "i2c_get_bus_for_dev: can't read bus for %s",
                            "i2c_get_bus_for_dev: invalid value: %s",
                            "i2c_get_bus_for_dev: name %s is too long"};
    return read_number(name, q);
}

int drone_i2c_get_addr_for_dev(const char *name)
{
    static const Query q = {"i2c_addr", "i2c_get_bus_for_dev: can't read addr for %s",
                            "i2c_get_addr_for_dev: invalid value: %s",
                            "i2c_get_addr_for_dev: name %s is too long"};
    return read_number(name, q);
}

} // extern "C"
