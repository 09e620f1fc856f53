/* Names for the stack's log lines: of the 16-bit UUIDs (234 rows, ended by a null name). */
#pragma once

#include "blm_id_names.h"

extern "C" {
extern const BLM_VCOMMON_ID_NAME BtAttUuidNames[];
}
