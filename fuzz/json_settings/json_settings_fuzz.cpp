// The user settings document: input = the file found at start-up. It is read against the
// shipped defaults, then every kind of key is read and written, as the settings feature does.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../run_folder.h"
#include "json_config.h"

namespace
{

constexpr const char *defaultsPath = "/etc/default-tamber.conf";
constexpr const char *userPath = "/data/tamber.conf";

std::string root;

void write(const std::string &path, const char *data, size_t size)
{
    std::ofstream(root + path, std::ios::binary | std::ios::trunc).write(data, size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every write syncs the file: in memory that costs nothing, on a busy disk most of the run.
    root = fuzz_run_folder("/dev/shm/json-settings-fuzz-XXXXXX");
    if (root.empty())
        abort();
    setenv("BOARD_ROOT", root.c_str(), 1);
    for (const char *dir : {"/etc", "/data"})
        std::filesystem::create_directories(root + dir);
    std::ifstream shipped(SETTINGS_DEFAULTS, std::ios::binary);
    const std::string defaults((std::istreambuf_iterator<char>(shipped)), {});
    write(defaultsPath, defaults.data(), defaults.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write(userPath, reinterpret_cast<const char *>(data), size);
    int error = 0;
    JsonConfig *config = json_config_create(defaultsPath, userPath, &error);
    char text[64];
    for (const char *key : {"Flitter.max_tilt", "Flitter.cutout", "network.country_code",
                            "network.auto_country", "Flitter", "nothing.here", "", "..."}) {
        error = 0;
        json_config_get_int(config, key, &error);
        json_config_get_float(config, key, &error);
        json_config_get_bool(config, key, &error);
        json_config_get_string(config, key, text, sizeof text, &error);
        json_config_set_float(config, 1.5f, key);
        json_config_set_string(config, "FR", key);
        json_config_reset_float(config, key);
        json_config_reset_bool(config, key);
    }
    json_config_destroy(config);
    return 0;
}
