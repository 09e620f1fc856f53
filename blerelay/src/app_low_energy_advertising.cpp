// Advertising: flags, the maker's manufacturer data with the link state, the device name.
#include "app_low_energy_context.h"

#include "relay_log.h"
#include "relay_state.h"

#include "azurn_locked.h"
#include "BLE_GAP.h"

namespace
{

// Puts the relay on air and takes it off again. A start request first records the wanted mode in
// the shared context and goes on to the stack only while advertising is allowed; the payload is
// rebuilt on each start from the product id and the link state. Withdrawing the permission
// silences the radio but keeps the mode, so granting it again resumes the same kind of
// advertising. Mode and permission belong to the command-link lock, which the start function
// leaves to its caller.
constexpr uint8_t kNameMax = 15;

// Non-connectable advertising reports who holds the link; any connection type other than the
// remote counts as the phone.
uint8_t link_state(uint8_t connectable)
{
    if (connectable != 0)
        return APP_LE_LINK_CONNECTABLE;
    return APP_GetConnectionType() == APP_CONNECTION_REMOTE ? APP_LE_LINK_REMOTE
                                                            : APP_LE_LINK_PHONE;
}

// Low byte first whatever the host order: 0x1234 is stored as 34 12.
void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool build_data(BLE_GAP_ADV_OBJECT *adv, uint8_t connectable, uint16_t productId)
{
    uint8_t manufacturer[8];
    put_le16(manufacturer, BLERELAY_COMPANY_ID);
    put_le16(manufacturer + 2, BLERELAY_USB_VENDOR_ID);
    put_le16(manufacturer + 4, productId);
    put_le16(manufacturer + 6, link_state(connectable));
    // With the usual two bytes of length and type per field, this takes 3 for the flags, 10 for
    // the manufacturer data and up to 17 for the name: 30 of the 31 bytes an advertisement holds.
    // A longer kNameMax or another manufacturer word needs that sum redone.
    return BLE_GAP_AdvObjectInit(adv, 0) == 0 && BLE_GAP_AdvObjectAddFlags(adv, 0x06) == 0 &&
           BLE_GAP_AdvObjectAddManufacturerSpecificData(adv, manufacturer, sizeof manufacturer) ==
               0 &&
           BLE_GAP_AdvObjectAddLocalName(adv, kNameMax) == 0;
}

} // namespace

extern "C" {

uint32_t AppLowEnergyAdvertise(uint8_t connectable, uint16_t productId)
{
    if (BLE_GAP_IsAdvertising() == 1 && BLE_GAP_StopAdvertising() != 0)
        return 0;
    BLE_GAP_ADV_OBJECT adv;
    if (!build_data(&adv, connectable, productId))
        return 0;
    const uint32_t type = connectable != 0 ? 0 : 3;
    const uint16_t minimum = connectable != 0 ? 32 : 160;
    if (BLE_GAP_ConfigureAdvertising(type, minimum, 256, 7, 0, &adv, nullptr, nullptr) != 0)
        return 0;
    return BLE_GAP_StartManualAdvertising() == 0 ? 1 : 0;
}

uint32_t AppLowEnergyStartAdvertising(uint8_t connectable)
{
    RELAY_LOG(RELAY_LOG_NOTICE, "(SLAVE) AppLowEnergyStartAdvertising, %s",
              connectable != 0 ? "Connectable" : "NotConnectable");
    // Recorded before the permission test, because AppLowEnergySetAdvertisingAllowed reads it to
    // decide what to resume.
    appLowEnergy.advertisingMode =
        connectable != 0 ? APP_LE_ADVERTISING_CONNECTABLE : APP_LE_ADVERTISING_NOT_CONNECTABLE;
    if (appLowEnergy.advertisingAllowed == 0) {
        RELAY_LOG(RELAY_LOG_NOTICE, "=> advertising not Authorized!");
        return 1;
    }
    return AppLowEnergyAdvertise(connectable, appLowEnergyProductId);
}

uint32_t AppLowEnergyStopAdvertising(void)
{
    // The disconnection handler calls this with the lock already held, so the lock has to be
    // recursive.
    AzurnLocked guard(appLowEnergy.lock);
    appLowEnergy.advertisingMode = APP_LE_ADVERTISING_STOPPED;
    return BLE_GAP_StopAdvertising() == 0 ? 1 : 0;
}

void AppLowEnergySetAdvertisingAllowed(uint8_t allowed)
{
    AzurnLocked guard(appLowEnergy.lock);
    appLowEnergy.advertisingAllowed = allowed;
    if (allowed == 0) {
        // The mode stays recorded: a later permission restarts it.
        BLE_GAP_StopAdvertising();
        return;
    }
    switch (appLowEnergy.advertisingMode) {
    case APP_LE_ADVERTISING_CONNECTABLE:
        AppLowEnergyStartAdvertising(1);
        break;
    case APP_LE_ADVERTISING_NOT_CONNECTABLE:
        AppLowEnergyStartAdvertising(0);
        break;
    default:
        BLE_GAP_StopAdvertising();
        break;
    }
}
}
