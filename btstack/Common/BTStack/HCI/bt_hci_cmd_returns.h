/* The return parameters of the Command Completes the stack reads, after the status byte, as
 * the controller sends them: fields of bytes (multi-byte ones little-endian, read with
 * bt_hci_bytes.h), so a layout's size is the length its reader needs. A failed command
 * still echoes the handle or the address it was about. */
#pragma once

#include <stdint.h>
#include <string.h>

/* What a failed command echoes. */
struct BtH_HandleEcho {
    uint8_t handle[2];
};
struct BtH_AddressEcho {
    uint8_t address[6];
};

/* Link control and policy. */
struct BtH_LinkKeyRequestReplyReturns {
    uint8_t address[6];
};
struct BtH_RoleDiscoveryReturns {
    uint8_t handle[2];
    uint8_t role;
};

/* Controller and baseband. */
struct BtH_ScanEnableReturns {
    uint8_t scanEnable;
};
struct BtH_TransmitPowerLevelReturns {
    uint8_t handle[2];
    uint8_t level;
};
/* Read Page Scan Activity and Read Inquiry Scan Activity. */
struct BtH_ScanActivityReturns {
    uint8_t interval[2];
    uint8_t window[2];
};
/* Read Inquiry Scan Type, Read Inquiry Mode, Read Page Scan Type, Read Simple Pairing Mode. */
struct BtH_ModeReturns {
    uint8_t mode;
};
struct BtH_ExtendedInquiryResponseReturns {
    uint8_t fecRequired;
    uint8_t eir[240];
};
struct BtH_LocalOobDataReturns {
    uint8_t hash[16];
    uint8_t randomizer[16];
};

/* Informational parameters. */
struct BtH_LocalVersionReturns {
    uint8_t hciVersion;
    uint8_t hciRevision[2];
    uint8_t lmpVersion;
    uint8_t manufacturer[2];
    uint8_t lmpSubversion[2];
};
struct BtH_LocalCommandsReturns {
    uint8_t commands[64];
};
struct BtH_LocalFeaturesReturns {
    uint8_t features[8];
};
struct BtH_BdAddrReturns {
    uint8_t address[6];
};

/* Status parameters. */
struct BtH_LinkQualityReturns {
    uint8_t handle[2];
    uint8_t quality;
};
struct BtH_RssiReturns {
    uint8_t handle[2];
    uint8_t rssi;
};
struct BtH_AfhChannelMapReturns {
    uint8_t handle[2];
    uint8_t mode;
    uint8_t map[10];
};
struct BtH_ClockReturns {
    uint8_t handle[2];
    uint8_t clock[4];
    uint8_t accuracy[2];
};

/* Low Energy. */
struct BtH_LEEncryptReturns {
    uint8_t encrypted[16];
};
struct BtH_LERandReturns {
    uint8_t random[8];
};

/* The returns when all of them arrived (length bytes at r), else all zero. */
template <typename Returns> Returns BtH_CmdReturns(const uint8_t *r, uint32_t length)
{
    static_assert(alignof(Returns) == 1, "a layout of bytes");
    Returns returns{};
    if (length >= sizeof returns)
        memcpy(&returns, r, sizeof returns);
    return returns;
}
