// The built-in LE service modules' initialised marks.
#include "bls_module_life.h"

#include "azurn_log.h"

// Runs a module's start and end from a mark the caller owns: init acts only when it is 0 and
// destroy only when it is not, so a repeated call just logs "bypassed" and returns false.
bool bls_module_init(uint8_t &initialised, const char *prefix)
{
    if (initialised != 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%s : init module bypassed", prefix);
        return false;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%s : init module", prefix);
    initialised = 1;
    return true;
}

bool bls_module_destroy(uint8_t &initialised, const char *prefix)
{
    if (initialised == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%s : destroy module bypassed", prefix);
        return false;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%s : destroy module", prefix);
    initialised = 0;
    return true;
}
