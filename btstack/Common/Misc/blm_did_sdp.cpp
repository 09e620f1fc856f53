// Device ID: the PnP Information record of a remote (service class 0x1200) collected into its
// user's pairs, then matched against the device list.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_record.h"
#include "blm_did.h"
#include "blm_did_sdp_readers.h"
#include "blm_did_users.h"

namespace
{

// Collects a remote's PnP Information attributes and picks the device entry that fits them. SDP
// results enter through BLM_DID_SDP_ProcessSDPPNPInformation one attribute at a time: texts go
// through the registered readers to the callback, numbers are also stored as pairs with the user.
// Once the pairs are there, BLM_DID_SDP_ProcessPNPinfos reduces them to source, vendor, product
// and version and walks the device list. The readers, the user record and the callback may each be
// absent, and the step that needs them is then skipped.
constexpr uint16_t kDocumentationUrl = 0x000A;
constexpr uint16_t kClientExecutableUrl = 0x000B;
constexpr uint16_t kServiceDescription = 0x0101;
constexpr uint16_t kSpecificationId = 0x0200;
constexpr uint16_t kVendorId = 0x0201;
constexpr uint16_t kProductId = 0x0202;
constexpr uint16_t kVersion = 0x0203;
constexpr uint16_t kVendorIdSource = 0x0205;
constexpr uint16_t kSourceBluetooth = 1;
constexpr uint16_t kSourceUsb = 2;

BLM_DID_SDP_CB sdp_callback;

void new_client_executable_url(uint32_t, const uint8_t *text, uint32_t length, uint32_t user)
{
    // The context that read_text passed to the reader comes back as a 32-bit value. It started as
    // a 16-bit user handle, so the narrowing loses nothing.
    BLM_DID_SDP_NewAttributeString(kClientExecutableUrl, reinterpret_cast<const char *>(text),
                                   length, static_cast<uint16_t>(user));
}

void new_documentation_url(uint32_t, const uint8_t *text, uint32_t length, uint32_t user)
{
    BLM_DID_SDP_NewAttributeString(kDocumentationUrl, reinterpret_cast<const char *>(text), length,
                                   static_cast<uint16_t>(user));
}

void new_service_description(uint32_t, const uint8_t *text, uint32_t length, uint32_t user)
{
    BLM_DID_SDP_NewAttributeString(kServiceDescription, reinterpret_cast<const char *>(text),
                                   length, static_cast<uint16_t>(user));
}

void new_attribute_unsigned(uint16_t user, uint16_t attributeId, const uint8_t *data)
{
    const BLM_DID_SDP_READERS *sdp = BLM_DID_SDPReaders();
    // 0xFFFF means that no value could be had, either from the reader or because no readers are
    // registered. Such an attribute is neither stored nor reported.
    const uint16_t value = sdp != nullptr ? sdp->pnp_value(data, attributeId) : 0xFFFF;
    if (value == 0xFFFF) {
        OZL_LOG(BT_DID, SUP_LOG_WARN, "Device ID unknown attributeID 0x%x", attributeId);
        return;
    }
    if (const BLM_DID_USERS *users = BLM_DID_Users())
        users->add_pnp(user, attributeId, value);
    OZL_LOG(BT_DID, SUP_LOG_INFO, "Device ID 0x%x | 0x%x", attributeId, value);
    if (sdp_callback != nullptr) {
        // The second member tells the callback which kind it gets: 0 here, with the value in the
        // third member and no text; 1 for texts, where the third member is the length.
        const BLM_DID_SDP_INFO_T info{attributeId, 0, value, nullptr};
        sdp_callback(user, &info);
    }
}

bool vendor_matches(const BLM_DID_DEVICE_T &d, uint16_t source, uint16_t vendor)
{
    // The vendor number is read in the numbering its source names, so the same number under the
    // other source does not match. An entry without a number for that source cannot match, unlike
    // a missing product or version, which matches().
    if (source == kSourceBluetooth)
        return d.diBtVendor != BLM_DID_NO_NUMBER && d.diBtVendor == vendor;
    if (source == kSourceUsb)
        return d.diUsbVendor != BLM_DID_NO_NUMBER && d.diUsbVendor == vendor;
    return false;
}

bool matches(const BLM_DID_DEVICE_T &d, uint16_t source, uint16_t vendor, uint16_t product,
             uint16_t version)
{
    // Missing product or version numbers act as wildcards. An entry with USB vendor 100, no
    // product and version 3 accepts source 2, vendor 100, version 3 with whatever product the
    // remote reports.
    return vendor_matches(d, source, vendor) &&
           (d.diProductId == BLM_DID_NO_NUMBER || d.diProductId == product) &&
           (d.diVersion == BLM_DID_NO_NUMBER || d.diVersion == version);
}

// A text attribute read by the reader in force; nothing without one.
void read_text(void (*BLM_DID_SDP_READERS::*reader)(const uint8_t *, uint32_t, BLM_DID_SDP_TEXT_CB,
                                                    uint32_t),
               const uint8_t *data, uint32_t length, BLM_DID_SDP_TEXT_CB cb, uint16_t user)
{
    if (const BLM_DID_SDP_READERS *sdp = BLM_DID_SDPReaders())
        (sdp->*reader)(data, length, cb, user);
}

} // namespace

AZURN_RECORD_CALLS(BLM_DID_SDP_READERS, BLM_DID_RegisterSDPReaders, BLM_DID_SDPReaders)

extern "C" {

void BLM_DID_RegisterSDPCallBack(BLM_DID_SDP_CB callback)
{
    sdp_callback = callback;
}

void BLM_DID_SDP_NewAttributeString(uint32_t attributeId, const char *text, uint32_t length,
                                    uint16_t userHandle)
{
    // The text comes with a length and need not end in a zero byte, hence the precision in the
    // format.
    OZL_LOG(BT_DID, SUP_LOG_INFO, "Device ID 0x%x | %.*s (len=%d)", attributeId,
            static_cast<int>(length), text, static_cast<int>(length));
    if (sdp_callback != nullptr) {
        const BLM_DID_SDP_INFO_T info{attributeId, 1, length, text};
        sdp_callback(userHandle, &info);
    }
}

void BLM_DID_SDP_ProcessSDPPNPInformation(uint16_t userHandle, uint16_t attributeId,
                                          const uint8_t *data, uint32_t length)
{
    AZURN_CHECK(userHandle != BLM_USER_INVALID_HANDLE, "userHandle != BLM_USER_INVALID_HANDLE");
    switch (attributeId) {
    case kClientExecutableUrl:
        read_text(&BLM_DID_SDP_READERS::client_executable_url, data, length,
                  new_client_executable_url, userHandle);
        return;
    case kDocumentationUrl:
        read_text(&BLM_DID_SDP_READERS::documentation_url, data, length, new_documentation_url,
                  userHandle);
        return;
    case kServiceDescription:
        read_text(&BLM_DID_SDP_READERS::service_description, data, length, new_service_description,
                  userHandle);
        return;
    case kSpecificationId:
        // The specification id opens a new set of pairs. Clearing has to come before
        // new_attribute_unsigned below, which appends this attribute as the first pair of the new
        // set.
        if (const BLM_DID_USERS *users = BLM_DID_Users())
            users->clear_pnp(userHandle);
        break;
    default:
        break;
    }
    new_attribute_unsigned(userHandle, attributeId, data);
}

void BLM_DID_SDP_ProcessPNPinfos(uint16_t userHandle, const BLM_USER_PNP_INFO *pnp,
                                 uint8_t isComputer)
{
    uint16_t vendor = 0xFFFF, product = 0xFFFF, version = 0xFFFF, source = 0xFFFF;
    // An attribute id of 0 ends the used pairs. If an id occurs twice, the later pair wins.
    for (uint32_t k = 0; k < BLT_PUM_PNP_PAIRS && pnp[k].attributeId != 0; k++) {
        switch (pnp[k].attributeId) {
        case kVendorId:
            vendor = pnp[k].value;
            break;
        case kProductId:
            product = pnp[k].value;
            break;
        case kVersion:
            version = pnp[k].value;
            break;
        case kVendorIdSource:
            source = pnp[k].value;
            break;
        default:
            break;
        }
    }
    // Without a source the vendor number cannot be interpreted, so no entry could match.
    if (source == 0xFFFF)
        return;
    OZL_LOG(BT_DID, SUP_LOG_DEBUG, "DID: SDP vendor source %d vendor %d model %d version %d",
            source, vendor, product, version);
    // The first match decides, so list order is priority; judge() in the XML loader puts newly
    // loaded devices in front.
    for (const BLM_DID_DEVICE_T *d = cBLMDIDPhoneExceptions; d != nullptr; d = d->next) {
        if (!matches(*d, source, vendor, product, version))
            continue;
        // A computer that hits the computer entry returns without identify(), so the user's
        // identity is left as it was.
        if (d->modelId == BLM_DID_COMPUTER_MODEL && isComputer) {
            OZL_LOG(BT_DID, SUP_LOG_INFO, "DID: Apple computer detected");
            return;
        }
        const BLM_DID_USERS *users = BLM_DID_Users();
        if (!AZURN_CHECK(users != nullptr && users->identify(userHandle, d) != 0, "user != NULL"))
            return;
        OZL_LOG(BT_DID, SUP_LOG_INFO, "DID: SDP match with behavior %d", d->modelId);
        return;
    }
    OZL_LOG(BT_DID, SUP_LOG_INFO, "DID: SDP doesn't match any behavior");
}
}
