// How a client procedure ends or goes on after an Error Response, an ATT-level error (a
// malformed response, the transaction time-out) or a security outcome on the link, with the
// automatic raising of security.
#include "blp_gatt_client_state.h"

#include "azurn_log.h"
#include "BLE_SM.h"
#include "BLE_SM_GattClient.h"
#include "BLE_User.h"
#include "bt_hci_conn.h"

#include <initializer_list>

namespace
{

constexpr uint8_t kInsufficientAuthentication = 0x05;
constexpr uint8_t kPrepareQueueFull = 0x09;
constexpr uint8_t kAttributeNotFound = 0x0A;
constexpr uint8_t kInsufficientEncryption = 0x0F;

// The request opcode that each request kind sends.
constexpr uint8_t kRequestOpcodes[] = {0,    0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C,
                                       0x0E, 0x10, 0x12, 0,    0,    0x16, 0x18};

// A kind indexes kRequestOpcodes, whose one-byte elements let sizeof serve as the count. Kind 6
// (Read Blob) fits only 0x0C. The zero entries for no request and the two write commands fit
// nothing, not even opcode 0.
bool fits(uint32_t request, uint8_t opcode)
{
    return request < sizeof kRequestOpcodes && kRequestOpcodes[request] != 0 &&
           kRequestOpcodes[request] == opcode;
}

bool is_one_of(uint32_t procedure, std::initializer_list<uint32_t> procedures)
{
    for (uint32_t p : procedures)
        if (p == procedure)
            return true;
    return false;
}

// Security raised for the refused request, which waits to be sent again; 117 at once when the
// Security Manager cannot start it (an encrypted link, no slot).
void raise_security(BLP_GATT_CLIENT_CONNECTION &c)
{
    // The state is set before the call so that a security outcome finds the record already
    // waiting. c.request stays as it was, which lets BLP_GATT_Client_SecurityEvent send the same
    // request again.
    c.state = BLP_GATT_CLIENT_WAITING_SECURITY;
    const uint32_t started = BLE_SM_ImproveSecurityLevel(c.userHandle);
    // The state is tested again because it may have changed during the call; the procedure is
    // ended here only if the record still waits for security.
    if (started == 0 && c.state == BLP_GATT_CLIENT_WAITING_SECURITY)
        blpGattClientEnd(c, BLP_GATT_CANT_REACH_SECURITY);
}

// Each special case returns once handled; an error that matches none of them, or matches with the
// wrong procedure, falls through to the end and is reported as an error. The caller must have
// stored the handle and code in c.result first.
void apply_error(BLP_GATT_CLIENT_CONNECTION &c, uint8_t error, bool autoSecurity)
{
    // With automatic security off, these two codes are reported to the callback like other errors.
    if ((error == kInsufficientAuthentication || error == kInsufficientEncryption) &&
        autoSecurity) {
        raise_security(c);
        return;
    }
    if (error == kPrepareQueueFull) {
        if (is_one_of(c.procedure, {BLP_GATT_PROC_WRITE_VALUE, BLP_GATT_PROC_WRITE_DESCRIPTOR})) {
            // Commit what the server holds, then go on from the first byte not acknowledged.
            c.executeFlag = 1;
            // Only the request kind changes, while procedure and position stay, so the long write
            // can resume once the queued part is executed.
            c.request = BLP_GATT_REQ_EXECUTE_WRITE;
            blpGattClientSendPending(c);
            return;
        }
        if (c.procedure == BLP_GATT_PROC_RELIABLE_WRITES) {
            // A reliable write is not committed here: the callback learns how far the queue got
            // and that it is full.
            c.result.data.reliable.queued = c.position;
            c.result.data.reliable.queueFull = 1;
            blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
            return;
        }
    }
    // For a search this code is the normal end, since nothing is left in the range asked for. The
    // configuration descriptor search of BLP_GATT_PROC_ENABLE_NOTIFICATIONS is in none of these
    // lists, so there it is reported as an error.
    if (error == kAttributeNotFound) {
        if (is_one_of(c.procedure,
                      {BLP_GATT_PROC_ALL_PRIMARY_SERVICES, BLP_GATT_PROC_PRIMARY_SERVICE_BY_UUID,
                       BLP_GATT_PROC_ALL_SECONDARY_SERVICES, BLP_GATT_PROC_INCLUDED_SERVICES,
                       BLP_GATT_PROC_ALL_DESCRIPTORS})) {
            // An empty batch tells the callback that the search is over.
            c.result.data.services.count = 0;
            blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
            return;
        }
        if (is_one_of(c.procedure,
                      {BLP_GATT_PROC_ALL_CHARACTERISTICS, BLP_GATT_PROC_CHARACTERISTICS_BY_UUID})) {
            // One characteristic may still be held back, so the shared completion has to deal with
            // it before the procedure ends.
            blpGattClientCharacteristicsEnd(c);
            return;
        }
        if (c.procedure == BLP_GATT_PROC_READ_BY_UUID) {
            // Handle 0xFFFF marks the end of the values, as the zero count does for the service
            // searches.
            c.result.data.handleValue.handle = 0xFFFF;
            blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
            return;
        }
    }
    // The status is still BLP_GATT_FINISHED_OK, so the procedure, not the status, is what shows
    // the failure; the details are in result.data.error.
    c.procedure = BLP_GATT_PROC_ERROR;
    blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
}

} // namespace

extern "C" {

void BLP_GATT_Client_ErrorResponse(uint16_t connIdx, uint8_t requestOpcode, uint16_t handle,
                                   uint8_t errorCode)
{
    if (connIdx >= BT_ATT_MAX_BEARERS) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : wrong parameters", __func__);
        return;
    }
    const bool autoSecurity = BLP_GATT_API_Client_IsAutomaticSecurityEnabled() != 0;
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientEnter(connIdx, __func__);
    const uint16_t user = c->userHandle;
    const bool waiting =
        c->state == BLP_GATT_CLIENT_WAITING || c->state == BLP_GATT_CLIENT_AUTO_MTU;
    // The answer to an aborted request only frees the record; no callback is started for it.
    if (c->state == BLP_GATT_CLIENT_ABORT) {
        c->state = BLP_GATT_CLIENT_IDLE;
    } else if (!waiting || c->request == BLP_GATT_REQ_NONE || c->procedure == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Rx ERROR_RESPONSE : unexpected response", user);
    } else {
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "%02d - Rx ERROR_RESPONSE (op 0x%02X, hnd 0x%04X, code 0x%02X:%s)", user,
                requestOpcode, handle, errorCode, Bt_ATT_GetErrorString(errorCode));
        // During the automatic exchange c.request already names the procedure's first request,
        // which has not been sent, so the opcode to compare with is that of Exchange MTU (0x02).
        const uint32_t inFlight =
            c->state == BLP_GATT_CLIENT_AUTO_MTU ? BLP_GATT_REQ_EXCHANGE_MTU : c->request;
        // With a Read (kind 5, opcode 0x0A) in flight, an error that names 0x08 ends the procedure
        // instead of being taken as its answer.
        if (!fits(inFlight, requestOpcode)) {
            OZL_LOG(BT_GATT, SUP_LOG_WARN,
                    "%02d - Error request opcode %d doesn't fit with local ATT state %d", user,
                    requestOpcode, inFlight);
            blpGattClientEnd(*c, BLP_GATT_UNEXPECTED_RESPONSE);
        } else if (c->state == BLP_GATT_CLIENT_AUTO_MTU) {
            // A server without the exchange: the link keeps 23 and the procedure goes on.
            c->mtuNegotiated = 1;
            blpGattClientSendPending(*c);
        } else {
            // Stored before apply_error, because that call may end the procedure and run the
            // callback that reads these fields.
            c->result.data.error.handle = handle;
            c->result.data.error.error = errorCode;
            apply_error(*c, errorCode, autoSecurity);
        }
    }
    blpGattClientLeave(*c);
}

void BLP_GATT_Client_AttLevelError(uint16_t connIdx, BT_ATT_STATUS code)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientEnter(connIdx, __func__);
    if (c == nullptr)
        return;
    // User and bearer are copied while the record is held, since the disconnect below runs after
    // it has been left.
    const uint16_t user = c->userHandle;
    const uint32_t bearer = c->bearerType;
    // Changed only in the branch that ends a procedure, so the disconnect below can follow only
    // from there.
    BLP_GATT_STATUS status = BLP_GATT_OK;
    const bool waiting =
        c->state == BLP_GATT_CLIENT_WAITING || c->state == BLP_GATT_CLIENT_AUTO_MTU;
    if (c->state == BLP_GATT_CLIENT_ABORT) {
        c->state = BLP_GATT_CLIENT_IDLE;
    } else if (waiting &&
               (c->state == BLP_GATT_CLIENT_AUTO_MTU || c->request != BLP_GATT_REQ_NONE) &&
               c->procedure != 0) {
        status = BLP_GATT_API_TranslateAttStatus(code);
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Rx : ATT level error : %s", user,
                BLP_GATT_API_GetStatusString(status));
        blpGattClientEnd(*c, status);
    } else {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Rx : unexpected response", user);
    }
    blpGattClientLeave(*c);
    // After a transaction time-out ATT allows no further requests on the bearer, so it has to be
    // closed; other errors leave the link up.
    if (status != BLP_GATT_ATT_TIMEOUT)
        return;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Disconnect bearer due to transaction timeout", user);
    if (bearer == BTH_CTRLR_TYPE_LE)
        BLE_User_Disconnect(user);
    else
        Bt_ATT_L2CAP_BR_EDR_Disconnect(user);
}

// Second half of raise_security: a secured link sends the refused request again, another outcome
// ends the procedure as unable to reach security. An aborted record just returns to idle, without
// a callback.
void BLP_GATT_Client_SecurityEvent(uint32_t connIdx, uint32_t success)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientEnter(connIdx, __func__);
    if (c == nullptr)
        return;
    if (c->state == BLP_GATT_CLIENT_ABORT)
        c->state = BLP_GATT_CLIENT_IDLE;
    else if (c->state == BLP_GATT_CLIENT_WAITING_SECURITY && success == BLE_SM_SECURED)
        blpGattClientSendPending(*c);
    else if (c->state == BLP_GATT_CLIENT_WAITING_SECURITY)
        blpGattClientEnd(*c, BLP_GATT_CANT_REACH_SECURITY);
    else
        blpGattClientEnd(*c, BLP_GATT_INTERNAL_ERROR);
    blpGattClientLeave(*c);
}

} // extern "C"
