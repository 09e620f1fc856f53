// The SMS, phonebook and composed-dial parts of the AT engine are not built in this system.
#include "uart_bt_at_sms.h"

extern "C" {

void ATBT_set_default_folders(const char *, uint8_t, uint16_t) {}
void ATBT_set_read_folder(const char *, uint8_t, uint16_t) {}
void ATBT_get_folder(const char *, uint8_t, uint16_t) {}
void ATBT_get_default_folder(const char *, uint8_t, uint16_t) {}
void ATBT_SetDelFolder(const char *, uint8_t, uint16_t) {}
void ATBT_read_sms(const char *, uint8_t, uint16_t) {}
void ATBT_send_sms(const char *, uint8_t, uint16_t) {}
void ATBT_del_sms(const char *, uint8_t, uint16_t) {}
void ATBT_notify_sms(const char *, uint8_t, uint16_t) {}
void ATBT_format_sms(const char *, uint8_t, uint16_t) {}
void ATBT_service_sms(const char *, uint8_t, uint16_t) {}
void ATBT_list_sms(const char *, uint8_t, uint16_t) {}
void ATBT_cmgs(const char *, uint8_t, uint16_t) {}
void ATBT_cmti(const char *, uint8_t, uint16_t) {}
void ATBT_bufferize_sms(void) {}
void ATBT_buffer_sms_init(void) {}

// ATBT_Post_Command calls this one and ATBT_read_entries, then returns ATBT_WRITE_REFUSED itself,
// so nothing is sent for those commands.
void ATBT_atd(uint16_t, uint8_t, uint16_t) {}
void ATBT_read_entries(uint16_t, uint8_t, uint16_t) {}
// A hang-up that overtakes ATBT_CMD_DIAL_LAST_NUMBER passes an ERROR line here. With the empty
// body, only the timer, command and buffer steps of ATBT_write_message take effect.
void ATBT_dial_last(const char *, uint8_t, uint16_t) {}
void ATBT_vts_rep(uint16_t, uint8_t, char) {}
void ATBT_chld_set(uint16_t, uint8_t, uint32_t) {}
void ATBT_BIA(uint16_t, uint8_t, const char *) {}

// Hands the value back unchanged, so a caller that goes on with the result uses what it passed in.
uint32_t ATBT_biev_command(uint32_t value)
{
    return value;
}
}
