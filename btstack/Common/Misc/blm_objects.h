/* The stack's stored objects: the 20-byte header every object starts with, the object types
 * and the search keys of the object store. */
#pragma once

#include <stdint.h>

#include "vantordb/object_store.h"

#define BLM_OBJ_TYPE_SETTINGS 1u
#define BLM_OBJ_TYPE_PHONE 2u
#define BLM_OBJ_TYPE_USER 4u
/* Key of a search by number; key of a search by the header of an object in hand. */
#define BLM_OBJ_KEY 0x8989u
#define BLM_OBJ_KEY_HEADER 0xFFFFu
#define BLM_OBJ_MODE_READ 0u
#define BLM_OBJ_MODE_WRITE 1u
/* The word of a phone object that names its paired-device record. */
#define BLM_OBJ_PHONE_RECORD_OFFSET 28u

typedef struct BLM_OBJ_HEADER {
    uint32_t type;
    uint32_t owner;
    uint32_t number;
    uint32_t reserved; /* written 0 */
    uint32_t size;     /* of the whole object */
} BLM_OBJ_HEADER;

inline const BLM_OBJ_HEADER *blm_obj_header(OBJ_HANDLE handle)
{
    return static_cast<const BLM_OBJ_HEADER *>(handle);
}

inline uint32_t blm_obj_word(OBJ_HANDLE handle, uint32_t offset)
{
    const uint8_t *p = static_cast<const uint8_t *>(handle) + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
