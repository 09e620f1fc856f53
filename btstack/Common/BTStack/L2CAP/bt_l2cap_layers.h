/* Calls of the L2CAP core into its mode engines, AMP switch and dumps (their own headers) and
 * the neighbouring services, as this layer makes them. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_amp.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_log.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_secured_link.h"
#include "bt_hci_security.h"
#include "bt_sdp_visibility.h"
#include "bt_qos.h"
#include "bt_rfcomm.h"
#include "bt_hci_user_policy.h"

extern "C" {

}
