/* The parameters of the HCI events the dispatcher handles, as the controller sends them after
 * the event code and length: every field a byte or a byte array (multi-byte fields
 * little-endian, read with bt_hci_bytes.h), so a layout has no padding and no alignment, and
 * its size is the parameter length the event needs. An event of arrays has its count here;
 * its entries are bounded where they are read. The LE subevents' layouts start at the
 * subevent code, the first parameter of the LE Meta event. */
#pragma once

#include <stdint.h>
#include <string.h>

#include "blm_buf.h"

#define BTH_EVT_HEADER 2u /* code, parameter length */

/* Inquiry and names. */
struct BtH_InquiryCompleteParams {
    uint8_t status;
};
struct BtH_InquiryResultParams {
    uint8_t numResponses;
};
struct BtH_ExtendedInquiryResultParams {
    uint8_t numResponses;
    uint8_t address[6];
    uint8_t pageScanRepetitionMode;
    uint8_t reserved;
    uint8_t classOfDevice[3];
    uint8_t clockOffset[2];
    uint8_t rssi;
    uint8_t eir[240];
};
/* The name follows, as much of its 248 bytes as arrived. */
struct BtH_RemoteNameRequestCompleteParams {
    uint8_t status;
    uint8_t address[6];
};
struct BtH_RemoteHostFeaturesParams {
    uint8_t address[6];
    uint8_t features[8];
};

/* Connections. */
struct BtH_ConnectionCompleteParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t address[6];
    uint8_t linkType;
    uint8_t encryptionEnabled;
};
struct BtH_ConnectionRequestParams {
    uint8_t address[6];
    uint8_t classOfDevice[3];
    uint8_t linkType;
};
struct BtH_DisconnectionCompleteParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t reason;
};
struct BtH_SyncConnectionCompleteParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t address[6];
    uint8_t linkType;
    uint8_t transmissionInterval;
    uint8_t retransmissionWindow;
    uint8_t rxPacketLength[2];
    uint8_t txPacketLength[2];
    uint8_t airMode;
};

/* Links and modes. */
struct BtH_RemoteFeaturesParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t features[8];
};
struct BtH_RemoteVersionParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t lmpVersion;
    uint8_t manufacturer[2];
    uint8_t lmpSubversion[2];
};
struct BtH_RemoteExtFeaturesParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t pageNumber;
    uint8_t maxPageNumber;
    uint8_t features[8];
};
struct BtH_QosSetupParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t flags;
    uint8_t serviceType;
    uint8_t tokenRate[4];
    uint8_t peakBandwidth[4];
    uint8_t latency[4];
    uint8_t delayVariation[4];
};
struct BtH_FlushOccurredParams {
    uint8_t handle[2];
};
struct BtH_RoleChangeParams {
    uint8_t status;
    uint8_t address[6];
    uint8_t newRole;
};
struct BtH_ModeChangeParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t mode;
    uint8_t interval[2];
};
struct BtH_MaxSlotsChangeParams {
    uint8_t handle[2];
    uint8_t lmpMaxSlots;
};
struct BtH_ClockOffsetParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t clockOffset[2];
};
struct BtH_PacketTypeChangedParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t packetType[2];
};
struct BtH_FlowSpecificationParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t flags;
    uint8_t flowDirection;
    uint8_t serviceType;
    uint8_t tokenRate[4];
    uint8_t tokenBucketSize[4];
    uint8_t peakBandwidth[4];
    uint8_t accessLatency[4];
};
struct BtH_SupervisionTimeoutParams {
    uint8_t handle[2];
    uint8_t timeout[2];
};

/* Security and pairing. */
struct BtH_AuthenticationCompleteParams {
    uint8_t status;
    uint8_t handle[2];
};
struct BtH_EncryptionChangeParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t encryptionEnabled;
};
/* PIN Code, Link Key, IO Capability, User Passkey and Remote OOB Data Requests. */
struct BtH_AddressParams {
    uint8_t address[6];
};
struct BtH_LinkKeyNotificationParams {
    uint8_t address[6];
    uint8_t linkKey[16];
    uint8_t keyType;
};
struct BtH_EncryptionKeyRefreshParams {
    uint8_t status;
    uint8_t handle[2];
};
struct BtH_IOCapabilityResponseParams {
    uint8_t address[6];
    uint8_t ioCapability;
    uint8_t oobDataPresent;
    uint8_t authenticationRequirements;
};
/* User Confirmation Request and User Passkey Notification. */
struct BtH_NumericValueParams {
    uint8_t address[6];
    uint8_t value[4];
};
struct BtH_SimplePairingCompleteParams {
    uint8_t status;
    uint8_t address[6];
};

/* Command results and the controller. */
struct BtH_CommandCompleteParams {
    uint8_t numCommandPackets;
    uint8_t opcode[2];
};
struct BtH_CommandStatusParams {
    uint8_t status;
    uint8_t numCommandPackets;
    uint8_t opcode[2];
};
struct BtH_HardwareErrorParams {
    uint8_t code;
};
struct BtH_CompletedPacketsParams {
    uint8_t numHandles;
};
struct BtH_LeMetaParams {
    uint8_t subevent;
};

/* Events only logged. */
struct BtH_ChangeLinkKeyCompleteParams {
    uint8_t status;
    uint8_t handle[2];
};
struct BtH_MasterLinkKeyCompleteParams {
    uint8_t status;
    uint8_t handle[2];
    uint8_t keyFlag;
};
struct BtH_ReturnLinkKeysParams {
    uint8_t numKeys;
};
/* The command looped back: its header at least. */
struct BtH_LoopbackCommandParams {
    uint8_t opcode[2];
    uint8_t length;
};
struct BtH_DataBufferOverflowParams {
    uint8_t linkType;
};
struct BtH_QosViolationParams {
    uint8_t handle[2];
};
/* Page Scan Mode Change and Page Scan Repetition Mode Change. */
struct BtH_PageScanModeParams {
    uint8_t address[6];
    uint8_t mode;
};

/* LE subevents, from the subevent code on. */
struct BtH_LEConnectionCompleteParams {
    uint8_t subevent;
    uint8_t status;
    uint8_t handle[2];
    uint8_t role;
    uint8_t peerAddressType;
    uint8_t peerAddress[6];
    uint8_t interval[2];
    uint8_t latency[2];
    uint8_t supervisionTimeout[2];
    uint8_t clockAccuracy;
};
struct BtH_LEAdvertisingReportParams {
    uint8_t subevent;
    uint8_t numReports;
};
struct BtH_LEConnectionUpdateParams {
    uint8_t subevent;
    uint8_t status;
    uint8_t handle[2];
    uint8_t interval[2];
    uint8_t latency[2];
    uint8_t supervisionTimeout[2];
};
struct BtH_LERemoteUsedFeaturesParams {
    uint8_t subevent;
    uint8_t status;
    uint8_t handle[2];
    uint8_t features[8];
};
struct BtH_LELongTermKeyRequestParams {
    uint8_t subevent;
    uint8_t handle[2];
    uint8_t random[8];
    uint8_t ediv[2];
};

/* The parameters of a checked event (at least sizeof(Params) of them arrived), copied out of
 * its buffer: the buffer's bytes have no alignment the board could trip on. */
template <typename Params> Params BtH_EvtParams(const BLM_BUF *buf)
{
    static_assert(alignof(Params) == 1, "a layout of bytes");
    Params params;
    memcpy(&params, buf->b_datap + BTH_EVT_HEADER, sizeof params);
    return params;
}
