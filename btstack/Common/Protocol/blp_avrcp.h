/* AVRCP target, advanced control and browsing, not built in this system: queries answer 0 (the
 * addressed player: none). */
#pragma once

#include <stdint.h>

/* Declares the AVRCP target, advanced control and browsing entry points with C linkage, for
   callers that are built whether or not the profile is there. Link-related calls name the peer by
   a 16-bit user handle, while the metadata and status calls take none. The implementation keeps no
   state, so no initialisation has to come first. This value needs the full 32 bits of the return
   type: cut to 16 bits it would become 0xFFFF and no longer compare equal. */
#define BLP_AVRCP_NO_PLAYER 0xFFFFFFFFu

extern "C" {
uint32_t BLP_AVRCP_AdvancedControlHandler(uint16_t userHandle, const uint8_t *data,
                                          uint32_t length);
uint32_t BLP_AVRCP_AdvancedControlVendorDependantCommandParser(uint16_t userHandle,
                                                               const uint8_t *data,
                                                               uint32_t length);
uint32_t BLP_AVRCP_VendorDependantCommandParser(uint16_t userHandle, const uint8_t *data,
                                                uint32_t length);
void BLP_AVRCP_AdvancedControlReset(void);
uint32_t BLP_AVRCP_AdvancedControl_getAddressedPlayerId(void);

void BLP_AVRCP_TargetInit(void);
void BLP_AVRCP_Target_Destroy(void);
void BLP_AVRCP_Target_RegisterVolumeChangedEvent(uint16_t userHandle);
/* The callback is not retained, so registering one, replacing it or passing null all have the same
   effect: none. */
void BLP_AVRCP_Target_RegisterVolumeChangedEventCB(void (*callback)(uint16_t userHandle,
                                                                    uint8_t volume));
void BLP_AVRCP_Target_SetAbsoluteVolume(uint16_t userHandle, uint8_t volume);
void BLP_AVRCP_Target_SetAbsoluteVolumeCB(void (*callback)(uint16_t userHandle, uint8_t volume));
void BLP_AVRCP_Target_SetSupportedSettings(uint32_t settings);
/* The position would be pulled through this function, but it is not called, so it must not be
   relied on for side effects. */
void BLP_AVRCP_Target_SetPlayBackPositionCB(uint32_t (*callback)(void));
uint32_t BLP_AVRCP_Target_AddMetadataSettings(uint32_t attribute, const char *value);
uint32_t BLP_AVRCP_Target_SetMetadataSettings(uint32_t attribute, const char *value);
/* Nothing is written to value, whatever size says; a caller that prints it must have filled it
   beforehand. */
uint32_t BLP_AVRCP_Target_GetMetadataSettings(uint32_t attribute, char *value, uint32_t size);
uint32_t BLP_AVRCP_Target_SetChanged(uint32_t event);
uint32_t BLP_AVRCP_Target_SetBatteryStatus(uint8_t status);
uint32_t BLP_AVRCP_Target_SetSystemStatus(uint8_t status);
uint32_t BLP_AVRCP_TargetNotify(uint32_t event, uint32_t value);

uint32_t BLP_AVRCPBW_IsBWChannelConnected(uint16_t userHandle);
uint32_t BLP_AVRCPBW_GetFolderItems(uint16_t userHandle, uint8_t scope, uint32_t start,
                                    uint32_t end);
uint32_t BLP_AVRCPBW_GetFolderItem(uint16_t userHandle, uint32_t index);
uint32_t BLP_AVRCPBW_SetBrowsedPlayer(uint16_t userHandle, uint16_t player);
/* The bytes behind folder are not read, so the pointer need not stay valid after the call. */
uint32_t BLP_AVRCPBW_ChangePath(uint16_t userHandle, uint8_t direction, const uint8_t *folder);
uint32_t BLP_AVRCPBW_RequestTotalNumberOfItems(uint16_t userHandle, uint8_t scope);
uint32_t BLP_AVRCPBW_GetNbItemInCurrentFolder(uint16_t userHandle);
uint32_t BLP_AVRCPBW_GetNbSearchResults(uint16_t userHandle);
uint32_t BLP_AVRCPBW_GetTotalNumberOfItemsResponse(uint16_t userHandle);
}
