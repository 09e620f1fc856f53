/* The AT engine's tables (commands, events, final answers, indicators, character sets) and
 * its state records, all static. */
#pragma once

#include <stdint.h>
#include <string.h>

#include "ketl/ketl_charset.h"
#include "uart_bt_at.h"

#define ATBT_COMMAND_ROWS 126u
#define ATBT_EVENT_ROWS 28u
#define ATBT_NORMAL_END_ROWS 7u
#define ATBT_INDICATOR_ROWS 11u
#define ATBT_CHARSET_ROWS 7u
#define ATBT_SEND_ENTRIES 8u
#define ATBT_NO_MESSAGE 0xFFFFu

typedef struct ATBT_COMMAND_ROW {
    uint32_t command;
    uint32_t length;
    const char *text;
    ATBT_HANDLER handler; /* null: the answer is not read */
} ATBT_COMMAND_ROW;

typedef struct ATBT_EVENT_ROW {
    const char *text;
    ATBT_HANDLER handler;
} ATBT_EVENT_ROW;

typedef struct ATBT_NORMAL_END_ROW {
    const char *text;
    uint32_t message; /* ATBT_NO_MESSAGE: none */
    uint32_t reserved;
} ATBT_NORMAL_END_ROW;

typedef struct ATBT_INDICATOR_ROW {
    uint32_t firstMessage;
    const char *name; /* with its double quotes, as +CIND lists it */
} ATBT_INDICATOR_ROW;

typedef struct ATBT_CHARSET_ROW {
    uint32_t number;
    const char *name;
    KETL_CHARSET_PARSER parser; /* null: the bytes pass through */
} ATBT_CHARSET_ROW;

/* Per channel: the receive side. */
typedef struct ATBT_RECEIVED_BUFF {
    uint16_t slot;
    uint8_t mark;
    uint8_t special;
    char *buffer;
    uint16_t size;
    ATBT_PRE_REASSEMBLY preReassembly;
} ATBT_RECEIVED_BUFF;

/* Per channel: the command in progress and the area its text is composed in. */
typedef struct ATBT_COMMAND_SENT {
    uint16_t slot;
    uint16_t command;
    uint8_t module;
    char *text;
    char area[ATBT_TEXT_SIZE];
} ATBT_COMMAND_SENT;

typedef struct ATBT_SEND_ENTRY {
    uint16_t command; /* ATBT_NO_COMMAND: free */
    uint8_t module;
    uint8_t reserved;
    uint16_t offset;
    uint16_t length; /* 0: free */
} ATBT_SEND_ENTRY;

typedef struct ATBT_SEND_BUF {
    uint16_t owner;
    uint16_t oldest;
    ATBT_SEND_ENTRY entries[ATBT_SEND_ENTRIES];
    char ring[ATBT_TEXT_SIZE];
} ATBT_SEND_BUF;

/* A receive buffer of its own for one command, installed when the send buffer starts it. */
typedef struct ATBT_SPE_REASSEMBLY_BUF {
    uint16_t command; /* ATBT_NO_COMMAND: none */
    char *buffer;
    uint16_t size;
} ATBT_SPE_REASSEMBLY_BUF;

extern "C" {
extern const ATBT_COMMAND_ROW cATBTTabCommands[ATBT_COMMAND_ROWS];
extern const ATBT_EVENT_ROW cATBTTabEvents[ATBT_EVENT_ROWS];
extern const ATBT_NORMAL_END_ROW cATBTTabNormalEnds[ATBT_NORMAL_END_ROWS];
extern const ATBT_INDICATOR_ROW cATBTTabIndicator[ATBT_INDICATOR_ROWS];
extern const ATBT_CHARSET_ROW ATBTCharsetInfoTab[ATBT_CHARSET_ROWS];

extern uint32_t ATBTFakeAtSlot;
extern ATBT_RECEIVED_BUFF ATBTReceivedBuffTab[ATBT_CHANNELS];
extern char ATBTBuffTab[ATBT_TEXT_SIZE];
extern ATBT_COMMAND_SENT ATBTCommandSent[ATBT_CHANNELS];
extern char ATBTCommandBuf[ATBT_TEXT_SIZE];
extern ATBT_SEND_BUF ATSendBuf;
extern ATBT_SPE_REASSEMBLY_BUF ATSpeReassemblyBuf;

extern uint32_t ATBTDecodeState;
extern uint8_t NbTimeoutOnSendCommand;
extern uint32_t ATBTApplParam; /* 0xFFFFFFFF: no result kept */
extern uint8_t ATBTApplParam2;
extern uint32_t ATBTApplDialfailure;
extern uint32_t ATBTChupBypassAns;
extern uint32_t ATBTCharSetCurrent;
extern uint32_t ATBTCharsetPending;
extern uint32_t ATBTStSupport;
extern uint8_t ATBTcpbrNameIsComplete;

extern char ATBTPrefixDial[5];
extern uint8_t ATBTSecretCallPattern;
extern ATBT_UNSOLLICITED_CB ATBT_unsollicited_CB;
extern char ATBT_SIMPinCode[9];
extern ATBT_CUSTOM_CB BLMCustomCB;

/* Whether the line holds the text. */
inline bool ATBT_Contains(const char *line, const char *text)
{
    return strstr(line, text) != nullptr;
}

/* The first row of that number, null for none. */
const ATBT_COMMAND_ROW *ATBT_FindCommandRow(uint32_t command);
/* Calls the handler of the command's first row, when it has one. */
void ATBT_CallHandler(uint16_t command, const char *line, uint8_t module, uint16_t slot);
/* The free marker of slots for the current fake-slot count. */
uint16_t ATBT_FreeSlotMarker(void);
/* Arms and cancels the channel's response timer. */
void ATBT_ArmResponseTimer(uint16_t channel, uint64_t delay);
void ATBT_CancelResponseTimer(uint16_t channel);
/* Traces a command sent, the SIM PIN of 0x56 hidden. */
void ATBT_TraceCommand(uint16_t command, const char *text, uint16_t length);
/* Puts prefix, value (cut to fit) and suffix into the slot's command area: the length, 0
 * without channel. */
uint16_t ATBT_Compose(uint16_t slot, const char *prefix, const char *value, const char *suffix);
}
