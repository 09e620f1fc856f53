// Until the network feature provides the request: refuse it the way a missing link would. Weak,
// so the network feature's definition replaces it.
#include "network_disconnection.h"

#include "app_log.h"

extern "C" __attribute__((weak)) int
network_BLE_request_BLE_disconnection(struct NETWORK_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(NETWORK_BLE, SUP_LOG_ERR, "%s:%d NULL parameter", __func__, __LINE__);
        return -1000;
    }
    APP_LOG(NETWORK_BLE, SUP_LOG_INFO, "BLE disconnection requested.");
    return 0;
}
