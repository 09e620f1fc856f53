/* Readers of single values in an attribute list delivered by the SDP client: each walks the
 * list within the length its sequence header declares, checking every element against it. */
#pragma once

#include <stdint.h>

extern "C" {
uint16_t BtS_API_ExtractServiceChannelNumber(const uint8_t *list);
uint16_t BtS_API_ExtractIrmcServiceChannelNumber(const uint8_t *list);
uint16_t BtS_API_ExtractPSM(const uint8_t *list);
uint16_t BtS_API_ExtractPSMfromAdditionalProtocolDescriptorList(const uint8_t *list,
                                                                uint32_t index);
uint16_t BtS_API_ExtractSuppFeat(const uint8_t *list);
uint32_t BtS_API_ExtractSuppFeat_32bit(const uint8_t *list);
const uint8_t *BtS_API_ExtractAttidValue64(const uint8_t *list, uint16_t attributeId);
uint16_t BtS_API_ExtractPNPAttidValue(const uint8_t *list, uint16_t attributeId);
uint16_t BtS_API_ExtractProfVersion(const uint8_t *list, uint16_t profileUuid);
uint16_t BtS_API_ExtractProtoVersion(const uint8_t *list, uint16_t protocolUuid);
const uint8_t *BtS_API_ExtractStringvalue(const uint8_t *list, uint16_t *length,
                                          uint16_t attributeId);
const uint8_t *BtS_API_ExtractURLvalue(const uint8_t *list, uint16_t *length, uint16_t attributeId);
const uint8_t *BtS_API_ExtractHIDDescriptor(const uint8_t *list, uint16_t *length,
                                            uint8_t descriptorType);
/* The attribute's byte, BTS_NO_U8_VALUE when it is missing or empty. */
#define BTS_NO_U8_VALUE 255u
uint8_t BtS_API_ExtractU8AttributeValue(const uint8_t *list, uint16_t attributeId);
uint8_t BtS_API_ExtractBoolAttributeValue(const uint8_t *list, uint16_t attributeId);
uint16_t BtS_API_ExtractGATTStartHandle(const uint8_t *list);
uint16_t BtS_API_ExtractGATTEndHandle(const uint8_t *list);
uint16_t BtS_API_ExtractErrorCodeFromErrorReponse(const uint8_t *pdu);
}
