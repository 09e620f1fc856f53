/* Debugging over the trace link: dialogs on the remote UI (a message box, button panels and
 * their items; every request with an answer waits at most one second for it) and the debug
 * task, the interpreter of the remote tool's debug commands. */
#pragma once

#include <stdint.h>

#define BLM_DEBUG_BTNPANEL_MAGICKEY 0xDECEA5EDu
#define BLM_DEBUG_RESULT_WORDS 100u
#define BLM_DEBUG_EXCHANGE_UNITS 2000u

extern "C" {
struct BLM_DEBUG_BTNPANEL;
/* A button event of the panel: its 32-bit value. */
typedef void (*BLM_DEBUG_BTNPANEL_CB)(uint32_t value, struct BLM_DEBUG_BTNPANEL *panel);

/* Caller-allocated; open while magicKey is BLM_DEBUG_BTNPANEL_MAGICKEY. */
typedef struct BLM_DEBUG_BTNPANEL {
    uint32_t magicKey;
    uint32_t dlgId; /* given by the remote UI; 0: no dialog */
    BLM_DEBUG_BTNPANEL_CB callback;
    uint32_t user;
} BLM_DEBUG_BTNPANEL;

/* The arguments of the last debug command (units, then a zero unit) and their count; a
 * forwarded command finds them narrowed to bytes. */
extern uint16_t BLMDebugExchangeString[BLM_DEBUG_EXCHANGE_UNITS];
extern uint16_t BLMDebugExchangeStringLength;

/* Once per process; every dialog call makes it when needed. */
void BLM_Debug_DialogInit(void);
/* The answer value, 0 without answer in time. */
uint32_t BLM_Debug_MessageBox(const char *text, uint8_t style);
/* 1 when the remote UI gave the panel a dialog, else 0. */
uint32_t BLM_Debug_InitButtonPanel(BLM_DEBUG_BTNPANEL *panel, const char *buttons,
                                   BLM_DEBUG_BTNPANEL_CB callback, uint32_t user);
/* Asks the remote UI to close the dialog; the record is left as it is. */
void BLM_Debug_CloseButtonPanel(BLM_DEBUG_BTNPANEL *panel);
/* 1 with the text (cut to size - 1, terminated) or the value, else 0 with nothing written. */
uint32_t BLM_Debug_GetDlgItemStr(BLM_DEBUG_BTNPANEL *panel, int32_t item, char *buffer,
                                 uint32_t size);
uint32_t BLM_Debug_GetDlgItemInt(BLM_DEBUG_BTNPANEL *panel, int32_t item, uint32_t *value);
/* Written without waiting; a text is cut to 80 bytes (length negative: the text's own). */
void BLM_Debug_SetDlgItemInt(BLM_DEBUG_BTNPANEL *panel, int32_t item, int32_t value);
void BLM_Debug_SetDlgItemStr(BLM_DEBUG_BTNPANEL *panel, int32_t item, const char *text,
                             int32_t length);
/* An answer or a button event from the remote UI (ignored before the dialog state exists). */
void BLM_Debug_DialogRes(const uint16_t *words, uint16_t count);
void BLM_Debug_DialogInd(const uint16_t *words, uint16_t count);

/* A debug command: handled by the debug task, or forwarded to the user manager as the stack
 * message 0x3000000 + number with the parameter and the text narrowed to bytes. */
void BLM_Debug_TQMXInterpreter(uint16_t number, uint8_t parameter, const uint16_t *units,
                               uint16_t count);
/* 1 when handled, 0 when not. */
uint32_t BLM_Debug_DebugTask(uint16_t number, uint8_t parameter);
void BLM_Debug_GetPhonebookEntriesCount(uint16_t user);
void BLM_Debug_GetPhonebookEntry(void);
void BLM_Debug_PBAPIntf(void);
void BLM_Debug_AVRCP_Metadata(void);
}
