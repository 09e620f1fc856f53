// The voice-recognition state record of the hands-free handle.
#include "blm_vrmgt.h"

#include "azurn_assert.h"

#include <string.h>

namespace
{

// Keeps a single voice-recognition record and gives access to it by handle. Setters and getters of
// its fields first pass the handle through one range check: a refused setter changes nothing, a
// refused getter answers 0 or an empty text. The record starts as zeros and holds the 0xFF values
// of a reset only once one has run.
BLM_VRMGT_RECORD record;

bool check(uint32_t handle)
{
    return AZURN_CHECK(handle < BLM_CLCC_MAX_USERS, "handle < BLM_CLCC_MAX_USERS");
}

} // namespace

extern "C" {

void BLM_VRMGT_ResetHandle(uint32_t handle)
{
    if (!check(handle))
        return;
    record.state = 0xFF;
    record.textId = 0xFFFFFFFFu;
    record.textType = 0xFF;
    record.text[0] = '\0';
}

void BLM_VRMGT_ResetAll(void)
{
    BLM_VRMGT_ResetHandle(0);
}

void BLM_VRMGT_SetVoiceRecoState(uint32_t handle, uint8_t state)
{
    if (check(handle))
        record.state = state;
}

uint8_t BLM_VRMGT_GetVoiceRecoState(uint32_t handle)
{
    return check(handle) ? record.state : 0;
}

void BLM_VRMGT_SetVoiceRecoTextId(uint32_t handle, uint32_t id)
{
    if (check(handle))
        record.textId = id;
}

uint16_t BLM_VRMGT_GetVoiceRecoTextId(uint32_t handle)
{
    // Only the low 16 bits come back: 0x12345 reads as 0x2345, and the id of a reset record as
    // 0xFFFF.
    return check(handle) ? static_cast<uint16_t>(record.textId & 0xFFFFu) : 0;
}

void BLM_VRMGT_SetVoiceRecoTextType(uint32_t handle, uint8_t type)
{
    if (check(handle))
        record.textType = type;
}

uint8_t BLM_VRMGT_GetVoiceRecoTextType(uint32_t handle)
{
    return check(handle) ? record.textType : 0;
}

uint32_t BLM_VRMGT_SetVoiceRecoText(uint32_t handle, const char *bytes, uint32_t length)
{
    if (!check(handle))
        return 0;
    // A null source gives n = 0 and so empties the text; a length of 300 is cut to 234, which
    // leaves text[234] for the terminator.
    const uint32_t n =
        bytes == nullptr ? 0 : (length < BLM_VRMGT_TEXT_MAX ? length : BLM_VRMGT_TEXT_MAX);
    if (n != 0)
        memcpy(record.text, bytes, n);
    record.text[n] = '\0';
    return 0;
}

uint8_t BLM_VRMGT_GetVoiceRecoText(uint32_t handle, const char **text)
{
    static const char kEmpty[] = "";
    if (!check(handle)) {
        *text = kEmpty;
        return 0;
    }
    *text = record.text;
    // Counts up to the first zero byte, at most 234, so the cast loses nothing.
    return static_cast<uint8_t>(strlen(record.text));
}

uint32_t BLM_VRMGT_IsEnhancedStatusEnabled(uint32_t)
{
    return 0;
}

uint32_t BLM_VRMGT_IsTextRepresentationEnabled(uint32_t)
{
    return 0;
}
}
