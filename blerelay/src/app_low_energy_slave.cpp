// The phone's link: connection and disconnection, the guess of its system from the MTU, and the
// walk through the connection-parameter table.
#include "app_low_energy_context.h"

#include "app_ftp_server.h"
#include "bls_rfcomm_update.h"
#include "control_channel.h"
#include "relay_log.h"

#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "BLE_User.h"
#include "blp_gatt_api.h"
#include "ozl/sup_timer.h"

namespace
{

// Follows the phone's link from connection to disconnection and tries to bring its connection
// interval down. A connection resets the context and arms a timer; when it fires, the MTU decides
// which interval table applies and the first entry is requested. Refusals move on to the next
// entry through a shorter timer, while a completed update ends the walk. The state lives in the
// shared context under the command-link lock, with attempt as the index of the next entry to
// request.
constexpr AppLowEnergyIntervals kAndroid[APP_LE_TABLE_ENTRIES] = {
    {6, 6}, {6, 10}, {8, 16}, {10, 20}, {20, 40}};
// Both tables run from the fastest range to the slowest, so each refusal leads to an equal or
// looser demand. In Bluetooth's units of 1.25 ms, {6, 10} asks for 7.5 to 12.5 ms.
constexpr AppLowEnergyIntervals kIos[APP_LE_TABLE_ENTRIES] = {
    {6, 10}, {8, 12}, {8, 15}, {10, 20}, {20, 40}};

// Refreshes the context with what the link really uses; request_next_entry and the update handler
// both decide on this interval. The caller holds the lock and phone must be a connected user.
void read_parameters()
{
    BLE_User_GetConnectionParameters(appLowEnergy.phone, &appLowEnergy.interval,
                                     &appLowEnergy.latency, &appLowEnergy.timeout);
    RELAY_LOG(RELAY_LOG_INFO,
              "%s : Mirel slave BLE connection parameters (connInterval: 0x%04X, latency: 0x%.4x, "
              "supTimeout: "
              "0x%.4x)\n",
              "AppLowEnergyDisplayConnectionParam", appLowEnergy.interval, appLowEnergy.latency,
              appLowEnergy.timeout);
}

// Decides by the MTU in force before the relay's own exchange: 23 or 134 means Android, 185 means
// iOS. It has to read the MTU first, because the exchange started below may change it.
void AppLowEnergyGuessControllerOsType()
{
    const uint16_t mtu = BLP_GATT_API_GetUserMTU(appLowEnergy.phone);
    RELAY_LOG(RELAY_LOG_INFO, "%s : MIREL negotiated GATT MTU : %d\n",
              "AppLowEnergyGuessControllerOsType", mtu);
    uint32_t system = APP_LE_OS_IOS;
    if (mtu <= APP_LE_ANDROID_MTU_MAX) {
        RELAY_LOG(RELAY_LOG_INFO, "%s : MIREL is connected to an Android controller\n",
                  "AppLowEnergyGuessControllerOsType");
        system = APP_LE_OS_ANDROID;
    } else {
        RELAY_LOG(RELAY_LOG_INFO, "%s : MIREL is connected to an IOS controller\n",
                  "AppLowEnergyGuessControllerOsType");
    }
    APP_FTP_Server_SetOsType(appLowEnergy.phone, system);
    // When the request goes out, AppLowEnergyNotifyMtuNegotiated reports the outcome later. If it
    // cannot be sent, no callback will follow, so the file service gets the current MTU here.
    if (BLP_GATT_API_Client_ExchangeMTU(appLowEnergy.phone, APP_LE_PREFERRED_MTU,
                                        AppLowEnergyNotifyMtuNegotiated,
                                        0) != BLP_GATT_REQUEST_SENT_OK)
        APP_FTP_Server_SetMtu(appLowEnergy.phone, mtu);
    appLowEnergy.system = system;
    appLowEnergy.table = system == APP_LE_OS_IOS ? kIos : kAndroid;
    appLowEnergy.attempt = 0;
}

// Asks for one table entry per call, unless the link is already as fast as that entry's minimum.
// On Android with an interval of 24, entry 0 requests 6 to 6; refusals lead on to {6, 10}, {8,
// 16}, {10, 20} and {20, 40}, and after the fifth attempt is 5 and the walk ends. At an interval
// of 8 it would stop at {8, 16}.
void request_next_entry()
{
    if (appLowEnergy.attempt >= APP_LE_TABLE_ENTRIES)
        return;
    const AppLowEnergyIntervals e = appLowEnergy.table[appLowEnergy.attempt];
    if (appLowEnergy.interval <= e.minimum) {
        RELAY_LOG(RELAY_LOG_INFO, "%s : Update of connection parameters not necessary\n",
                  "AppLowEnergytimerCb");
        return;
    }
    appLowEnergy.requested.intervalMin = e.minimum;
    appLowEnergy.requested.intervalMax = e.maximum;
    RELAY_LOG(RELAY_LOG_INFO,
              "%s : Update of connection parameters: minConnInterval=%d maxConnInterval=%d\n",
              "AppLowEnergytimerCb", e.minimum, e.maximum);
    // Advanced before the request, so a refusal finds the next entry, and a completion sees a
    // non-zero attempt and knows that the walk asked for the update.
    ++appLowEnergy.attempt;
    BLE_User_UpdateConnection(appLowEnergy.phone, &appLowEnergy.requested);
}

} // namespace

extern "C" {

void AppLowEnergyStartTimer(uint32_t kind)
{
    if (kind != APP_LE_TIMER_PARAMETERS && kind != APP_LE_TIMER_NEXT_ENTRY)
        return;
    const uint64_t delay = kind == APP_LE_TIMER_PARAMETERS ? 2000 : 500;
    // Held while the timer is set, so the callback, which takes the same lock, cannot reset the id
    // before it has been stored.
    AzurnLocked guard(appLowEnergy.lock);
    if (sup_set_timer(AppLowEnergytimerCb, delay, kind, &appLowEnergy.timer,
                      SUP_TIMER_PLAIN_THREAD) != 0)
        RELAY_LOG(RELAY_LOG_WARNING, "%s, set timer failed\n", "AppLowEnergyStartTimer");
}

void AppLowEnergytimerCb(uint32_t, uint32_t kind)
{
    // The K7 scope comes before the command-link lock, the same order as for handlers called from
    // APP_Main. Reversing it here could deadlock the two threads.
    AzurnK7Scope stack;
    AzurnLocked guard(appLowEnergy.lock);
    // This timer has fired, so a later disconnection must not try to clear it.
    appLowEnergy.timer = -1;
    // The phone may have gone while this callback was waiting for the lock.
    if (appLowEnergy.phone == APP_LE_NO_USER)
        return;
    if (kind == APP_LE_TIMER_PARAMETERS) {
        // The guess is made once per connection; when the walk restarts later, system and table
        // are kept.
        if (appLowEnergy.system == APP_LE_OS_UNKNOWN)
            AppLowEnergyGuessControllerOsType();
        appLowEnergy.attempt = 0;
        if (appLowEnergy.table == nullptr)
            appLowEnergy.table = kAndroid;
    } else if (kind != APP_LE_TIMER_NEXT_ENTRY) {
        return;
    }
    request_next_entry();
}

// On failure the file service is told nothing and keeps the MTU it had.
uint32_t AppLowEnergyNotifyMtuNegotiated(uint16_t userHandle, BLP_GATT_CLIENT_RESULT *result)
{
    if (result->status == BLP_GATT_FINISHED_OK) {
        APP_FTP_Server_SetMtu(userHandle, result->data.mtu.mtu);
        RELAY_LOG(RELAY_LOG_INFO, "%s : MTU = %d", "AppLowEnergyNotifyMtuNegotiated",
                  result->data.mtu.mtu);
    } else {
        RELAY_LOG(RELAY_LOG_WARNING, "%s : negotiation failed (%s)",
                  "AppLowEnergyNotifyMtuNegotiated", BLP_GATT_API_GetStatusString(result->status));
    }
    return 0;
}

void APP_BLE_Slave_Connection_Evt(uint16_t userHandle)
{
    {
        AzurnLocked guard(appLowEnergy.lock);
        if (userHandle == APP_LE_NO_USER) {
            RELAY_LOG(RELAY_LOG_ERROR, "%s : user handle invalid\n",
                      "APP_BLE_Slave_Connection_Evt");
            return;
        }
        RELAY_LOG(RELAY_LOG_DEBUG, "%s : user handle %d\n", "APP_BLE_Slave_Connection_Evt",
                  userHandle);
        appLowEnergy.phone = userHandle;
        appLowEnergy.connectedNotified = 0;
        appLowEnergy.system = APP_LE_OS_UNKNOWN;
        appLowEnergy.table = nullptr;
        // Needs the lock held here. It also relies on the connection type already being the
        // phone's, because the advertised link state is derived from it.
        AppLowEnergyStartAdvertising(0);
        read_parameters();
    }
    AppLowEnergyStartTimer(APP_LE_TIMER_PARAMETERS);
    APP_FTP_Server_UserConnected(userHandle);
}

// Only the current phone counts. An error arms the 500 ms timer while entries remain. A completion
// with attempt at 0 is a change the walk did not ask for, so an interval above 6 starts a new walk
// after 2,000 ms; with a non-zero attempt the phone has accepted an entry and the walk just ends.
void APP_BLE_Slave_ConnectionUpdate_Evt(uint16_t userHandle, uint8_t complete)
{
    AzurnLocked guard(appLowEnergy.lock);
    if (userHandle != appLowEnergy.phone) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s on Unknown connection.",
                  complete != 0 ? "UPDATE_COMPLETE" : "UPDATE_ERROR");
        return;
    }
    if (complete == 0) {
        RELAY_LOG(RELAY_LOG_INFO, "UPDATE_ERROR on current connected BLE server.");
        if (appLowEnergy.attempt <= APP_LE_TABLE_ENTRIES - 1)
            AppLowEnergyStartTimer(APP_LE_TIMER_NEXT_ENTRY);
        return;
    }
    RELAY_LOG(RELAY_LOG_INFO, "UPDATE_COMPLETE on current connected BLE server.");
    read_parameters();
    if (appLowEnergy.attempt != 0)
        appLowEnergy.attempt = 0;
    else if (appLowEnergy.interval > 6)
        AppLowEnergyStartTimer(APP_LE_TIMER_PARAMETERS);
}

void APP_BLE_Slave_Disconnection_Evt(uint16_t userHandle)
{
    bool notified = false;
    {
        AzurnLocked guard(appLowEnergy.lock);
        if (userHandle != appLowEnergy.phone) {
            RELAY_LOG(RELAY_LOG_ERROR, "DISCONNECTION_COMPLETE on Unknown connection.");
            return;
        }
        // Cleared under the lock before anything else, so a timer callback already waiting for it
        // finds no user and returns.
        appLowEnergy.phone = APP_LE_NO_USER;
        if (appLowEnergy.timer != -1) {
            sup_clear_timer(appLowEnergy.timer);
            appLowEnergy.timer = -1;
        }
        // Remembered before the flag is reset: the control channel hears of a disconnection only
        // if it was told of the connection.
        notified = appLowEnergy.connectedNotified != 0;
        appLowEnergy.connectedNotified = 0;
        AppLowEnergyStopAdvertising();
    }
    // Outside the command-link lock: the file and update workers are waited for, with the K7
    // mutex released.
    APP_FTP_Server_UserDisconnected(userHandle);
    BLS_RfComm_Update_UserDisconnected(userHandle);
    // Outside the command-link lock: the control channel takes its own lock first.
    if (notified)
        CtrlChnl_Notify_Disconnection();
}

// Only asks the stack to drop the link; the context keeps the phone until the disconnection event
// arrives.
void APP_BLE_Slave_Disconnect(void)
{
    AzurnLocked guard(appLowEnergy.lock);
    if (appLowEnergy.phone == APP_LE_NO_USER) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s : user handle invalid\n", "APP_BLE_Slave_Disconnect");
        return;
    }
    BLE_User_Disconnect(appLowEnergy.phone);
}
}
