// Receiving: the DLC's text is framed into CR LF lines, events before answers, and the hook
// sees every line first.
#include "at_bench.h"

#include "azurn_msgs.h"

#include <cstring>

namespace at_test
{
namespace
{

using Texts = std::vector<std::string>;

// Namespace scope, because the hook is a plain function with no context argument. The list
// outlives a test, so SetUp clears it, and loops clear it again for each case.
std::vector<std::string> hookLines;
uint32_t hookAnswer;

// Copies the line into a string of its own and claims it (non-zero) only when hookAnswer is set
// and the line holds "+CIEV". With hookAnswer at 0 every line goes on to the decoder.
uint32_t hook(const char *line, uint16_t)
{
    hookLines.emplace_back(line);
    return hookAnswer != 0 && strstr(line, "+CIEV") != nullptr;
}

class Receiving : public AtBench
{
  protected:
    void SetUp() override
    {
        AtBench::SetUp();
        hookLines.clear();
        hookAnswer = 0;
        ATBT_unsollicited_CB = hook;
    }
    // A command in progress, read by the phone.
    void busy(uint16_t command = 0x1C)
    {
        // Nothing is in progress yet, so the post goes straight out and the phone reads one text.
        // An ASSERT in a helper leaves only the helper, not the test that called it.
        ASSERT_EQ(ATBT_Post_Command(slot_, module_, command), ATBT_WRITE_OK);
        ASSERT_EQ(phone_reads().size(), 1u);
    }
};

TEST_F(Receiving, LinesAreFramedByCrLfWhateverTheChunks)
{
    // chunks gives the sizes of the first pieces; what remains follows as a last piece.
    // "\r\nOK\r\n" with {3} arrives as "\r\nO" and "K\r\n", and an empty list sends the text
    // whole.
    struct Case {
        const char *name;
        std::string text;
        std::vector<size_t> chunks;
        Texts lines;
    } cases[] = {
        {"split answer", "\r\nOK\r\n", {3}, {"\r\nOK\r\n"}},
        {"byte by byte", "\r\nOK\r\n", {1, 1, 1, 1, 1}, {"\r\nOK\r\n"}},
        {"short frames dropped", "\r\n\r\n\r\nOK\r\n", {}, {"\r\nOK\r\n"}},
        {"no leading CR LF", "OK\r\n", {}, {"\r\nOK\r\n"}},
        {"two lines in one chunk",
         "\r\n+CLIP: 1,1\r\n\r\nOK\r\n",
         {},
         {"\r\n+CLIP: 1,1\r\n", "\r\nOK\r\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new command, since the OK of the previous case ended the last one and
        // an OK yields MAT_CALLER_ID_SET only for a command in progress.
        busy();
        hookLines.clear();
        phone_says(c.text, c.chunks);
        EXPECT_EQ(hookLines, c.lines);
        EXPECT_EQ(results(), std::vector<uint32_t>{MAT_CALLER_ID_SET});
        expect_no_response_timer();
    }
}

TEST_F(Receiving, TextWithoutLineEndThatFillsTheBufferIsDroppedAndTheNextLineStillArrives)
{
    // 348 and 349 bytes leave no room for the CR LF put in front: nothing may pass the buffer.
    for (size_t held : {347u, 348u, 349u, 400u}) {
        SCOPED_TRACE(held);
        busy();
        // Without this, the message logged in an earlier pass would satisfy the check below.
        azurn_testing::log_clear();
        hookLines.clear();
        phone_says(std::string(held, 'x') + "\r\nOK\r\n", {held});
        EXPECT_TRUE(azurn_testing::logged("BT_AT", "reassembly buffer too SMALL"));
        // Beyond one buffer, the text's tail is a line of its own.
        Texts lines;
        // For 400 bytes, 51 x's are left over. The CR LF ahead of OK ends them as a line, and OK
        // still gets its own leading CR LF.
        if (held > 349)
            lines.push_back("\r\n" + std::string(held - 349, 'x') + "\r\n");
        lines.push_back("\r\nOK\r\n");
        EXPECT_EQ(hookLines, lines);
        EXPECT_EQ(results(), std::vector<uint32_t>{MAT_CALLER_ID_SET});
    }
}

TEST_F(Receiving, APhonebookEntryFillingTheBufferIsDecodedAsItIs)
{
    ASSERT_EQ(ATBT_send_command(slot_, module_, 0x6F), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+CPBR="});
    // 12 bytes of prefix and 340 n's make 352, past the 349 a buffer holds. The hook gets the
    // first 349 although no CR LF has come.
    const std::string entry = "\r\n+CPBR: 1,\"" + std::string(340, 'n');
    phone_says(entry);
    ASSERT_EQ(hookLines.size(), 1u);
    EXPECT_EQ(hookLines[0], entry.substr(0, 349));
    EXPECT_TRUE(azurn_testing::logged("BT_AT", "cpbr"));
}

TEST_F(Receiving, EventsComeBeforeAnswers)
{
    busy();
    phone_says("\r\nNO CARRIER\r\n");
    EXPECT_TRUE(results().empty()) << "an event, not the final answer of AT+CLIP";
    expect_response_timer_past(15000);
    phone_says("\r\nRING\r\n");
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_INT_RING});
    // Two +CRING lines give a single ring, and AT+CLIP is still unanswered afterwards.
    phone_says("\r\n+CRING: VOICE\r\n\r\n+CRING: FAX\r\n");
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_INT_RING});
    phone_says("\r\n+CME ERROR: 10\r\n");
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_CALLER_ID_ERROR}) << "decoded as ERROR";
    expect_no_response_timer();
}

TEST_F(Receiving, AnEventLeavesTheCommandsTimerRunningToItsEnd)
{
    busy();
    phone_says("\r\nNO CARRIER\r\n");
    EXPECT_TRUE(results().empty());
    // The phone sends no more text here, so the error that follows can only come from the timer
    // running out.
    expect_response_timer(15000);
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_CALLER_ID_ERROR});
}

TEST_F(Receiving, TheHookSeesEveryLineFirstAndMayKeepIt)
{
    busy();
    hookAnswer = 1;
    phone_says("\r\nRING\r\n\r\n+CIEV: 1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(hookLines, (Texts{"\r\nRING\r\n", "\r\n+CIEV: 1,1\r\n", "\r\nOK\r\n"}));
    // The claimed +CIEV line leaves no result, while RING and OK, which the hook lets through, are
    // decoded as usual.
    EXPECT_EQ(results(), (std::vector<uint32_t>{MAT_INT_RING, MAT_CALLER_ID_SET}));
}

std::vector<std::string> preTexts;

// Reads data up to its NUL and ignores the length.
void pre(uint16_t, const char *data, uint16_t)
{
    preTexts.emplace_back(data);
}

TEST_F(Receiving, APreReassemblyFunctionSeesTheTextThatHoldsNoEvent)
{
    preTexts.clear();
    EXPECT_EQ(ATBT_Associate_PreReassemblyFct_with_slot(slot_, pre), 0u);
    busy();
    phone_says("\r\nRING\r\n");
    phone_says("\r\n+CLIP: 1\r\n", {6});
    // The RING line is absent. The +CLIP text shows up in the two pieces in which it arrived,
    // before any framing.
    EXPECT_EQ(preTexts, (Texts{"\r\n+CLI", "P: 1\r\n"}));
    EXPECT_EQ(hookLines, (Texts{"\r\nRING\r\n", "\r\n+CLIP: 1\r\n"})) << "the reassembly goes on";
}

TEST_F(Receiving, ACommandsOwnReceiveBufferServesItsAnswerOnly)
{
    char own[400] = "";
    busy();
    // Set while AT+CLIP is in progress, so 0x6F is queued and the buffer changes only when the OK
    // below lets that command start.
    ATSpeReassemblyBuf = ATBT_SPE_REASSEMBLY_BUF{0x6F, own, sizeof own};
    ASSERT_EQ(ATBT_send_command(slot_, module_, 0x6F), ATBT_WRITE_OK);
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(ATBTReceivedBuffTab[0].buffer, own) << "installed as the command starts";
    // 375 bytes: more than the default buffer takes, but within the 400 of own.
    const std::string entry = "\r\n+CPBR: 1,\"" + std::string(360, 'n') + "\"\r\n";
    hookLines.clear();
    phone_says(entry);
    EXPECT_EQ(hookLines, Texts{entry}) << "a line longer than the default buffer";
    phone_says("\r\nOK\r\n");
    // own lives on this test's stack, so the engine has to be back on its default table before the
    // test returns.
    EXPECT_EQ(ATBTReceivedBuffTab[0].buffer, ATBTBuffTab);
}

TEST_F(Receiving, TextOfAnUnknownSlotIsRefused)
{
    EXPECT_EQ(ATBT_reassembly("\r\nOK\r\n", 0x0101, module_), 0u);
    EXPECT_TRUE(azurn_testing::logged("BT_AT", "AT slot ERROR"));
}

} // namespace
} // namespace at_test
