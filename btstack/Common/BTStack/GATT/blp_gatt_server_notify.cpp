// Notifications and indications: the pass over every subscribed connection, and the two
// direct sends. One indication at a time waits for its confirmation on a connection.
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blp_gatt_server_state.h"

namespace
{

// Sends attribute values to clients unasked, as notifications or as indications. The pass goes
// through the connection slots and picks the kind from each client's configuration descriptor,
// while the two direct sends address one user and leave that descriptor aside. All of them go
// through the same permission check and the same send helper. An indication then marks its
// connection as waiting and starts a timer, and no further indication goes out there until that
// wait ends. The direct sends take the server lock; the pass itself takes none.
BlpGATTServerState &notify_server = BlpGATTServer;

// Selects the permission, the ATT call and the log name together, so the helpers below serve both
// kinds.
struct Kind {
    bool indication;
    const char *name;
};
constexpr Kind kNotification{false, "HANDLE_VALUE_NOTIFICATION"};
constexpr Kind kIndication{true, "HANDLE_VALUE_INDICATION"};

void log_refusal(const BlpGATTServerConnection &c, const Kind &k, uint16_t handle, uint8_t error)
{
    // Used for logging only; an error code other than 0x0F and 0x05 is reported as missing
    // authorization.
    const char *why = error == 0x0F   ? "insufficient encryption"
                      : error == 0x05 ? "insufficient authentication"
                                      : "insufficient authorization";
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - %s (hnd %04X) %s", c.userHandle, k.name, handle, why);
}

// The permission check of the kind's pair: passed, refused (logged) or gone.
BlpGattCheck check(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, const Kind &k)
{
    uint8_t error = 0x80;
    // Notify and indicate have separate permissions, so a value may be open to one and closed to
    // the other.
    const BlpGattCheck r = blp_gatt_check_permission(
        c, a, k.indication ? a.permissions.indicate : a.permissions.notify, &error, false);
    if (r == BLP_GATT_REFUSED)
        log_refusal(c, k, a.handle, error);
    return r;
}

// The value cut to the connection's MTU − 3, sent, logged and dumped: ATT's result.
BT_ATT_STATUS send(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, const Kind &k)
{
    // Opcode and attribute handle take 3 bytes. With an MTU of 23, a 30-byte value goes out as its
    // first 20 bytes, and the rest is not sent; a client needing it has to read the value.
    const uint16_t room = static_cast<uint16_t>(c.mtu - 3);
    const uint16_t length = a.value.length < room ? a.value.length : room;
    const BT_ATT_STATUS r =
        k.indication
            ? Bt_ATT_SendHandleValueIndication(c.connIndex, a.handle, a.value.data, length)
            : Bt_ATT_SendHandleValueNotification(c.connIndex, a.handle, a.value.data, length);
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx %s%s (hnd %04X)", c.userHandle, k.name,
            r != BT_ATT_OK ? " FAILED" : "", a.handle);
    Bt_ATT_PostU8ArrayContent(k.name, a.value.data, length, 16);
    return r;
}

void wait_confirmation(BlpGATTServerConnection &c, uint16_t handle, uint32_t state)
{
    // Call it only when no confirmation is pending: the new timer number replaces the one in the
    // record, and the older timer could no longer be cancelled.
    c.waitingConfirmation = state;
    c.indicatedHandle = handle;
    blp_gatt_arm_confirmation_timer(c);
}

// The configuration descriptor of a characteristic value: the first one after it within
// the characteristic.
BLP_GATT_CCC_VALUE *configuration_of(BLP_GATT_ATTRIBUTE &value)
{
    for (BLP_GATT_ATTRIBUTE *e = value.next; e != nullptr; e = e->next) {
        // The next service or characteristic declaration ends the characteristic. Without this
        // stop, a value lacking a descriptor would pick up that of its neighbour.
        if (blp_gatt_is_service(e) || blp_gatt_is(e, BLP_GATT_CHARACTERISTIC))
            return nullptr;
        if (BLP_GATT_CCC_VALUE *ccc = blp_gatt_ccc(e))
            return ccc;
    }
    return nullptr;
}

BLP_GATT_ATTRIBUTE *find(uint16_t handle)
{
    return BLP_GATT_Database_SearchAttributeByHandle(&notify_server.database, handle);
}

} // namespace

BLP_GATT_STATUS blp_gatt_notify_pass(uint16_t userHandle, bool onlyGiven, BLP_GATT_ATTRIBUTE &value)
{
    const BLP_GATT_ATTRIBUTE *declaration = blp_gatt_declaration_of(&value);
    // The first byte of the declaration holds the properties. With neither bit set nothing is sent
    // and the result is OK; a value without a declaration is not held back here.
    if (declaration != nullptr &&
        (declaration->value.data[0] & (BLP_GATT_PROP_NOTIFY | BLP_GATT_PROP_INDICATE)) == 0)
        return BLP_GATT_OK;
    BLP_GATT_STATUS result = BLP_GATT_OK;
    for (uint16_t i = 0; i < BLP_GATT_SERVER_CONNECTIONS; ++i) {
        BlpGATTServerConnection &c = notify_server.connections[i];
        // Looked up again for each slot: a callback of the previous one may have changed it.
        BLP_GATT_CCC_VALUE *ccc = configuration_of(value);
        // No descriptor means that nobody can have subscribed, or that a callback removed it
        // during the pass.
        if (ccc == nullptr)
            return result;
        // A copy, because the check below may run callbacks that change or free the descriptor.
        const BLP_GATT_CCC_SLOT slot = ccc->slot[i];
        // With onlyGiven, just the given user is served; without it, everyone else is. For user 3
        // and onlyGiven false, the slot of user 3 is skipped and that of user 4 goes on.
        if (c.userHandle == BLP_GATT_NO_HANDLE || (slot.userHandle == userHandle) != onlyGiven)
            continue;
        // Bit 0 asks for notifications and bit 1 for indications. A client that set both, value 3,
        // gets a notification, and one with neither is skipped.
        const Kind *k = (slot.configuration & 1) != 0   ? &kNotification
                        : (slot.configuration & 2) != 0 ? &kIndication
                                                        : nullptr;
        if (k == nullptr)
            continue;
        // One busy client does not stop the pass, and notifications are not held back by a pending
        // confirmation.
        if (k->indication && c.waitingConfirmation != BLP_GATT_NOT_WAITING) {
            OZL_LOG(BT_GATT, SUP_LOG_WARN,
                    "%02d - %s (hnd %04X) not sent: a confirmation is awaited", c.userHandle,
                    k->name, value.handle);
            result = BLP_GATT_NOT_AVAILABLE;
            continue;
        }
        const BlpGattCheck allowed = check(c, value, *k);
        if (allowed != BLP_GATT_PASSED) {
            // A client lost during the check yields DROP only if the pass was meant for it alone;
            // losing one among others counts as OK. The result is that of the last connection
            // handled, so a later slot replaces what an earlier one left.
            result = allowed == BLP_GATT_REFUSED                  ? BLP_GATT_INSUFFICIENT_SECURITY
                     : onlyGiven && slot.userHandle == userHandle ? BLP_GATT_DROP
                                                                  : BLP_GATT_OK;
            continue;
        }
        const BT_ATT_STATUS sent = send(c, value, *k);
        result = sent == BT_ATT_OK ? BLP_GATT_OK : BLP_GATT_API_TranslateAttStatus(sent);
        if (k->indication)
            wait_confirmation(c, value.handle, BLP_GATT_WAITING_BLOCKING);
    }
    return result;
}

extern "C" {

BLP_GATT_STATUS BLP_GATT_API_Server_SendCharacteristicNotification(uint16_t handle,
                                                                   uint16_t userHandle)
{
    AzurnLocked lock(notify_server.serverLock);
    // Tested first, so a busy attribute is reported even when the user handle is unknown.
    if (blp_gatt_busy(handle))
        return BLP_GATT_BUSY;
    BlpGATTServerConnection *c = blp_gatt_connection_of(userHandle);
    BLP_GATT_ATTRIBUTE *a = find(handle);
    if (a == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    if (c == nullptr)
        return BLP_GATT_NO_ATT_STATUS;
    const BlpGattCheck allowed = check(*c, *a, kNotification);
    // OK also covers a connection that went away during the check; only a refusal is reported as a
    // security failure.
    if (allowed != BLP_GATT_PASSED)
        return allowed == BLP_GATT_REFUSED ? BLP_GATT_INSUFFICIENT_SECURITY : BLP_GATT_OK;
    // The status of the send shows up in the log only; the caller gets OK either way.
    send(*c, *a, kNotification);
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_Server_Force_Indication(uint16_t userHandle, uint16_t handle,
                                                 uint32_t blockRequests)
{
    AzurnLocked lock(notify_server.serverLock);
    BlpGATTServerConnection *c = blp_gatt_connection_of(userHandle);
    if (c == nullptr)
        return BLP_GATT_NO_ATT_STATUS;
    BLP_GATT_ATTRIBUTE *a = find(handle);
    if (a == nullptr) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "Try to send indication on unknown attribute handle(0x%04X)",
                handle);
        return BLP_GATT_NOT_FOUND;
    }
    if (!blp_gatt_bearer_allows(*c, *a)) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN,
                "Try to send indication on unavailable attribute handle(0x%04X) on this bearer",
                handle);
        return BLP_GATT_NOT_AVAILABLE;
    }
    // A peer sees one indication at a time.
    if (c->waitingConfirmation != BLP_GATT_NOT_WAITING) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - %s (hnd %04X) not sent: a confirmation is awaited",
                userHandle, kIndication.name, handle);
        return BLP_GATT_NOT_AVAILABLE;
    }
    // Neither a refusal nor a lost connection is passed to the caller, and no wait begins, because
    // nothing was sent.
    if (check(*c, *a, kIndication) != BLP_GATT_PASSED)
        return BLP_GATT_OK;
    send(*c, *a, kIndication);
    // The blocking state makes Execute Write answer error 0x80 until the confirmation or the
    // time-out; the serving state lets it through.
    wait_confirmation(*c, handle,
                      blockRequests != 0 ? BLP_GATT_WAITING_BLOCKING : BLP_GATT_WAITING_SERVING);
    return BLP_GATT_OK;
}

} // extern "C"
