// Handlers with rules of their own, the composed commands and the character sets.
#include "at_bench.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_sdp_db.h"
#include "uart_bt_at_handlers.h"

#include <cstring>

namespace at_test
{
namespace
{

using Texts = std::vector<std::string>;
using Results = std::vector<uint32_t>;

// Sends commands through the engine, lets the scripted phone answer and checks the exact command
// text and the results posted to the client module. Some cases call a handler or a text builder
// directly to reach inputs the dialogue does not give. Command inputs such as the SIM PIN are
// globals set before the command is sent. A command left unanswered has to be cleared before the
// next one is expected on the line.
class Handlers : public AtBench
{
  protected:
    // The command goes out, the phone gives its lines; the results posted.
    Results dialogue(uint16_t command, const std::string &answer)
    {
        EXPECT_EQ(ATBT_Post_Command(slot_, module_, command), ATBT_WRITE_OK);
        // Runs the link so that the command is out before the phone answers, and discards its text
        // so that later checks do not see it.
        phone_reads();
        phone_says(answer);
        return results();
    }
};

TEST_F(Handlers, PinStateOfTheSim)
{
    // Neither answer is followed by an OK: the +CPIN line alone ends the command, which the timer
    // check below confirms.
    struct Case {
        const char *answer;
        uint32_t result;
    } cases[] = {{"\r\n+CPIN: READY\r\n", MAT_CPIN_OK},
                 {"\r\n+CPIN: SIM PIN\r\n", MAT_CPIN_NOT_OK}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(dialogue(0x15, c.answer), Results{c.result});
        if (c.result == MAT_CPIN_OK) {
            EXPECT_EQ(ATBTApplParam, c.result) << "kept for the module";
        }
        expect_no_response_timer();
    }
}

TEST_F(Handlers, FunctionalityChangeFailsOnATimeOut)
{
    EXPECT_EQ(dialogue(0x4E, "\r\nOK\r\n"), Results{MAT_ME_CFUN_CHG_OK});
    // Three texts go straight to the handler, but two errors are expected, so one of them posts
    // nothing.
    ATBT_cfun(ATBT_TIMEOUT_TEXT, module_, slot_);
    ATBT_cfun("\r\n+CME ERROR: 3\r\n", module_, slot_);
    ATBT_cfun("\r\n+CFUN: 1\r\n", module_, slot_);
    EXPECT_EQ(results(), (Results{MAT_ME_CFUN_CHG_ERROR, MAT_ME_CFUN_CHG_ERROR}));
}

TEST_F(Handlers, MultiplexerStateReadBeforeTheOk)
{
    // The OK is the same in both dialogues; the number read before it decides. 0 ends in an error,
    // 1 in the enabled message, and each dialogue posts one result only.
    EXPECT_EQ(dialogue(0x8B, "\r\n+WMUX: 0\r\n\r\nOK\r\n"), Results{MAT_GSM_MUX_ERROR});
    EXPECT_EQ(dialogue(0x8B, "\r\n+WMUX: 1\r\n\r\nOK\r\n"), Results{MAT_GSM_MUX_ENABLED});
    EXPECT_EQ(dialogue(0x62, "\r\nERROR\r\n"), Results{MAT_GSM_MUX_ERROR});
}

TEST_F(Handlers, ModuleIndications)
{
    // A completed command comes first, so the +WIND lines below arrive while no command is waiting
    // for an answer.
    ATBT_Post_Command(slot_, module_, 0x0C);
    phone_says("\r\nOK\r\n");
    // Discards the result of that command, which would otherwise show up in the first case.
    results();
    struct Case {
        const char *line;
        Results results;
    } cases[] = {{"\r\n+WIND: 4\r\n", {MAT_GSM_SIM_CARD_INIT_TERMINATED}},
                 {"\r\n+WIND: 6,1\r\n", {MAT_MBTEL_EVT_WC_RELEASED}},
                 {"\r\n+WIND: 6,2\r\n", {MAT_MBTEL_EVT_WC_RELEASED_P}},
                 {"\r\n+WIND: 6,3\r\n", {}},
                 {"\r\n+WIND: 5\r\n", {}}};
    // The second number matters after 6: 1 and 2 post different messages, while 3 posts none, and
    // neither does a plain 5.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        phone_says(c.line);
        EXPECT_EQ(results(), c.results);
    }
}

TEST_F(Handlers, SupportedFeaturesOfTheHandsFreeUnit)
{
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x4C), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+BRSF=127\r"});
    // The first command must be answered in full, or the second would wait instead of going out at
    // once.
    phone_says("\r\n+BRSF: 871\r\n\r\nOK\r\n");
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x4D), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+BRSF=96\r"});
}

TEST_F(Handlers, AppleAccessoryIdentification)
{
    EXPECT_EQ(ATBT_cmd_apple_event_on(slot_, module_), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+XAPL=FFFF-900-1,0\r"}) << "the maker's id, 0900 and 0001";
    phone_says("\r\n+XAPL=iPhone,6\r\n\r\nOK\r\n");
    EXPECT_EQ(results(), Results{MAT_APPLE_EVENT_ON});
    // Registered only after the first check, because the same command then takes its three numbers
    // from this record. They are written in hexadecimal without leading zeros: 0x0246 becomes 246
    // and 0x0A10 becomes A10.
    ASSERT_NE(BtS_API_AddServiceDID(0x1D6B, 0x0246, 0x0A10, 1, "", "", ""), 0u);
    ASSERT_EQ(BtS_API_DID_Enabled(), 1u);
    EXPECT_EQ(ATBT_cmd_apple_event_on(slot_, module_), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+XAPL=1D6B-246-A10,0\r"});
}

TEST_F(Handlers, TheSimPinGoesToThePhoneButNeverIntoTheTraces)
{
    strcpy(ATBT_SIMPinCode, "4711");
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x56), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+CPIN=\"4711\"\r"});
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(results(), Results{MAT_CPIN_OK});
    // Queued, then sent from the send buffer, whose trace is written whole past the window of
    // the first.
    azurn_log_flush_repeats();
    // The plain command occupies the line, so the PIN command waits until the phone's OK releases
    // it. This takes it along the buffered path, which has to mask the PIN as the direct one does.
    ATBT_Post_Command(slot_, module_, 0x0C);
    ATBT_Post_Command(slot_, module_, 0x56);
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(phone_reads(), (Texts{"AT\r", "AT+CPIN=\"4711\"\r"}));
    // Covers the whole test: the direct PIN command, then the plain one, then the buffered PIN
    // command. The phone got the real digits each time.
    EXPECT_EQ(traces(), (Texts{"AT+CPIN=\"****\"\r", "AT\r", "AT+CPIN=\"****\"\r"}));
    for (const char *tag : {"BT_RFCOMM", "BT_AT"})
        for (const std::string &line : azurn_testing::log_lines(tag))
            EXPECT_EQ(line.find("4711"), std::string::npos) << line;
}

TEST_F(Handlers, ComposedTextsStayInsideTheCommandArea)
{
    strcpy(ATBT_SIMPinCode, "12345678");
    EXPECT_EQ(ATBT_cpin_enter(slot_, module_), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+CPIN=\"12345678\"\r"});
    // The phone does not answer in this test, so each pending command is dropped before the next
    // one is built.
    ATBT_ClearSpecificTxBuffer(slot_);
    const std::string longText(400, 'i');
    EXPECT_EQ(ATBT_Bia_command(slot_, module_, longText.c_str()), ATBT_WRITE_OK);
    const Texts sent = phone_reads();
    ASSERT_EQ(sent.size(), 1u);
    // The limit counts the whole command: 7 characters of "AT+BIA=", 341 of the 400 letters and
    // the CR make 349.
    EXPECT_EQ(sent[0], "AT+BIA=" + std::string(349 - 8, 'i') + "\r")
        << "cut to 349 characters, its CR kept";
    ATBT_ClearSpecificTxBuffer(slot_);
    ATBT_Set_DialPrefix("+0049123");
    // Eight characters were given and the first four are kept.
    EXPECT_STREQ(ATBT_Get_DialPrefix(), "+004");
    EXPECT_EQ(ATBT_spk_gain(200, slot_, module_), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+VGR=120\r"}) << "three digits at most";
    ATBT_ClearSpecificTxBuffer(slot_);
    const struct {
        uint16_t (*build)(uint32_t, uint16_t, uint8_t);
        uint32_t level;
        const char *text;
    } levels[] = {{ATBT_vgs_rep, 15, "AT+VGS=15\r"},
                  {ATBT_vgm_rep, 7, "AT+VGM=7\r"},
                  {ATBT_mic_gain, 8, "AT+VGT=48\r"}};
    // The three builders share one signature, so one loop covers them; the level is not always
    // sent as given, as 8 goes out as 48 in the last row.
    for (const auto &l : levels) {
        SCOPED_TRACE(l.text);
        EXPECT_EQ(l.build(l.level, slot_, module_), ATBT_WRITE_OK);
        EXPECT_EQ(phone_reads(), Texts{l.text});
        ATBT_ClearSpecificTxBuffer(slot_);
    }
    EXPECT_EQ(ATBT_vts_rep_SAGEM('#', slot_, module_), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+VTS=\"#\"\r"});
}

TEST_F(Handlers, CharacterSetSelection)
{
    ATBT_Set_Charset(slot_, module_, 6);
    EXPECT_EQ(phone_reads(), Texts{"AT+CSCS=\"UCS2\"\r"});
    // Ends the first selection, so the later silence is due to the refused set 8 and not to a busy
    // channel.
    phone_says("\r\nOK\r\n");
    ATBT_Set_Charset(slot_, module_, 8);
    EXPECT_TRUE(azurn_testing::logged("BT_AT", "ATBT_Set_Charset failed"));
    EXPECT_TRUE(phone_reads().empty());
    ATBT_Get_Charset(slot_, module_);
    EXPECT_EQ(phone_reads(), Texts{"AT+CSCS?\r"});
}

// The callback is a plain function without a context argument, so the test shares its lines and
// the expected module through these variables; both are set before the command is sent.
std::vector<std::string> customLines;
uint8_t customModule = 0;

void custom(const char *line, uint8_t module, uint16_t)
{
    // A wrong module is marked in the text itself, so the comparison of the lines catches it too.
    customLines.push_back(std::string(line) + (module == customModule ? "" : " (other module)"));
}

TEST_F(Handlers, ACustomCommandHandsEveryAnswerLineToItsCallback)
{
    customLines.clear();
    customModule = module_;
    EXPECT_EQ(ATBT_xcommand(slot_, module_, custom, "AT+XEVENT=%d,%s\r", 7, "on"), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+XEVENT=7,on\r"});
    phone_says("\r\n+XEVENT: 7\r\n\r\nOK\r\n");
    // The callback also gets the final OK, and each line keeps the CR and LF around it.
    EXPECT_EQ(customLines, (Texts{"\r\n+XEVENT: 7\r\n", "\r\nOK\r\n"}));
    expect_no_response_timer();
    EXPECT_EQ(ATBT_xcommand(0x0101, module_, custom, "AT\r"), ATBT_INVALID)
        << "a slot without channel";
}

TEST(AtCharsets, DefaultAndBestOfASet)
{
    // Bit n of a set stands for character set n. In these rows the best is the highest usable bit
    // and the default the lowest: bits 1, 4 and 6 give 6 and 1. Bits 0 and 8 do not count, so the
    // last row answers as the empty set does.
    struct Case {
        uint16_t set;
        uint32_t best, fallback;
    } cases[] = {{0, 0, 0},
                 {1u << 1, 1, 1},
                 {1u << 1 | 1u << 4 | 1u << 6, 6, 1},
                 {1u << 2 | 1u << 7, 7, 2},
                 {1u << 0 | 1u << 8, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(ATBT_getBestCharset(c.set), c.best);
        EXPECT_EQ(ATBT_getDefaultCharset(c.set), c.fallback);
    }
    EXPECT_EQ(ATBT_SET_CS_SUPPORT(0, 5), 1u << 5);
    // Even with all 16 bits set the answer for 0 is no, which keeps 0 free to mean that none was
    // found.
    EXPECT_EQ(ATBT_IS_CS_SUPPORTED(0xFFFF, 0), 0u) << "0 names no character set";
    EXPECT_EQ(ATBT_getSupportedCharsets(7), 0u) << "no RAM user";
}

} // namespace
} // namespace at_test
