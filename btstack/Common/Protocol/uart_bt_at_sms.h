/* The SMS, phonebook and composed-dial parts of the AT engine, not built in this system: the
 * handlers of their table rows and their entry points do nothing. */
#pragma once

#include <stdint.h>

extern "C" {
void ATBT_set_default_folders(const char *line, uint8_t module, uint16_t slot);
void ATBT_set_read_folder(const char *line, uint8_t module, uint16_t slot);
void ATBT_get_folder(const char *line, uint8_t module, uint16_t slot);
void ATBT_get_default_folder(const char *line, uint8_t module, uint16_t slot);
void ATBT_SetDelFolder(const char *line, uint8_t module, uint16_t slot);
void ATBT_read_sms(const char *line, uint8_t module, uint16_t slot);
void ATBT_send_sms(const char *line, uint8_t module, uint16_t slot);
void ATBT_del_sms(const char *line, uint8_t module, uint16_t slot);
void ATBT_notify_sms(const char *line, uint8_t module, uint16_t slot);
void ATBT_format_sms(const char *line, uint8_t module, uint16_t slot);
void ATBT_service_sms(const char *line, uint8_t module, uint16_t slot);
void ATBT_list_sms(const char *line, uint8_t module, uint16_t slot);
void ATBT_cmgs(const char *line, uint8_t module, uint16_t slot);
void ATBT_cmti(const char *line, uint8_t module, uint16_t slot);
void ATBT_bufferize_sms(void);
void ATBT_buffer_sms_init(void);

/* Composed dial (0x13), phonebook reading (0x14, 0x6F), the answer of "ATDL\r". */
void ATBT_atd(uint16_t slot, uint8_t module, uint16_t command);
void ATBT_read_entries(uint16_t slot, uint8_t module, uint16_t command);
void ATBT_dial_last(const char *line, uint8_t module, uint16_t slot);
void ATBT_vts_rep(uint16_t slot, uint8_t module, char character);
void ATBT_chld_set(uint16_t slot, uint8_t module, uint32_t value);
void ATBT_BIA(uint16_t slot, uint8_t module, const char *text);
uint32_t ATBT_biev_command(uint32_t value);
}
