// The permission check of reads, writes, notifications and indications: the link's security
// level and key size against one permission pair, then the application's authorization.
#include "BLE_SM.h"
#include "blp_gatt_server_state.h"
#include "bt_hci_conn.h"

namespace
{

// Decides whether a link may use an attribute and which ATT error code answers a refusal. A read
// first needs the allowed flag; the shared check then compares the link's security level and key
// size, and asks the application last, so it is not asked about an access that security already
// refuses. A connection that vanishes meanwhile has its own result.
constexpr uint8_t kInsufficientAuthentication = 0x05;
constexpr uint8_t kInsufficientAuthorization = 0x08;
constexpr uint8_t kInsufficientKeySize = 0x0C;
constexpr uint8_t kUnlikely = 0x0E;
constexpr uint8_t kInsufficientEncryption = 0x0F;

BlpGattCheck refuse(uint8_t *error, uint8_t code)
{
    *error = code;
    return BLP_GATT_REFUSED;
}

} // namespace

uint8_t blp_gatt_level_error(uint16_t user, uint32_t level, uint8_t flags, bool isSigned)
{
    const bool authentication = (flags & BLP_GATT_ACCESS_AUTHENTICATION) != 0;
    if (level == BLE_SM_MODE1_LEVEL1) {
        if (authentication)
            return kInsufficientAuthentication;
        // With encryption information stored for the peer, encrypting the link is enough (0x0F);
        // without it the peer has to authenticate first (0x05).
        if ((flags & BLP_GATT_ACCESS_ENCRYPTION) != 0)
            return BLE_SM_HasEncryptInfo(user) != 0 ? kInsufficientEncryption
                                                    : kInsufficientAuthentication;
        // No signing key: a signed access cannot pass.
        return isSigned ? kUnlikely : 0;
    }
    if (isSigned) {
        if (level != BLE_SM_MODE2_LEVEL1 && level != BLE_SM_MODE2_LEVEL2)
            return kUnlikely;
        // A signed access at MODE2_LEVEL1 passes unless the pair asks for authentication; at
        // MODE2_LEVEL2 it passes either way.
        return level == BLE_SM_MODE2_LEVEL1 && authentication ? kInsufficientAuthentication : 0;
    }
    if (level == BLE_SM_MODE1_LEVEL2)
        return authentication ? kInsufficientAuthentication : 0;
    return level == BLE_SM_MODE1_LEVEL3 || level == BLE_SM_MODE1_LEVEL4 ? 0 : kUnlikely;
}

BlpGattCheck blp_gatt_check_permission(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a,
                                       const BLP_GATT_PERMISSION &pair, uint8_t *error,
                                       bool isSigned)
{
    // Other bearers pass here without a level, key size or authorization test.
    if (c.bearerType != BTH_CTRLR_TYPE_LE)
        return BLP_GATT_PASSED;
    uint8_t keySize = 7;
    if (BLE_SM_GetKeySize(c.userHandle, &keySize) == 0)
        keySize = 7;
    const uint32_t level = BLE_SM_GetSecurityLevel(
        c.userHandle, isSigned ? BLE_SM_DIRECTION_PEER_SIGNS : BLE_SM_DIRECTION_NONE);
    if (level == BLE_SM_LEVEL_NONE || level > BLE_SM_MODE2_LEVEL2)
        return BLP_GATT_REFUSED;
    const uint8_t code = blp_gatt_level_error(c.userHandle, level, pair.flags, isSigned);
    if (code != 0)
        return refuse(error, code);
    // A pair asking for 16 on a link whose key size is 7 is refused with 0x0C; below MODE1_LEVEL2
    // the size is not compared.
    if (level >= BLE_SM_MODE1_LEVEL2 && pair.keySize > keySize)
        return refuse(error, kInsufficientKeySize);
    if ((pair.flags & BLP_GATT_ACCESS_AUTHORIZATION) != 0 && a.value.authorizeCb != nullptr) {
        bool gone = false;
        const uint32_t granted = blp_gatt_call_authorize(c, a, &gone);
        // The connection can vanish during the callback, so return at once without touching c or
        // error.
        if (gone)
            return BLP_GATT_GONE;
        if (granted == 0)
            return refuse(error, kInsufficientAuthorization);
    }
    return BLP_GATT_PASSED;
}

BlpGattCheck blp_gatt_check_read(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, uint8_t *error)
{
    if ((a.permissions.read.flags & BLP_GATT_ACCESS_ALLOWED) == 0)
        return refuse(error, 0x02);
    return blp_gatt_check_permission(c, a, a.permissions.read, error, false);
}
