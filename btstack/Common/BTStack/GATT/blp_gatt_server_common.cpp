// What the parts of the GATT server share: the state, the records by user, the bearer rule, the
// busy rule and the application callbacks, which run with the server lock released.
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "blp_gatt_server_state.h"
#include "bt_hci_conn.h"

extern "C" {
BlpGATTServerState BlpGATTServer;
}

namespace
{

// Marks the attribute busy, releases the server lock around call, and tells whether the
// connection changed meanwhile.
template <typename Call>
uint32_t invoke(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, bool *gone, Call call)
{
    BlpGATTServerState &s = BlpGATTServer;
    // Both are copied under the lock, because the connection record can pass to another user while
    // the callback runs. The caller holds serverLock on entry, has it again on return, and must
    // look at *gone before it relies on c.
    const uint64_t generation = c.generation;
    const uint16_t user = c.userHandle;
    // The busy mark has to be set before the lock is released; it is what makes other threads, and
    // the callback itself, keep off this attribute.
    s.busyHandle = a.handle;
    s.callbackState = BLP_GATT_CALLBACK_RUNNING;
    sup_mutex_unlock(&s.serverLock);
    const uint32_t result = call(user, a.handle);
    sup_mutex_lock(&s.serverLock);
    s.callbackState = 0;
    *gone = c.generation != generation;
    return result;
}

} // namespace

uint16_t blp_gatt_clamp_mtu(uint16_t mtu)
{
    return mtu < BT_ATT_MTU_MIN ? BT_ATT_MTU_MIN : mtu > BT_ATT_MTU_MAX ? BT_ATT_MTU_MAX : mtu;
}

BlpGATTServerConnection *blp_gatt_connection_of(uint16_t userHandle)
{
    // This value means no user, so it must not match a record that is not in use.
    if (userHandle == BLP_GATT_NO_HANDLE)
        return nullptr;
    for (BlpGATTServerConnection &c : BlpGATTServer.connections)
        if (c.userHandle == userHandle)
            return &c;
    return nullptr;
}

bool blp_gatt_bearer_allows(const BlpGATTServerConnection &c, const BLP_GATT_ATTRIBUTE &a)
{
    switch (a.bearer) {
    case BLP_GATT_BEARER_LE:
        return c.bearerType == BTH_CTRLR_TYPE_LE;
    case BLP_GATT_BEARER_BREDR:
        return c.bearerType == BTH_CTRLR_TYPE_BREDR;
    case BLP_GATT_BEARER_BOTH:
        return true;
    default:
        // An unknown bearer rule refuses access rather than granting it.
        return false;
    }
}

bool blp_gatt_busy(uint16_t handle)
{
    return BlpGATTServer.callbackState != 0 && BlpGATTServer.busyHandle == handle;
}

uint32_t blp_gatt_call_read(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, bool *gone)
{
    BLP_GATT_ATTRIBUTE_VALUE &v = a.value;
    return invoke(c, a, gone, [&](uint16_t user, uint16_t handle) {
        // The callback writes straight into the attribute's own buffer and length. The caller must
        // have checked that readCb is set, as no test is made here.
        return v.readCb(user, handle, v.data, &v.length);
    });
}

uint32_t blp_gatt_call_write(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, const uint8_t *data,
                             uint16_t length, bool *gone)
{
    // Without a callback the write is accepted, and the lock is never released.
    if (a.value.writeCb == nullptr) {
        *gone = false;
        return BLP_GATT_OK;
    }
    BLP_GATT_WRITE_CB cb = a.value.writeCb;
    return invoke(c, a, gone,
                  [&](uint16_t user, uint16_t handle) { return cb(user, handle, data, length); });
}

uint32_t blp_gatt_call_authorize(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, bool *gone)
{
    BLP_GATT_AUTHORIZE_CB cb = a.value.authorizeCb;
    return invoke(c, a, gone, [&](uint16_t user, uint16_t handle) { return cb(user, handle); });
}

BLP_GATT_ATTRIBUTE *blp_gatt_declaration_of(BLP_GATT_ATTRIBUTE *value)
{
    return value != nullptr && blp_gatt_is(value->prev, BLP_GATT_CHARACTERISTIC) ? value->prev
                                                                                 : nullptr;
}

BLP_GATT_ATTRIBUTE *blp_gatt_value_of_descriptor(BLP_GATT_ATTRIBUTE *descriptor)
{
    // The walk stops at a service declaration, so a descriptor is never matched to a
    // characteristic of an earlier service. The value is the element right after the declaration
    // found.
    for (BLP_GATT_ATTRIBUTE *e = descriptor->prev; e != nullptr && !blp_gatt_is_service(e);
         e = e->prev)
        if (blp_gatt_is(e, BLP_GATT_CHARACTERISTIC))
            return e->next;
    return nullptr;
}

BlpGATTServerConnection *blp_gatt_request_record(uint16_t connIdx, const char *name)
{
    // ATT may still deliver while the stack stops, after the server's locks are gone.
    if (BlpGATTServer.initialised == 0)
        return nullptr;
    if (connIdx < BLP_GATT_SERVER_CONNECTIONS)
        return &BlpGATTServer.connections[connIdx];
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : wrong parameters", name);
    return nullptr;
}

bool blp_gatt_refused_while_waiting(const BlpGATTServerConnection &c, uint8_t opcode, bool answer)
{
    // Only a blocking wait refuses requests; in any other state they are served as usual. On true
    // the caller must drop the request, and with answer false the peer gets no error response.
    if (c.waitingConfirmation != BLP_GATT_WAITING_BLOCKING)
        return false;
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - We're waiting for a confirmation from this user!",
            c.userHandle);
    if (answer)
        blp_gatt_error(c, opcode, BLP_GATT_NO_HANDLE, 0x80);
    return true;
}

void blp_gatt_error(const BlpGATTServerConnection &c, uint8_t opcode, uint16_t handle, uint8_t code)
{
    Bt_ATT_SendErrorResponse(c.userHandle, c.connIndex, opcode, handle, code);
}

bool blp_gatt_copy_request(BlpGATTServerConnection &c, BLM_BUF *buf, uint16_t length)
{
    // A request longer than the connection's buffer is refused whole, never cut short. A copy that
    // yields fewer bytes than announced also fails, and length 0 succeeds without touching buf.
    if (length > sizeof c.request)
        return false;
    if (length != 0 && BLM_Buf_CopyToMemEx(buf, c.request, length, 0) != length)
        return false;
    Bt_ATT_PostU8ArrayContent("request", c.request, length, 16);
    return true;
}

void blp_gatt_show_configuration(const BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a)
{
    // All connections share one attribute value, so this connection's setting must be copied to
    // the front before the value is read for it. Attributes that are not client configurations are
    // left alone.
    if (BLP_GATT_CCC_VALUE *ccc = blp_gatt_ccc(&a))
        ccc->current = ccc->slot[c.connIndex].configuration;
}
