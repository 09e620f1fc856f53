/* The applications' commands that start, stop, force off and delete BR/EDR users, with the two
 * no-response timers that bound a start and a stop. */
#pragma once

#include <stdint.h>

#include "blt_pum_discovered_user.h"
#include "blt_pum_user.h"
#include "blt_pum_watchdogs.h"

#define BLT_PUM_START_TIMEOUT_MS 30000u
#define BLT_PUM_STOP_TIMEOUT_MS 15000u

/* Reasons of MBPUM_EVT_START_USER_KO, in bits 16-23 of its parameter. */
#define BLT_PUM_START_KO_SDP 0u
#define BLT_PUM_START_KO_PAGE_TIMEOUT 1u
#define BLT_PUM_START_KO_DELETED 3u
#define BLT_PUM_START_KO_BUSY 4u
#define BLT_PUM_START_KO_ANOTHER 5u
#define BLT_PUM_START_KO_NOT_STORED 6u
#define BLT_PUM_START_KO_NO_SLOT 7u
#define BLT_PUM_START_KO_STOPPED 9u
#define BLT_PUM_START_KO_NOT_ALLOWED 10u

/* Activity states of a user. */
#define BLT_PUM_ST_IDLE 0u
#define BLT_PUM_ST_TO_DELETE 1u
#define BLT_PUM_ST_STARTING 2u
#define BLT_PUM_ST_SDP 3u
#define BLT_PUM_ST_INCOMING_NAME 4u
#define BLT_PUM_ST_INCOMING_WAIT_MODES 5u
#define BLT_PUM_ST_STARTED 6u
#define BLT_PUM_ST_STOPPING 7u
#define BLT_PUM_ST_STOPPING2 8u

extern "C" {
/* The applications' user commands: 1 handled, 0 not (the dispatch goes on by id). */
uint32_t BLT_PUM_Main_USERCMDProcess(uint32_t msgId, uint32_t param);
/* Starts a user already in a RAM slot. */
void BLT_PUM_StartUser(BltUser *user);
/* Posts the deletion of every stored user: the number posted. */
uint8_t BLT_PUM_DeleteAllFlashUsers(void);
/* MBPUM_EVT_START_USER_KO for the user with that reason. */
void BLT_PUM_StartUserKO(uint16_t userHandle, uint32_t reason);
}
