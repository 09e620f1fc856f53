/* Calls of the Low Energy half of the HCI layer into the LE host (GAP, Security Manager, LE
 * user layer), as this layer makes them. */
#pragma once

#include <stdint.h>

#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "blm_buf.h"

extern "C" {
/* GAP scanning: the event's buffer, from its code on (the report moves its data start). */
void BLE_GAP_ScanningResult_ProcessReport(BLM_BUF *buf);
}
