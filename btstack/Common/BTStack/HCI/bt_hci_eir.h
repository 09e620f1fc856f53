/* What the device shows to inquiring devices (class of device, local name, extended inquiry
 * response) and the decoding of the responses peers send. */
#pragma once

#include <stdint.h>

#define BTH_EIR_DATA_MAX 240u
#define BTH_EIR_PROFILES 31u
#define BTH_EIR_NAME_MAX 20u
#define BTH_LOCAL_NAME_LENGTH 248u
#define BTH_COD_LIMITED_DISCOVERABLE 0x2000u

/* A peer's name from its response: complete (type 0x09) or shortened, zero-terminated. */
typedef struct BtH_EirName {
    uint8_t complete;
    uint8_t length;
    uint8_t name[242];
} BtH_EirName;

extern "C" {
extern uint32_t BtHLocalCoD;
extern uint16_t cBtHExtendedEquirySupportedProfiles[BTH_EIR_PROFILES];

/* The profile list back to its shipped content. */
void BtH_InitExtendedEquiryProfiles(void);

void BtH_UpdateClassOfDeviceByAN(uint8_t service, uint8_t minor, uint8_t major);
void BtH_WriteClassOfDevice(void);
/* Part 0 services, 1 major, 2 minor, 3 major << 8 | minor, 4 the whole; 0xFFFFFFFF otherwise. */
uint32_t BtH_GetLocalCoD(uint32_t part);
uint32_t BtH_GetCoD(const uint8_t *address, uint32_t part);
void BtH_SetLocalName(const uint8_t *name, uint32_t length);
void BtH_BC_WriteExtendedInquiryResponse(uint8_t fecRequired, const uint8_t *name, uint32_t length);
void BtH_WriteExtendedInquiryResponse(void);
void BtH_BC_ReadExtendedEquiryResponse(void);
uint16_t BtH_FindExtendedEquiryProfile(uint16_t uuid);
void BtH_UpdateExtendedEquiryProfiles(uint16_t uuid, uint32_t add, uint32_t rewrite);
/* Decodes length bytes of a peer's response; name and flags (when given) cleared first. */
void BtH_GetExtendedInquiryRespData(const uint8_t *data, uint32_t length, BtH_EirName *name,
                                    uint8_t *flags);

/* SDP: whether service UUIDs of each size are missing from the list; its 16-bit counter. */
uint32_t BtS_UUID16SizeExists(void);
uint32_t BtS_UUID32SizeExists(void);
uint32_t BtS_UUID128SizeExists(void);
void BtS_IncreaseUUIDList(uint16_t uuid);
void BtS_DescreaseUUIDList(uint16_t uuid);
/* Connection manager: the friendly name (zero-terminated). */
const char *BtK_CM_BBGetFriendlyName(void);
}
