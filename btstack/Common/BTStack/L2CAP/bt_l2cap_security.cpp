// The security levels PSMs require: per channel for the link check, overall for the HCI
// layer's IO capability answer, and the LE credit-based check against the Security Manager.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_record.h"
#include "bt_hci_interface.h"
#include "bt_hci_secured_link.h"
#include "bt_hci_security.h"
#include "bt_l2cap_forbidden_services.h"
#include "bt_hci_user_policy.h"
#include "bt_l2cap_le_host.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "bt_l2cap_ul_security.h"
#include "btk_bytes.h"

namespace
{

constexpr uint16_t kRfcommPsm = 0x0003;
constexpr uint16_t kSdpPsm = 0x0001;
// Stands for "the upper layer asks for nothing special"; rows with a fixed level get this answer
// too.
constexpr uint8_t kNoAuthRequirements = 0xFF;
constexpr uint8_t kTopLevel = 3;
// What the hidden-service lookup returns for a key it doesn't hold, so any other value marks the
// service as forbidden.
constexpr uint16_t kNotHidden = 0xFFFF;

// Gives null for an index past the connection-oriented channels as well as for a channel without a
// settings row; the callers treat both alike.
const BtL_PSMSettings *row_of(uint8_t channel)
{
    return channel < BTL_MAX_CO_CH ? BtLCOCh[channel].psmSettings : nullptr;
}

void cannot_get_from_ul()
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "Cannot get SecLevel from UL");
}

// The channel whose request HCI is deciding; HCI answers inside the request when it needs no
// pairing.
uint8_t requesting = BTL_INVALID_CH;

} // namespace

AZURN_RECORD_CALLS(BTL_UL_SECURITY, BtL_RegisterULSecurity, BtL_ULSecurity)
AZURN_RECORD_CALLS(BTL_FORBIDDEN_SERVICES, BtL_RegisterForbiddenServices, BtL_ForbiddenServices)

extern "C" {

// Changes the first table row with this PSM and returns 1, or 0 when no row has it. A channel
// whose psmSettings points at that row gets the new level the next time it is asked for.
uint32_t BtL_SetRequiredSecurityLevel(uint16_t psm, uint8_t level)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s - PSM 0x%x - SecLevel %d", __func__, psm, level);
    AZURN_CHECK(level <= BL_SECURITY_BY_UL, "seclevel <= BL_SECURITY_BY_UL");
    for (BtL_PSMSettings &row : BtL_PSMsettings)
        if (row.psm == psm) {
            row.securityLevel = level;
            return 1;
        }
    return 0;
}

// With authentication disabled the answer is 0 before the row is even looked up. Otherwise a fixed
// level comes straight from the row, and BL_SECURITY_BY_UL is resolved through the registered
// upper-layer record.
uint8_t BtL_GetRequiredSecurityLevel(uint8_t channel)
{
    if (BtKAuthenticationDisabled != 0)
        return 0;
    const BtL_PSMSettings *row = row_of(channel);
    if (row == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_WARN,
                "BtL_GetRequiredSecurityLevel: finding PSM settings Security level failed");
        AZURN_CHECK(false, "PSMsettings");
        return 0;
    }
    if (row->securityLevel != BL_SECURITY_BY_UL)
        return row->securityLevel;
    // RFCOMM is the one PSM with an upper layer to ask. The peer's address goes along, so the
    // answer can differ from device to device; without a registered record the level is 0.
    if (row->psm == kRfcommPsm) {
        const BTL_UL_SECURITY *ul = BtL_ULSecurity();
        return ul != nullptr ? ul->requiredLevel(BtLCOCh[channel].bdAddr) : 0;
    }
    cannot_get_from_ul();
    return 0;
}

// Only an RFCOMM row marked BL_SECURITY_BY_UL can yield real requirements. Unlike the level
// getter, this looks up the row before testing BtKAuthenticationDisabled, so a missing row is
// reported in either case.
uint8_t BtL_GetRequiredAuthenticationRequirements(uint8_t channel)
{
    const BtL_PSMSettings *row = row_of(channel);
    if (row == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_WARN,
                "BtL_GetRequiredAuthenticationRequirements: finding PSM settings Security level "
                "failed");
        AZURN_CHECK(false, "PSMsettings");
        return kNoAuthRequirements;
    }
    if (BtKAuthenticationDisabled != 0 || row->securityLevel != BL_SECURITY_BY_UL)
        return kNoAuthRequirements;
    if (row->psm == kRfcommPsm) {
        const BTL_UL_SECURITY *ul = BtL_ULSecurity();
        return ul != nullptr ? ul->authenticationRequirements(BtLCOCh[channel].bdAddr)
                             : kNoAuthRequirements;
    }
    cannot_get_from_ul();
    return kNoAuthRequirements;
}

// Takes the highest level over the whole table, independent of open channels. With rows at 1 and 2
// and an RFCOMM upper layer asking for 3, the result is 3.
uint8_t BtL_GetMaxRequiredSecurityLevel(void)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", __func__);
    if (BtKAuthenticationDisabled != 0)
        return 0;
    uint8_t level = 0;
    for (const BtL_PSMSettings &row : BtL_PSMsettings) {
        if (row.securityLevel == BL_SECURITY_BY_UL) {
            if (row.psm != kRfcommPsm) {
                cannot_get_from_ul();
                continue;
            }
            const BTL_UL_SECURITY *ul = BtL_ULSecurity();
            const uint8_t required = ul != nullptr ? ul->maxRequiredLevel() : 0;
            // The forbidden test in the branch below comes after the comparison because it walks
            // the table again and logs a line; it runs only for a row that would raise the level.
            // A forbidden service doesn't count towards the maximum.
            level = required > level ? required : level;
        } else if (row.securityLevel > level && BtL_IsPSMForbidden(row.psm) == 0) {
            level = row.securityLevel;
        }
    }
    return level;
}

// Looks only at rows that leave the level to the upper layer; fixed levels have no influence. With
// no such row, no registered record or authentication disabled, the answer is 3.
uint8_t BtL_GetMinRequiredSecurityLevel(void)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", __func__);
    if (BtKAuthenticationDisabled != 0)
        return kTopLevel;
    uint8_t level = kTopLevel;
    bool first = true;
    for (const BtL_PSMSettings &row : BtL_PSMsettings) {
        if (row.securityLevel != BL_SECURITY_BY_UL)
            continue;
        if (row.psm != kRfcommPsm) {
            cannot_get_from_ul();
            continue;
        }
        const BTL_UL_SECURITY *ul = BtL_ULSecurity();
        uint8_t required = ul != nullptr ? ul->minRequiredLevel() : kTopLevel;
        // The result starts at 3 and can only fall: an upper-layer answer of 5 still gives 3, an
        // answer of 1 gives 1.
        if (first && required > kTopLevel)
            required = kTopLevel;
        first = false;
        level = required < level ? required : level;
    }
    return level;
}

// Maps the PSM to the first nonzero service id in the table and looks that up among the hidden
// services. SDP is never forbidden, and neither is a PSM without a service id or any PSM while no
// hidden list is registered.
uint32_t BtL_IsPSMForbidden(uint16_t psm)
{
    bool forbidden = false;
    if (psm != kSdpPsm) {
        uint32_t id = 0;
        for (const BtL_PSMSettings &row : BtL_PSMsettings)
            if (row.psm == psm && row.serviceId != 0) {
                id = row.serviceId;
                break;
            }
        if (id != 0) {
            // The lookup key holds one byte of the id per 16-bit element, highest byte first:
            // 0x12345678 becomes {0x12, 0x34, 0x56, 0x78}.
            const uint16_t key[4] = {
                static_cast<uint16_t>(id >> 24), static_cast<uint16_t>(id >> 16 & 0xFF),
                static_cast<uint16_t>(id >> 8 & 0xFF), static_cast<uint16_t>(id & 0xFF)};
            const BTL_FORBIDDEN_SERVICES *hidden = BtL_ForbiddenServices();
            forbidden = hidden != nullptr && hidden->find(key) != kNotHidden;
        }
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "PSM %d %s", psm, forbidden ? "forbidden" : "authorized");
    return forbidden ? 1 : 0;
}

// A channel holds one pending callback. A second one is refused, not swapped in, until
// BtL_LP_SecurityCfm has taken the first.
void BtL_Set_SecurityCb(uint8_t channel, BtL_SecurityCbEx callback)
{
    if (channel >= BTL_MAX_CO_CH) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "Try to set security CB on invalid CO channel");
        return;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    if (ch.securityCb != nullptr) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "Try to re-set security CB on CO channel");
        return;
    }
    ch.securityCb = callback;
}

// One result for a link answers every waiting channel to the same address, since security belongs
// to the link and not to a channel. Idle channels, LE channels and those without a callback are
// passed over.
void BtL_LP_SecurityCfm(BtHConnRec *link, uint32_t result)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s | isok %x", __func__, static_cast<unsigned>(result));
    if (!AZURN_CHECK(link != nullptr, "lpconn"))
        return;
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        BTL_COCH &ch = BtLCOCh[i];
        if (ch.state == BTL_ST_IDLE || ch.securityCb == nullptr ||
            ch.ctrlType == BTH_CTRLR_TYPE_LE || !BtK_CompareBDAdd(ch.bdAddr, link->bdAddr))
            continue;
        const BtL_SecurityCB cb = ch.securityCb;
        // Cleared before the call so that the callback can request security again on this channel;
        // BtL_Set_SecurityCb would refuse while the old pointer was still there.
        ch.securityCb = nullptr;
        cb(i, result, link);
    }
}

uint32_t BtL_NeedsSecurity(uint8_t channel)
{
    const BTL_COCH &ch = BtLCOCh[channel];
    // SDP and fixed channels ask HCI for the strict variant of the level check.
    const uint32_t strict = ch.psm == kSdpPsm || BtL_IsFixedChannel(channel) != 0 ? 1 : 0;
    return BtH_IsSecLevelOKEx(ch.bdAddr, BtL_GetRequiredSecurityLevel(channel), strict) == 0 ? 1
                                                                                             : 0;
}

// The callback has to be stored before the request goes out, because the answer may arrive inside
// BtK_RequestSecuredLink.
void BtL_RequestSecurity(uint8_t channel, BtL_SecurityCB callback)
{
    BtL_Set_SecurityCb(channel, callback);
    // Saved and restored because a callback run inside the request may itself request security for
    // another channel; a plain reset would lose the outer one.
    const uint8_t outer = requesting;
    requesting = channel;
    BtK_RequestSecuredLink(BtLCOCh[channel].bdAddr, BtL_GetRequiredSecurityLevel(channel),
                           BtL_GetRequiredAuthenticationRequirements(channel));
    requesting = outer;
}

uint32_t BtL_IsRequestingSecurity(uint8_t channel)
{
    return channel == requesting ? 1 : 0;
}

// Compares the link's current LE level with the one the row demands and returns the LE
// credit-based result code. A channel without a row needs level 1.
uint16_t BtL_LE_CheckSecurity(uint8_t channel)
{
    const BTL_COCH &ch = BtLCOCh[channel];
    const uint8_t rowLevel = ch.psmSettings != nullptr ? ch.psmSettings->securityLevel : 0;
    // Translates the row's scale to the LE one: 8 needs level 3, 7 needs level 2, anything else
    // level 1.
    const uint8_t required = rowLevel == 8 ? 3 : rowLevel == 7 ? 2 : 1;
    const BTL_LE_HOST *host = BtL_LeHostOrIdle();
    const uint8_t current = static_cast<uint8_t>(host->securityLevel(ch.UserHandle, 0));
    const bool encryptInfo = host->hasEncryptInfo(ch.UserHandle) != 0;
    uint8_t keySize = 16;
    if (host->keySize(ch.UserHandle, &keySize) == 0)
        keySize = 7;
    if (current <= 1) {
        if (required == 3)
            return BTL_LECBFC_INSUFFICIENT_AUTHENTICATION;
        // At level 2 the answer depends on stored keys. If encryption information exists,
        // encrypting the link is enough, so the peer is told encryption is missing; without it
        // pairing has to come first, so authentication is reported.
        if (required == 2)
            return encryptInfo ? BTL_LECBFC_INSUFFICIENT_ENCRYPTION
                               : BTL_LECBFC_INSUFFICIENT_AUTHENTICATION;
        return BTL_LECBFC_OK;
    }
    if (current == 2)
        return required == 3 ? BTL_LECBFC_INSUFFICIENT_AUTHENTICATION : BTL_LECBFC_OK;
    return keySize < 7 ? BTL_LECBFC_INSUFFICIENT_KEY_SIZE : BTL_LECBFC_OK;
}

} // extern "C"
