// The GATT client's records and life cycle, its settings, the framework of every procedure
// (start, automatic MTU exchange, sending, ending, abort) and the MTU exchange procedure.
#include "blp_gatt_client_state.h"

#include "BLE_SM_GattClient.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blp_gatt_client.h"
#include "bt_att_gatt_client.h"
#include "bt_hci_conn.h"

#include <cstring>

extern "C" {
// One record for each ATT connection index, so connIdx is the array index. The records are static
// and a pointer to one stays valid across connections; whose connection it describes is told by
// userHandle and generation. A record's lock guards its fields.
BLP_GATT_CLIENT_CONNECTION BlpGATTClientConnection[6];
}

namespace
{

// Follows the array's size, so the index checks stay right if the number of records changes.
constexpr uint32_t kRecords = sizeof BlpGATTClientConnection / sizeof BlpGATTClientConnection[0];

const BLE_SM_GATT_CLIENT sm_events = {BLP_GATT_Client_SecurityEvent};

// Settings shared by all connections. The lock is set up in BLP_GATT_ClientInit, so the getters
// and setters need that call first. Init also writes the same defaults again, so a restart does
// not keep earlier choices.
struct Settings {
    sup_mutex lock;
    uint8_t autoMtu = 1;
    uint8_t autoSecurity = 1;
    uint8_t autoDeviceName = 0;
} settings;

// Keeps the mutexes from being initialised or destroyed twice in a row.
bool client_initialised;

// Filled by position: the order must match the members of BT_ATT_GATT_CLIENT, and several handlers
// share a signature, so swapping two of them could compile and deliver responses to the wrong one.
// It is registered by address and therefore has static storage.
const BT_ATT_GATT_CLIENT kAttClient = {
    BLP_GATT_Client_ConnectCb,
    BLP_GATT_Client_DisconnectCb,
    BLP_GATT_Client_newMTUNegotiated,
    {
        BLP_GATT_Client_AttLevelError,
        BLP_GATT_Client_ErrorResponse,
        BLP_GATT_Client_ExchangeMTUResponse,
        BLP_GATT_Client_FindInformationResponse,
        BLP_GATT_Client_FindByTypeValueResponse,
        BLP_GATT_Client_ReadByTypeResponse,
        BLP_GATT_Client_ReadResponse,
        BLP_GATT_Client_ReadBlobResponse,
        BLP_GATT_Client_ReadMultipleResponse,
        BLP_GATT_Client_ReadByGroupTypeResponse,
        BLP_GATT_Client_WriteResponse,
        BLP_GATT_Client_PrepareWriteResponse,
        BLP_GATT_Client_ExecuteWriteResponse,
        BLP_GATT_Client_HandleValueNotification,
        BLP_GATT_Client_HandleValueIndication,
    },
};
// Source of the generation numbers by which blpGattClientEnd notices that a record changed hands
// during a callback. It is not reset by BLP_GATT_ClientInit.
uint64_t connectionCounter;

// Takes a reference so that the field is read under the lock and not while the argument is being
// passed.
uint8_t read_setting(const uint8_t &field)
{
    AzurnLocked lock(settings.lock);
    return field;
}

BLP_GATT_STATUS write_setting(uint8_t &field, uint8_t enable, const char *what)
{
    {
        // The inner block releases the lock before the log call. The value is stored as given, so
        // the getters return it unchanged and not reduced to 0 or 1.
        AzurnLocked lock(settings.lock);
        field = enable;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%s %s", enable != 0 ? "Enable" : "Disable", what);
    return BLP_GATT_OK;
}

// Low octet first, as ATT sends its integers: 0x34, 0x12 gives 0x1234.
uint16_t u16_at(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

const char *uuid_text(const BLP_ATT_UUID &uuid)
{
    return BLP_ATT_UUID_GetDebugString(&uuid);
}

// The request of the record's kind; write commands end the procedure whatever their outcome.
BT_ATT_STATUS send_request(BLP_GATT_CLIENT_CONNECTION &c)
{
    // The caller holds c.lock, since the request is built from the record's fields.
    const uint16_t user = c.userHandle, conn = c.connIdx;
    switch (c.request) {
    case BLP_GATT_REQ_EXCHANGE_MTU: {
        // An explicit exchange proposes the caller's value, which BLP_GATT_API_Client_ExchangeMTU
        // left in valueLength.
        const uint16_t mtu =
            c.procedure == BLP_GATT_PROC_EXCHANGE_MTU ? c.valueLength : Bt_ATT_GetDefaultMTU();
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx EXCHANGE_MTU_REQUEST (MTU %d)", user, mtu);
        return Bt_ATT_SendExchangeMTURequest(conn, mtu, nullptr);
    }
    case BLP_GATT_REQ_FIND_INFORMATION:
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "%02d - Tx FIND_INFORMATION_REQUEST in handle range[0x%04X-0x%04X]", user,
                c.startHandle, c.endHandle);
        return Bt_ATT_SendFindInformationRequest(conn, c.startHandle, c.endHandle, nullptr);
    case BLP_GATT_REQ_FIND_BY_TYPE_VALUE:
        OZL_LOG(
            BT_GATT, SUP_LOG_INFO,
            "%02d - Tx FIND_BY_TYPE_VALUE_REQUEST for uuid PRIMARY_SERVICE_DECLARATION in handle "
            "range[0x%04X-0x%04X]",
            user, c.startHandle, c.endHandle);
        // 0x2800 is the primary service declaration type. Its value is the service UUID, so the
        // UUID's raw bytes and length are what the server compares.
        return Bt_ATT_SendFindByTypeValueRequest(
            conn, c.startHandle, c.endHandle, 0x2800, BLP_ATT_UUID_GetDataPtr(&c.uuid),
            static_cast<uint16_t>(BLP_ATT_UUID_GetLength(&c.uuid)), nullptr);
    case BLP_GATT_REQ_READ_BY_TYPE: {
        // Works on a copy, so that c.uuid keeps the UUID being looked for when the type is
        // replaced by the characteristic declaration, 0x2803.
        BLP_ATT_UUID type = c.uuid;
        if (c.procedure == BLP_GATT_PROC_ALL_CHARACTERISTICS ||
            c.procedure == BLP_GATT_PROC_CHARACTERISTICS_BY_UUID)
            BLP_ATT_CreateUUID16(&type, 0x2803);
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "%02d - Tx READ_BY_TYPE_REQUEST for %s in handle range[0x%04X-0x%04X]", user,
                uuid_text(type), c.startHandle, c.endHandle);
        return Bt_ATT_SendReadByTypeRequest(conn, c.startHandle, c.endHandle, type, nullptr);
    }
    case BLP_GATT_REQ_READ:
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx READ_REQUEST for handle [0x%04X]", user,
                c.readHandle);
        return Bt_ATT_SendReadRequest(conn, c.readHandle, nullptr);
    case BLP_GATT_REQ_READ_BLOB:
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "%02d - Tx READ_BLOB_REQUEST from offset %d for handle [0x%04X]", user,
                c.readOffset, c.readHandle);
        return Bt_ATT_SendReadBlobRequest(conn, c.readHandle, c.readOffset, nullptr);
    case BLP_GATT_REQ_READ_MULTIPLE: {
        // The handles are kept in the value buffer as octet pairs, low octet first, and
        // valueLength counts handles: number 2 is built from octets 4 and 5. valueLength must not
        // exceed BLP_GATT_CLIENT_MAX_HANDLES.
        uint16_t handles[BLP_GATT_CLIENT_MAX_HANDLES];
        for (uint16_t i = 0; i < c.valueLength; ++i)
            handles[i] = u16_at(c.value + 2 * i);
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx READ_MULTIPLE_REQUEST for %d handle(s)", user,
                c.valueLength);
        return Bt_ATT_SendReadMultipleRequest(conn, handles, c.valueLength, nullptr);
    }
    case BLP_GATT_REQ_READ_BY_GROUP_TYPE:
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "%02d - Tx READ_BY_GROUP_TYPE_REQUEST for %s in handle range[0x%04X-0x%04X]", user,
                uuid_text(c.uuid), c.startHandle, c.endHandle);
        return Bt_ATT_SendReadByGroupTypeRequest(conn, c.startHandle, c.endHandle, c.uuid, nullptr);
    case BLP_GATT_REQ_WRITE:
        // Both kinds of write share one request kind; the procedure decides whether the two
        // configuration octets or the caller's value is sent.
        if (c.procedure == BLP_GATT_PROC_ENABLE_NOTIFICATIONS) {
            OZL_LOG(BT_GATT, SUP_LOG_INFO,
                    "%02d - Tx WRITE_REQUEST of %d octets for handle [0x%04X]", user, 2,
                    c.configHandle);
            return Bt_ATT_SendWriteRequest(conn, c.configHandle, c.configValue, 2, nullptr);
        }
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx WRITE_REQUEST of %d octets for handle [0x%04X]",
                user, c.valueLength, c.writeHandle);
        return Bt_ATT_SendWriteRequest(conn, c.writeHandle, c.value, c.valueLength, nullptr);
    case BLP_GATT_REQ_WRITE_COMMAND:
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx WRITE_COMMAND of %d octets for handle [0x%04X]",
                user, c.valueLength, c.writeHandle);
        return Bt_ATT_SendWriteCommand(conn, c.writeHandle, c.value, c.valueLength);
    case BLP_GATT_REQ_SIGNED_WRITE_COMMAND:
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "%02d - Tx SIGNED_WRITE_COMMAND of %d octets for handle [0x%04X]", user,
                c.valueLength, c.writeHandle);
        return Bt_ATT_SendSignedWriteCommand(conn, c.writeHandle, c.value, c.valueLength);
    case BLP_GATT_REQ_PREPARE_WRITE: {
        // position is the chunk's start within the value, and writeOffset the value's start within
        // the attribute. With writeOffset 10 and position 18 the chunk goes to offset 28 but is
        // read from value + 18.
        const uint16_t offset = static_cast<uint16_t>(c.writeOffset + c.position);
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "%02d - Tx PREPARE_WRITE_REQUEST from offset %d of %d octets for handle [0x%04X]",
                user, offset, c.chunkLength, c.writeHandle);
        return Bt_ATT_SendPrepareWriteRequest(conn, c.writeHandle, offset, c.value + c.position,
                                              c.chunkLength, nullptr);
    }
    case BLP_GATT_REQ_EXECUTE_WRITE:
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx EXECUTE_WRITE_REQUEST with flag 0x%02X", user,
                c.executeFlag);
        return Bt_ATT_SendExecuteWriteRequest(conn, static_cast<uint8_t>(c.executeFlag), nullptr);
    // Nothing is sent for an unknown kind; the caller sees a failed send.
    default:
        return BT_ATT_BAD_PARAMETERS;
    }
}

// Tells the kinds without a response, for which waiting would leave the record busy with nothing
// to end it.
bool is_command(uint32_t request)
{
    return request == BLP_GATT_REQ_WRITE_COMMAND || request == BLP_GATT_REQ_SIGNED_WRITE_COMMAND;
}

// 113 when no exchange is due, 112 when it left (state 1), else the failed send's status.
BLP_GATT_STATUS start_automatic_mtu_exchange(BLP_GATT_CLIENT_CONNECTION &c)
{
    // mtuNegotiated limits the exchange to one per connection, and autoMtu is the setting as it
    // was when the connection opened. BR/EDR bearers are left out.
    if (c.mtuNegotiated != 0 || c.autoMtu == 0 || c.bearerType != BTH_CTRLR_TYPE_LE)
        return BLP_GATT_NOT_NECESSARY;
    const uint16_t mtu = Bt_ATT_GetDefaultMTU();
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx EXCHANGE_MTU_REQUEST (MTU %d)", c.userHandle, mtu);
    const BLP_GATT_STATUS status =
        BLP_GATT_API_TranslateAttStatus(Bt_ATT_SendExchangeMTURequest(c.connIdx, mtu, nullptr));
    if (status == BLP_GATT_REQUEST_SENT_OK) {
        // The caller's procedure and request stay in the record while this state lasts; the
        // exchange response then sends them.
        c.state = BLP_GATT_CLIENT_AUTO_MTU;
    } else if (status == BLP_GATT_NOT_NECESSARY) {
        // ATT sees no need for an exchange, so its current MTU is taken as final. The mark keeps
        // later launches from asking again, and the returned 113 lets the present one go on.
        c.state = BLP_GATT_CLIENT_IDLE;
        c.mtu = Bt_ATT_GetMTU(c.connIdx);
        c.mtuNegotiated = 1;
    }
    // Other failures leave mtuNegotiated at 0, so the next launch tries the exchange again.
    return status;
}

void clear_notifications(BLP_GATT_CLIENT_CONNECTION &c)
{
    // Handle 0xFFFF with a null callback marks a free slot.
    for (BLP_GATT_CLIENT_NOTIFICATION &n : c.notifications)
        n = BLP_GATT_CLIENT_NOTIFICATION{0xFFFF, nullptr};
}

} // namespace

// The record's lock is released again on return, so callers take it themselves before using the
// record.
BLP_GATT_CLIENT_CONNECTION *blpGattClientFind(uint16_t userHandle, const char *fn)
{
    // Unused records hold BLP_GATT_CLIENT_NO_USER, so searching for that value would match a free
    // one.
    if (userHandle != BLP_GATT_CLIENT_NO_USER)
        for (BLP_GATT_CLIENT_CONNECTION &c : BlpGATTClientConnection) {
            AzurnLocked lock(c.lock);
            if (c.userHandle == userHandle)
                return &c;
        }
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : unknown user handle %d", fn, userHandle);
    return nullptr;
}

BLP_GATT_STATUS blpGattClientBusy(BLP_GATT_CLIENT_CONNECTION &c, const char *fn)
{
    // A running callback counts as free: that lets the callback start the next procedure itself,
    // and blpGattClientEnd then sees the changed state. The caller must hold c.lock from this test
    // until the launch, or another thread could claim the record in between.
    if (c.state == BLP_GATT_CLIENT_IDLE || c.state == BLP_GATT_CLIENT_CALLBACK_RUNNING)
        return BLP_GATT_OK;
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : another procedure in progress for user %d", fn,
            c.userHandle);
    return BLP_GATT_NOT_AVAILABLE;
}

// Call it after the busy check and before the launch. It leaves the state alone, so the record is
// not yet taken.
void blpGattClientSetProcedure(BLP_GATT_CLIENT_CONNECTION &c, uint32_t procedure, uint32_t request,
                               BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    c.procedure = procedure;
    c.request = request;
    c.callback = callback;
    c.context = context;
}

// Start functions finish with this call, holding c.lock. The answer is 112 both when the caller's
// request left and when an automatic MTU exchange went ahead of it.
BLP_GATT_STATUS blpGattClientLaunch(BLP_GATT_CLIENT_CONNECTION &c)
{
    // An explicit exchange must not be preceded by an automatic one.
    if (c.request != BLP_GATT_REQ_EXCHANGE_MTU) {
        const BLP_GATT_STATUS automatic = start_automatic_mtu_exchange(c);
        // Either the exchange is out and the caller's request waits for its response, or the
        // exchange failed and the request is not sent at all.
        if (automatic != BLP_GATT_NOT_NECESSARY)
            return automatic;
    }
    const BLP_GATT_STATUS status = BLP_GATT_API_TranslateAttStatus(send_request(c));
    // Tested before the status, because a command leaves nothing to wait for whether or not it was
    // sent.
    if (is_command(c.request)) {
        c.procedure = 0;
        c.request = BLP_GATT_REQ_NONE;
        c.state = BLP_GATT_CLIENT_IDLE;
    } else if (status == BLP_GATT_REQUEST_SENT_OK) {
        // Set after a successful send. On a failure the state stays as it was, so the record
        // remains available and the caller learns of the failure from the return value, not the
        // callback.
        c.state = BLP_GATT_CLIENT_WAITING;
    }
    return status;
}

// For requests sent after the start function has returned: a failure can then be reported just
// through the callback.
void blpGattClientCheckContinue(BLP_GATT_CLIENT_CONNECTION &c, BT_ATT_STATUS sent)
{
    const BLP_GATT_STATUS status = BLP_GATT_API_TranslateAttStatus(sent);
    if (status != BLP_GATT_REQUEST_SENT_OK)
        blpGattClientEnd(c, status);
}

void blpGattClientSendPending(BLP_GATT_CLIENT_CONNECTION &c)
{
    // Must come before the checks below: blpGattClientEnd does not call the callback of an idle
    // record, so a failure here would otherwise be lost.
    c.state = BLP_GATT_CLIENT_WAITING;
    if (is_command(c.request)) {
        // The start function has already returned and a command has no callback, so the outcome is
        // not reported.
        send_request(c);
        c.procedure = 0;
        c.request = BLP_GATT_REQ_NONE;
        c.state = BLP_GATT_CLIENT_IDLE;
        return;
    }
    // Relies on the request kinds being numbered in one run from FIND_INFORMATION to
    // EXECUTE_WRITE; a new kind must go inside it. An MTU exchange is not expected here, since it
    // is launched directly.
    if (c.request < BLP_GATT_REQ_FIND_INFORMATION || c.request > BLP_GATT_REQ_EXECUTE_WRITE) {
        blpGattClientEnd(c, BLP_GATT_INTERNAL_ERROR);
        return;
    }
    blpGattClientCheckContinue(c, send_request(c));
}

// Called with c.lock held and returns with it held, but releases it around the callback, so the
// caller must not rely on fields read earlier. Returns the callback's answer, 1 when there was no
// callback to ask, and 0 when the record was put to another use meanwhile.
uint32_t blpGattClientEnd(BLP_GATT_CLIENT_CONNECTION &c, BLP_GATT_STATUS status)
{
    // Cleared first, so that a late response no longer matches in blpGattClientExpects.
    c.request = BLP_GATT_REQ_NONE;
    if (c.callback == nullptr || c.state == BLP_GATT_CLIENT_IDLE) {
        c.state = BLP_GATT_CLIENT_IDLE;
        return 1;
    }
    c.result.status = status;
    c.result.procedure = c.procedure;
    c.result.context = c.context;
    c.state = BLP_GATT_CLIENT_CALLBACK_RUNNING;
    // Copied while the lock is held, because another connection may have taken the record by the
    // time the callback returns.
    const uint64_t generation = c.generation;
    const BLP_GATT_CLIENT_CALLBACK callback = c.callback;
    const uint16_t user = c.userHandle;
    // The callback may call client functions that take this lock. The event lock, where
    // blpGattClientEnter took it, stays held and keeps further responses of this connection out.
    sup_mutex_unlock(&c.lock);
    const uint32_t answer = callback(user, &c.result);
    sup_mutex_lock(&c.lock);
    // The connection closed and a new one opened during the callback. The record now belongs to
    // that one and its state must not be touched.
    if (c.generation != generation)
        return 0;
    // An unchanged state means the callback started nothing and nobody aborted, so the record
    // becomes idle and the answer counts.
    if (c.state == BLP_GATT_CLIENT_CALLBACK_RUNNING) {
        c.state = BLP_GATT_CLIENT_IDLE;
        return answer;
    }
    // A new procedure, or an abort that freed the record: this one goes no further.
    return 0;
}

// Returns the number of octets copied, which may be less than length. out must have room for
// BT_ATT_MTU_MAX octets.
uint16_t blpGattClientCopy(BLM_BUF *buf, uint16_t length, uint8_t *out)
{
    if (buf == nullptr || length == 0)
        return 0;
    const int32_t held = BLM_Buf_DataLen(buf);
    int32_t n = length < BT_ATT_MTU_MAX ? length : static_cast<int32_t>(BT_ATT_MTU_MAX);
    // The smallest of the announced length, the largest MTU and the octets held wins: a length of
    // 20 with 12 held copies 12.
    n = n < held ? n : held;
    if (n <= 0)
        return 0;
    Bt_ATT_ExtractBuffer(buf, out, 0, static_cast<uint32_t>(n));
    return static_cast<uint16_t>(n);
}

// Guards against a server whose answers would make a search repeat the same range without end.
void blpGattClientStalled(BLP_GATT_CLIENT_CONNECTION &c)
{
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - server does not progress past handle 0x%04X",
            c.userHandle, c.startHandle);
    blpGattClientEnd(c, BLP_GATT_ABORTED_BEFORE_END);
}

// Goes on with a search from a new start handle. With startHandle 0x0010, next 0x0011 is sent,
// while 0x0010 or less ends the procedure with 83. next is cut to 16 bits after the test, so
// callers must stop the search themselves once it has reached 0xFFFF.
void blpGattClientSearchFrom(BLP_GATT_CLIENT_CONNECTION &c, uint32_t request, uint32_t next)
{
    if (next <= c.startHandle) {
        blpGattClientStalled(c);
        return;
    }
    c.startHandle = static_cast<uint16_t>(next);
    c.request = request;
    blpGattClientSendPending(c);
}

// Takes the answer of blpGattClientEnd and claims the idle record again for the next batch. An
// answer other than 1 leaves it idle and the discovery over.
bool blpGattClientMayContinue(BLP_GATT_CLIENT_CONNECTION &c, uint32_t answer)
{
    if (answer != 1 || c.state != BLP_GATT_CLIENT_IDLE)
        return false;
    c.state = BLP_GATT_CLIENT_WAITING;
    return true;
}

// Entry of the response handlers. On null no lock is held; otherwise both are, and
// blpGattClientLeave must follow on every path.
BLP_GATT_CLIENT_CONNECTION *blpGattClientEnter(uint32_t connIdx, const char *fn)
{
    if (connIdx >= kRecords) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : wrong parameters", fn);
        return nullptr;
    }
    BLP_GATT_CLIENT_CONNECTION &c = BlpGATTClientConnection[connIdx];
    // Event lock first, then the record's lock. The outer one keeps responses of one connection in
    // order even while blpGattClientEnd has released the inner one for a callback.
    sup_mutex_lock(&c.eventLock);
    sup_mutex_lock(&c.lock);
    return &c;
}

void blpGattClientLeave(BLP_GATT_CLIENT_CONNECTION &c)
{
    sup_mutex_unlock(&c.lock);
    sup_mutex_unlock(&c.eventLock);
}

// Tells whether a response fits the running procedure. procedures is a list ended by 0, which is
// no procedure id.
bool blpGattClientExpects(BLP_GATT_CLIENT_CONNECTION &c, uint32_t request,
                          const uint32_t *procedures, const char *pdu, bool flag)
{
    // The response to an aborted request is swallowed, and its arrival is what makes the record
    // usable again.
    if (c.state == BLP_GATT_CLIENT_ABORT) {
        c.state = BLP_GATT_CLIENT_IDLE;
        return false;
    }
    if (c.state == BLP_GATT_CLIENT_WAITING && c.request == request)
        for (const uint32_t *p = procedures; *p != 0; ++p)
            if (*p == c.procedure)
                return true;
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Rx %s - unexpected response", c.userHandle, pdu);
    // Just the status is noted; the state stays as it is, so the procedure being waited for is not
    // ended by a stray response.
    if (flag)
        c.result.status = BLP_GATT_UNEXPECTED_RESPONSE;
    return false;
}

extern "C" {

void BLP_GATT_ClientInit(void)
{
    if (client_initialised) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "Try to init again GATT client!");
        return;
    }
    // The records are made ready before the registrations below, because events may arrive as soon
    // as ATT and the Security Manager know the handlers.
    for (uint32_t i = 0; i < kRecords; ++i) {
        BLP_GATT_CLIENT_CONNECTION &c = BlpGATTClientConnection[i];
        sup_mutex_init(&c.lock, 1);
        sup_mutex_init(&c.eventLock, 1);
        c.generation = 0;
        // Marks the record as free until a bearer opens on its index.
        c.userHandle = BLP_GATT_CLIENT_NO_USER;
        c.connIdx = static_cast<uint16_t>(i);
        c.mtu = BT_ATT_MTU_MIN;
        c.state = BLP_GATT_CLIENT_IDLE;
        clear_notifications(c);
    }
    sup_mutex_init(&settings.lock, 1);
    settings.autoMtu = 1;
    settings.autoSecurity = 1;
    settings.autoDeviceName = 0;
    client_initialised = true;
    Bt_ATT_RegisterGattClient(&kAttClient);
    BLE_SM_RegisterGattClient(&sm_events);
}

void BLP_GATT_ClientDestroy(void)
{
    // Without this test the mutexes would be destroyed a second time.
    if (!client_initialised) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "[XX] : Try to destroy again GATT client!");
        return;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "[XX] : Destroying GATT client");
    for (BLP_GATT_CLIENT_CONNECTION &c : BlpGATTClientConnection) {
        sup_mutex_destroy(&c.lock);
        sup_mutex_destroy(&c.eventLock);
    }
    sup_mutex_destroy(&settings.lock);
    // Lets BLP_GATT_ClientInit run again.
    client_initialised = false;
}

BLP_GATT_STATUS BLP_GATT_API_Client_EnableAutomaticMTUNegotiation(uint8_t enable)
{
    return write_setting(settings.autoMtu, enable, "automatic MTU negotiation");
}

BLP_GATT_STATUS BLP_GATT_API_Client_EnableAutomaticSecurity(uint8_t enable)
{
    return write_setting(settings.autoSecurity, enable, "automatic security management");
}

BLP_GATT_STATUS BLP_GATT_API_Client_EnableAutomaticDeviceNameRecovery(uint8_t enable)
{
    return write_setting(settings.autoDeviceName, enable, "automatic device name recovery");
}

uint8_t BLP_GATT_API_Client_IsAutomaticMTUNegotiationEnabled(void)
{
    return read_setting(settings.autoMtu);
}

uint8_t BLP_GATT_API_Client_IsAutomaticSecurityEnabled(void)
{
    return read_setting(settings.autoSecurity);
}

uint8_t BLP_GATT_API_Client_IsAutomaticDeviceNameRecoveryEnabled(void)
{
    return read_setting(settings.autoDeviceName);
}

void BLP_GATT_Client_ConnectCb(uint16_t connIdx, uint16_t userHandle, uint32_t bearerType,
                               uint16_t mtu)
{
    // BLP_GATT_CLIENT_NO_USER is refused as well, since a record holding it counts as free and
    // could not be found.
    if (connIdx >= kRecords || userHandle == BLP_GATT_CLIENT_NO_USER) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : wrong parameters", __func__);
        return;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - GATT client connect", userHandle);
    // Read before the record's lock is taken, so the settings lock is not nested inside it.
    const uint8_t autoMtu = BLP_GATT_API_Client_IsAutomaticMTUNegotiationEnabled();
    BLP_GATT_CLIENT_CONNECTION &c = BlpGATTClientConnection[connIdx];
    AzurnLocked lock(c.lock);
    // A new number tells a blpGattClientEnd still in a callback of the previous connection to
    // leave the record alone.
    c.generation = connectionCounter++;
    c.userHandle = userHandle;
    c.connIdx = connIdx;
    c.bearerType = bearerType;
    c.mtu = mtu;
    // The MTU given at opening does not count as negotiated, so the first procedure on an LE
    // bearer may still start the automatic exchange.
    c.mtuNegotiated = 0;
    c.autoMtu = autoMtu;
    c.state = BLP_GATT_CLIENT_IDLE;
    // Handles registered by the previous connection mean nothing on another server.
    clear_notifications(c);
}

void BLP_GATT_Client_DisconnectCb(uint16_t connIdx)
{
    if (connIdx >= kRecords) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : wrong parameters", __func__);
        return;
    }
    AzurnLocked lock(BlpGATTClientConnection[connIdx].lock);
    // From here on lookups by the old user handle fail. The state and other fields are left alone
    // and are reset when the next bearer opens.
    BlpGATTClientConnection[connIdx].userHandle = BLP_GATT_CLIENT_NO_USER;
}

void BLP_GATT_Client_newMTUNegotiated(uint16_t connIdx, uint16_t mtu)
{
    if (connIdx >= kRecords) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : wrong parameters", __func__);
        return;
    }
    BLP_GATT_CLIENT_CONNECTION &c = BlpGATTClientConnection[connIdx];
    AzurnLocked lock(c.lock);
    // Suppresses the automatic exchange for the rest of the connection.
    c.mtuNegotiated = 1;
    c.mtu = mtu;
}

BLP_GATT_STATUS BLP_GATT_API_Client_ExchangeMTU(uint16_t userHandle, uint16_t mtu,
                                                BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientFind(userHandle, __func__);
    if (c == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    if (mtu < BT_ATT_MTU_MIN || mtu > BT_ATT_MTU_MAX) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : bad mtu value %d", __func__, mtu);
        return BLP_GATT_WRONG_PARAMETER;
    }
    AzurnLocked lock(c->lock);
    // Check, set-up and launch run under one hold of the lock, so two threads cannot both find the
    // record idle.
    if (const BLP_GATT_STATUS busy = blpGattClientBusy(*c, __func__); busy != BLP_GATT_OK)
        return busy;
    blpGattClientSetProcedure(*c, BLP_GATT_PROC_EXCHANGE_MTU, BLP_GATT_REQ_EXCHANGE_MTU, callback,
                              context);
    // send_request reads the proposed MTU from here.
    c->valueLength = mtu;
    return blpGattClientLaunch(*c);
}

BLP_GATT_STATUS BLP_GATT_API_Client_AbortCurrentProcedure(uint16_t userHandle)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientFind(userHandle, __func__);
    if (c == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    AzurnLocked lock(c->lock);
    // Having nothing to abort counts as success.
    if (c->state == BLP_GATT_CLIENT_IDLE) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - No procedure to abort", c->userHandle);
        return BLP_GATT_OK;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Abort current procedure", c->userHandle);
    // With no request in flight no answer would ever free the record.
    const bool inFlight =
        c->state == BLP_GATT_CLIENT_AUTO_MTU || c->state == BLP_GATT_CLIENT_WAITING;
    // A request in flight keeps the record reserved until its response comes, so that response
    // cannot be taken for the answer to a newer request. From within a callback the record becomes
    // idle at once, which makes blpGattClientEnd return 0 and stops a discovery.
    c->state = inFlight ? BLP_GATT_CLIENT_ABORT : BLP_GATT_CLIENT_IDLE;
    if (!inFlight)
        c->request = BLP_GATT_REQ_NONE;
    return BLP_GATT_OK;
}

void BLP_GATT_Client_ExchangeMTUResponse(uint16_t connIdx, uint16_t mtu)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientEnter(connIdx, __func__);
    if (c == nullptr)
        return;
    // The awaited response of an aborted exchange: its MTU is not stored here, and the record
    // becomes free.
    if (c->state == BLP_GATT_CLIENT_ABORT) {
        c->state = BLP_GATT_CLIENT_IDLE;
    } else if (c->state == BLP_GATT_CLIENT_WAITING && c->request == BLP_GATT_REQ_EXCHANGE_MTU &&
               c->procedure == BLP_GATT_PROC_EXCHANGE_MTU) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx EXCHANGE_MTU_RESPONSE (MTU %d)", c->userHandle,
                mtu);
        c->mtuNegotiated = 1;
        c->mtu = mtu;
        // Filled before blpGattClientEnd, which hands the result record to the callback.
        c->result.data.mtu.mtu = mtu;
        blpGattClientEnd(*c, BLP_GATT_FINISHED_OK);
    } else if (c->state == BLP_GATT_CLIENT_AUTO_MTU && c->request != BLP_GATT_REQ_NONE &&
               c->procedure != 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx EXCHANGE_MTU_RESPONSE (MTU %d)", c->userHandle,
                mtu);
        // Stored before the held-back request goes out, so the record already shows the new MTU
        // for that procedure, and mtuNegotiated keeps the exchange from being repeated.
        c->mtu = mtu;
        c->mtuNegotiated = 1;
        blpGattClientSendPending(*c);
    } else {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Rx EXCHANGE_MTU_RESPONSE : unexpected response",
                c->userHandle);
    }
    // Reached from all four branches, as blpGattClientEnd and blpGattClientSendPending return with
    // the record's lock held.
    blpGattClientLeave(*c);
}

} // extern "C"
