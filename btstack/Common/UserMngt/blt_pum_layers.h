/* What BPUM calls of its own processors and of the layers above the stack core that come
 * later (pairing, links, roles, user commands, inquiry, service acceptance and discovery; SDP,
 * RFCOMM, OBEX, AT, connection API, QoS, bridge, streaming; the LE host), as it calls them. */
#pragma once

#include <stdint.h>

#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "blm_gatt_service.h"
#include "blm_gatt_tools.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_security.h"
#include "bt_l2cap_service.h"
#include "bt_sdp_client.h"
#include "bt_sdp_visibility.h"
#include "bt_qos.h"
#include "bt_rfcomm.h"
#include "bto_conn.h"
#include "blm_k7ab.h"
#include "blt_api.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_release_timer.h"
#include "blt_usermngt_servicediscovery.h"
#include "blt_pum_user.h"
#include "blt_streaming.h"
#include "uart_bt_at.h"

extern "C" {
/* Event processors: 1 handled, 0 not (the dispatch goes on by id). */
uint32_t BLT_PUM_Main_USERCMDProcess(uint32_t msgId, uint32_t param);
uint32_t BLT_PUM_Main_EVT_BT_ACL_Process(uint32_t msgId, uint32_t param);
uint32_t BLT_PUM_Main_EVT_BT_Mode_Process(uint32_t msgId, uint32_t param);
uint32_t BLT_PUM_Main_EVT_BT_Process(uint32_t msgId, uint32_t param);
uint32_t BLT_PUM_Main_EVT_BT_PairingProcess(uint32_t msgId, uint32_t param);
void BLT_PUM_User_ForwardMessages(uint32_t msgId, uint32_t param);
/* Inquiry: start (bits 0-7 the length, 0 for 10; bits 8-31 the class-of-device filter), the
 * end of the inquiry (names fetched, then the table announced) and each name's result. */
void BLT_PUM_Inquiry_Start(uint32_t param);
void BLT_PUM_Inquiry_Complete(void);
void BLT_PUM_InquiryNameCb(uint32_t success, const uint8_t *address, const uint8_t *name);
}
