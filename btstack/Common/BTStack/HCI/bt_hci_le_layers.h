/* Calls of the Low Energy half of the HCI layer into the LE host (GAP, Security Manager, LE
 * user layer), as this layer makes them. */
#pragma once

#include <stdint.h>

#include "BLE_GAP.h"
#include "blm_buf.h"

extern "C" {
/* GAP: the local addresses, the command results, the links. */
void BLE_GAP_SetPublicAddress(const uint8_t *address);
void BLE_GAP_SetRandomAddress(BLE_GAP_ADDRESS address);
void BLE_GAP_AdvertisingModeChangedCb(uint8_t status);
void BLE_GAP_ScanModeChangedCb(uint8_t status);
void BLE_GAP_CreateconnectionCb(uint8_t status);
/* The event's buffer, from its code on (the report moves its data start). */
void BLE_GAP_ScanningResult_ProcessReport(BLM_BUF *buf);
/* Link index 0xFFFF when no link entry could be made. */
void BLE_GAP_ConnectCb(uint8_t status, BLE_GAP_ADDRESS peer, uint16_t index, uint16_t handle, uint8_t master,
                       uint16_t interval, uint16_t latency, uint16_t timeout);
void BLE_GAP_DisconnectCb(uint8_t status, uint16_t index);

/* Security Manager: the local identity key (16 bytes), the resolvable private address made
 * from it (prand[0] most significant; its top bits are set to 01 in place), the link events. */
void BLE_SM_SetIrk(const uint8_t *irk);
void BLE_SM_ComputeRPA(BLE_GAP_ADDRESS *out, uint8_t *prand);
void BLE_SM_ProcessLtkRequest(uint16_t index, BLM_BUF *event);
void BLE_SM_ProcessEncryptionChange(uint16_t index, uint32_t enabled, uint32_t status);
void BLE_SM_ProcessEncryptionKeyRefresh(uint16_t index);

/* LE user layer: link parameters and power readings. */
void BLE_User_ConnectionUpdateCb(uint8_t status, uint16_t handle, uint16_t interval, uint16_t latency,
                                 uint16_t timeout);
void BLE_User_ReadTxPowerLevelCb(uint8_t status, uint16_t handle, int8_t level);
void BLE_User_ReadRxPowerLevelCb(uint8_t status, uint16_t handle, int8_t rssi);
}
