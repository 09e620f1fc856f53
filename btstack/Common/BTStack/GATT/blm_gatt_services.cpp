// The built-in LE services' record, which the GATT server and the GATT service module read, and
// the idle one.
#include "blm_gatt_services.h"

#include "azurn_record.h"

namespace
{

constexpr BLM_GATT_SERVICE_LIFE kNoLife[] = {nullptr};
constexpr BLM_GATT_SERVICE_EVENT kNoEvent[] = {nullptr};

} // namespace

extern "C" const BLM_GATT_SERVICES BLM_GATT_Service_IdleServices = {
    .init = kNoLife,
    .destroy = kNoLife,
    .connection = kNoEvent,
    .disconnection = kNoEvent,
    .deleted = kNoEvent,
    .indicationOk = kNoEvent,
    .indicationTimeout = kNoEvent,
    .createGattService = [] { return 0u; },
    .createGapService = [](const char *, const BLP_GATT_PERMISSION *, uint16_t,
                           const BLP_GATT_PERMISSION *, const uint16_t *,
                           const BLP_GATT_PERMISSION *) { return 0u; },
    .readDeviceName = [](uint16_t, BLM_GATT_SERVICE_NAME_CB, void *) { return 1u; },
};

AZURN_RECORD_CALLS(BLM_GATT_SERVICES, BLM_GATT_Service_RegisterServices, BLM_GATT_Service_Services,
                   BLM_GATT_Service_IdleServices)
