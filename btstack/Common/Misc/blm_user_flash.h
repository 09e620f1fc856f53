/* Paired devices in the object store: the 520-byte record (type 4, owner 0, number 0 to 4 for
 * the user manager) and its companion phone object (type 2), which names the record's number.
 * The record keeps the link key and the PIN text; the store keeps its files to the owner
 * (0600 in a 0700 folder) and nothing here logs either. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "blm_objects.h"

#define USER_FLASH_RECORD_SIZE 520u
#define USER_FLASH_RECORD_VERSION 15u
#define USER_FLASH_MAX_RECORDS 5u
/* Free bytes the store must have for a new record. */
#define USER_FLASH_MIN_FREE 2000u
#define USER_FLASH_NO_NUMBER 0xFFFFFFFFu

/* Version 15; the blocks named after the user manager are its own, copied unchanged. */
typedef struct BLM_USER_FLASH_RECORD {
    BLM_OBJ_HEADER header;
    uint8_t address[6]; /* HCI byte order */
    uint8_t spare26[2];
    uint32_t classOfDevice;
    char name[249]; /* UTF-8, zero-terminated */
    uint8_t spare281;
    uint8_t linkKey[16];
    uint8_t userHandle;
    uint8_t spare299;
    uint16_t reserved300;
    uint8_t phoneBlock[10]; /* with the marker, the user manager's 12-byte phone block */
    uint16_t marker312;     /* 0xFFFF when built */
    uint8_t spare314[2];
    uint8_t profileBlock[116];
    uint8_t streamingBlock[24];
    uint8_t networkBlock[12];
    uint8_t maskedPin[9];
    char pinCode[17];
    uint16_t modelId;
    uint8_t identifiedCompanion; /* cleared with the identified flag */
    uint8_t userByte;
    uint16_t identified; /* 0: model id 1 on loading */
    uint32_t userWord;
    uint32_t userFlag;
    uint8_t linkKeyType;
    uint8_t remoteIoCapability;
    uint8_t mapSupported;
    uint8_t iapSupported;
    uint8_t servicesDiscovered;
    uint8_t spare513[3];
    uint32_t atSmsSupported;
} BLM_USER_FLASH_RECORD;

static_assert(sizeof(BLM_USER_FLASH_RECORD) == USER_FLASH_RECORD_SIZE, "record layout");
static_assert(offsetof(BLM_USER_FLASH_RECORD, linkKey) == 282, "record layout");
static_assert(offsetof(BLM_USER_FLASH_RECORD, pinCode) == 477, "record layout");
static_assert(offsetof(BLM_USER_FLASH_RECORD, identified) == 498, "record layout");
static_assert(offsetof(BLM_USER_FLASH_RECORD, atSmsSupported) == 516, "record layout");

/* user_addBTdevice results. */
#define USER_ADD_CREATED 1
#define USER_ADD_KEPT 0
#define USER_ADD_FAILED 3

extern "C" {
uint32_t user_size(void);
OBJ_HANDLE user_find_first(uint32_t mode);
OBJ_HANDLE user_find_next(OBJ_HANDLE handle, uint32_t mode);
OBJ_HANDLE user_find(uint32_t number, uint32_t mode);
/* Zeroes 520 bytes of buffer and copies the record in: 0 without record, else obj_close's. */
int32_t user_get(uint32_t number, void *buffer);
/* Header filled (type 4, owner 0, number, 0, 520) and stored: 1, or 0. */
int32_t user_create(uint32_t number, BLM_USER_FLASH_RECORD *image);
/* Rewrites the record the image's header names: 1, or 0. */
int32_t user_replace(BLM_USER_FLASH_RECORD *image);
uint16_t user_count(void);
/* Number of the first record whose first three address bytes are the image's, or -1. */
int32_t user_exist(const BLM_USER_FLASH_RECORD *image);
/* A new record at the lowest free number 0 to 4 with its phone object: 1, or 0 (the number
 * word becomes 0xFFFFFFFF when all five are taken). */
int32_t user_FlashCreate(BLM_USER_FLASH_RECORD *image);
/* Rewrites the record of the image's address (its header taken over): 1 stored or equal, 0. */
int32_t user_FlashReplace(BLM_USER_FLASH_RECORD *image);
/* Refreshes the record of the address or stores a new one at a number 0 to 1023. */
int32_t user_addBTdevice(BLM_USER_FLASH_RECORD *image);
void user_delete_UserAndPhoneObject(uint32_t number);
int32_t user_is_quendo_running(void);
}
