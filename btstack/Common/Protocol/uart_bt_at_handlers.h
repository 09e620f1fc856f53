/* The AT engine's answer and event handlers, as its tables call them: (line, module, slot). */
#pragma once

#include <stdint.h>

extern "C" {
/* Answers: an "OK" result and an "ERROR" result each. */
void ATBT_at(const char *line, uint8_t module, uint16_t slot);
/* Down to ATBT_biev the bodies come from ATBT_OK_ERROR_HANDLER, so a new plain answer needs a
   prototype here and one macro line there. */
void ATBT_echo(const char *line, uint8_t module, uint16_t slot);
void ATBT_clip(const char *line, uint8_t module, uint16_t slot);
void ATBT_atckpd200(const char *line, uint8_t module, uint16_t slot);
void ATBT_ata(const char *line, uint8_t module, uint16_t slot);
/* Posts on its first final answer; ATBT_chup_bypass posts the same two messages but waits for a
   second answer. */
void ATBT_chup(const char *line, uint8_t module, uint16_t slot);
void ATBT_cmer_hf(const char *line, uint8_t module, uint16_t slot);
void ATBT_kb_report(const char *line, uint8_t module, uint16_t slot);
void ATBT_bvra_ready(const char *line, uint8_t module, uint16_t slot);
void ATBT_bvra_on(const char *line, uint8_t module, uint16_t slot);
void ATBT_bvra_off(const char *line, uint8_t module, uint16_t slot);
void ATBT_nrec(const char *line, uint8_t module, uint16_t slot);
/* Handles the answer to a command, while ATBT_vgm below takes the phone's own event and posts
   nothing; ATBT_vgsok and ATBT_vgs are split the same way. */
void ATBT_vgmok(const char *line, uint8_t module, uint16_t slot);
void ATBT_vgsok(const char *line, uint8_t module, uint16_t slot);
void ATBT_ccwa(const char *line, uint8_t module, uint16_t slot);
void ATBT_chld(const char *line, uint8_t module, uint16_t slot);
void ATBT_cpof(const char *line, uint8_t module, uint16_t slot);
void ATBT_cmee_on(const char *line, uint8_t module, uint16_t slot);
void ATBT_cmee_off(const char *line, uint8_t module, uint16_t slot);
/* Its success message is the one ATBT_cpintest posts too, so a receiver cannot tell the two
   commands apart by MAT_CPIN_OK alone. */
void ATBT_cpin(const char *line, uint8_t module, uint16_t slot);
void ATBT_crc(const char *line, uint8_t module, uint16_t slot);
void ATBT_btrh_Test(const char *line, uint8_t module, uint16_t slot);
void ATBT_wsvg(const char *line, uint8_t module, uint16_t slot);
void ATBT_ipr(const char *line, uint8_t module, uint16_t slot);
void ATBT_mux_off(const char *line, uint8_t module, uint16_t slot);
/* An OK posts MAT_RPB_ENTRIES_READING_TM and an ERROR posts MAT_RPB_ERROR. */
void ATBT_cpbr_check_sagem(const char *line, uint8_t module, uint16_t slot);
void ATBT_vts(const char *line, uint8_t module, uint16_t slot);
void ATBT_apple_event_on(const char *line, uint8_t module, uint16_t slot);
void ATBT_apple_event(const char *line, uint8_t module, uint16_t slot);
void ATBT_apple_efm(const char *line, uint8_t module, uint16_t slot);
void ATBT_bindSet(const char *line, uint8_t module, uint16_t slot);
void ATBT_bindTest(const char *line, uint8_t module, uint16_t slot);
void ATBT_bindRead(const char *line, uint8_t module, uint16_t slot);
void ATBT_biev(const char *line, uint8_t module, uint16_t slot);
/* Answers with rules of their own. */
void ATBT_chup_bypass(const char *line, uint8_t module, uint16_t slot);
void ATBT_mux_on(const char *line, uint8_t module, uint16_t slot);
/* After a call has ended during the dial, an OK line posts nothing. */
void ATBT_dial(const char *line, uint8_t module, uint16_t slot);
/* May post its own command again instead of a result, so the module can wait through two answers
   for one message. */
void ATBT_lastdial(const char *line, uint8_t module, uint16_t slot);
/* Stores its result in ATBTApplParam besides posting it. */
void ATBT_cpintest(const char *line, uint8_t module, uint16_t slot);
/* Reports a timeout to the module as MAT_ME_CFUN_CHG_ERROR, so silence from the phone also brings
   a result. */
void ATBT_cfun(const char *line, uint8_t module, uint16_t slot);
void ATBT_wind(const char *line, uint8_t module, uint16_t slot);
void ATBT_custom(const char *line, uint8_t module, uint16_t slot);
/* Events. */
void ATBT_ring(const char *line, uint8_t module, uint16_t slot);
/* Posts no message itself. It can finish the dial in progress and start the next buffered command
   before it returns, so a caller must not rely on the channel's earlier command state afterwards. */
void ATBT_end_call(const char *line, uint8_t module, uint16_t slot);
/* From here to ATBT_creg the bodies are empty: such a line is recognised and dropped before the
   command in progress sees it. */
void ATBT_clip_response(const char *line, uint8_t module, uint16_t slot);
void ATBT_ciev(const char *line, uint8_t module, uint16_t slot);
void ATBT_bvra_ue(const char *line, uint8_t module, uint16_t slot);
void ATBT_vgm(const char *line, uint8_t module, uint16_t slot);
void ATBT_vgs(const char *line, uint8_t module, uint16_t slot);
void ATBT_bsir(const char *line, uint8_t module, uint16_t slot);
void ATBT_ccwa_ue(const char *line, uint8_t module, uint16_t slot);
void ATBT_creg(const char *line, uint8_t module, uint16_t slot);
/* Calls ATBT_decode again from within a handler, so its own event text must not match a plain
   ERROR line, or the calls would never end. */
void ATBT_cmee(const char *line, uint8_t module, uint16_t slot);
/* Posts the same MAT_INT_RING as ATBT_ring, but only for a voice call. */
void ATBT_cring(const char *line, uint8_t module, uint16_t slot);
/* The handlers from here on have empty bodies as well. */
void ATBT_btrh(const char *line, uint8_t module, uint16_t slot);
void ATBT_mban(const char *line, uint8_t module, uint16_t slot);
void ATBT_bcs_ue(const char *line, uint8_t module, uint16_t slot);
void ATBT_apple_event_features(const char *line, uint8_t module, uint16_t slot);
void ATBT_apple_Siri_state(const char *line, uint8_t module, uint16_t slot);
void ATBT_bind_evt(const char *line, uint8_t module, uint16_t slot);
}
