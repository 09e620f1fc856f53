// The AT utilities, the text helpers (each read inside its own text, under ASan), fake slots,
// soft assertions, and the entry points of the profiles not built.
#include "at_bench.h"

#include "blm_bip_initiator.h"
#include "blm_vrmgt.h"
#include "blp_avrcp.h"
#include "blt_streaming.h"
#include "blt_tel.h"
#include "stack_platform.h"
#include "uart_bt_at_sms.h"
#include "uart_shared_at.h"

#include <cstring>
#include <memory>

namespace at_test
{
namespace
{

// The engine arms and clears its response timers on the platform's timers.
class AtUtilities : public ::testing::Test
{
  protected:
    void SetUp() override { azurn_testing::start_stack_platform(); }
};

// A text in a heap block of exactly its size, so that a read past its end is caught.
std::unique_ptr<char[]> exact(const std::string &text)
{
    // One byte more for the NUL, the last byte a helper may read.
    std::unique_ptr<char[]> block(new char[text.size() + 1]);
    memcpy(block.get(), text.c_str(), text.size() + 1);
    return block;
}

TEST_F(AtUtilities, NumberTexts)
{
    // The magnitude is cut to 16 bits and the sign kept: 65537 - 65536 gives "1", and 70000 -
    // 65536 gives "-4464".
    struct Case {
        int32_t value;
        const char *text;
    } decimals[] = {{0, "0"}, {-5, "-5"}, {65537, "1"}, {65535, "65535"}, {-70000, "-4464"}};
    for (const Case &c : decimals) {
        SCOPED_TRACE(c.value);
        // The longest text, "-65535" with its NUL, takes seven bytes.
        char out[8];
        EXPECT_EQ(azurn_itoa(c.value, out), strlen(c.text));
        EXPECT_STREQ(out, c.text);
    }
    // Room for the eight digits of a 32-bit value and the NUL. Leading zeros are left out, yet 0
    // still gives one digit.
    char out[9];
    EXPECT_EQ(azurn_hextoa(0x900, out), 3u);
    EXPECT_STREQ(out, "900");
    EXPECT_EQ(azurn_hextoa(0, out), 1u);
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(find_num_in_str("abc"), -1);
    EXPECT_EQ(find_num_in_str(""), -1);
    // The result is the index of the first digit, here behind the five characters "+CSQ:", and -1
    // when there is none.
    EXPECT_EQ(find_num_in_str("+CSQ:9,1"), 5);
    // The sizes of the command, event and normal-end tables are pinned, so adding or removing an
    // entry means changing these numbers too.
    EXPECT_EQ(ATBT_Get_CommandTabSize(), 126u);
    EXPECT_EQ(ATBT_Get_EventTabSize(), 28u);
    EXPECT_EQ(ATBT_Get_NormalEndTabSize(), 7u);
}

TEST_F(AtUtilities, ComparisonWithoutSpacesStopsAtTheShorterText)
{
    const auto shorter = exact("  OK");
    EXPECT_EQ(memcmp_without_space(shorter.get(), "OK", 2), 0);
    // The count of 100 lies far past both texts, so the NUL must end the comparison. The text that
    // ends first is the smaller one, and swapping the arguments swaps the sign.
    EXPECT_LT(memcmp_without_space(shorter.get(), "OKAY", 100), 0);
    EXPECT_GT(memcmp_without_space("OKAY", shorter.get(), 100), 0);
    EXPECT_EQ(memcmp_without_space(shorter.get(), " OK", 100), 0);
}

TEST_F(AtUtilities, TextHelpersReadInsideTheirText)
{
    const auto interval = exact("1-20");
    uint32_t low = 0, high = 0;
    // The second argument points at the dash. Digits are taken on both sides of it, up to the
    // first character that is not a digit or to the text's end.
    EXPECT_EQ(ATBT_GetInterval(interval.get(), interval.get() + 1, &low, &high), 1u);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(high, 20u);
    const auto range = exact("(0-5)");
    EXPECT_EQ(ATBT_GetInterval(range.get(), range.get() + 2, &low, &high), 1u);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 5u);
    const auto wide = exact("(1234-5678)");
    EXPECT_EQ(ATBT_GetInterval(wide.get(), wide.get() + 5, &low, &high), 1u);
    // The three digits nearest the dash count: 1234 gives 234 on the left, 5678 gives 567 on the
    // right.
    EXPECT_EQ(low, 234u) << "three digits at most";
    EXPECT_EQ(high, 567u);
    const auto none = exact("-5");
    // The dash is the first byte of the block, so looking for a digit before it must not step
    // outside.
    EXPECT_EQ(ATBT_GetInterval(none.get(), none.get(), &low, &high), 0u) << "no digit before";

    uint32_t value = 0;
    const auto numbers = exact("+CIEV: 12,3");
    // Returns the index just behind the number: "12" stands at 7 and 8, hence 9. 0xFFFF means that
    // no number was found.
    EXPECT_EQ(ATBT_GetFirstNumVal(numbers.get(), &value), 9u);
    EXPECT_EQ(value, 12u);
    EXPECT_EQ(ATBT_GetFirstNumVal("none", &value), 0xFFFFu);
    EXPECT_EQ(ATBT_GetFirstHexaVal(":,1aF", &value), 5u);
    EXPECT_EQ(value, 0x1AFu);
    uint16_t start = 0;
    // Returns the length between the quotes and stores in start the index of the first character
    // inside them, 10 for the A of Anna.
    EXPECT_EQ(ATBT_GetFirstQuotedString("+CPBR: 1,\"Anna\",129", &start), 4u);
    EXPECT_EQ(start, 10u);
    EXPECT_EQ(ATBT_GetFirstQuotedString("no quote", &start), 0xFFFFu);
    const auto open = exact("\"open");
    // Without a closing quote, the end of the text closes the string.
    EXPECT_EQ(ATBT_GetFirstQuotedString(open.get(), &start), 4u);
    EXPECT_EQ(ATBT_FindInList("(\"call\",(0,1))", "\"call\""), 1u);
    // Spaces in the list are skipped and whole elements are compared, so "1" is found here but not
    // inside "12" below.
    EXPECT_EQ(ATBT_FindInList("(0, 1,2)", "1"), 1u);
    EXPECT_EQ(ATBT_FindInList("(0,12)", "1"), 0u);
    char buffer[8] = "ab";
    ATBT_buf_rcvd_char(buffer, "cdefg", 3);
    EXPECT_STREQ(buffer, "abcde");
}

TEST_F(AtUtilities, FakeSlotsWidenTheValidRange)
{
    ATBT_init();
    EXPECT_EQ(ATBT_GetFakeATSlot(), 0x0802u);
    EXPECT_EQ(ATBTFakeAtSlot, 1u);
    EXPECT_NE(ATBT_IsSlotValid(0x0802), 0u);
    EXPECT_EQ(ATBT_IsSlotValid(ATBT_GetSlotFromChannel(0)), 0u) << "the channel is still free";
    // 246 more calls after the first one bring the count to its limit of 247.
    for (int i = 2; i <= 247; ++i)
        ATBT_GetFakeATSlot();
    azurn_testing::log_clear();
    // The 248th call gets the first fake slot's number again, leaves the count alone and posts one
    // message.
    EXPECT_EQ(ATBT_GetFakeATSlot(), 0x0802u);
    EXPECT_EQ(ATBTFakeAtSlot, 247u);
    const std::vector<std::string> lines = azurn_testing::log_lines("rt_post");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Unable to allocate fake Slot for AT layer"), std::string::npos);
    // The count is global, so it is reset here for the tests that follow.
    ATBT_init();
}

TEST_F(AtUtilities, ASoftAssertionEndsTheOperationWithItsInvalidValue)
{
    ATBT_init();
    azurn_testing::log_clear();
    EXPECT_EQ(ATBT_write_message(0x0C, 3, 0x0101, 1), ATBT_WRITE_REFUSED);
    EXPECT_EQ(ATBT_reassembly_Default(1, "\r\nOK\r\n", 0x0000, 1), 0u);
    EXPECT_EQ(ATBT_GetSlotFromChannel(1), 0x0802u) << "the free marker";
    EXPECT_EQ(ATBT_Post_Command(0x0909, 1, 0x0C), ATBT_WRITE_REFUSED);
    EXPECT_TRUE(azurn_testing::logged("BT_AT", "slot not valid"));
    size_t asserts = 0;
    for (const std::string &line : azurn_testing::log_lines("BT_LOG"))
        asserts += line.find("### AZURN ASSERT ###") != std::string::npos;
    // Four calls are refused but only three assertions are logged: not every refusal is a soft
    // assertion.
    EXPECT_EQ(asserts, 3u);
}

TEST(ProfilesNotBuilt, VoiceRecognitionRecord)
{
    BLM_VRMGT_ResetAll();
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoState(0), 0xFFu);
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoTextId(0), 0xFFFFu);
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoTextType(0), 0xFFu);
    const char *text = nullptr;
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoText(0, &text), 0u);
    BLM_VRMGT_SetVoiceRecoTextId(0, 0x12345678);
    // Only the low 16 bits of the id are kept.
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoTextId(0), 0x5678u);
    const std::string longText(300, 'v');
    EXPECT_EQ(BLM_VRMGT_SetVoiceRecoText(0, longText.data(), 300), 0u);
    // 300 characters are cut to 234 and the setter still returns 0, so the length actually kept
    // shows only when the text is read back.
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoText(0, &text), 234u);
    EXPECT_EQ(std::string(text), longText.substr(0, 234));
    BLM_VRMGT_SetVoiceRecoText(0, "abc", 3);
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoText(0, &text), 3u);
    // A shorter text must end after its own three characters, with none of the earlier v's behind
    // it.
    EXPECT_STREQ(text, "abc");
    BLM_VRMGT_SetVoiceRecoState(1, 3);
    // Handle 1 reads as 0 and as an empty text, not as the 0xFF that handle 0 gives after a reset,
    // and the text pointer is set all the same.
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoState(1), 0u) << "handle 0 only";
    EXPECT_EQ(BLM_VRMGT_GetVoiceRecoText(1, &text), 0u);
    EXPECT_STREQ(text, "");
}

TEST(ProfilesNotBuilt, QueriesAnswerNotAvailable)
{
    // The value for "nothing there" differs with each query's type and meaning: all ones for ids
    // and handles, 0 for states and counts.
    EXPECT_EQ(BLP_AVRCP_AdvancedControl_getAddressedPlayerId(), 0xFFFFFFFFu);
    const uint8_t data[1] = {0};
    EXPECT_EQ(BLP_AVRCP_AdvancedControlHandler(0, data, 1), 0u);
    EXPECT_EQ(BLP_AVRCP_VendorDependantCommandParser(0, data, 1), 0u);
    EXPECT_EQ(BLP_AVRCP_TargetNotify(1, 2), 0u);
    EXPECT_EQ(BLP_AVRCPBW_IsBWChannelConnected(0), 0u);
    EXPECT_EQ(BLP_AVRCPBW_GetNbItemInCurrentFolder(0), 0u);
    EXPECT_EQ(BLP_AVDTP_IsStreaming(), 0u);
    EXPECT_EQ(BLT_TEL_GetHandle(0), 255u);
    EXPECT_EQ(BLM_CMGT_GetUserHandle(0), 0xFFFFu);
    // The command hands back its own argument.
    EXPECT_EQ(ATBT_biev_command(7), 7u);
    azurn_testing::log_clear();
    // Event 12 passes without a message, while 9 reaches the default case and logs it.
    BLM_BIP_Initiator_EventTest_CB(nullptr, 12);
    EXPECT_TRUE(azurn_testing::log_lines("rt_post").empty());
    BLM_BIP_Initiator_EventTest_CB(nullptr, 9);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BLM_AVRCP_Bip_Initiator_CB : default case"));
}

} // namespace
} // namespace at_test
