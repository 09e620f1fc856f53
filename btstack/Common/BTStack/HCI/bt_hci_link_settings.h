/* Properties of established BR/EDR ACL links: power mode, role, link-policy bits, quality of
 * service, time-outs, and the values read from the controller. Results come back through the
 * callbacks kept in the link record; the defaults turn them into stack notifications. */
#pragma once

#include <stdint.h>

#include "bt_hci_conn.h"

#define BTH_ROLE_MASTER 0u
#define BTH_ROLE_SLAVE 1u
/* A role switch that could not be asked (no command buffer): a failure, never a success. */
#define BTH_ROLE_SWITCH_NOT_SENT 0xFFFFFFFFu

extern "C" {
/* Power mode of the device's ACL link: 0 active (leaves sniff), 2 sniff (interval 0xFFFF: the
 * configured maximum). The callback (null: the default) gets the result; at once with
 * (0, address, current mode, current interval) when nothing can be asked. */
void BtH_Set_ConnMode(BtH_ConnModeCb cb, const uint8_t *address, uint8_t mode, uint16_t interval);
void BtH_Set_ConnModeDefault_Cb(uint32_t success, const uint8_t *address, uint8_t mode,
                                uint16_t interval);
/* Power mode of the ACL link (0xFFFF without link), the mode-change-pending byte (0 without
 * link), the current sniff interval (0xFFFF without link). */
uint16_t BtH_Check_ConnMode(const uint8_t *address);
uint8_t BtH_Read_ModeunderChange(const uint8_t *address);
uint16_t BtH_Get_SniffInterval(const uint8_t *address);

/* The sniff and role-switch bits of a link's written policy (index above 5: nothing). */
void BtH_EnableSniffModeInLinkPolicy(uint16_t index);
void BtH_DisableSniffModeInLinkPolicy(uint16_t index);
void BtH_EnableRoleSwitchInLinkPolicy(uint16_t index);
/* Only while the local side is master; kept for the connection's completion while the link
 * is not established. */
void BtH_DisableRoleSwitchInLinkPolicy(uint16_t index);

/* Switch Role (0x080B) of the device's established ACL link. The callback (null: the default)
 * gets 1 at once when the role is held already, BTH_ROLE_SWITCH_NOT_SENT without a command
 * buffer, else the Role Change's status. */
void BtH_RoleSwitch(BtH_RoleSwitchCb cb, const uint8_t *address, uint32_t role);
void BtH_RoleSwitchDefault_Cb(uint32_t status, const uint8_t *address, uint32_t role, void *link);
void BtH_RoleDiscovery(BtH_RoleDiscoveryCb cb, uint16_t index);
void BtH_RoleDiscoveryDefault_Cb(uint32_t success, uint16_t handle, uint8_t role);

/* QoS Setup (0x0807) and Flow Specification (0x0810). */
void BtH_LP_QoSReq(uint16_t handle, uint8_t serviceType, uint32_t tokenRate, uint32_t peakBandwidth,
                   uint32_t latency, uint32_t delayVariation);
void BtH_LP_FlowSpecificationReq(uint16_t handle, uint8_t flowDirection, uint8_t serviceType,
                                 uint32_t tokenRate, uint32_t tokenBucketSize,
                                 uint32_t peakBandwidth, uint32_t accessLatency);
void BtH_Write_AFH_Mode(uint8_t mode);
/* 10 bytes; the bit beyond channel 78 is cleared. */
void BtH_SetAFHHostChannelClassification(const uint8_t *channelMap);
void BtH_ReadAFHChannelMap(BtH_AfhMapCb cb, const uint8_t *address);
/* Supervision time-out in milliseconds (sent in slots of 0.625 ms). */
void BtH_Set_LinkTO(uint16_t handle, uint32_t milliseconds);
/* Automatic flush time-out in milliseconds: 0xFFFF sends 0 (never flush), 1 sends 1. */
void BtH_Set_FlushTO(uint16_t handle, uint32_t milliseconds);
/* Change Connection Packet Type (0x040F) of the device's ACL link; nothing without link. */
void BtH_Change_ACL_PacketType(const uint8_t *address, uint16_t packetTypes);

void BtH_Read_RemoteSupportedFeatures(uint16_t index);
/* Page 0 asks the supported features. */
void BtH_Read_RemoteExtendedFeatures(uint16_t index, uint8_t page);
/* 1 when sent. */
uint32_t BtH_Read_Clock_Offset(BtH_ClockOffsetCb cb, const uint8_t *address);
void BtH_Read_Clock_OffsetDefault_Cb(uint32_t success, uint16_t handle, uint16_t offset);
/* The piconet clock of the device's ACL link, else the local clock; returns the which-clock
 * value sent. */
uint32_t BtH_Read_Clock(BtH_ReadClockCb cb, const uint8_t *address);
void BtH_Read_ClockDefault_Cb(uint32_t success, uint16_t handle, uint32_t clock, uint16_t accuracy);
uint32_t BtH_Read_RSSI(BtH_RssiCb cb, const uint8_t *address);
void BtH_Get_LinkQuality(BtH_LinkQualityCb cb, const uint8_t *address);
}
