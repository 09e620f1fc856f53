// AVRCP target, advanced control and browsing are not built in this system.
#include "blp_avrcp.h"

extern "C" {

// Answers the AVRCP target, advanced control and browsing calls with constants and empty bodies.
// Nothing is stored, sent or passed on, so the calls depend on no order and a setter has no effect
// on a later query. A result of 0 therefore tells the caller nothing about its arguments.
uint32_t BLP_AVRCP_AdvancedControlHandler(uint16_t, const uint8_t *, uint32_t)
{
    return 0;
}

uint32_t BLP_AVRCP_AdvancedControlVendorDependantCommandParser(uint16_t, const uint8_t *, uint32_t)
{
    return 0;
}

uint32_t BLP_AVRCP_VendorDependantCommandParser(uint16_t, const uint8_t *, uint32_t)
{
    return 0;
}

void BLP_AVRCP_AdvancedControlReset(void) {}

uint32_t BLP_AVRCP_AdvancedControl_getAddressedPlayerId(void)
{
    // Not 0 like the other answers: the value lies outside the 16-bit range of the player numbers
    // that BLP_AVRCP_SetBrowsedPlayer's browsing counterpart takes, so it cannot be mistaken for
    // one of them.
    return BLP_AVRCP_NO_PLAYER;
}

void BLP_AVRCP_TargetInit(void) {}
void BLP_AVRCP_Target_Destroy(void) {}
void BLP_AVRCP_Target_RegisterVolumeChangedEvent(uint16_t) {}
// The function pointer is dropped, not kept, so no volume change is reported through it.
void BLP_AVRCP_Target_RegisterVolumeChangedEventCB(void (*)(uint16_t, uint8_t)) {}
void BLP_AVRCP_Target_SetAbsoluteVolume(uint16_t, uint8_t) {}
void BLP_AVRCP_Target_SetAbsoluteVolumeCB(void (*)(uint16_t, uint8_t)) {}
void BLP_AVRCP_Target_SetSupportedSettings(uint32_t) {}
void BLP_AVRCP_Target_SetPlayBackPositionCB(uint32_t (*)(void)) {}

uint32_t BLP_AVRCP_Target_AddMetadataSettings(uint32_t, const char *)
{
    return 0;
}

uint32_t BLP_AVRCP_Target_SetMetadataSettings(uint32_t, const char *)
{
    return 0;
}

// The caller's buffer is left as it was, without even a terminator; with a result of 0 its content
// must not be read as text.
uint32_t BLP_AVRCP_Target_GetMetadataSettings(uint32_t, char *, uint32_t)
{
    return 0;
}

uint32_t BLP_AVRCP_Target_SetChanged(uint32_t)
{
    return 0;
}

uint32_t BLP_AVRCP_Target_SetBatteryStatus(uint8_t)
{
    return 0;
}

uint32_t BLP_AVRCP_Target_SetSystemStatus(uint8_t)
{
    return 0;
}

uint32_t BLP_AVRCP_TargetNotify(uint32_t, uint32_t)
{
    return 0;
}

uint32_t BLP_AVRCPBW_IsBWChannelConnected(uint16_t)
{
    return 0;
}

// No request goes out, so no folder items follow from this call.
uint32_t BLP_AVRCPBW_GetFolderItems(uint16_t, uint8_t, uint32_t, uint32_t)
{
    return 0;
}

uint32_t BLP_AVRCPBW_GetFolderItem(uint16_t, uint32_t)
{
    return 0;
}

uint32_t BLP_AVRCPBW_SetBrowsedPlayer(uint16_t, uint16_t)
{
    return 0;
}

uint32_t BLP_AVRCPBW_ChangePath(uint16_t, uint8_t, const uint8_t *)
{
    return 0;
}

uint32_t BLP_AVRCPBW_RequestTotalNumberOfItems(uint16_t, uint8_t)
{
    return 0;
}

uint32_t BLP_AVRCPBW_GetNbItemInCurrentFolder(uint16_t)
{
    return 0;
}

uint32_t BLP_AVRCPBW_GetNbSearchResults(uint16_t)
{
    return 0;
}

uint32_t BLP_AVRCPBW_GetTotalNumberOfItemsResponse(uint16_t)
{
    return 0;
}
}
