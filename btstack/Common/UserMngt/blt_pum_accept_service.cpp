/*
 * Decides on incoming service connections that a lower layer has parked under a user and a service
 * class. A request either waits while service discovery runs or is answered at once; both ways end
 * in BLT_PUM_AcceptServiceTimeOut, which passes accept or reject to the layer and then frees the
 * entry. The table of parked references is the shared state: an entry must be filled before the
 * answer, which reads the layer's reference from it. Requests travel as one key that combines
 * class and user handle.
 */
#include "blt_pum_accept_service.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum_app.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_hci_interface.h"
#include "bt_l2cap_service.h"
#include "bt_rfcomm.h"
#include "bto_api.h"
#include "ozl/sup_timer.h"

#include <string.h>

namespace
{

// Index of "PNPINFO" in the names below; this class is looked up ahead of the requested one.
constexpr uint32_t kDeviceIdClass = 20;

// The service class is the index. The extra last entry lets BLT_COD_MAXNB itself be printed.
const char *const kServiceNames[BLT_COD_MAXNB + 1] = {
    "NO_CLASS",      "HF_PHONE",     "PB_SERVER",  "READER_OBSOLETE_1",
    "CAN_READER",    "STREAMING_AV", "SAP",        "SMS_READER",
    "HF_HF",         "DUN_SERVER",   "BNEP",       "GENERIC",
    "API",           "FTP_CLIENT",   "FTP_SERVER", "OPP_CLIENT",
    "OPP_SERVER",    "BIP_SERVER",   "MAP_MCE",    "OPP",
    "PNPINFO",       "A2DP",         "AVRCP",      "HID",
    "BIP_INITIATOR", "UNKNOWN",      "UNKNOWN",    "UNKNOWN",
    "UNKNOWN",       "UNKNOWN",      "MAP MNS",    "COD_MAXNB"};

// Activity states of a user being deleted or stopped.
bool stopping(const BltUser *user)
{
    return user->state == 1 || user->state == 7 || user->state == 8;
}

// Hands the decision to the layer that parked the request; false for a class without one.
bool answer_layer(uint32_t serviceClass, uint8_t ref, uint32_t accept)
{
    switch (serviceClass) {
    case 1:
    case 8:
    case 12:
        BtR_AckIncomingConn(ref, accept);
        return true;
    case 14:
    case 16:
    case 17:
    case 18:
        BtO_API_AckIncomingConn(ref, accept);
        return true;
    case 10:
    case 21:
    case 22:
    case 23:
        BtL_AckIncomingConn(ref, accept);
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

uint8_t cBLTPUMAcceptServiceLowLayerParam[BLM_USER_MAX_DEVICES][BLT_COD_MAXNB];

void BLT_PUM_AcceptServiceManagerInit(void)
{
    // A byte fill sets each entry correctly because the references are single bytes.
    memset(cBLTPUMAcceptServiceLowLayerParam, BLT_PUM_NO_LOW_LAYER_REF,
           sizeof cBLTPUMAcceptServiceLowLayerParam);
}

void BLT_PUM_AcceptServiceMngr(uint32_t serviceClass, uint32_t userHandle, uint8_t lowLayerRef)
{
    BltUser *user = userHandle < BLM_USER_MAX_DEVICES
                        ? BLM_USER_GetRamUser(static_cast<uint16_t>(userHandle))
                        : nullptr;
    if (user == nullptr || serviceClass >= BLT_COD_MAXNB) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "BLT_PUM_AcceptServiceMngr: no associated user");
        return;
    }
    const uint32_t key = BLT_PUM_SERVICE_KEY(serviceClass, userHandle);
    // A user on its way out gets no discovery: the reference is parked just so that the rejection
    // on the next line can find it.
    if (stopping(user)) {
        cBLTPUMAcceptServiceLowLayerParam[userHandle][serviceClass] = lowLayerRef;
        BLT_PUM_AcceptServiceTimeOut(SUP_MSG_TIMER_ONESHOT, key);
        return;
    }
    const uint16_t handle = static_cast<uint16_t>(userHandle);
    // Both discoveries are requested before either result is tested. If one returns non-zero the
    // decision is left for later; two zeros mean there is nothing to wait for, and the request is
    // accepted here.
    const uint32_t deviceId = BLM_USER_StartSDP(handle, kDeviceIdClass, serviceClass);
    const uint32_t own = BLM_USER_StartSDP(handle, serviceClass, lowLayerRef);
    if (deviceId != 0 || own != 0)
        return;
    cBLTPUMAcceptServiceLowLayerParam[userHandle][serviceClass] = lowLayerRef;
    BLT_PUM_AcceptServiceTimeOut(SUP_MSG_END, key);
}

// Serves as timer callback and as direct call, so the decision comes as a message id. The key is
// split again: 0x00030015 is class 21 of user 3.
void BLT_PUM_AcceptServiceTimeOut(uint32_t decision, uint32_t key)
{
    const uint32_t serviceClass = key & 0xFF;
    const uint32_t handle = key >> 16;
    if (!AZURN_CHECK(serviceClass < BLT_COD_MAXNB && handle < BLM_USER_MAX_DEVICES, "FALSE"))
        return;
    const uint16_t userHandle = static_cast<uint16_t>(handle);
    // With the link gone there is no connection left to answer, so the layer is skipped and the
    // application just hears of the rejection.
    if (BtK_CM_BBCheckConn(userHandle) == 0) {
        BLT_PUM_Notify(MBPUM_EVT_USER_SERVICE_REJECT, key);
    } else {
        const uint32_t accept = decision != SUP_MSG_TIMER_ONESHOT ? 1 : 0;
        if (!answer_layer(serviceClass, cBLTPUMAcceptServiceLowLayerParam[handle][serviceClass],
                          accept))
            BLT_PUM_Notify(MBPUM_EVT_USER_SERVICE_UNK, key);
        if (accept == 0) {
            const BltUser *user = BLM_USER_GetRamUser(userHandle);
            if (user == nullptr)
                OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "BLM_USER_StartSDP user is NULL");
            else if (!stopping(user))
                BLM_USER_StartSDP(userHandle, 0, BLT_PUM_NO_LOW_LAYER_REF);
            BLT_PUM_Notify(MBPUM_EVT_USER_SERVICE_REJECT, key);
        } else {
            // An accepted request must not be rejected later by its own timer.
            sup_clear_timers_by_callback(BLT_PUM_AcceptServiceTimeOut, key);
        }
    }
    // Runs for every outcome, so a stale reference cannot be taken for that of the next request.
    BLT_PUM_ServiceManagerReset(userHandle, serviceClass);
}

// The timer is cleared here for a rejection because BLT_PUM_AcceptServiceTimeOut clears it just
// when accepting.
void BLT_PUM_AcceptServiceAnswer(uint32_t key, uint32_t accept)
{
    if (accept == 0) {
        sup_clear_timers_by_callback(BLT_PUM_AcceptServiceTimeOut, key);
        BLT_PUM_AcceptServiceTimeOut(SUP_MSG_TIMER_ONESHOT, key);
        return;
    }
    BLT_PUM_AcceptServiceTimeOut(SUP_MSG_END, key);
}

void BLT_PUM_ServiceManagerReset(uint16_t userHandle, uint32_t serviceClass)
{
    // The two checks are evaluated separately so that each can report its own failure; a handle
    // past the table but not the invalid mark is ignored without a report.
    const bool user =
        AZURN_CHECK(userHandle != BLM_USER_INVALID_HANDLE, "userHandle != BLM_USER_INVALID_HANDLE");
    const bool service = AZURN_CHECK(serviceClass < BLT_COD_MAXNB, "bserv < BLT_COD_MAXNB");
    if (user && service && userHandle < BLM_USER_MAX_DEVICES)
        cBLTPUMAcceptServiceLowLayerParam[userHandle][serviceClass] = BLT_PUM_NO_LOW_LAYER_REF;
}

void BLT_PUM_ServiceManagerCancel(uint16_t, uint32_t) {}

const char *BLT_PUM_GetAzurnServiceString(uint32_t serviceClass)
{
    return serviceClass <= BLT_COD_MAXNB ? kServiceNames[serviceClass] : "UNKNOWN";
}
}
