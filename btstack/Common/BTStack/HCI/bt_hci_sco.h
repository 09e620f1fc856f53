/* Synchronous (SCO and eSCO) voice links on BR/EDR ACL links: opened, accepted, refused and
 * closed with the legacy commands or the enhanced ones the controller announces, and the hooks
 * through which the controller driver routes their audio. */
#pragma once

#include <stdint.h>

/* Air codings of the voice setting. */
#define BTH_AIR_CODING_CVSD 0u
#define BTH_AIR_CODING_ULAW 1u
#define BTH_AIR_CODING_ALAW 2u
#define BTH_AIR_CODING_TRANSPARENT 3u

extern "C" {
/* The air coding of an HCI air mode (0 for an unknown one). */
uint8_t BtH_GetAirCodingFormat(uint8_t airMode);
/* 1 when both the controller (extended SCO links) and the peer (LMP feature 31, as the user
 * manager keeps it) support eSCO; 0 for a null address. */
uint32_t BtH_IsESCOSupported(const uint8_t *address);

/* Opens the device's audio link on its ACL link: eSCO where both sides may, else SCO. */
void BtH_Add_Audio_Link(const uint8_t *address);
/* Sets up an SCO (esco 0) or eSCO link to the device on its ACL link. */
void BtH_Add_AudioSynchronous_Link(const uint8_t *address, uint32_t esco);
/* Add SCO Connection (0x0407), the legacy way. */
void BtH_Add_SCO_Link(const uint8_t *address, uint16_t packetTypes);
/* Enhanced Setup Synchronous Connection (0x043D) when announced, else the legacy 0x0428. */
void BtH_LC_Enhanced_Setup_Synchronous_Connection(uint16_t aclHandle, uint16_t maxLatency,
                                                  uint8_t airCoding, uint8_t retransmission,
                                                  uint16_t packetTypes);
/* Accepts the request of the audio entry index: Enhanced Accept (0x043E) when announced, else
 * the legacy 0x0429. */
void BtH_LC_Accept_Synchro_Connection_Request(uint16_t index, uint16_t maxLatency,
                                              uint8_t airCoding, uint8_t retransmission,
                                              uint16_t packetTypes);
/* Accepts an incoming SCO request of the audio entry index with the SCO parameters. */
void BtH_LC_Process_Sco_Connection_Request(uint16_t index);
void BtH_LC_Reject_Synchro_Connection(const uint8_t *address, uint8_t reason);
/* Closes the device's SCO (else eSCO) link; one still being set up is marked for its end. */
void BtH_Remove_Audio_Link(const uint8_t *address);
void BtH_Change_SCO_PacketType(const uint8_t *address, uint16_t packetTypes);
/* 1 when the device has an SCO or eSCO entry (being set up included). */
uint32_t BtH_Check_SCO_Link(const uint8_t *address);
/* 1 when any established SCO or eSCO link exists. */
uint32_t BtH_Find_SCO(void);
uint32_t BtH_Check_EffectivelyOpenedSCOLink(const uint8_t *address);

/* The controller driver's audio path of an audio entry (index: its record). ConnectSco gives
 * 0: the caller raises the connection message (no driver here raises it itself). */
void BtH_Specific_AllocSco(uint16_t index, uint16_t aclHandle, uint8_t airCoding);
uint32_t BtH_Specific_ConnectSco(uint16_t index, uint16_t handle, uint32_t airCoding,
                                 uint32_t message);
void BtH_Specific_FreeSco(uint16_t index, uint16_t handle, uint8_t airCoding);
uint32_t BtH_Specific_CheckScoConfigurationfinished(uint16_t index);
}
