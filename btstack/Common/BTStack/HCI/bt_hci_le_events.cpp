// The LE host's record in force, and the idle one.
#include "bt_hci_le_events.h"

#include "azurn_record.h"

namespace
{

// These two stand in for every member of the same signature: three status calls and two power
// readings.
void status_of(uint8_t) {}
void read_of(uint8_t, uint16_t, int8_t) {}

} // namespace

// Each member is filled, so callers need not test single members for null before a call. The
// initialisers must stay in the struct's declaration order, as C++ requires.
extern "C" const BTH_LE_EVENTS BtH_IdleLEEvents = {
    .setPublicAddress = [](const uint8_t *) {},
    .setRandomAddress = [](BLE_GAP_ADDRESS) {},
    .advertisingModeChanged = status_of,
    .scanModeChanged = status_of,
    .createConnectionStatus = status_of,
    .connected = [](uint8_t, BLE_GAP_ADDRESS, uint16_t, uint16_t, uint8_t, uint16_t, uint16_t,
                    uint16_t) {},
    .disconnected = [](uint8_t, uint16_t) {},
    .advertisingReport = [](BLM_BUF *) {},
    .connectionUpdated = [](uint8_t, uint16_t, uint16_t, uint16_t, uint16_t) {},
    .txPowerLevelRead = read_of,
    .rssiRead = read_of,
    .userFromAddress = [](BLE_GAP_ADDRESS) -> uint16_t { return 0xFFFF; },
};

AZURN_RECORD_CALLS(BTH_LE_EVENTS, BtH_RegisterLEEvents, BtH_LEEvents, BtH_IdleLEEvents)
