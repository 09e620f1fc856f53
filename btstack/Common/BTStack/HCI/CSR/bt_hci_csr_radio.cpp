// Radio test commands for production and laboratory measurements, through the BCCMD radio
// test variable; the controller's answers are logged by the event handler.
#include "azurn_log.h"
#include "bt_hci_csr.h"

#include <cstdio>

namespace
{

// Variables that take the source and sink stream ids before the PCM loop-back test starts.
constexpr uint16_t kPcmLbSource = 0x486B;
constexpr uint16_t kPcmLbSink = 0x486C;
// Marks an id in the record that has no stream behind it.
constexpr uint16_t kNoStream = 0xFFFF;

// A bad argument logs its warning (a format of the value) and stops the command.
bool in_range(uint32_t value, uint32_t min, uint32_t max, const char *warning)
{
    // Both limits are allowed values. Callers chain these checks with ||, so the first bad
    // argument is logged and the later ones are not looked at.
    if (value >= min && value <= max)
        return true;
    char text[128];
    // The warning must hold exactly one conversion of int size, since one value is passed. A text
    // longer than the buffer is cut off, not overrun.
    snprintf(text, sizeof text, warning, static_cast<unsigned>(value));
    AZURN_LOG_AT(BT_CSR, SUP_LOG_WARN, "%s", text);
    return false;
}

// Limits in MHz, both included: 2402 passes and 2401 is refused. Tests that accept 0 to 3000 call
// in_range directly instead.
bool freq_band(uint16_t lo_freq, const char *warning)
{
    return in_range(lo_freq, 2402, 2495, warning);
}

} // namespace

extern "C" {

// The common way out for the tests below. The test number is the first payload word and the
// parameters follow it; those beyond parameterCount are not sent. Test 4 with two parameters thus
// goes out as three words, and the p3 given to it is ignored.
void BtHCsrRadioTest(uint16_t test, uint16_t parameterCount, uint16_t p1, uint16_t p2, uint16_t p3)
{
    // The payload has room for the test number and three parameters, so a larger count would make
    // the send read past its end.
    if (parameterCount > 3) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_WARN, "CSR : TestMode - Too many parameters");
        return;
    }
    const uint16_t payload[4] = {test, p1, p2, p3};
    BtHCsrSetVarId(CSR_VARID_RADIO_TEST, payload, static_cast<uint16_t>(1 + parameterCount));
}

// Test 0 has no parameters, so its payload is the single word 0.
void Bth_CSR_Pause(void)
{
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_Pause");
    BtHCsrRadioTest(0, 0, 0, 0, 0);
}

// Sends test 1 with all three arguments once they pass. A mod_freq of 4096 is still accepted, 4097
// is not.
void BtH_CSR_TXStart(uint16_t lo_freq, uint16_t lvl, uint16_t mod_freq)
{
    if (!freq_band(lo_freq, "CSR : BtH_CSR_TXStart Bad lo_freq : %d (min 2402, max 2495)") ||
        !in_range(lvl, 0, 0xFF3F, "CSR : BtH_CSR_TXStart Bad lvl : 0x%04X (min 0, max 0xFF3F)") ||
        !in_range(mod_freq, 0, 4096, "CSR : BtH_CSR_TXStart Bad mod_freq : %d (min 0, max 4096)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO,
            "CSR : BtH_CSR_TXStart with lo_freq=%d ; lvl=0x%04X ; mod_freq=%d", lo_freq, lvl,
            mod_freq);
    BtHCsrRadioTest(1, 3, lo_freq, lvl, mod_freq);
}

// Sends test 2. highside is a 0 or 1 switch and attn has 16 settings, 0 to 15; the other receive
// tests use the same two ranges.
void BtH_CSR_RXStart1(uint16_t lo_freq, uint16_t highside, uint16_t attn)
{
    if (!freq_band(lo_freq, "CSR : BtH_CSR_RXStart1 Bad lo_freq : %d (min 2402, max 2495)") ||
        !in_range(highside, 0, 1, "CSR : BtH_CSR_RXStart1 Bad highside : %d (min 0, max 1)") ||
        !in_range(attn, 0, 15, "CSR : BtH_CSR_RXStart1 Bad attn : %d (min 0, max 15)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_RXStart1 with lo_freq=%d ; highside=%d ; attn=%d",
            lo_freq, highside, attn);
    BtHCsrRadioTest(2, 3, lo_freq, highside, attn);
}

// Sends test 3 and takes a wider frequency range than BtH_CSR_RXStart1: 2400 is refused there but
// passes here.
void BtH_CSR_RXStart2(uint16_t lo_freq, uint16_t highside, uint16_t attn)
{
    if (!in_range(lo_freq, 0, 3000, "CSR : BtH_CSR_RXStart2 Bad lo_freq : %d (min 0, max 3000)") ||
        !in_range(highside, 0, 1, "CSR : BtH_CSR_RXStart2 Bad highside : %d (min 0, max 1)") ||
        !in_range(attn, 0, 15, "CSR : BtH_CSR_RXStart2 Bad attn : %d (min 0, max 15)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_RXStart2 with lo_freq=%d ; highside=%d ; attn=%d",
            lo_freq, highside, attn);
    BtHCsrRadioTest(3, 3, lo_freq, highside, attn);
}

// Sends test 4. The level may go up to 0xFF7F, 0x40 above the limit of BtH_CSR_TXStart, so 0xFF50
// passes here and is refused there.
void BtH_CSR_TXData1(uint16_t lo_freq, uint16_t lvl)
{
    if (!freq_band(lo_freq, "CSR : BtH_CSR_TXData1 Bad lo_freq : %d (min 2402, max 2495)") ||
        !in_range(lvl, 0, 0xFF7F, "CSR : BtH_CSR_TXData1 Bad lvl : 0x%04X (min 0, max 0xFF7F)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_TXData1 with lo_freq=%d ; lvl=0x%04X", lo_freq,
            lvl);
    BtHCsrRadioTest(4, 2, lo_freq, lvl, 0);
}

// Sends test 5. It has no frequency; its first parameter is cc, for which 0 is the one value
// accepted, so the constant 0 is sent.
void BtH_CSR_TXData2(uint16_t cc, uint16_t lvl)
{
    if (!in_range(cc, 0, 0, "CSR : BtH_CSR_TXData2 Bad cc : %d (must be 0)") ||
        !in_range(lvl, 0, 0xFF7F, "CSR : BtH_CSR_TXData2 Bad lvl : 0x%04X (min 0, max 0xFF7F)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_TXData2 with cc=%d ; lvl=0x%04X", cc, lvl);
    BtHCsrRadioTest(5, 2, 0, lvl, 0);
}

// Same checks and layout as BtH_CSR_TXData1, but sent as test 6; keep the limits of the two in
// step.
void BtH_CSR_TXData3(uint16_t lo_freq, uint16_t lvl)
{
    if (!freq_band(lo_freq, "CSR : BtH_CSR_TXData3 Bad lo_freq : %d (min 2402, max 2495)") ||
        !in_range(lvl, 0, 0xFF7F, "CSR : BtH_CSR_TXData3 Bad lvl : 0x%04X (min 0, max 0xFF7F)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_TXData3 with lo_freq=%d ; lvl=0x%04X", lo_freq,
            lvl);
    BtHCsrRadioTest(6, 2, lo_freq, lvl, 0);
}

// Sends test 7, again with the checks and layout of BtH_CSR_TXData1.
void BtH_CSR_TXData4(uint16_t lo_freq, uint16_t lvl)
{
    if (!freq_band(lo_freq, "CSR : BtH_CSR_TXData4 Bad lo_freq : %d (min 2402, max 2495)") ||
        !in_range(lvl, 0, 0xFF7F, "CSR : BtH_CSR_TXData4 Bad lvl : 0x%04X (min 0, max 0xFF7F)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_TXData4 with lo_freq=%d ; lvl=0x%04X", lo_freq,
            lvl);
    BtHCsrRadioTest(7, 2, lo_freq, lvl, 0);
}

// Sends test 8 with the wide frequency range of BtH_CSR_RXStart2, 0 to 3000, rather than the band
// check.
void BtH_CSR_RXdata1(uint16_t lo_freq, uint16_t highside, uint16_t attn)
{
    if (!in_range(lo_freq, 0, 3000, "CSR : BtH_CSR_RXdata1 Bad lo_freq : %d (min 0, max 3000)") ||
        !in_range(highside, 0, 1, "CSR : BtH_CSR_RXdata1 Bad highside : %d (min 0, max 1)") ||
        !in_range(attn, 0, 15, "CSR : BtH_CSR_RXdata1 Bad attn : %d (min 0, max 15)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_RXdata1 with lo_freq=%d ; highside=%d ; attn=%d",
            lo_freq, highside, attn);
    BtHCsrRadioTest(8, 3, lo_freq, highside, attn);
}

// Sends test 9. As cc has passed the check for 0, the constant goes into the first parameter, and
// highside and attn keep their places after it.
void BtH_CSR_RXdata2(uint16_t cc, uint16_t highside, uint16_t attn)
{
    if (!in_range(cc, 0, 0, "CSR : BtH_CSR_RXdata2 Bad cc : %d (must be 0)") ||
        !in_range(highside, 0, 1, "CSR : BtH_CSR_RXdata2 Bad highside : %d (min 0, max 1)") ||
        !in_range(attn, 0, 15, "CSR : BtH_CSR_RXdata2 Bad attn : %d (min 0, max 15)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_RXdata2 with cc=%d ; highside=%d ; attn=%d", cc,
            highside, attn);
    BtHCsrRadioTest(9, 3, 0, highside, attn);
}

// Sends test 10 as a single word. Nothing here changes the host's own sleep state.
void Bth_CSR_Deep_Sleep(void)
{
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_Deep_Sleep");
    BtHCsrRadioTest(10, 0, 0, 0, 0);
}

// Sends test 11 with the mode, after up to two other messages that name the streams.
void BtH_CSR_PCM_LB(uint16_t pcm_mode)
{
    if (!in_range(pcm_mode, 0, 2, "CSR : BtH_CSR_PCM_LB Bad pcm_mode : %d (min 0, max 2)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_PCM_LB with pcm_mode=%d", pcm_mode);
    // The stream ids go out ahead of the test so that they are set when the loop-back starts. An
    // id of 0xFFFF is skipped, and without a record the test is sent alone.
    if (BtHCsrInitInfo *info = BtHCsrRecord()) {
        if (info->pcmSourceId != kNoStream)
            BtHCsrSetVarId(kPcmLbSource, &info->pcmSourceId, 1);
        if (info->pcmSinkId != kNoStream)
            BtHCsrSetVarId(kPcmLbSink, &info->pcmSinkId, 1);
    }
    BtHCsrRadioTest(11, 1, pcm_mode, 0, 0);
}

// Sends test 14. The parameter count is 1, so the zero cc is really transmitted: the payload is
// the two words 14 and 0.
void Bth_CSR_VCOTrim(uint16_t cc)
{
    if (!in_range(cc, 0, 0, "CSR : Bth_CSR_VCOTrim Bad cc : %d (must be 0)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_VCOTrim with cc=%d", cc);
    BtHCsrRadioTest(14, 1, 0, 0, 0);
}

// Sends test 19 with the same three checks as BtH_CSR_RXStart1, band limits included.
void BtH_CSR_BER1(uint16_t lo_freq, uint16_t highside, uint16_t attn)
{
    if (!freq_band(lo_freq, "CSR : BtH_CSR_BER1 Bad lo_freq : %d (min 2402, max 2495)") ||
        !in_range(highside, 0, 1, "CSR : BtH_CSR_BER1 Bad highside : %d (min 0, max 1)") ||
        !in_range(attn, 0, 15, "CSR : BtH_CSR_BER1 Bad attn : %d (min 0, max 15)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_BER1 with lo_freq=%d ; highside=%d ; attn=%d",
            lo_freq, highside, attn);
    BtHCsrRadioTest(19, 3, lo_freq, highside, attn);
}

// Sends test 20, the form of BtH_CSR_BER1 that takes a cc of 0 in place of a frequency.
void BtH_CSR_BER2(uint16_t cc, uint16_t highside, uint16_t attn)
{
    if (!in_range(cc, 0, 0, "CSR : BtH_CSR_BER2 Bad cc : %d (must be 0)") ||
        !in_range(highside, 0, 1, "CSR : BtH_CSR_BER2 Bad highside : %d (min 0, max 1)") ||
        !in_range(attn, 0, 15, "CSR : BtH_CSR_BER2 Bad attn : %d (min 0, max 15)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_BER2 with cc=%d ; highside=%d ; attn=%d", cc,
            highside, attn);
    BtHCsrRadioTest(20, 3, 0, highside, attn);
}

// Sends test 21. The level stops at 0xFF3F as in BtH_CSR_TXStart, not at the 0xFF7F of the data
// tests.
void BtH_CSR_Loop_Back(uint16_t lo_freq, uint16_t lvl)
{
    if (!freq_band(lo_freq, "CSR : BtH_CSR_Loop_Back Bad lo_freq : %d (min 2402, max 2495)") ||
        !in_range(lvl, 0, 0xFF3F, "CSR : BtH_CSR_Loop_Back Bad lvl : 0x%04X (min 0, max 0xFF3F)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_Loop_Back with lo_freq=%d ; lvl=0x%04X", lo_freq,
            lvl);
    BtHCsrRadioTest(21, 2, lo_freq, lvl, 0);
}

void Bth_CSR_Config_Freq(uint16_t txrx_freq, uint16_t lbs_off, uint16_t report_freq)
{
    // A 16-bit argument cannot exceed 65535, so for the two frequencies the lower limit alone can
    // refuse: a txrx_freq of 624 fails and 625 passes, and a report_freq of 0 fails.
    if (!in_range(txrx_freq, 625, 65535,
                  "CSR : Bth_CSR_Config_Freq Bad txrx_freq : %d (min 625, max 65535)") ||
        !in_range(lbs_off, 1, 8, "CSR : Bth_CSR_Config_Freq Bad lbs_off : %d (min 1, max 8)") ||
        !in_range(report_freq, 1, 65535,
                  "CSR : Bth_CSR_Config_Freq Bad report_freq : %d (min 1, max 65535)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_Config_Freq with txrx_freq=%d ; report_freq=%d",
            txrx_freq, report_freq);
    BtHCsrRadioTest(22, 2, txrx_freq, report_freq, 0);
}

// Sends test 23. The limits are those of a 5-bit type and a 10-bit size: 31 and 1023 pass, 32 and
// 1024 do not.
void Bth_CSR_Config_Packet(uint16_t pkt_type, uint16_t pkt_size)
{
    if (!in_range(pkt_type, 0, 31,
                  "CSR : Bth_CSR_Config_Packet Bad pkt_type : %d (min 0, max 31)") ||
        !in_range(pkt_size, 0, 1023,
                  "CSR : Bth_CSR_Config_Packet Bad pkt_size : %d (min 0, max 1023)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_Config_Packet with pkt_type=%d ; pkt_size=%d",
            pkt_type, pkt_size);
    BtHCsrRadioTest(23, 2, pkt_type, pkt_size, 0);
}

// bits_count may be any 32-bit value, so reset is the one argument checked.
void Bth_CSR_Config_Bit_Err(uint32_t bits_count, uint16_t reset)
{
    if (!in_range(reset, 0, 1, "CSR : Bth_CSR_Config_Bit_Err Bad reset : %d (min 0, max 1)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_Config_Bit_Err with bits_count=%d ; reset=%d",
            static_cast<int>(bits_count), reset);
    // The count does not fit one word and is sent high word first: 1000000 is 0x000F4240 and goes
    // out as 0x000F, 0x4240, followed by reset.
    BtHCsrRadioTest(24, 3, static_cast<uint16_t>(bits_count >> 16),
                    static_cast<uint16_t>(bits_count), reset);
}

// Sends test 25 with the band check and the 0xFF3F level limit of BtH_CSR_Loop_Back.
void BtH_CSR_RX_Loop_Back(uint16_t lo_freq, uint16_t lvl)
{
    if (!freq_band(lo_freq, "CSR : BtH_CSR_RX_Loop_Back Bad lo_freq : %d (min 2402, max 2495)") ||
        !in_range(lvl, 0, 0xFF3F,
                  "CSR : BtH_CSR_RX_Loop_Back Bad lvl : 0x%04X (min 0, max 0xFF3F)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_RX_Loop_Back with lo_freq=%d ; lvl=0x%04X",
            lo_freq, lvl);
    BtHCsrRadioTest(25, 2, lo_freq, lvl, 0);
}

// Sends test 26. It differs from BtH_CSR_RX_Loop_Back in its frequency range of 0 to 3000; the
// level limit is the same.
void BtH_CSR_BER_Loop_Back(uint16_t lo_freq, uint16_t lvl)
{
    if (!in_range(lo_freq, 0, 3000,
                  "CSR : BtH_CSR_BER_Loop_Back Bad lo_freq : %d (min 0, max 3000)") ||
        !in_range(lvl, 0, 0xFF3F,
                  "CSR : BtH_CSR_BER_Loop_Back Bad lvl : 0x%04X (min 0, max 0xFF3F)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BtH_CSR_BER_Loop_Back with lo_freq=%d ; lvl=0x%04X",
            lo_freq, lvl);
    BtHCsrRadioTest(26, 2, lo_freq, lvl, 0);
}

void Bth_CSR_Config_UAP_LAP(uint16_t uap, uint32_t lap)
{
    // The LAP has 24 bits and is checked at its full 32-bit width before it is split, so
    // 0x01000000 is refused rather than cut down to fit.
    if (!in_range(uap, 0, 0xFF,
                  "CSR : Bth_CSR_Config_UAP_LAP Bad uap : 0x%04X (min 0, max 0x00FF)") ||
        !in_range(lap, 0, 0x00FFFFFF,
                  "CSR : Bth_CSR_Config_UAP_LAP Bad lap : 0x%08X (min 0, max 0x00FFFFFF)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_Config_UAP_LAP with uap=0x%04X ; lap=0x%08X", uap,
            static_cast<unsigned>(lap));
    // UAP first, then the LAP high word first: 0x123456 is sent as 0x0012, 0x3456. That uses up
    // the three parameters a test can have.
    BtHCsrRadioTest(30, 3, uap, static_cast<uint16_t>(lap >> 16), static_cast<uint16_t>(lap));
}

// Sends test 39 without parameters and returns at once; the result does not come back through this
// call.
void Bth_CSR_Radio_Status_Array(void)
{
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_Radio_Status_Array");
    BtHCsrRadioTest(39, 0, 0, 0, 0);
}

void Bth_CSR_PCM_Tone(uint16_t freq, uint16_t ampl, uint16_t dc)
{
    // The amplitude, 0 to 8, is the one argument with a limit; freq and dc are passed on as given,
    // whatever their 16-bit value.
    if (!in_range(ampl, 0, 8, "CSR : Bth_CSR_PCM_Tone Bad ampl : %d (min 0, max 8)"))
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Bth_CSR_PCM_Tone with freq=%d ; ampl=%d ; dc=%d", freq,
            ampl, dc);
    BtHCsrRadioTest(41, 3, freq, ampl, dc);
}

} // extern "C"
