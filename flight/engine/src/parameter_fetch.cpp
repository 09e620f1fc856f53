#include "mirel_config_manager.h"

#include "nimbral_log.h"

#include <cstring>

namespace Mirel
{

namespace
{

template <typename T> constexpr bool isSet = false;
template <typename T> constexpr bool isSet<ParamSet<T>> = true;

} // namespace

// One key: false when it is missing or its reader refused it (the reader said why).
template <typename T> bool ConfigManager::fetch(const char *key, T &member)
{
    if constexpr (isSet<T>)
        NIMBRAL_LOG(LOG_DEBUG, "Trying to read set %s", key);
    else
        NIMBRAL_LOG(LOG_DEBUG, "Trying to read %s", key);
    int where = locate(key);
    if (where < 0) {
        if constexpr (isSet<T>)
            NIMBRAL_LOG(LOG_WARNING, "Could not find set %s in cfg file : %s", key,
                        strerror(-where));
        else
            NIMBRAL_LOG(LOG_WARNING, "Could not find %s in cfg file : %s", key, strerror(-where));
        return false;
    }
    if constexpr (isSet<T>)
        return readSet(getSetting(key), member) >= 0;
    else
        return readSetting(getSetting(key), member) >= 0;
}

// Every key is tried, so that one start shows every fault of a configuration.
int ConfigManager::fetchAllParameters()
{
    bool failed = false;
#define MIREL_FETCH(key, ...) failed |= !fetch(#key, key);
    MIREL_CONFIG_CATALOGUE(MIREL_FETCH, MIREL_FETCH, MIREL_FETCH)
#undef MIREL_FETCH
    return failed ? -ENOENT : 0;
}

} // namespace Mirel
