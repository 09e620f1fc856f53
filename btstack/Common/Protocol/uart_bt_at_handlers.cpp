// The answer and event handlers of the AT engine's tables: each reads the line it is given and
// posts its result to the module, with the slot as parameter.
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "ozl/supervis.h"
#include "uart_bt_at_commands.h"
#include "uart_bt_at_data.h"
#include "uart_bt_at_handlers.h"

#include <string.h>

namespace
{

// Turns a line from the phone into a message for the module that owns the command or event.
// ATBT_decode picks the handler by event text or by the command in progress, and the timer
// callback calls the same command handler with a timeout text. Plain answers share one helper
// through a macro, while some handlers keep a partial result between lines in globals. Those
// globals are single, not per slot, so they must hold their empty value before a command starts.
// ATBT_end_call works the other way round: it runs the timer callback, which leads back into the
// dial handlers.
constexpr char kOk[] = "\r\nOK\r\n";
// Matched anywhere in a line, so "+CME ERROR: 10" counts too, whereas kOk needs its CR LF on both
// sides.
constexpr char kError[] = "ERROR";

void post(uint8_t module, uint32_t message, uint16_t slot)
{
    sup_post_message(module, message, slot);
}

// The answer of a command that has one result for "OK" and another for "ERROR".
void ok_or_error(const char *line, uint8_t module, uint16_t slot, uint32_t ok, uint32_t error)
{
    // OK is tested first and wins if a line holds both. A line with neither posts nothing, so
    // information lines before the final answer pass without a result.
    if (ATBT_Contains(line, kOk))
        post(module, ok, slot);
    else if (ATBT_Contains(line, kError))
        post(module, error, slot);
}

// The numbers after "+WIND:" (or after the start when the line has none): false without one.
bool wind_numbers(const char *line, uint32_t &first, uint32_t &second)
{
    // "+WIND: 6,2" gives 6 and 2. The label is 6 characters long, so the search begins right
    // behind its colon.
    const char *at = strstr(line, "+WIND:");
    const char *text = at != nullptr ? at + 6 : line;
    const uint16_t end = ATBT_GetFirstNumVal(text, &first);
    if (end == 0xFFFF)
        return false;
    // The first call's return value is the offset where the second search resumes. With one number
    // only, as in "+WIND: 4", second gets a value that equals none of those ATBT_wind tests for.
    if (ATBT_GetFirstNumVal(text + end, &second) == 0xFFFF)
        second = 0xFFFFFFFFu;
    return true;
}

// True once ATBT_end_call has flagged a call that ended during a dial; the dial handlers then no
// longer report an OK as success.
bool dial_ended()
{
    return ATBTApplParam2 != 0;
}

// 1 while the single repeat of the last-dial command awaits its answer; shared by all slots.
uint32_t lastDialRetried;

} // namespace

// Expands to a complete handler with the signature the tables call, so a plain answer needs only
// its name and two messages.
#define ATBT_OK_ERROR_HANDLER(name, ok, error)                                                     \
    void name(const char *line, uint8_t module, uint16_t slot)                                     \
    {                                                                                              \
        ok_or_error(line, module, slot, ok, error);                                                \
    }

// ATBT_decode calls an event row's handler without a null test and then stops. An empty body
// therefore consumes the line quietly, where a null pointer would crash.
#define ATBT_SILENT_HANDLER(name)                                                                  \
    void name(const char *, uint8_t, uint16_t) {}

extern "C" {

ATBT_OK_ERROR_HANDLER(ATBT_at, MAT_GSM_INITAT_OK, MAT_GSM_INITAT_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_echo, MAT_ECHO_DISABLED, MAT_GSM_ECHO_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_clip, MAT_CALLER_ID_SET, MAT_CALLER_ID_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_atckpd200, MAT_CKPD200_OK, MAT_CKPD200_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_ata, MAT_ANSWER_OK, MAT_ANSWER_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_chup, MAT_HANG_UP_OK, MAT_HANG_UP_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_cmer_hf, MAT_EVT_REP_CHG_OK, MAT_EVT_REP_CHG_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_kb_report, MAT_ME_EVT_REPORT_OK, MAT_ME_EVT_REPORT_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_bvra_ready, MAT_ME_VRREADY_SET_OK, MAT_ME_VRREADY_SET_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_bvra_on, MAT_ME_VRON_SET_OK, MAT_ME_VRON_SET_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_bvra_off, MAT_ME_VROFF_SET_OK, MAT_ME_VROFF_SET_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_nrec, MAT_ME_NREC_CHG_OK, MAT_ME_NREC_CHG_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_vgmok, MAT_ME_VGM_REP_OK, MAT_ME_VGM_REP_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_vgsok, MAT_ME_VGS_REP_OK, MAT_ME_VGS_REP_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_ccwa, MAT_ME_CW_CHG_OK, MAT_ME_CW_CHG_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_chld, MAT_ME_CRSS_SET_OK, MAT_ME_CRSS_SET_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_cpof, MAT_GSM_CPOF_OK, MAT_GSM_CPOF_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_cmee_on, MAT_ME_CMEE_ON_OK, MAT_ME_CMEE_ON_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_cmee_off, MAT_ME_CMEE_OFF_OK, MAT_ME_CMEE_OFF_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_cpin, MAT_CPIN_OK, MAT_GSM_CMEE_SIM_WRONG_PIN)
ATBT_OK_ERROR_HANDLER(ATBT_crc, MAT_GSM_CRC_ON_OK, MAT_GSM_CRC_ON_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_btrh_Test, MAT_BT_RESPONSE_A_HOLD_OK, MAT_BT_RESPONSE_A_HOLD_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_wsvg, MAT_GSM_VOICEGAIN_OK, MAT_GSM_VOICEGAIN_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_ipr, MAT_GSM_BAUD_RATE_CH_OK, MAT_GSM_BAUD_RATE_CH_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_mux_off, MAT_GSM_MUX_DISABLED, MAT_GSM_MUX_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_cpbr_check_sagem, MAT_RPB_ENTRIES_READING_TM, MAT_RPB_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_vts, MAT_ME_VTS_DTMF_OK, MAT_ME_VTS_DTMF_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_apple_event_on, MAT_APPLE_EVENT_ON, MAT_APPLE_EVENT_FAIL)
ATBT_OK_ERROR_HANDLER(ATBT_apple_event, MAT_APPLE_EVENT_OK, MAT_APPLE_EVENT_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_apple_efm, MAT_APPLE_EFM_OK, MAT_APPLE_EFM_KO)
ATBT_OK_ERROR_HANDLER(ATBT_bindSet, MAT_ME_BINDSET_OK, MAT_ME_BINDSET_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_bindTest, MAT_ME_BINDTEST_OK, MAT_ME_BINDTEST_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_bindRead, MAT_ME_BINDREAD_OK, MAT_ME_BINDREAD_ERROR)
ATBT_OK_ERROR_HANDLER(ATBT_biev, MAT_ME_BIEV_OK, MAT_ME_BIEV_ERROR)

ATBT_SILENT_HANDLER(ATBT_clip_response)
ATBT_SILENT_HANDLER(ATBT_ciev)
ATBT_SILENT_HANDLER(ATBT_bvra_ue)
ATBT_SILENT_HANDLER(ATBT_vgm)
ATBT_SILENT_HANDLER(ATBT_vgs)
ATBT_SILENT_HANDLER(ATBT_bsir)
ATBT_SILENT_HANDLER(ATBT_ccwa_ue)
ATBT_SILENT_HANDLER(ATBT_creg)
ATBT_SILENT_HANDLER(ATBT_btrh)
ATBT_SILENT_HANDLER(ATBT_mban)
ATBT_SILENT_HANDLER(ATBT_bcs_ue)
ATBT_SILENT_HANDLER(ATBT_apple_event_features)
ATBT_SILENT_HANDLER(ATBT_apple_Siri_state)
ATBT_SILENT_HANDLER(ATBT_bind_evt)

void ATBT_chup_bypass(const char *line, uint8_t module, uint16_t slot)
{
    // Waits for two answers and posts once. OK then ERROR posts MAT_HANG_UP_ERROR; OK then a
    // timeout posts the kept MAT_HANG_UP_OK. ATBTChupBypassAns must be 0xFFFF beforehand, or the
    // first answer is posted at once.
    uint32_t answer;
    bool timeout = false;
    // The timeout is told apart from a real ERROR because, as second answer, it yields to the kept
    // one.
    if (strcmp(line, ATBT_TIMEOUT_TEXT) == 0) {
        timeout = true;
        answer = MAT_HANG_UP_ERROR;
    } else if (ATBT_Contains(line, "ERROR\r\n")) {
        answer = MAT_HANG_UP_ERROR;
    } else if (ATBT_Contains(line, kOk)) {
        answer = MAT_HANG_UP_OK;
    } else {
        return;
    }
    // The first answer is the dial's, which the phone still gives: it is only kept.
    if (ATBTChupBypassAns == 0xFFFF) {
        ATBTChupBypassAns = answer;
        return;
    }
    post(module, timeout ? ATBTChupBypassAns : answer, slot);
}

void ATBT_mux_on(const char *line, uint8_t module, uint16_t slot)
{
    // The result may take two lines: "+WMUX: 0" stores MAT_GSM_MUX_ERROR, and the OK that follows
    // then posts that instead of MAT_GSM_MUX_ENABLED. ATBT_cpintest writes the same global, so it
    // must be back at 0xFFFFFFFF before this command.
    if (ATBT_Contains(line, kOk)) {
        post(module, ATBTApplParam != 0xFFFFFFFFu ? ATBTApplParam : MAT_GSM_MUX_ENABLED, slot);
    } else if (ATBT_Contains(line, kError)) {
        post(module, MAT_GSM_MUX_ERROR, slot);
    } else if (const char *at = strstr(line, "+WMUX:")) {
        uint32_t value;
        // The return value is tested first, so value is not read when the line has no number.
        if (ATBT_GetFirstNumVal(at, &value) != 0xFFFF && value == 0)
            ATBTApplParam = MAT_GSM_MUX_ERROR;
    }
}

void ATBT_dial(const char *line, uint8_t module, uint16_t slot)
{
    if (!dial_ended() && ATBT_Contains(line, kOk))
        post(module, MAT_DIAL_OK, slot);
    else if (ATBT_Contains(line, kError))
        post(module, MAT_DIAL_ERROR, slot);
}

void ATBT_lastdial(const char *line, uint8_t module, uint16_t slot)
{
    // The first ERROR is answered by sending the command again, and only a second one is reported.
    // Unlike in ATBT_dial, any other line that is not an accepted OK posts MAT_DIAL_ERROR.
    if (ATBT_Contains(line, kError) && lastDialRetried == 0) {
        OZL_LOG(BT_AT, SUP_LOG_WARN, "send another last dial CMD (samsung ?)");
        lastDialRetried = 1;
        ATBT_Post_Command(slot, module, ATBT_CMD_LAST_DIAL);
        // Leaving here keeps the flag at 1; falling through would clear it and report a failure
        // while the repeat is still to be answered.
        return;
    }
    lastDialRetried = 0;
    post(module, !dial_ended() && ATBT_Contains(line, kOk) ? MAT_DIAL_OK : MAT_DIAL_ERROR, slot);
}

void ATBT_cpintest(const char *line, uint8_t module, uint16_t slot)
{
    uint32_t message;
    // The result comes from the information line, so the closing OK posts nothing. The CR LF in
    // the texts keeps "SIM PIN2" from matching "SIM PIN".
    if (ATBT_Contains(line, "READY\r\n"))
        message = MAT_CPIN_OK;
    else if (ATBT_Contains(line, "SIM PIN\r\n") || ATBT_Contains(line, "+CME ERROR:"))
        message = MAT_CPIN_NOT_OK;
    else
        return;
    ATBTApplParam = message;
    post(module, message, slot);
}

void ATBT_cfun(const char *line, uint8_t module, uint16_t slot)
{
    // "ERROR\r\n" does not match "+CME ERROR: 3\r\n", where the code follows the word, hence the
    // separate test. A timeout is reported as an error as well.
    if (ATBT_Contains(line, kOk))
        post(module, MAT_ME_CFUN_CHG_OK, slot);
    else if (ATBT_Contains(line, "ERROR\r\n") || strcmp(line, ATBT_TIMEOUT_TEXT) == 0 ||
             ATBT_Contains(line, "+CME ERROR:"))
        post(module, MAT_ME_CFUN_CHG_ERROR, slot);
}

void ATBT_wind(const char *line, uint8_t module, uint16_t slot)
{
    // Without this test wind_numbers would read numbers from the start of any other line.
    if (!ATBT_Contains(line, "+WIND:"))
        return;
    uint32_t first, second;
    if (!wind_numbers(line, first, second))
        return;
    // Only 4, or 6 followed by 1 or 2, is reported; a lone 6 posts nothing.
    if (first == 4)
        post(module, MAT_GSM_SIM_CARD_INIT_TERMINATED, slot);
    else if (first == 6 && second == 1)
        post(module, MAT_MBTEL_EVT_WC_RELEASED, slot);
    else if (first == 6 && second == 2)
        post(module, MAT_MBTEL_EVT_WC_RELEASED_P, slot);
}

void ATBT_ring(const char *, uint8_t module, uint16_t slot)
{
    post(module, MAT_INT_RING, slot);
}

void ATBT_cring(const char *line, uint8_t module, uint16_t slot)
{
    // Other call types post no ring.
    if (ATBT_Contains(line, "VOICE"))
        post(module, MAT_INT_RING, slot);
}

void ATBT_cmee(const char *, uint8_t module, uint16_t slot)
{
    // The error code is dropped and a plain ERROR is decoded in its place, so simple handlers need
    // not know the detailed form. ATBT_decode takes slot before module, the reverse of the
    // handlers.
    ATBT_decode("\r\nERROR\r\n", slot, module);
}

void ATBT_end_call(const char *line, uint8_t module, uint16_t slot)
{
    // The order matters: index plus 1 becomes ATBTApplDialfailure, so "BUSY" at index 2 gives 3,
    // and 0 means no text matched.
    static const char *const kReasons[] = {"NO CARRIER\r\n", "NO DIALTONE\r\n", "BUSY\r\n",
                                           "NO ANSWER\r\n",  "BLACKLISTED\r\n", "\r\nDELAYED\r\n"};
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (channel == ATBT_INVALID)
        return;
    const ATBT_COMMAND_SENT &sent = ATBTCommandSent[channel];
    const uint16_t c = sent.command;
    // A call end matters only while this module's dial or answer command is in progress; during
    // another command, such as ATBT_CMD_CSQ, the line is dropped.
    if (sent.module != module || (c != ATBT_CMD_DIAL && c != ATBT_CMD_LAST_DIAL &&
                                  c != ATBT_CMD_ATA && c != ATBT_CMD_DIAL_LAST_NUMBER))
        return;
    // Must be set before the callback below, because the dial handler it calls reads this flag.
    ATBTApplParam2 = 1;
    ATBTApplDialfailure = 0;
    for (uint32_t i = 0; i < sizeof kReasons / sizeof kReasons[0]; ++i)
        if (ATBT_Contains(line, kReasons[i])) {
            ATBTApplDialfailure = i + 1;
            break;
        }
    // Ends the command early as if it had timed out: the timer is cancelled, the handler gets the
    // timeout text and the next buffered command starts. From then on sent may describe that next
    // command.
    ATBT_XtndTimer_CBack(channel);
}
}
