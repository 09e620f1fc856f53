/* The AT engine (Uart_Bt_AT): AT-command dialogues with a phone or modem over one RFCOMM
 * channel. A module posts commands by number; the engine writes one at a time with a response
 * timer, queues the others, reassembles the received text into CR LF lines and reports every
 * result as a MAT_ message posted to that module, with the slot as parameter.
 * A slot names an AT link: low byte sIdx, high byte dIdx. Below {2, 8} it is the RFCOMM
 * connection index of the DLC; above it a fake slot (ATBT_GetFakeATSlot). */
#pragma once

#include <stdint.h>

#define ATBT_TEXT_SIZE 350u /* command area, receive buffer, send ring */
#define ATBT_TEXT_MAX (ATBT_TEXT_SIZE - 1u)
#define ATBT_CHANNELS 1u
/* The largest receive buffer a command may have of its own. */
#define ATBT_OWN_BUFFER_MAX 1024u

#define ATBT_SLOT_SIDX(slot) ((slot)&0xFFu)
#define ATBT_SLOT_DIDX(slot) (((slot) >> 8) & 0xFFu)

/* The command in progress: none, or cleared by ATBT_ClearTxBuffer. */
#define ATBT_NO_COMMAND 0xFFFFu
#define ATBT_CLEARED_COMMAND 0xFFFEu
/* Channel, slot and start results of failed look-ups. */
#define ATBT_INVALID 0xFFFFu

/* Results of ATBT_write_message and ATBT_Post_Command. */
#define ATBT_WRITE_OK 0u
#define ATBT_WRITE_ALREADY_QUEUED 1u
#define ATBT_WRITE_NO_ROOM 2u
#define ATBT_WRITE_REFUSED 0xFFFFu

/* The answer an unanswered or unqueued command's handler receives. */
#define ATBT_TIMEOUT_TEXT "TO-ERROR\r\n"

/* Answer and event handlers: (received line, module, slot). */
typedef void (*ATBT_HANDLER)(const char *line, uint8_t module, uint16_t slot);
/* Sees every decoded line first; non-zero keeps it from the engine. */
typedef uint32_t (*ATBT_UNSOLLICITED_CB)(const char *line, uint16_t slot);
/* Called with received text that holds no event, before the reassembly. */
typedef void (*ATBT_PRE_REASSEMBLY)(uint16_t channel, const char *data, uint16_t slot);
/* Receives every answer line of a custom command (ATBT_xcommand). */
typedef void (*ATBT_CUSTOM_CB)(const char *line, uint8_t module, uint16_t slot);

extern "C" {
/* Start of the stack: settings to their start values, send buffer emptied, channel 0 free. */
void ATBT_init(void);
void ATBT_reset(void);

/* Channels. */
void ATBT_InitChannel(uint16_t channel);
uint16_t ATBT_AllocateChannel(uint16_t slot);
uint16_t ATBT_FindChannelFromSlot(uint16_t slot);
uint16_t ATBT_GetSlotFromChannel(uint16_t channel);
uint16_t ATBT_SlotNotValid(void);
uint32_t ATBT_IsSlotValid(uint16_t slot);
void ATBT_FreeATSlot(uint16_t slot);
uint16_t ATBT_Associate_PreReassemblyFct_with_slot(uint16_t slot, ATBT_PRE_REASSEMBLY function);
/* A receive buffer of 5 to ATBT_OWN_BUFFER_MAX bytes in place of the default one. */
void ATBT_Associate_rcvd_buf_with_slot(uint16_t channel, char *buffer, uint16_t size);
void ATBT_Free_Slot_Addons(uint16_t channel);

/* Sending: a command by number (the write result, ATBT_WRITE_REFUSED when not sent). */
uint16_t ATBT_Post_Command(uint16_t slot, uint8_t module, uint16_t command);
uint16_t ATBT_send_command(uint16_t slot, uint8_t module, uint16_t command);
/* Writes, or queues, the text prepared in the command area of the slot's channel. */
uint16_t ATBT_write_message(uint16_t command, uint16_t length, uint16_t slot, uint8_t module);
uint16_t ATBT_write_message_to_buffer(uint16_t slot, uint16_t command, const char *text,
                                      uint16_t length, uint8_t module);
uint16_t ATBT_send_message_from_buffer(uint16_t slot, uint8_t *module);
uint16_t ATBT_send_to_BTStack(uint16_t slot, uint16_t length);
void ATBT_ClearTxBuffer(void);
void ATBT_ClearSpecificTxBuffer(uint16_t slot);

/* Builders: compose the text (at most ATBT_TEXT_MAX characters) and write it. */
uint16_t ATBT_vgs_rep(uint32_t level, uint16_t slot, uint8_t module);
uint16_t ATBT_vgm_rep(uint32_t level, uint16_t slot, uint8_t module);
uint16_t ATBT_spk_gain(uint32_t level, uint16_t slot, uint8_t module);
uint16_t ATBT_mic_gain(uint32_t level, uint16_t slot, uint8_t module);
uint16_t ATBT_vts_rep_SAGEM(char character, uint16_t slot, uint8_t module);
uint16_t ATBT_Bia_command(uint16_t slot, uint8_t module, const char *text);
uint16_t ATBT_cpin_enter(uint16_t slot, uint8_t module);
uint16_t ATBT_cscs_command(uint16_t slot, uint8_t module);
uint16_t ATBT_cmd_apple_event_on(uint16_t slot, uint8_t module);
uint16_t ATBT_cmd_apple_event(void);
/* A free text formatted into the command area, written as command 0x88; its answers go to the
 * callback. */
uint16_t ATBT_xcommand(uint16_t slot, uint8_t module, ATBT_CUSTOM_CB callback, const char *format,
                       ...);

/* Settings. */
void ATBT_Set_Charset(uint16_t slot, uint8_t module, uint32_t charset);
void ATBT_Get_Charset(uint16_t slot, uint8_t module);
void ATBT_Set_DialPrefix(const char *text);
const char *ATBT_Get_DialPrefix(void);
void ATBT_SetSecretCallPatternAuthorized(uint8_t flag);
uint8_t ATBT_GetSecretCallPatternAuthorized(void);

/* Receiving: a terminated text received on the slot's channel; the bytes decoded. */
uint16_t ATBT_reassembly(const char *data, uint16_t slot, uint8_t module);
uint16_t ATBT_reassembly_Default(uint16_t channel, const char *data, uint16_t slot, uint8_t module);
void ATBT_decode(const char *line, uint16_t slot, uint8_t module);
/* The response timer: (timer message, channel). */
void ATBT_Call_XtndTimer_CBack(uint32_t message, uint32_t channel);
void ATBT_XtndTimer_CBack(uint16_t channel);

/* Character sets: numbers 1..7 of the character-set table; a set has bit n for number n. */
uint32_t ATBT_isCharsetValid(uint32_t charset);
uint32_t ATBT_IS_CS_SUPPORTED(uint16_t set, uint32_t charset);
uint16_t ATBT_SET_CS_SUPPORT(uint16_t set, uint32_t charset);
uint16_t ATBT_getSupportedCharsets(uint16_t userHandle);
void ATBT_setSupportedCharsets(uint16_t userHandle, uint16_t set);
uint32_t ATBT_getDefaultCharset(uint16_t set);
uint32_t ATBT_getBestCharset(uint16_t set);

/* Text helpers of the handlers; every one stays inside its text. */
uint16_t ATBT_GetFirstNumVal(const char *text, uint32_t *value);
uint16_t ATBT_GetFirstHexaVal(const char *text, uint32_t *value);
uint16_t ATBT_GetFirstQuotedString(const char *text, uint16_t *start);
uint32_t ATBT_FindInList(const char *list, const char *item);
/* position: the dash of "(low-high)" inside text; 0 when no digit precedes it. */
uint32_t ATBT_GetInterval(const char *text, const char *position, uint32_t *low, uint32_t *high);
void ATBT_buf_rcvd_char(char *buffer, const char *bytes, uint32_t n);
}
