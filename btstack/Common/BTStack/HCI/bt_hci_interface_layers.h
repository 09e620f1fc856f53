/* What the connection manager calls of the layers beside it. */
#pragma once

#include <stdint.h>

#include "bt_hci_conn.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_sco.h"
#include "bt_hci_user_policy.h"
