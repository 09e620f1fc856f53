/* Low Energy commands of the BLE host, and the queue of result callbacks of LE Rand and LE
 * Encrypt (at most 14 waiting). */
#pragma once

#include <stdint.h>

#define BTH_LE_CB_QUEUE_MAX 14u
#define BTH_LE_ADV_DATA_MAX 31u

/* (context, status, return parameters: 8 random bytes or 16 enciphered ones; null on error). */
typedef void (*BtH_LE_ResultCb)(void *context, uint8_t status, const uint8_t *result);

extern "C" {
/* 1 when sent with its callback registered; 0 when refused (queue full, command not sent):
 * then no entry is left behind. */
uint32_t BtH_LE_Rand(BtH_LE_ResultCb cb, void *context);
uint32_t BtH_LE_Encrypt(BtH_LE_ResultCb cb, void *context, const uint8_t *key,
                        const uint8_t *plaintext);
/* Entries waiting for a result. */
uint32_t BtH_LE_CbQueue_Count(void);
/* Empties the queue (the process's start). */
void BtH_LE_CbQueue_Init(void);

void BtH_LE_SetAdvertisingData(uint8_t length, const uint8_t *data);
void BtH_LE_SetScanResponseData(uint8_t length, const uint8_t *data);
void BtH_LE_SetUndirectedAdvertising(uint8_t type, uint16_t intervalMin, uint16_t intervalMax,
                                     uint8_t channelMap, uint8_t ownAddressType,
                                     uint8_t filterPolicy);
void BtH_LE_SetRandomAddress(const uint8_t *address);
/* Directed advertising parameters (type 1, zero intervals, filter policy 0) to the peer. */
void BtH_LE_SetDirectedAdvertising(const uint8_t *peerAddress, uint8_t peerAddressType,
                                   uint8_t channelMap, uint8_t ownAddressType);
/* Its completion reaches BLE_GAP_AdvertisingModeChangedCb. */
void BtH_LE_SetAdvEnable(uint8_t enable);
/* Scan type 0 passive, 1 active; interval and window in 0.625 ms. */
void BtH_LE_SetScanParams(uint8_t scanType, uint16_t interval, uint16_t window,
                          uint8_t ownAddressType, uint8_t filterPolicy);
/* Its completion reaches BLE_GAP_ScanModeChangedCb. */
void BtH_LE_SetScanEnable(uint8_t enable, uint8_t filterDuplicates);
/* Its command status reaches BLE_GAP_CreateconnectionCb, the connection BLE_GAP_ConnectCb. */
void BtH_LE_CreateConnection(const uint8_t *peerAddress, uint32_t peerAddressType,
                             uint8_t ownAddressType, uint16_t scanInterval, uint16_t scanWindow,
                             uint8_t filterPolicy, uint16_t intervalMin, uint16_t intervalMax,
                             uint16_t latency, uint16_t timeout, uint16_t ceLengthMin,
                             uint16_t ceLengthMax);
void BtH_LE_CreateConnectionCancel(void);
/* LE Connection Update; its completion event reaches BLE_User_ConnectionUpdateCb. */
void BtH_LE_UpdateConnection(uint16_t handle, uint16_t intervalMin, uint16_t intervalMax,
                             uint16_t latency, uint16_t timeout, uint16_t ceLengthMin,
                             uint16_t ceLengthMax);
/* Link encryption: rand (8 bytes) and key (16) least significant byte first. */
void BtH_LE_StartEncryption(uint16_t handle, const uint8_t *rand, uint16_t ediv,
                            const uint8_t *key);
void BtH_LE_LongTermKeyRequestReply(uint16_t handle, const uint8_t *key);
void BtH_LE_LongTermKeyRequestNegReply(uint16_t handle);
/* Read RSSI and Read Transmit Power Level (current) of a connection. */
void BtH_LE_ReadRSSI(uint16_t handle);
void BtH_LE_ReadTxPowerLevel(uint16_t handle);
/* The five LE events the host handles (mask 0x1F). */
void BtH_LE_SetEventMask(void);
void BtH_LE_ReadBufferSize(void);
void BtH_LE_ReadLocalSupportedFeatures(void);
/* The 5-byte map of the data channels. */
void BtH_LE_SetHostChannelClassification(const uint8_t *map);
/* The commands offered to applications; their completions need nothing more, but for Read
 * Remote Used Features, whose features arrive in its LE event. */
void BtH_LE_ReadAdvChannelTxPower(void);
void BtH_LE_ReadWhiteListSize(void);
void BtH_LE_ClearWhiteList(void);
/* Address (6 bytes) and its type (0 public, 1 random). */
void BtH_LE_AddDeviceToWhiteList(const uint8_t *address, uint8_t addressType);
void BtH_LE_RemoveDeviceFromWhiteList(const uint8_t *address, uint8_t addressType);
void BtH_LE_ReadChannelMap(uint16_t handle);
void BtH_LE_ReadRemoteUsedFeatures(uint16_t handle);
void BtH_LE_ReadSupportedStates(void);
/* Direct test mode: the RF channel (0 to 39), the test packets' length and payload kind. */
void BtH_LE_ReceiverTest(uint8_t channel);
void BtH_LE_TransmitterTest(uint8_t channel, uint8_t dataLength, uint8_t payload);
void BtH_LE_TestEnd(void);
/* A Command Complete: 1 when the opcode was one of LE's own and dealt with (the LE command
 * status: bt_hci_le_evt.h). */
int32_t BtH_Process_LE_Cmd_Complete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                    uint32_t length);
}
