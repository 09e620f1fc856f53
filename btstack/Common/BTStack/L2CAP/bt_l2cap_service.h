/* L2CAP's upper-layer interface: channels opened, accepted and closed by RFCOMM, SDP, OBEX,
 * ATT and the user manager, their settings, their send and receive buffers, and the security
 * levels their PSMs require. A channel is named by its index 0..7; 0xFF is none. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap.h"

/* Results of the writes. */
#define BTL_WRITE_QUEUED 0u
#define BTL_WRITE_FULL 1u
#define BTL_WRITE_REFUSED 2u

/* A PSM whose level its upper layer decides. */
#define BL_SECURITY_BY_UL 4u

/* The settings an upper layer opens or accepts its channels with. */
typedef struct BtL_ULsettings {
    void (*DisconnectCB)(uint8_t channel, uint32_t origin, uint32_t blob);
    void (*OpeningResultCB)(uint8_t channel, uint32_t result, uint32_t blob);
    void (*DataReadyCB)(uint8_t channel, uint32_t error, uint32_t length, uint32_t blob);
    void (*DataSentCB)(uint8_t channel, uint32_t blob);
    void (*MoveCB)(uint8_t channel, uint32_t result, uint32_t blob);
    uint16_t flushTO;
    uint16_t linkTO;
    uint16_t inMTU;
    uint16_t outMTU;
    uint32_t txPolicy;
    uint8_t autoFlush;
    uint8_t queueDepth;
    uint32_t blob;
} BtL_ULsettings;

/* A channel's mode settings. */
typedef struct BtL_ERTRsettings {
    uint32_t mode;
    uint8_t modeRequired;
    uint16_t txWindow;
    uint16_t remoteTxWindow;
    uint16_t maxTransmit;
    uint16_t retransTO;
    uint16_t monitorTO;
    uint16_t localMps;
    uint16_t remoteMps;
    uint32_t fcs;
    const BtL_ExtFlow *flowSpec;
} BtL_ERTRsettings;

/* The security callback: (channel, result, HCI connection). */
typedef void (*BtL_SecurityCbEx)(uint8_t channel, uint32_t result, BtHConnRec *link);

extern "C" {
/* Opening and closing. */
uint8_t BtL_SP_Connect(const uint8_t *address, uint16_t psm, const BtL_ULsettings *settings,
                       const BtL_ERTRsettings *ertr, const BtL_PSMSettings *row);
uint8_t BtL_SP_ForceConnect(const uint8_t *address, uint16_t psm, const BtL_ULsettings *settings,
                            const BtL_ERTRsettings *ertr, const BtL_PSMSettings *row);
void BtL_AckIncomingConn(uint8_t channel, uint32_t accept);
void BtL_SP_Disconnect(uint8_t channel);
void BtL_SP_DisconnectByPSM(const uint8_t *address, uint16_t psm);
void BtL_SP_SendPing(const uint8_t *address);

/* Sending: BTL_WRITE_*. On BTL_WRITE_QUEUED the buffer is L2CAP's, else the caller's. */
uint32_t BtL_SP_WriteBuf(uint8_t channel, BLM_BUF *buf);
uint32_t BTL_AddSDUToWaitingStack(uint8_t channel, BLM_BUF *buf);
/* The length bytes that start 10 bytes after data, copied and sent as one SDU. */
uint32_t BtL_SP_Write(uint8_t channel, uint16_t length, const uint8_t *data);
/* Called without the K7 mutex; returns 1 once *cancel is set. */
uint32_t BtL_SP_Blocking_WriteEx(uint8_t channel, uint16_t length, const uint8_t *data,
                                 volatile uint8_t *cancel);
uint32_t BtL_SP_Blocking_Write(uint8_t channel, uint16_t length, const uint8_t *data);
void BtL_SP_CancelWrite(volatile uint8_t *cancel);
uint32_t BtL_SP_IsL2CAPreadyToSend(uint8_t channel);
BLM_BUF *BtL_SP_AllocBuffer(uint8_t channel, uint16_t headerLength, uint32_t total);
uint32_t BtL_SP_FooterRequiredSpace(uint8_t channel);

/* Receiving. */
void BtL_SP_Read(uint8_t channel, uint16_t length, uint8_t *area);
void BtL_SP_ReadBuf(uint8_t channel, BLM_BUF **slot);

/* Channel information. */
const uint8_t *BtL_SP_GetRemBdaddr(uint8_t channel);
uint16_t BtL_SP_GetUserHandle(uint8_t channel);
BTL_COCH *BtL_SP_GetLPconn(uint8_t channel);
uint16_t BtL_SP_GetRole(uint8_t channel);
uint16_t BtL_SP_GetOutMTU(uint8_t channel);
uint16_t BtL_SP_GetInMTU(uint8_t channel);
uint16_t BtL_Get_ULsettings_LocalMTU(uint8_t channel);
uint16_t BtL_Get_ERTRsettings_LocalMPS(uint8_t channel);

/* Settings. */
void BtL_Set_ULsettings(uint8_t channel, const BtL_ULsettings *settings);
void BtL_Set_ULsettingsExceptCallBacks(uint8_t channel, const BtL_ULsettings *settings);
void BtL_Get_ULsettingsExceptCallBacks(uint8_t channel, BtL_ULsettings *settings);
void BtL_Set_ERTRsettings(uint8_t channel, const BtL_ERTRsettings *settings);
void BtL_Set_ERTRsettings_NoAlloc(uint8_t channel, const BtL_ERTRsettings *settings);
/* flowSpec, when the channel has one, is copied into flowArea. */
void BtL_Get_ERTRsettings(uint8_t channel, BtL_ERTRsettings *settings, BtL_ExtFlow *flowArea);
void BtL_Set_ULsettings_RemoteMTU(uint8_t channel, uint16_t mtu);
void BtL_Set_ERTRsettings_RemoteMPS(uint8_t channel, uint16_t mps);
void BtL_Set_Blob(uint8_t channel, uint32_t blob);
void BtL_SetAutoFlush(uint8_t channel, uint8_t flag);
void BtL_SetRequirementOfUpperLayerAck(uint32_t serviceId, uint8_t flag);
uint32_t BtL_SP_AddDataTrafficRequirements(uint8_t channel, uint32_t direction,
                                           uint32_t requirements);
uint32_t BtL_SP_ClearDataTrafficRequirements(uint8_t channel, uint32_t direction);

/* Security levels. */
uint32_t BtL_SetRequiredSecurityLevel(uint16_t psm, uint8_t level);
uint8_t BtL_GetRequiredSecurityLevel(uint8_t channel);
uint8_t BtL_GetRequiredAuthenticationRequirements(uint8_t channel);
uint8_t BtL_GetMaxRequiredSecurityLevel(void);
uint8_t BtL_GetMinRequiredSecurityLevel(void);
uint32_t BtL_IsPSMForbidden(uint16_t psm);
void BtL_Set_SecurityCb(uint8_t channel, BtL_SecurityCbEx callback);
void BtL_LP_SecurityCfm(BtHConnRec *link, uint32_t result);
/* The LE credit-based result code of the channel's security. */
uint16_t BtL_LE_CheckSecurity(uint8_t channel);
}
