// The remote controller's GATT client: a procedure engine over the host's GATT client.
#include "remote_gatt_client.h"

#include "relay_log.h"

#include "azurn_locked.h"
#include "blm_gatt_tools.h"
#include "ozl/sup_timer.h"

#include <string.h>

extern "C" {
const uint8_t BLS_PADLO_SERVICE_UUID_128[16] = {0x9e, 0x35, 0xfa, 0x00, 0x43, 0x44, 0x44, 0xd4,
                                                0xa2, 0xe2, 0x0c, 0x7f, 0x60, 0x46, 0x87, 0x8b};
const uint8_t BLS_PADLO_RC_OUT_CHARACTERISTIC_UUID_128[16] = {
    0x9e, 0x35, 0xfa, 0x01, 0x43, 0x44, 0x44, 0xd4, 0xa2, 0xe2, 0x0c, 0x7f, 0x60, 0x46, 0x87, 0x8b};
const uint8_t BLS_PADLO_RC_IN_CHARACTERISTIC_UUID_128[16] = {
    0x9e, 0x35, 0xfa, 0x02, 0x43, 0x44, 0x44, 0xd4, 0xa2, 0xe2, 0x0c, 0x7f, 0x60, 0x46, 0x87, 0x8b};
const uint8_t BLS_PADLO_RC_CONFIG_CHARACTERISTIC_UUID_128[16] = {
    0x9e, 0x35, 0xfa, 0x03, 0x43, 0x44, 0x44, 0xd4, 0xa2, 0xe2, 0x0c, 0x7f, 0x60, 0x46, 0x87, 0x8b};
}

BlsPadloClient blsPadloClient;

namespace
{

// Marks a handle not discovered yet; send_pending refuses to use a handle with this value.
constexpr uint16_t kUnknownHandle = 0xFFFF;
// The Notify bit of a GATT characteristic's properties: 0x12 & 0x10 is not 0, so such a
// characteristic can notify, while 0x02 cannot.
constexpr uint8_t kNotify = 0x10;
constexpr uint32_t kContinueDiscovering = 96;

BlsPadloClient &c = blsPadloClient;

// Handles belong to one peer's attribute table, so none may survive a change of user. Pending
// callbacks are dropped without being called. Except during initialisation, the caller holds the
// client lock.
void reset_to(uint16_t user)
{
    c.user = user;
    c.discovery = BLS_PADLO_NOT_DISCOVERED;
    c.state = BLS_PADLO_IDLE;
    c.out.valueHandle = kUnknownHandle;
    c.in.valueHandle = kUnknownHandle;
    c.config.valueHandle = kUnknownHandle;
    c.descriptor = kUnknownHandle;
    c.descriptorValue = 0;
    c.completion = nullptr;
    c.txFrame = nullptr;
    c.timer = -1;
    c.userData = 0;
}

// The timer needs no details of the operation: BLS_Padlo_Client_TimerCb launches again whatever
// the client's fields describe. The id is kept so that BLS_Padlo_Client_ResetProcedure can cancel
// it.
void BlsPadloClientLaunchRetryTimer()
{
    if (sup_set_timer(BLS_Padlo_Client_TimerCb, BLS_PADLO_RETRY_MS, 0, &c.timer,
                      SUP_TIMER_PLAIN_THREAD) != 0)
        RELAY_LOG(RELAY_LOG_WARNING, "%s, set timer failed\n", "BlsPadloClientLaunchRetryTimer");
}

// The host's answer to a request: sent, retried later, or refused.
uint32_t answered(uint32_t answer)
{
    if (answer == BLP_GATT_REQUEST_SENT_OK)
        return 0;
    // A busy host counts as accepted: the caller sees 0 and the request is made again from the
    // timer.
    if (answer == BLP_GATT_NOT_AVAILABLE) {
        BlsPadloClientLaunchRetryTimer();
        return 0;
    }
    return answer;
}

// Sends the request that follows from the discovery step reached. The service comes first, because
// the search for characteristics needs the service found.
uint32_t request_discovery()
{
    uint32_t answer;
    if (c.discovery == BLS_PADLO_NOT_DISCOVERED)
        answer = BLP_GATT_API_Client_DiscoverPrimaryServiceByUUID(c.user, c.serviceUuid,
                                                                  BLS_Padlo_Client_GattCb, 0);
    else if (c.discovery == BLS_PADLO_SERVICE_REQUESTED)
        answer = BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(
            c.user, &c.service, BLS_Padlo_Client_GattCb, 0);
    else
        return BLS_PADLO_NOTHING_TO_DO;
    if (answer == BLP_GATT_REQUEST_SENT_OK) {
        // Relies on the consecutive values of the discovery steps: 0 becomes 1 once the service
        // request is sent, 1 becomes 2 once the characteristics request is. A request that was not
        // sent leaves the step as it was.
        ++c.discovery;
        return 0;
    }
    return answered(answer);
}

// Sends the operation recorded in the state. An unknown handle gives 67 directly, not through
// answered(), so no retry is armed for it: waiting would not make the handle known.
uint32_t send_pending()
{
    switch (c.state) {
    case BLS_PADLO_ENABLE_TX_NOTIFICATIONS:
        if (c.out.valueHandle == kUnknownHandle)
            return BLP_GATT_NOT_AVAILABLE;
        // The same callback is given for both callback arguments; process_result tells the results
        // apart by their procedure.
        return answered(BLP_GATT_API_Client_EnableCharacteristicNotifications(
            c.user, &c.out, c.descriptor, 1, 0, BLS_Padlo_Client_GattCb, BLS_Padlo_Client_GattCb,
            c.userData));
    case BLS_PADLO_WRITE_RX_FRAME:
        if (c.in.valueHandle == kUnknownHandle)
            return BLP_GATT_NOT_AVAILABLE;
        return answered(BLP_GATT_API_Client_WriteCharacteristicValue(
            c.user, c.in.valueHandle, 0, c.length, c.data, BLS_Padlo_Client_GattCb, c.userData));
    default:
        return BLS_PADLO_NOTHING_TO_DO;
    }
}

// The first operation on a connection does not go out at once: it stays recorded in the state
// while discovery runs, and BlsPadloClientProcessGattDiscoverCharacteristics sends it at the end.
// Once discovery is complete, operations go straight to send_pending.
uint32_t BlsPadloClientLaunchOperation()
{
    switch (c.discovery) {
    case BLS_PADLO_NOT_DISCOVERED:
        return request_discovery();
    case BLS_PADLO_DISCOVERED:
        return send_pending();
    default:
        RELAY_LOG(RELAY_LOG_ERROR, "%s, Another operation is already running\n",
                  "BlsPadloClientLaunchOperation");
        return BLP_GATT_NOT_AVAILABLE;
    }
}

// Ends the operation in hand; its callback runs without the client lock, which the callbacks'
// owners take after their own.
void end_operation(uint32_t status)
{
    // Copied while the lock is held, since another thread may change the client during the
    // callback. The caller must hold the lock exactly once; if it were held twice, one unlock
    // would not release it.
    const uint16_t user = c.user;
    const uint32_t userData = c.userData;
    if ((c.state == BLS_PADLO_ENABLE_TX_NOTIFICATIONS || c.state == BLS_PADLO_WRITE_RX_FRAME) &&
        c.completion != nullptr) {
        const BLS_PADLO_COMPLETION_CB completion = c.completion;
        sup_mutex_unlock(&c.lock);
        completion(user, status, userData);
        sup_mutex_lock(&c.lock);
    } else if (c.state == BLS_PADLO_DELIVER_TX_FRAME && c.txFrame != nullptr) {
        const BLS_PADLO_VALUE_CB txFrame = c.txFrame;
        // A copy on the stack, because the next result may overwrite the client's buffer while the
        // callback reads it. The length fits: keep_value limits it to 23.
        uint8_t value[BLS_PADLO_VALUE_MAX];
        const uint16_t length = c.length;
        memcpy(value, c.data, length);
        sup_mutex_unlock(&c.lock);
        txFrame(user, status, value, length, userData);
        sup_mutex_lock(&c.lock);
    }
    c.state = BLS_PADLO_IDLE;
    c.completion = nullptr;
}

// Fills the buffer that outgoing writes and incoming notifications share. Longer values are cut:
// of 30 bytes, the first 23 are kept and 7 are lost.
void keep_value(const uint8_t *value, uint16_t length)
{
    c.length = length < BLS_PADLO_VALUE_MAX ? length : static_cast<uint16_t>(BLS_PADLO_VALUE_MAX);
    memcpy(c.data, value, c.length);
}

void BlsPadloClientProcessGattDiscoverService(const BLP_GATT_CLIENT_RESULT &r)
{
    // A result that no request is waiting for puts discovery back to its start and ends the
    // operation with 0xFFFF.
    if (c.discovery != BLS_PADLO_SERVICE_REQUESTED) {
        c.discovery = BLS_PADLO_NOT_DISCOVERED;
        end_operation(BLS_PADLO_NOTHING_TO_DO);
        return;
    }
    if (r.data.services.count == 0) {
        // The operation waits without an end: its value handles stay unknown.
        RELAY_LOG(RELAY_LOG_ERROR, "%s, service not found\n",
                  "BlsPadloClientProcessGattDiscoverService");
        // Marked as finished, so that later operations do not search again; they reach
        // send_pending, which answers 67 because the handles are unknown.
        c.discovery = BLS_PADLO_DISCOVERED;
        return;
    }
    // Only the first match is used, even if the remote lists the service more than once.
    c.service = r.data.services.items[0];
    const uint32_t refused = request_discovery();
    if (refused != 0)
        end_operation(refused);
}

// Returns 1 to let the host go on with the search, 0 to end it. The characteristics found are kept
// in the client, so they add up over several results.
uint32_t BlsPadloClientProcessGattDiscoverCharacteristics(const BLP_GATT_CLIENT_RESULT &r)
{
    if (c.discovery != BLS_PADLO_CHARACTERISTICS_REQUESTED) {
        c.discovery = BLS_PADLO_NOT_DISCOVERED;
        end_operation(BLS_PADLO_NOTHING_TO_DO);
        return 0;
    }
    for (uint8_t i = 0; i < r.data.characteristics.count; ++i) {
        const BLP_GATT_CLIENT_CHARACTERISTIC &item = r.data.characteristics.items[i];
        if (BLP_GATT_API_EqualUUID(&item.uuid, &c.outUuid) != 0)
            c.out = item;
        else if (BLP_GATT_API_EqualUUID(&item.uuid, &c.inUuid) != 0)
            c.in = item;
        else if (BLP_GATT_API_EqualUUID(&item.uuid, &c.configUuid) != 0)
            c.config = item;
    }
    // Missing characteristics are judged only after the last result: if the first one brings the
    // output and input characteristics, the configuration one may still come with the second.
    if (r.status == BLP_GATT_ONGOING_OK)
        return 1;
    // All three are required, the configuration one included. If one is missing, the step goes
    // back to the start, so the next operation searches again.
    if (c.out.valueHandle == kUnknownHandle || c.in.valueHandle == kUnknownHandle ||
        c.config.valueHandle == kUnknownHandle) {
        c.discovery = BLS_PADLO_NOT_DISCOVERED;
        RELAY_LOG(RELAY_LOG_ERROR, "%s, all characteristics not found\n",
                  "BlsPadloClientProcessGattDiscoverCharacteristics");
        end_operation(BLS_PADLO_NOTHING_TO_DO);
        return 0;
    }
    c.discovery = BLS_PADLO_DISCOVERED;
    // Discovery stays complete here, since the handles are known; only the operation in hand ends,
    // with 0xFFFF.
    if ((c.out.properties & kNotify) == 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s, RC Output characteristics not notifiable\n",
                  "BlsPadloClientProcessGattDiscoverCharacteristics");
        end_operation(BLS_PADLO_NOTHING_TO_DO);
        return 0;
    }
    // Sends the operation that set off the discovery. Its entry point has long returned 0, so a
    // refusal can reach its owner only through the completion callback.
    const uint32_t refused = send_pending();
    if (refused != 0)
        end_operation(refused);
    return 0;
}

// Sorts a result by status, then by procedure. The return value goes back to the host, where 1
// asks for the discovery to go on.
uint32_t process_result(const BLP_GATT_CLIENT_RESULT &r)
{
    if (r.status != BLP_GATT_ONGOING_OK && r.status != BLP_GATT_FINISHED_OK) {
        // A failure sends an unfinished discovery back to its start; a finished one keeps its
        // handles.
        if (c.discovery != BLS_PADLO_DISCOVERED)
            c.discovery = BLS_PADLO_NOT_DISCOVERED;
        if (r.status == kContinueDiscovering)
            return 1;
        if (r.status != 0)
            end_operation(r.status);
        return 0;
    }
    switch (r.procedure) {
    case BLP_GATT_PROC_PRIMARY_SERVICE_BY_UUID:
        BlsPadloClientProcessGattDiscoverService(r);
        break;
    case BLP_GATT_PROC_ALL_CHARACTERISTICS:
        return BlsPadloClientProcessGattDiscoverCharacteristics(r);
    case BLP_GATT_PROC_ERROR:
        end_operation(BLS_PADLO_NOTHING_TO_DO);
        break;
    case BLP_GATT_PROC_WRITE_VALUE:
        // A write result that comes when no write is in hand is ignored, so it cannot end an
        // operation of another kind.
        if (c.state == BLS_PADLO_WRITE_RX_FRAME)
            end_operation(r.status);
        break;
    case BLP_GATT_PROC_NOTIFICATION:
        // Notifications from other characteristics are ignored.
        if (r.data.handleValue.handle == c.out.valueHandle) {
            // This state makes end_operation call the frame callback instead of the completion. A
            // 7-byte value is stored with length 7, copied, and handed over with that length.
            c.state = BLS_PADLO_DELIVER_TX_FRAME;
            keep_value(r.data.handleValue.value, r.data.handleValue.length);
            end_operation(r.status);
        }
        break;
    case BLP_GATT_PROC_ENABLE_NOTIFICATIONS:
        if (c.state == BLS_PADLO_ENABLE_TX_NOTIFICATIONS) {
            // The descriptor found is kept, and goes along with the next request to enable
            // notifications.
            c.descriptor = r.data.configuration.handle;
            c.descriptorValue = r.data.configuration.value;
            end_operation(r.status);
        }
        c.state = BLS_PADLO_IDLE;
        break;
    default:
        break;
    }
    return 0;
}

// An entry point's operation, recorded and launched once the user checks pass (67 otherwise,
// logged).
struct Operation {
    uint8_t state;
    BLS_PADLO_COMPLETION_CB completion;
    uint32_t userData;
    // False for a write, which leaves the registered frame callback in place, so notifications
    // still reach it afterwards.
    bool withTxFrame = false;
    BLS_PADLO_VALUE_CB txFrame = nullptr;
};

// The caller holds the client lock. Returning 0 means accepted, not done: the outcome comes
// through the completion callback, if there is one.
uint32_t start_operation(uint16_t user, const char *fn, const Operation &op,
                         const uint8_t *data = nullptr, uint16_t length = 0)
{
    // Refuses a handle left over from an earlier connection; after BLS_Padlo_Client_ClearUser the
    // client's user is 0xFFFF, so real handles are refused until a user is set.
    if (user != c.user) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, wrong user %d, user %d is already connected\n", fn, user,
                  c.user);
        return BLP_GATT_NOT_AVAILABLE;
    }
    if (BLM_GATT_ToolsIsUserConnected(user) == 0) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, user not connected\n", fn);
        return BLP_GATT_NOT_AVAILABLE;
    }
    // Recorded before the launch, because the launch and its retries read the operation from these
    // fields.
    c.state = op.state;
    c.completion = op.completion;
    c.userData = op.userData;
    if (op.withTxFrame)
        c.txFrame = op.txFrame;
    if (data != nullptr)
        keep_value(data, length);
    return BlsPadloClientLaunchOperation();
}

} // namespace

extern "C" {

void BLS_Padlo_Client_Init(void)
{
    // A second call must not initialise again a mutex that may be in use, nor forget the connected
    // user.
    if (c.initialised != 0) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, init module bypassed\n", "BLS_Padlo_Client_Init");
        return;
    }
    RELAY_LOG(RELAY_LOG_INFO, "%s, init module\n", "BLS_Padlo_Client_Init");
    sup_mutex_init(&c.lock, 1);
    reset_to(BLS_PADLO_NO_USER);
    BLP_GATT_API_CreateUUID128FromU8Array(&c.serviceUuid, BLS_PADLO_SERVICE_UUID_128);
    BLP_GATT_API_CreateUUID128FromU8Array(&c.outUuid, BLS_PADLO_RC_OUT_CHARACTERISTIC_UUID_128);
    BLP_GATT_API_CreateUUID128FromU8Array(&c.inUuid, BLS_PADLO_RC_IN_CHARACTERISTIC_UUID_128);
    BLP_GATT_API_CreateUUID128FromU8Array(&c.configUuid,
                                          BLS_PADLO_RC_CONFIG_CHARACTERISTIC_UUID_128);
    c.initialised = 1;
}

void BLS_Padlo_Client_SetUser(uint16_t userHandle)
{
    AzurnLocked guard(c.lock);
    if (userHandle != c.user)
        reset_to(userHandle);
}

void BLS_Padlo_Client_ClearUser(void)
{
    AzurnLocked guard(c.lock);
    reset_to(BLS_PADLO_NO_USER);
}

// The user and a finished discovery are kept, so a reconnection under the same handle can skip the
// search.
void BLS_Padlo_Client_ResetProcedure(void)
{
    AzurnLocked guard(c.lock);
    if (c.discovery != BLS_PADLO_DISCOVERED)
        c.discovery = BLS_PADLO_NOT_DISCOVERED;
    // Cancelled so that no retry is launched towards a remote that is gone; -1 means that no timer
    // is known.
    if (c.timer != -1)
        sup_clear_timer(c.timer);
    c.timer = -1;
}

// The frame callback stays registered after this operation ends, until the client is reset or
// another registration replaces it.
uint32_t BLS_Padlo_Client_RegisterForTxFrameNotifications(uint16_t userHandle,
                                                          BLS_PADLO_COMPLETION_CB completion,
                                                          BLS_PADLO_VALUE_CB txFrame,
                                                          uint32_t userData)
{
    AzurnLocked guard(c.lock);
    return start_operation(
        userHandle, "BLS_Padlo_Client_RegisterForTxFrameNotifications",
        {BLS_PADLO_ENABLE_TX_NOTIFICATIONS, completion, userData, true, txFrame});
}

// The bytes are copied into the client before returning, so the caller may pass a local buffer, as
// receive_rx_frame does.
uint32_t BLS_Padlo_Client_WriteRxFrame(uint16_t userHandle, const uint8_t *data, uint16_t length,
                                       BLS_PADLO_COMPLETION_CB completion, uint32_t userData)
{
    AzurnLocked guard(c.lock);
    if (data == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s, null value content\n", "BLS_Padlo_Client_WriteRxFrame");
        return BLP_GATT_WRONG_PARAMETER;
    }
    return start_operation(userHandle, "BLS_Padlo_Client_WriteRxFrame",
                           {BLS_PADLO_WRITE_RX_FRAME, completion, userData}, data, length);
}

void BLS_Padlo_Client_TimerCb(uint32_t, uint32_t)
{
    AzurnLocked guard(c.lock);
    // The timer has expired, so its id is forgotten first; the launch below may arm a new one and
    // store its id here.
    c.timer = -1;
    BlsPadloClientLaunchOperation();
}

// Takes the client lock once, as end_operation needs. A null result ends the operation in hand
// with an internal error.
uint32_t BLS_Padlo_Client_GattCb(uint16_t, BLP_GATT_CLIENT_RESULT *result)
{
    AzurnLocked guard(c.lock);
    if (result == nullptr) {
        end_operation(BLP_GATT_INTERNAL_ERROR);
        return 0;
    }
    c.userData = result->context;
    return process_result(*result);
}
}
