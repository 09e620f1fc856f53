// The remote-controller link as the APP module and the stack drive it: scanning, the pairing
// by address, connections and reconnections, and the subscription to the remote's frames.
#include "remote_link.h"

#include "app_low_energy.h"
#include "remote_gatt_client.h"
#include "relay_log.h"

#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "kutils/sys_prop.h"
#include "ozl/sup_timer.h"
#include "qxdiscovery/qxdiscovery.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

// Shared with the channel to the flight program, which uses its lock and its user handle.
PadloLink padloLink;

namespace
{

constexpr BLE_GAP_CONN_PARAMS kConnection{16, 16, 0, 6, 6, 0, 100, 0, 0xFFFF};
// Milliseconds, indexed by the timer's kind: the order must follow the PADLO_TIMER_ constants, and
// a new kind needs an entry here.
constexpr uint64_t kDelays[] = {200, 10000, 2000, 5000, 100};
constexpr uint32_t kRandomAddress = 1;
// Found in a device record that has no entry in the results list yet.
constexpr uint16_t kNotListed = 0xFFFF;

PadloLink &l = padloLink;
// Off until the channel and its thread exist: every entry point then does nothing.
std::atomic<bool> ready{false};

// One timer id serves all kinds; the kind travels as the timer's parameter and comes back to
// timerCb, which acts on it.
void arm(uint32_t kind)
{
    if (sup_set_timer(timerCb, kDelays[kind], kind, &l.timer, SUP_TIMER_PLAIN_THREAD) != 0)
        RELAY_LOG(RELAY_LOG_WARNING, "%s, set timer failed\n", "timerCb");
}

void cancel_timer()
{
    if (l.timer != -1)
        sup_clear_timer(l.timer);
    l.timer = -1;
}

void stop_scan()
{
    BLE_GAP_StopScanning();
    cancel_timer();
}

// Scanning stopped, then the connection; false when the stack refused it.
bool connect_to(const BLE_GAP_ADDRESS &address)
{
    // This also cancels the relay's timer, so callers arm their connection time-out after this
    // function, not before.
    stop_scan();
    return BLE_GAP_Connect(address, nullptr, PADLO_NO_USER) == BLE_GAP_OK;
}

// The direct reconnection to the paired remote, or its retry 100 ms later.
void reconnect()
{
    // If neither query answers 1, no connection is tried and the retry is armed instead.
    const bool stable = BLE_GAP_IsAdvertising() == 1 || BLE_GAP_IsNotAdvertising() == 1;
    if (stable && connect_to(l.paired))
        arm(PADLO_TIMER_RECONNECT);
    else
        arm(PADLO_TIMER_RETRY_RECONNECT);
}

// The type counts too: the same six bytes as a public and as a random address are two different
// devices.
bool same_address(const BLE_GAP_ADDRESS &a, const BLE_GAP_ADDRESS &b)
{
    return memcmp(a.addr, b.addr, sizeof a.addr) == 0 && a.type == b.type;
}

bool advertises_remote_service(const BLE_GAP_FOUND_DEVICE &d)
{
    // Bounded by the array as well as by the count, in case the count reported exceeds the entries
    // kept.
    for (uint8_t i = 0; i < d.uuidCount && i < BLE_GAP_FOUND_UUIDS; ++i)
        if (d.uuids[i].type == BLP_ATT_UUID_128 &&
            BLP_GATT_API_EqualUUID(&d.uuids[i], &l.service) != 0)
            return true;
    return false;
}

void list_result(BLE_GAP_FOUND_DEVICE &d)
{
    // The device record remembers its index in the list, so a repeated report refreshes the signal
    // strength instead of adding a second entry. An index at or beyond the count, left from an
    // earlier scan, is ignored.
    if (d.appField != kNotListed) {
        if (d.appField < l.scanCount)
            l.results[d.appField].rssi = d.rssi;
        return;
    }
    if (l.scanCount >= PADLO_SCAN_RESULTS)
        return;
    d.appField = l.scanCount;
    PadloScanResult &r = l.results[l.scanCount++];
    r.address = d.address;
    memcpy(r.name, d.name, sizeof r.name);
    // The copy may fill the whole array, so the last byte is forced to end the string.
    r.name[sizeof r.name - 1] = '\0';
    r.rssi = d.rssi;
    RELAY_LOG(RELAY_LOG_INFO, "new scanned device : %s %x:%x:%x:%x:%x:%x", r.name,
              r.address.addr[5], r.address.addr[4], r.address.addr[3], r.address.addr[2],
              r.address.addr[1], r.address.addr[0]);
}

void scan_window_ended()
{
    // One candidate is unambiguous. With 0 there is nothing to connect to, and with 2 or more the
    // right remote cannot be told, so scanning goes on until a window ends with exactly one.
    if (l.scanCount != 1) {
        RELAY_LOG(RELAY_LOG_NOTICE, "%s, Scan finished with %d results => retry.\n", "timerCb",
                  l.scanCount);
        APP_BLE_Master_StartScan();
        return;
    }
    RELAY_LOG(RELAY_LOG_NOTICE, "%s, Scan finished with 1 results => connect.\n", "timerCb");
    // The paired flag is not set yet: APP_BLE_Master_Connection_Evt does that, so a failed attempt
    // does not bind the relay to this remote.
    l.paired = l.results[0].address;
    if (connect_to(l.paired))
        arm(PADLO_TIMER_CONNECT);
    else
        APP_BLE_Master_StartScan();
}

void store_pairing()
{
    char stored[SYS_PROP_VALUE_MAX];
    // An address already stored is kept; this function does not replace it.
    sys_prop_get(PADLO_PAIRED_PROPERTY, stored, "");
    if (stored[0] != '\0')
        return;
    // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    const uint8_t *a = l.paired.addr;
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[5], a[4], a[3], a[2], a[1],
             a[0]);
    RELAY_LOG(RELAY_LOG_NOTICE, "%s : Set Paired Padlo to : %s\n", "APP_BLE_Master_Connection_Evt",
              text);
    sys_prop_set(PADLO_PAIRED_PROPERTY, text);
}

} // namespace

extern "C" {

void APP_BLE_Master_Init(uint8_t productType)
{
    // Before the thread that reads them can run.
    sup_mutex_init(&l.lock, 1);
    l.user = PADLO_NO_USER;
    // On failure the ready flag stays false, which switches off the entry points that test it.
    if (PadloChannelStart() != 0)
        return;
    AzurnLocked guard(l.lock);
    l.paired = BLE_GAP_ADDRESS{};
    l.paired.type = kRandomAddress;
    l.isPaired = 0;
    l.connectedOnce = 0;
    l.productId = QXDISCOVERY_getProductID(productType);
    BLE_GAP_ConfigureScanningDefault();
    BLE_GAP_SetScanningCb(advReportCb);
    BLP_GATT_API_CreateUUID128FromU8Array(&l.service, BLS_PADLO_SERVICE_UUID_128);
    l.timer = -1;
    l.scanCount = 0;
    BLE_GAP_ConfigureConnection(&kConnection);
    BLS_Padlo_Client_Init();
    // Set last, so that an entry point that sees it finds the address, the timer id and the GATT
    // client initialised.
    ready = true;
}

// Returns 1 when the address was taken; 0, with the pairing unchanged, when it is null, unreadable
// or comes before initialisation.
uint32_t APP_BLE_Master_SetPairedAddress(const char *address)
{
    if (!ready || address == nullptr)
        return 0;
    uint8_t b[6];
    // The first pattern needs a separator between the pairs (colon, space or hyphen); the second
    // takes twelve digits in a row.
    if (sscanf(address, "%2hhx%*[: -]%2hhx%*[: -]%2hhx%*[: -]%2hhx%*[: -]%2hhx%*[: -]%2hhx", &b[0],
               &b[1], &b[2], &b[3], &b[4], &b[5]) != 6 &&
        sscanf(address, "%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx", &b[0], &b[1], &b[2], &b[3], &b[4],
               &b[5]) != 6)
        return 0;
    AzurnLocked guard(l.lock);
    // The text starts with the most significant byte, the stack's array with the least: in
    // 01:02:03:04:05:06, 01 goes to addr[5] and 06 to addr[0]. store_pairing writes the text in
    // the matching order.
    for (int i = 0; i < 6; ++i)
        l.paired.addr[i] = b[5 - i];
    l.paired.type = kRandomAddress;
    l.isPaired = 1;
    return 1;
}

void APP_BLE_Master_Start(void)
{
    if (!ready)
        return;
    AzurnK7Scope stack;
    AzurnLocked guard(l.lock);
    // A direct connection needs a remote that has been connected before and is still paired;
    // otherwise a scan starts after a delay.
    if (l.connectedOnce != 0 && l.isPaired != 0)
        reconnect();
    else
        arm(PADLO_TIMER_START_SCAN);
}

// Takes no lock itself: the callers in this file hold the link's lock.
void APP_BLE_Master_StartScan(void)
{
    const bool started = BLE_GAP_StartScanning() == BLE_GAP_OK;
    // Earlier results no longer count, even if the scan could not start.
    l.scanCount = 0;
    if (started)
        arm(PADLO_TIMER_SCAN_WINDOW);
}

void APP_BLE_Master_StopScan(void)
{
    if (!ready)
        return;
    AzurnLocked guard(l.lock);
    stop_scan();
}

void APP_BLE_Master_RestartScan(void)
{
    if (!ready)
        return;
    AzurnLocked guard(l.lock);
    // The next connection then counts as a first one: it is announced as connected, not
    // reconnected, and APP_BLE_Master_Start scans instead of connecting directly.
    l.connectedOnce = 0;
    APP_BLE_Master_StartScan();
}

uint32_t advReportCb(BLE_GAP_FOUND_DEVICE *device)
{
    if (!ready || device == nullptr || !advertises_remote_service(*device))
        return 0;
    AzurnK7Scope stack;
    AzurnLocked guard(l.lock);
    char stored[SYS_PROP_VALUE_MAX];
    // Read again at each matching report, so an address stored in the meantime takes effect during
    // the scan. APP_BLE_Master_SetPairedAddress locks the link again while this function holds it.
    sys_prop_get(PADLO_PAIRED_PROPERTY, stored, "");
    if (stored[0] != '\0')
        APP_BLE_Master_SetPairedAddress(stored);
    // Unpaired, the device is only listed; the choice waits for the end of the scan window.
    if (l.isPaired == 0) {
        list_result(*device);
        return 0;
    }
    if (!same_address(device->address, l.paired))
        return 0;
    RELAY_LOG(RELAY_LOG_NOTICE, "%s, Paired Padlo Found.\n", "advReportCb");
    // No relay time-out on this connection; a refused one scans again.
    if (!connect_to(l.paired))
        APP_BLE_Master_StartScan();
    return 0;
}

void timerCb(uint32_t, uint32_t kind)
{
    if (!ready)
        return;
    AzurnK7Scope stack;
    AzurnLocked guard(l.lock);
    // The timer has expired; its id is cleared before the branches below arm another one.
    l.timer = -1;
    switch (kind) {
    case PADLO_TIMER_START_SCAN:
        APP_BLE_Master_StartScan();
        break;
    case PADLO_TIMER_SCAN_WINDOW:
        // Scanning stops before the results are judged, and the branch taken then connects or
        // scans anew.
        BLE_GAP_StopScanning();
        scan_window_ended();
        break;
    case PADLO_TIMER_CONNECT:
    case PADLO_TIMER_RECONNECT:
        // The stack's cancel-complete event then restarts the scan.
        BLE_GAP_Connect_Abort();
        break;
    case PADLO_TIMER_RETRY_RECONNECT:
        reconnect();
        break;
    default:
        break;
    }
}

void APP_BLE_Master_Connection_Evt(uint16_t userHandle)
{
    if (!ready)
        return;
    AzurnLocked guard(l.lock);
    RELAY_LOG(RELAY_LOG_DEBUG, "%s : user handle %d\n", "APP_BLE_Master_Connection_Evt",
              userHandle);
    l.isPaired = 1;
    l.user = userHandle;
    // Otherwise the connection time-out would still fire and timerCb would call the abort on an
    // established link.
    cancel_timer();
    // Must come before the registration, which refuses a handle other than the client's user.
    BLS_Padlo_Client_SetUser(userHandle);
    if (BLS_Padlo_Client_RegisterForTxFrameNotifications(userHandle, registerForNotificationsCb,
                                                         Padlo_TX_cb, 0) != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s : Register for notification failed\n",
                  "APP_BLE_Master_Connection_Evt");
        return;
    }
    // Reached only when the registration was accepted, so a remote that refuses it is not stored.
    store_pairing();
    RELAY_LOG(RELAY_LOG_NOTICE, "(MASTER) startAdvertising, %s", "NotConnectable");
    AppLowEnergyAdvertise(0, l.productId);
}

// Takes the link's lock, while APP_BLE_Master_Connection_Evt takes the client's lock with this one
// held. The orders do not clash because end_operation releases the client's lock before it calls
// back.
void registerForNotificationsCb(uint16_t, uint32_t status, uint32_t)
{
    if (status != BLP_GATT_FINISHED_OK) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s, registering failed with error %s\n",
                  "registerForNotificationsCb", BLP_GATT_API_GetStatusString(status));
        return;
    }
    AzurnLocked guard(l.lock);
    if (l.connectedOnce != 0) {
        RELAY_LOG(RELAY_LOG_NOTICE, "%s : Notify tamber of Padlo Reconnection\n",
                  "registerForNotificationsCb");
        PadloChannelSend(DRONE_PADLO_SERVER_ID_RECONNECTED);
    } else {
        RELAY_LOG(RELAY_LOG_NOTICE, "%s : Notify tamber of Padlo Connection\n",
                  "registerForNotificationsCb");
        PadloChannelSend(DRONE_PADLO_SERVER_ID_CONNECTED);
    }
    // Set after the choice above: the first successful registration is announced as connected,
    // later ones as reconnected until APP_BLE_Master_RestartScan clears the flag.
    l.connectedOnce = 1;
}

void Padlo_TX_cb(uint16_t, uint32_t, const uint8_t *frame, uint16_t length, uint32_t)
{
    // The buffer behind a short frame holds an older frame's bytes: never piloting values.
    if (frame == nullptr || length < DRONE_PADLO_TX_FRAME_SIZE) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s : transmit frame of %d bytes dropped\n", "Padlo_TX_cb",
                  length);
        return;
    }
    // A longer frame passes the check too; its bytes beyond the seventh are not sent.
    PadloChannelSendFrame(frame);
}

// The pairing and the connected-once flag stay, so the next APP_BLE_Master_Start tries a direct
// reconnection.
void APP_BLE_Master_Disonnection_Evt(void)
{
    if (!ready)
        return;
    RELAY_LOG(RELAY_LOG_DEBUG, "%s", "APP_BLE_Master_Disonnection_Evt");
    AzurnLocked guard(l.lock);
    BLE_GAP_StopAdvertising();
    BLS_Padlo_Client_ResetProcedure();
    RELAY_LOG(RELAY_LOG_NOTICE, "%s : Notify tamber of Padlo Disconnection\n",
              "APP_BLE_Master_Disonnection_Evt");
    PadloChannelSend(DRONE_PADLO_SERVER_ID_DISCONNECTED);
    // From here on, receive_rx_frame drops the flight program's frames until a new connection sets
    // the user.
    l.user = PADLO_NO_USER;
}

void APP_BLE_Master_UserDeleted_Evt(uint16_t userHandle)
{
    if (!ready)
        return;
    RELAY_LOG(RELAY_LOG_DEBUG, "%s : user handle %d\n", "APP_BLE_Master_UserDeleted_Evt",
              userHandle);
    AzurnLocked guard(l.lock);
    l.user = PADLO_NO_USER;
    // Unlike a disconnection, this forgets the discovered handles as well, so the next user starts
    // with a full discovery.
    BLS_Padlo_Client_ClearUser();
}
}
