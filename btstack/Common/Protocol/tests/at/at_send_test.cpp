// The send buffer: one command in progress, the others queued in eight entries whose texts
// share a 350-byte ring.
#include "at_bench.h"

#include "azurn_msgs.h"
#include "uart_shared_at.h"

namespace at_test
{
namespace
{

using Texts = std::vector<std::string>;

// Most tests fill the queue behind a command the phone has read but not answered. Each OK from the
// phone then ends the command in progress and sends the next entry.
class SendBuffer : public AtBench
{
  protected:
    // A command in progress, read by the phone.
    void busy()
    {
        ASSERT_EQ(ATBT_Post_Command(slot_, module_, 0x0C), ATBT_WRITE_OK);
        ASSERT_EQ(phone_reads(), Texts{"AT\r"});
    }
    bool logged(const std::string &text) const { return azurn_testing::logged("BT_AT", text); }
};

TEST_F(SendBuffer, VolumesQueueTwiceButNeverIntoTheLastFreeEntry)
{
    busy();
    // The command in progress takes no entry: two volumes and the five commands below fill seven
    // of the eight, which leaves the one a volume may not use.
    EXPECT_EQ(ATBT_vgs_rep(5, slot_, module_), ATBT_WRITE_OK);
    EXPECT_EQ(ATBT_vgs_rep(6, slot_, module_), ATBT_WRITE_OK);
    for (uint16_t command : {0x1E, 0x1C, 0x21, 0x32, 0x35})
        ASSERT_EQ(ATBT_Post_Command(slot_, module_, command), ATBT_WRITE_OK) << command;
    EXPECT_TRUE(phone_reads().empty()) << "queued while AT is in progress";
    EXPECT_EQ(ATBT_vgs_rep(7, slot_, module_), ATBT_WRITE_NO_ROOM);
    EXPECT_TRUE(logged("Only one slot free in buffer"));
    // A post refused for lack of room still produces an error result, so the caller is not left
    // waiting.
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_ME_VGS_REP_ERROR})
        << "the refused post is answered";
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(phone_reads(), (Texts{"AT+VGS=5\r"}));
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(phone_reads(), (Texts{"AT+VGS=6\r"}));
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(phone_reads(), (Texts{"ATE0\r"})) << "then the others, in the order of their posts";
    // Three OKs, three results. ATE0 has been sent but not answered, so it has none yet.
    EXPECT_EQ(results(),
              (std::vector<uint32_t>{MAT_GSM_INITAT_OK, MAT_ME_VGS_REP_OK, MAT_ME_VGS_REP_OK}));
}

TEST_F(SendBuffer, AnyOtherCommandIsQueuedOnce)
{
    busy();
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x1B), ATBT_WRITE_OK);
    // The second post is turned down because 0x1B is already waiting, not for lack of room, and
    // the entry already there stays as it was.
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x1B), ATBT_WRITE_ALREADY_QUEUED);
    EXPECT_TRUE(logged("AT BUFFER errno 1"));
    EXPECT_TRUE(results().empty()) << "a command already queued gets its answer once";
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(phone_reads(), Texts{"AT+CLIP?\r"});
    phone_says("\r\nOK\r\n");
    // The second OK finds the queue empty, which shows that the repeated post added nothing.
    EXPECT_TRUE(phone_reads().empty());
}

TEST_F(SendBuffer, TextsThatWrapTheRingComeOutWholeAndInOrder)
{
    busy();
    // With prefix and CR the texts take 208, 106 and 128 bytes. All three make 442, more than the
    // ring's 350, so the first has to leave before the third is posted.
    const std::string first(200, 'a'), second(100, 'b'), third(120, 'c');
    ASSERT_EQ(ATBT_Bia_command(slot_, module_, first.c_str()), ATBT_WRITE_OK);
    ASSERT_EQ(ATBT_xcommand(slot_, module_, nullptr, "AT+X=%s\r", second.c_str()), ATBT_WRITE_OK);
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(phone_reads(), Texts{"AT+BIA=" + first + "\r"});
    // Queued behind the second text, this one runs past the ring's end.
    ASSERT_EQ(ATBT_Bia_command(slot_, module_, third.c_str()), ATBT_WRITE_OK);
    // Makes sure the case really wraps: counting the texts alone, the third starts at 314, with 36
    // bytes before the ring's end and 92 from its beginning.
    EXPECT_GT(ATSendBuf.entries[2].offset + ATSendBuf.entries[2].length, 350);
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(phone_reads(), Texts{"AT+X=" + second + "\r"});
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(phone_reads(), Texts{"AT+BIA=" + third + "\r"});
    EXPECT_TRUE(logged("Send bufferized command"));
    EXPECT_EQ(traces().back(), "AT+BIA=" + third + "\r");
}

TEST_F(SendBuffer, AFullRingRefusesTheText)
{
    busy();
    // 308 bytes with prefix and CR. The second text needs 66 more, 374 in all, so the ring refuses
    // it although only one entry is in use.
    const std::string text(300, 'a');
    ASSERT_EQ(ATBT_Bia_command(slot_, module_, text.c_str()), ATBT_WRITE_OK);
    EXPECT_EQ(ATBT_xcommand(slot_, module_, nullptr, "AT+X=%s\r", std::string(60, 'b').c_str()),
              ATBT_WRITE_NO_ROOM);
    EXPECT_TRUE(logged("AT BUFFER too small"));
}

TEST_F(SendBuffer, ABufferOwnedByAnotherSlotIsRefusedToTheNewOne)
{
    busy();
    ASSERT_EQ(ATBT_Post_Command(slot_, module_, 0x1E), ATBT_WRITE_OK);
    // The channel restarts and goes to a link without RFCOMM; the DLC's queue stays.
    ATBT_InitChannel(0);
    const uint16_t fake = ATBT_GetFakeATSlot();
    // Accepted because the restarted channel has nothing in progress, so the queue is not needed.
    // The next post has to be queued, and there 0x1E of the first slot still waits.
    ASSERT_EQ(ATBT_Post_Command(fake, module_, 0x21), ATBT_WRITE_OK);
    EXPECT_TRUE(logged("No a RFCOMM slot, should not happen"));
    EXPECT_EQ(ATBT_Post_Command(fake, module_, 0x1C), ATBT_WRITE_NO_ROOM);
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_CALLER_ID_ERROR});
    EXPECT_TRUE(phone_reads().empty());
}

TEST_F(SendBuffer, ClearingForASlotAnswersEveryCommandOfItWithATimeOut)
{
    busy();
    ASSERT_EQ(ATBT_Post_Command(slot_, module_, 0x1E), ATBT_WRITE_OK);
    ATBT_ClearSpecificTxBuffer(slot_);
    // The command in progress is answered first, then the queued one, each with its own error
    // code.
    EXPECT_EQ(results(), (std::vector<uint32_t>{MAT_GSM_INITAT_ERROR, MAT_GSM_ECHO_ERROR}));
    expect_no_response_timer();
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x1C), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+CLIP=1\r"}) << "nothing in progress any more";
}

TEST_F(SendBuffer, FreeingTheSlotAnswersItsCommandAndReleasesTheChannel)
{
    busy();
    ASSERT_EQ(ATBT_Post_Command(slot_, module_, 0x1E), ATBT_WRITE_OK);
    ATBT_FreeATSlot(slot_);
    // Unlike ATBT_ClearSpecificTxBuffer, only the command in progress is answered; the queued 0x1E
    // goes without a result.
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_GSM_INITAT_ERROR});
    EXPECT_EQ(ATBT_FindChannelFromSlot(slot_), ATBT_INVALID);
    expect_no_response_timer();
    const uint16_t fake = ATBT_GetFakeATSlot();
    EXPECT_EQ(ATBT_Post_Command(fake, module_, 0x1C), ATBT_WRITE_OK)
        << "channel and send buffer are free";
    // This one has to wait behind 0x1C, so it succeeds only if the queue no longer belongs to the
    // freed slot.
    EXPECT_EQ(ATBT_Post_Command(fake, module_, 0x21), ATBT_WRITE_OK);
}

TEST_F(SendBuffer, ClearingTheBufferForgetsTheQueueAndTheAnswerOfTheCommandInProgress)
{
    busy();
    ASSERT_EQ(ATBT_Post_Command(slot_, module_, 0x1E), ATBT_WRITE_OK);
    ATBT_ClearTxBuffer();
    // The marker takes the place of the command, so the OK that still arrives from the phone
    // matches nothing and yields no result.
    EXPECT_EQ(ATBTCommandSent[0].command, ATBT_CLEARED_COMMAND);
    phone_says("\r\nOK\r\n");
    EXPECT_TRUE(results().empty());
    EXPECT_TRUE(phone_reads().empty()) << "nothing was left to send";
}

} // namespace
} // namespace at_test
