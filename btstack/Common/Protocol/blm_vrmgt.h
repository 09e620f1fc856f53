/* The voice-recognition state of the one hands-free handle: state, text id and type, and the
 * last text (at most 234 characters). Other handles are refused. */
#pragma once

#include <stdint.h>

#define BLM_CLCC_MAX_USERS 1u
#define BLM_VRMGT_TEXT_MAX 234u

typedef struct BLM_VRMGT_RECORD {
    uint8_t state;
    uint32_t textId;
    uint8_t textType;
    char text[BLM_VRMGT_TEXT_MAX + 1];
} BLM_VRMGT_RECORD;

extern "C" {
void BLM_VRMGT_ResetHandle(uint32_t handle);
void BLM_VRMGT_ResetAll(void);
void BLM_VRMGT_SetVoiceRecoState(uint32_t handle, uint8_t state);
uint8_t BLM_VRMGT_GetVoiceRecoState(uint32_t handle);
void BLM_VRMGT_SetVoiceRecoTextId(uint32_t handle, uint32_t id);
uint16_t BLM_VRMGT_GetVoiceRecoTextId(uint32_t handle);
void BLM_VRMGT_SetVoiceRecoTextType(uint32_t handle, uint8_t type);
uint8_t BLM_VRMGT_GetVoiceRecoTextType(uint32_t handle);
uint32_t BLM_VRMGT_SetVoiceRecoText(uint32_t handle, const char *bytes, uint32_t length);
/* The stored text (empty for a refused handle) and its length. */
uint8_t BLM_VRMGT_GetVoiceRecoText(uint32_t handle, const char **text);
uint32_t BLM_VRMGT_IsEnhancedStatusEnabled(uint32_t handle);
uint32_t BLM_VRMGT_IsTextRepresentationEnabled(uint32_t handle);
}
