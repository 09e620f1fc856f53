// Response timers and dialling: the 15 s and 60 s time-outs, the end of a call during a dial,
// a hang-up during a dial and the retried last-number dial.
#include "at_bench.h"

#include "azurn_msgs.h"

namespace at_test
{
namespace
{

using Texts = std::vector<std::string>;
using Results = std::vector<uint32_t>;

// Plays dials and hang-ups against the scripted phone and checks three things: the texts the phone
// receives, the results posted to the client module and the moment each response timer ends. Time
// moves only when a case moves it, and each timer check counts from the point the previous one
// reached. The results and phone texts are consumed by reading them, so the order of the checks
// matters.
class Dialling : public AtBench
{
  protected:
    // Leaves a dial waiting for its answer, with its text already consumed, so a later phone_reads
    // shows only what follows. A failed ASSERT here ends this helper, not the calling test.
    void dial()
    {
        ASSERT_EQ(ATBT_send_command(slot_, module_, 0x13), ATBT_WRITE_OK);
        ASSERT_EQ(phone_reads(), Texts{"ATD"});
    }
};

TEST_F(Dialling, ACommandWithoutAnswerEndsWithItsErrorWhenItsTimerExpires)
{
    struct Case {
        uint16_t command;
        uint64_t delay;
        uint32_t error;
    } cases[] = {{0x1C, 15000, MAT_CALLER_ID_ERROR},
                 {0x13, 60000, MAT_DIAL_ERROR},
                 {0x2E, 60000, MAT_DIAL_ERROR},
                 {0x4E, 15000, MAT_ME_CFUN_CHG_ERROR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(ATBT_send_command(slot_, module_, c.command), ATBT_WRITE_OK);
        // Moves the time to the expiry itself. For 0x2E the next check starts from there, so its
        // error comes after 60 + 15 = 75 s in all.
        expect_response_timer(c.delay);
        // The first failure of a last-number dial is tried again, from the send buffer: on the
        // response time of every buffered command.
        if (c.command == 0x2E)
            expect_response_timer(15000);
        // Read after the last expiry: a single error for 0x2E shows that its first time-out posted
        // nothing.
        EXPECT_EQ(results(), Results{c.error});
        phone_reads();
    }
}

TEST_F(Dialling, AnEndOfCallDuringTheDialFailsItWithItsReason)
{
    struct Case {
        const char *text;
        uint32_t reason;
    } cases[] = {{"\r\nNO CARRIER\r\n", 1}, {"\r\nNO DIALTONE\r\n", 2}, {"\r\nBUSY\r\n", 3},
                 {"\r\nNO ANSWER\r\n", 4},  {"\r\nBLACKLISTED\r\n", 5}, {"\r\nDELAYED\r\n", 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        dial();
        phone_says(c.text);
        EXPECT_EQ(results(), Results{MAT_DIAL_ERROR});
        // The six texts post the same message; only this value tells them apart, for example 3 for
        // BUSY.
        EXPECT_EQ(ATBTApplDialfailure, c.reason);
        expect_no_response_timer();
        // Cleared so that nothing left by this case carries over into the next one.
        ATBTApplParam2 = 0;
    }
}

TEST_F(Dialling, AnEndOfCallOfAnotherModuleLeavesTheDial)
{
    // The dial belongs to other_, while the bench hands the phone's text to the engine for
    // module_. The NO CARRIER therefore comes from a module that does not own the dial: it posts
    // nothing and the 60 s timer runs on.
    ASSERT_EQ(ATBT_send_command(slot_, other_, 0x13), ATBT_WRITE_OK);
    phone_says("\r\nNO CARRIER\r\n");
    EXPECT_TRUE(posts().empty());
    expect_response_timer(60000);
}

TEST_F(Dialling, AHangUpDuringADialAnswersTheDialFirstAndGoesOutAtOnce)
{
    // The hang-up's own answer decides the result when there is one: ERROR then OK gives
    // MAT_HANG_UP_OK. If the phone stays silent, its answer to the dial decides instead.
    struct Case {
        const char *dialAnswer;
        const char *hangUpAnswer; // null: the phone stays silent
        uint32_t result;
    } cases[] = {{"\r\nOK\r\n", "\r\nOK\r\n", MAT_HANG_UP_OK},
                 {"\r\nOK\r\n", "\r\nERROR\r\n", MAT_HANG_UP_ERROR},
                 {"\r\nERROR\r\n", "\r\nOK\r\n", MAT_HANG_UP_OK},
                 {"\r\nOK\r\n", nullptr, MAT_HANG_UP_OK},
                 {"\r\nERROR\r\n", nullptr, MAT_HANG_UP_ERROR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dialAnswer) + (c.hangUpAnswer ? c.hangUpAnswer : "(silent)"));
        dial();
        EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x28), ATBT_WRITE_OK);
        // The dial's error is posted before the phone has answered anything.
        EXPECT_EQ(results(), Results{MAT_DIAL_ERROR});
        EXPECT_EQ(phone_reads(), Texts{"AT+CHUP\r"});
        EXPECT_TRUE(azurn_testing::logged("BT_AT", "BYPASS_DIAL"));
        // Stops at 14.999 s, so the dial's answer arrives just before the hang-up's timer would
        // end.
        expect_response_timer_past(15000);
        phone_says(c.dialAnswer);
        EXPECT_TRUE(results().empty()) << "the phone's answer to the dial is only kept";
        if (c.hangUpAnswer != nullptr) {
            // The answer to the dial leaves 100 ms for that of the hang-up; at 99 ms it still
            // counts.
            expect_response_timer_past(100);
            phone_says(c.hangUpAnswer);
        } else {
            expect_response_timer(100);
        }
        EXPECT_EQ(results(), Results{c.result});
        EXPECT_TRUE(phone_reads().empty()) << "the hang-up is not sent twice";
    }
}

TEST_F(Dialling, AHangUpDuringADialToASilentPhoneEndsInErrorAfterBothTimers)
{
    dial();
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x28), ATBT_WRITE_OK);
    EXPECT_EQ(results(), Results{MAT_DIAL_ERROR});
    EXPECT_EQ(phone_reads(), Texts{"AT+CHUP\r"});
    // This expiry takes the place of the dial's answer and starts the 100 ms wait, so the error
    // comes after 15.1 s.
    expect_response_timer(15000);
    EXPECT_TRUE(results().empty()) << "the silence stands for the dial's answer";
    expect_response_timer(100);
    EXPECT_EQ(results(), Results{MAT_HANG_UP_ERROR});
    EXPECT_TRUE(phone_reads().empty()) << "the hang-up is not sent twice";
}

TEST_F(Dialling, TheLastNumberDialIsTriedOnceMoreAfterAFirstError)
{
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x2E), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), Texts{"AT+BLDN\r"});
    phone_says("\r\nERROR\r\n");
    EXPECT_TRUE(results().empty());
    EXPECT_TRUE(azurn_testing::logged("BT_AT", "send another last dial CMD (samsung ?)"));
    EXPECT_EQ(phone_reads(), Texts{"AT+BLDN\r"});
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(results(), Results{MAT_DIAL_OK});

    // A new dial has its own retry even after the previous one used it: of the two ERROR answers
    // only one MAT_DIAL_ERROR results.
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x2E), ATBT_WRITE_OK);
    phone_says("\r\nERROR\r\n");
    phone_says("\r\nERROR\r\n");
    EXPECT_EQ(results(), Results{MAT_DIAL_ERROR});
}

} // namespace
} // namespace at_test
