// The GATT server's life cycle and its connection records: init, start, destroy, the bearer's
// opening and closing, the MTU, and the confirmation of indications.
#include "BLE_GAP.h"
#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blm_gatt_services.h"
#include "blp_gatt_server_state.h"
#include "bt_att_gatt_server.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <cstdlib>

namespace
{

// Keeps the GATT server's global state from initialisation to destruction, and one record for each
// ATT connection slot. Initialisation resets the state and hands ATT a table of callbacks; from
// then on ATT drives the server through it. Connecting fills a record, disconnecting empties it
// along with the subscriptions and prepared writes tied to it. An indication leaves its record
// waiting with a timer running, and either the confirmation or the time-out ends the wait and
// posts a message to the GATT task. Changes to records after initialisation are made under the
// server lock.
BlpGATTServerState &life_server = BlpGATTServer;

// Marks a slot as unused. It overwrites the timer number without stopping the timer, so a running
// one must be cancelled first. Bearer type and MTU stay as they are, because the next connect sets
// them.
void free_record(BlpGATTServerConnection &c, uint16_t connIdx)
{
    c.userHandle = BLP_GATT_NO_HANDLE;
    c.connIndex = connIdx;
    c.generation = 0;
    c.waitingConfirmation = BLP_GATT_NOT_WAITING;
    c.indicatedHandle = BLP_GATT_NO_HANDLE;
    c.indicationTimer = BLP_GATT_NO_TIMER;
}

void free_database()
{
    // Unlinking moves the head on before the attribute is freed, so the loop never reads a freed
    // node and ends with an empty list.
    while (life_server.database.head != nullptr) {
        BLP_GATT_ATTRIBUTE *e = life_server.database.head;
        blp_gatt_unlink(&life_server.database, e);
        BLP_GATT_Database_FreeAttribute(&e);
    }
}

// Filled by position, so the order must follow the fields of BT_ATT_GATT_SERVER. The table is
// static because ATT is handed its address.
const BT_ATT_GATT_SERVER kAttServer = {
    BLP_GATT_Server_ConnectCb,
    BLP_GATT_Server_DisconnectCb,
    BLP_GATT_Server_newMTUNegotiated,
    BLP_GATT_Server_ExchangeMTURequest,
    BLP_GATT_Server_FindInformationRequest,
    BLP_GATT_Server_FindByTypeValueRequest,
    BLP_GATT_Server_ReadByTypeRequest,
    BLP_GATT_Server_ReadRequest,
    BLP_GATT_Server_ReadBlobRequest,
    BLP_GATT_Server_ReadMultipleRequest,
    BLP_GATT_Server_ReadByGroupTypeRequest,
    BLP_GATT_Server_WriteRequest,
    BLP_GATT_Server_PrepareWriteRequest,
    BLP_GATT_Server_ExecuteWriteRequest,
    BLP_GATT_Server_HandleValueConfirmation,
    BLP_GATT_Server_WriteCommandRequest,
    BLP_GATT_Server_SignedWriteCommandRequest,
};

} // namespace

// May be called with no timer running; resetting the number makes a second call do nothing.
void blp_gatt_cancel_confirmation_timer(BlpGATTServerConnection &c)
{
    if (c.indicationTimer != BLP_GATT_NO_TIMER)
        sup_clear_timer(c.indicationTimer);
    c.indicationTimer = BLP_GATT_NO_TIMER;
}

void blp_gatt_arm_confirmation_timer(BlpGATTServerConnection &c)
{
    // The timer carries the user handle rather than a pointer to the record, so the time-out has
    // to look the connection up again and finds none if the user has left.
    if (sup_set_timer(BLP_GATT_Server_Indication_TimeoutCb, BLP_GATT_INDICATION_TIMEOUT_MS,
                      c.userHandle, &c.indicationTimer, SUP_TIMER_PLAIN_THREAD) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", "blp_gatt_server_life.cpp",
                __LINE__, __FILE__);
}

extern "C" {

void BLP_GATT_ServerInit(void)
{
    // A second call must not touch the locks or the lists, which may be in use and hold
    // attributes.
    if (life_server.initialised != 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "Try to init again GATT server!");
        return;
    }
    sup_mutex_init(&life_server.serverLock, 1);
    sup_mutex_init(&life_server.requestLock, 1);
    life_server.database = BLP_GATT_DATABASE{nullptr, nullptr, 0, BLP_GATT_MAX_ATTRIBUTES};
    // Handles start at 1, because 0 is not a valid attribute handle.
    life_server.currentHandle = 1;
    life_server.specialServiceCounting = 1;
    life_server.bearerAuthorization = BLP_GATT_BEARER_BOTH;
    life_server.lastRegistered = BLP_GATT_REG_SERVICE;
    for (uint8_t &n : life_server.descriptorCount)
        n = 0;
    life_server.busyHandle = BLP_GATT_NO_HANDLE;
    life_server.callbackState = 0;
    for (uint16_t i = 0; i < BLP_GATT_SERVER_CONNECTIONS; ++i) {
        BlpGATTServerConnection &c = life_server.connections[i];
        free_record(c, i);
        c.bearerType = 0;
        c.mtu = BT_ATT_MTU_MIN;
    }
    // Starts at 1, so that the first connections differ from the 0 of an unused record.
    life_server.generationCounter = 1;
    life_server.preparedWrites =
        BLP_GATT_PREPARED_QUEUE{nullptr, nullptr, 0, BLP_GATT_MAX_PREPARED_WRITES};
    // Set before the registration, since the connect callback ignores connections while this is 0.
    life_server.initialised = 1;
    Bt_ATT_RegisterGattServer(&kAttServer);
}

void BLP_GATT_ServerStart(void)
{
    // Static, so the pointers handed to the GAP service stay valid after this function returns.
    static const BLP_GATT_PERMISSION kReadOnly{0, 7};
    static const uint16_t kPreferred[4] = {6, 16, 0, 1024};
    const BLM_GATT_SERVICES *services = BLM_GATT_Service_Services();
    services->createGattService();
    services->createGapService("Vantor_LE", &kReadOnly, 0, &kReadOnly, kPreferred, nullptr);
    // The same device name and appearance go to the GAP service and to the GAP layer, so change
    // them in both calls together.
    BLE_GAP_SetDeviceName("Vantor_LE");
    BLE_GAP_SetAppearance(0);
}

void BLP_GATT_ServerDestroy(void)
{
    if (life_server.initialised == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "Try to destroy again GATT server!");
        return;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "Destroying GATT server");
    sup_mutex_lock(&life_server.serverLock);
    // Cleared under the lock, so a time-out callback that was waiting for it sees 0 on its second
    // test and leaves the records alone.
    life_server.initialised = 0;
    // No confirmation time-out may run once the locks are gone.
    for (BlpGATTServerConnection &c : life_server.connections)
        blp_gatt_cancel_confirmation_timer(c);
    free_database();
    // One call removes all fragments of the head's user, at least the head itself, so the loop
    // moves on with each turn until the queue is empty.
    while (life_server.preparedWrites.head != nullptr)
        blp_gatt_drop_prepared(life_server.preparedWrites.head->userHandle);
    sup_mutex_unlock(&life_server.serverLock);
    sup_mutex_destroy(&life_server.serverLock);
    sup_mutex_destroy(&life_server.requestLock);
}

void BLP_GATT_Server_ConnectCb(uint16_t connIdx, uint16_t userHandle, uint32_t bearerType,
                               uint16_t mtu)
{
    if (life_server.initialised == 0)
        return;
    // connIdx is used as an array index below, and the reserved handle would make the record look
    // unused.
    if (connIdx >= BLP_GATT_SERVER_CONNECTIONS || userHandle == BLP_GATT_NO_HANDLE) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : wrong parameters", __func__);
        return;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - GATT server connect", userHandle);
    AzurnLocked lock(life_server.serverLock);
    BlpGATTServerConnection &c = life_server.connections[connIdx];
    c.userHandle = userHandle;
    c.connIndex = connIdx;
    c.bearerType = bearerType;
    c.mtu = blp_gatt_clamp_mtu(mtu);
    // Takes a new number for each connection, so a slot used again can be told from its previous
    // occupant. The indication's handle and timer need no setting, as freeing the record left both
    // at none.
    c.generation = life_server.generationCounter++;
    c.waitingConfirmation = BLP_GATT_NOT_WAITING;
}

void BLP_GATT_Server_DisconnectCb(uint16_t connIdx)
{
    BlpGATTServerConnection *record = blp_gatt_request_record(connIdx, __func__);
    if (record == nullptr)
        return;
    AzurnLocked lock(life_server.serverLock);
    BlpGATTServerConnection &c = *record;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - GATT server disconnect", c.userHandle);
    // Has to come before the record is freed, as the user handle in it selects the fragments to
    // drop.
    blp_gatt_drop_prepared(c.userHandle);
    // Subscriptions are kept by slot index. Left in place, they would pass to the next client that
    // connects on this index.
    for (BLP_GATT_ATTRIBUTE *e = life_server.database.head; e != nullptr; e = e->next)
        if (BLP_GATT_CCC_VALUE *ccc = blp_gatt_ccc(e))
            ccc->slot[connIdx].configuration = 0;
    // The timer number is lost once the record is freed, so the timer is stopped first.
    blp_gatt_cancel_confirmation_timer(c);
    free_record(c, connIdx);
}

void BLP_GATT_Server_newMTUNegotiated(uint16_t connIdx, uint16_t mtu)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr)
        return;
    AzurnLocked lock(life_server.serverLock);
    c->mtu = blp_gatt_clamp_mtu(mtu);
}

void BLP_GATT_Server_HandleValueConfirmation(uint16_t connIdx)
{
    BlpGATTServerConnection *record = blp_gatt_request_record(connIdx, __func__);
    if (record == nullptr)
        return;
    AzurnLocked lock(life_server.serverLock);
    BlpGATTServerConnection &c = *record;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx HANDLE_VALUE_CONFIRMATION", c.userHandle);
    // A stray confirmation changes nothing and posts nothing; otherwise the application would hear
    // of a success it had no indication for.
    if (c.waitingConfirmation == BLP_GATT_NOT_WAITING) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d We didn't expect a confirmation from this user!",
                c.userHandle);
        return;
    }
    // Ends both kinds of wait, blocking and serving, and frees the connection for its next
    // indication.
    c.waitingConfirmation = BLP_GATT_NOT_WAITING;
    c.indicatedHandle = BLP_GATT_NO_HANDLE;
    blp_gatt_cancel_confirmation_timer(c);
    sup_post_message(GATT, MATT_INDICATION_CONFIRMATION_OK, c.userHandle);
}

void BLP_GATT_Server_Indication_TimeoutCb(uint32_t, uint32_t userHandle)
{
    // Tested before locking, because the lock does not exist while the server is down, and again
    // afterwards, because a destroy may have run in between.
    if (life_server.initialised == 0)
        return;
    AzurnLocked lock(life_server.serverLock);
    BlpGATTServerConnection *c = blp_gatt_connection_of(static_cast<uint16_t>(userHandle));
    if (life_server.initialised == 0 || c == nullptr)
        return;
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Timeout on indication for attribute handle 0x%04X!",
            c->userHandle, c->indicatedHandle);
    // This timer has just fired, so its number is only forgotten, not cleared.
    c->indicationTimer = BLP_GATT_NO_TIMER;
    c->waitingConfirmation = BLP_GATT_NOT_WAITING;
    c->indicatedHandle = BLP_GATT_NO_HANDLE;
    sup_post_message(GATT, MATT_INDICATION_CONFIRMATION_TIMEOUT, c->userHandle);
}

} // extern "C"
