/* The GATT server's application interface: life cycle, registration of services,
 * characteristics and descriptors, run-time access to values, permissions and properties,
 * notifications and indications. Every function takes the server lock, so it may be called
 * from any thread and from inside an application callback (22 for the attribute whose callback
 * runs). */
#pragma once

#include <stdint.h>

#include "blp_gatt_database.h"

/* Messages posted to the module GATT with the user handle. */
#define MATT_INDICATION_CONFIRMATION_TIMEOUT 0x30003F5u
#define MATT_INDICATION_CONFIRMATION_OK 0x30003F6u

#define BLP_GATT_INDICATION_TIMEOUT_MS 31000u

typedef void (*BLP_GATT_LINE_CB)(const char *line, uint16_t length);

extern "C" {
/* Life cycle: init once at stack start, start once the controller runs, destroy at stop. */
void BLP_GATT_ServerInit(void);
void BLP_GATT_ServerStart(void);
void BLP_GATT_ServerDestroy(void);

/* Registration, in the order an application calls it; handles out may be null. */
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterService(uint16_t *handle, uint32_t isPrimary,
                                                    BLP_ATT_UUID uuid);
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterInclude(BLP_ATT_UUID uuid, uint8_t instance);
/* perm null: read-write. */
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristic(
    uint16_t *valueHandle, uint8_t properties, BLP_ATT_UUID uuid,
    const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm, const BLP_GATT_ATTRIBUTE_VALUE *value);
BLP_GATT_STATUS
BLP_GATT_API_Server_RegisterCharacteristicExtendedProperties(uint16_t extendedProperties);
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicUserDescription(
    const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm, uint16_t length, const uint8_t *text);
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(
    uint16_t *handle, BLP_GATT_WRITE_CB writeCb, const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm);
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicServerConfiguration(
    uint16_t *handle, BLP_GATT_WRITE_CB writeCb, const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm);
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicPresentationFormat(
    uint8_t format, int8_t exponent, uint16_t unit, uint8_t nameSpace, uint16_t description,
    const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm);
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicAggregateFormat(const uint16_t *handles,
                                                                          uint8_t count);
BLP_GATT_STATUS
BLP_GATT_API_Server_RegisterCharacteristicDescriptor(BLP_ATT_UUID uuid,
                                                     const BLP_GATT_ATTRIBUTE_VALUE *value,
                                                     const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm);

/* Handles and bearers. */
void BLP_GATT_API_Server_SetCurrentHandle(uint16_t handle);
uint16_t BLP_GATT_API_Server_GetCurrentHandle(void);
void BLP_GATT_API_Server_ActivateSpecialServiceCounting(uint8_t on);
/* 0 LE only, 1 BR/EDR only, 2 both, for what is registered afterwards. */
void BLP_GATT_API_Server_ChangeBearerAccessAuthorization(uint32_t bearer);
/* Resolves the includes; once after every service is registered. */
BLP_GATT_STATUS BLP_GATT_API_Server_FinalizeDatabase(void);
BLP_GATT_STATUS BLP_GATT_API_Server_RemoveAttributeRange(uint16_t start, uint16_t end);

/* Run-time access. */
BLP_GATT_STATUS BLP_GATT_API_Server_SetCharacteristicValueContent(uint16_t handle,
                                                                  const uint8_t *data,
                                                                  uint16_t length, uint32_t notify);
/* *length: in the buffer's size, out the value's length. */
BLP_GATT_STATUS BLP_GATT_API_Server_GetCharacteristicValueContent(uint16_t handle, uint8_t *buffer,
                                                                  uint16_t *length);
BLP_GATT_STATUS
BLP_GATT_API_Server_SetCharacteristicValuePermissions(uint16_t handle,
                                                      const BLP_GATT_PERMISSION_BLOCK *block);
BLP_GATT_STATUS
BLP_GATT_API_Server_GetCharacteristicValuePermissions(uint16_t handle,
                                                      BLP_GATT_PERMISSION_BLOCK *block);
BLP_GATT_STATUS BLP_GATT_API_Server_SetCharacteristicDeclarationProperties(uint16_t valueHandle,
                                                                           uint8_t properties);
BLP_GATT_STATUS BLP_GATT_API_Server_GetCharacteristicDeclarationProperties(uint16_t valueHandle,
                                                                           uint8_t *properties);
BLP_GATT_STATUS
BLP_GATT_API_Server_SetCharacteristicPresentationFormat(uint16_t handle, uint8_t format,
                                                        int8_t exponent, uint16_t unit,
                                                        uint8_t nameSpace, uint16_t description);
BLP_GATT_STATUS BLP_GATT_API_Server_SetCharacteristicClientConfiguration(uint16_t cccHandle,
                                                                         uint16_t userHandle,
                                                                         uint16_t configuration);
BLP_GATT_STATUS BLP_GATT_Server_SetCharacteristicValue(uint16_t handle,
                                                       const BLP_GATT_ATTRIBUTE_VALUE *value,
                                                       uint32_t notify);
/* A copy whose buffer the caller frees with BLP_GATT_Server_FreeAttributeValue. */
BLP_GATT_STATUS BLP_GATT_Server_GetCharacteristicValue(uint16_t handle,
                                                       BLP_GATT_ATTRIBUTE_VALUE *out);
void BLP_GATT_Server_FreeAttributeValue(BLP_GATT_ATTRIBUTE_VALUE *value);

/* Sending to one user, whatever its subscriptions. */
BLP_GATT_STATUS BLP_GATT_API_Server_SendCharacteristicNotification(uint16_t handle,
                                                                   uint16_t userHandle);
/* blockRequests 0: the user's requests are served while the confirmation is awaited. */
BLP_GATT_STATUS BLP_GATT_Server_Force_Indication(uint16_t userHandle, uint16_t handle,
                                                 uint32_t blockRequests);
/* The confirmation timer's callback (parameter the user handle). */
void BLP_GATT_Server_Indication_TimeoutCb(uint32_t event, uint32_t userHandle);

/* Diagnostics: the attributes of start..end, line by line. */
void BLP_GATT_ServerGetBaseContentByRange(uint16_t start, uint16_t end, BLP_GATT_LINE_CB lineCb);
void BLP_GATT_ServerShowBaseContent(void);

/* What ATT hands over (the server's record of ATT, registered by BLP_GATT_ServerInit): the
 * bearer's opening and closing, its MTU, and the peer's requests and commands. */
void BLP_GATT_Server_ConnectCb(uint16_t connIdx, uint16_t userHandle, uint32_t bearerType,
                               uint16_t mtu);
void BLP_GATT_Server_DisconnectCb(uint16_t connIdx);
void BLP_GATT_Server_newMTUNegotiated(uint16_t connIdx, uint16_t mtu);
/* Answers the peer; 0 when the exchange stands. */
uint32_t BLP_GATT_Server_ExchangeMTURequest(uint16_t connIdx, uint16_t clientMtu, uint16_t newMtu);
void BLP_GATT_Server_FindInformationRequest(uint16_t connIdx, uint16_t start, uint16_t end);
void BLP_GATT_Server_FindByTypeValueRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                            uint16_t type, uint16_t length, BLM_BUF *value);
void BLP_GATT_Server_ReadByTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                       BLP_ATT_UUID type);
void BLP_GATT_Server_ReadRequest(uint16_t connIdx, uint16_t handle);
void BLP_GATT_Server_ReadBlobRequest(uint16_t connIdx, uint16_t handle, uint16_t offset);
void BLP_GATT_Server_ReadMultipleRequest(uint16_t connIdx, uint16_t length, BLM_BUF *handles);
void BLP_GATT_Server_ReadByGroupTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                            BLP_ATT_UUID type);
void BLP_GATT_Server_WriteRequest(uint16_t connIdx, uint16_t handle, uint16_t length,
                                  BLM_BUF *value);
void BLP_GATT_Server_PrepareWriteRequest(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                         uint16_t length, BLM_BUF *value);
void BLP_GATT_Server_ExecuteWriteRequest(uint16_t connIdx, uint8_t flags);
void BLP_GATT_Server_HandleValueConfirmation(uint16_t connIdx);
void BLP_GATT_Server_WriteCommandRequest(uint16_t connIdx, uint16_t handle, uint16_t length,
                                         BLM_BUF *value);
void BLP_GATT_Server_SignedWriteCommandRequest(uint16_t connIdx, uint16_t handle, uint16_t length,
                                               BLM_BUF *value);
}
