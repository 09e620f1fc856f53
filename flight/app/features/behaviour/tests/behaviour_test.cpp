/*
 * Drives a behaviour context through its mailbox: posts go in with BEHAVIOUR_Post_Message and come
 * out either by sup_mbox2_tryget in the test itself or through the loop that run_once starts and
 * stops. The fixture makes a new context for each test but does not start the loop, so posts stay
 * queued and can be counted until a test takes them. Results are read from the mailbox, from the
 * context's state and from the log lines that testing_drivers keeps per tag.
 */
#include "behaviour.h"
#include "hal_message.h"
#include "project.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_threads.h"

namespace
{

class Behaviour : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The log is cleared after the platform threads are up and before the context is made, so
        // their start-up lines cannot enter a test's counts.
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        context_ = BEHAVIOUR_New(&project_, &error_);
        ASSERT_NE(context_, nullptr);
    }
    // A test may already have deleted the context and left context_ null, so BEHAVIOUR_Delete has
    // to accept a pointer to null.
    void TearDown() override { BEHAVIOUR_Delete(&context_); }

    // Compares whole lines, so leading and trailing spaces in the expected text matter.
    static int count(const std::string &tag, const std::string &text)
    {
        int n = 0;
        for (const auto &line : testing_drivers::logged(tag))
            n += line == text ? 1 : 0;
        return n;
    }

    // Starts the loop, lets it take everything queued, and stops it.
    void run_once()
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_EQ(BEHAVIOUR_Start(context_), BEHAVIOUR_OK);
        ASSERT_EQ(BEHAVIOUR_Stop(context_), BEHAVIOUR_OK);
        EXPECT_EQ(context_->state, BEHAVIOUR_STATE_IDLE);
    }

    project_t project_{};
    int error_ = -1;
    BEHAVIOUR_context_t *context_ = nullptr;
};

TEST_F(Behaviour, NewRefusesANullProject)
{
    int error = 0;
    EXPECT_EQ(BEHAVIOUR_New(nullptr, &error), nullptr);
    EXPECT_EQ(error, BEHAVIOUR_ERR_NULL);
    EXPECT_EQ(count("BEHAVIOUR", "NULL parameter"), 1);
    // error_ was filled by SetUp's own call; the refused one reports through the local error
    // alone.
    EXPECT_EQ(error_, BEHAVIOUR_OK);
}

TEST_F(Behaviour, SmallPayloadsTravelInlineLargeOnesAsAHeapCopy)
{
    // 33 bytes is one more than travels inline. The values run from 1 to 33, so none is zero and a
    // zeroed inline_data cannot be mistaken for copied bytes.
    std::vector<uint8_t> payload(33);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<uint8_t>(i + 1);
    BEHAVIOUR_Post_Message(context_, BEHAVIOUR_SENDER_COMMANDS, 7, payload.data(), 32);
    BEHAVIOUR_Post_Message(context_, BEHAVIOUR_SENDER_COMMANDS, 8, payload.data(), 33);

    BEHAVIOUR_message_t message;
    ASSERT_EQ(sup_mbox2_tryget(context_->mailbox, &message), 0);
    EXPECT_EQ(message.data, nullptr);
    EXPECT_EQ(message.size, 32);
    EXPECT_EQ(std::memcmp(message.inline_data, payload.data(), 32), 0);

    // The same variable is used again: the second message has to overwrite the 32 inline bytes of
    // the first, or the zero check below fails.
    ASSERT_EQ(sup_mbox2_tryget(context_->mailbox, &message), 0);
    ASSERT_NE(message.data, nullptr);
    // A pointer other than the caller's shows a real copy, so a poster may reuse its buffer once
    // the post returns.
    EXPECT_NE(message.data, static_cast<const void *>(payload.data()));
    EXPECT_EQ(std::memcmp(message.data, payload.data(), 33), 0);
    for (uint8_t byte : message.inline_data)
        EXPECT_EQ(byte, 0);
    // Whoever takes a message from the mailbox owns its heap copy; here that is the test, not the
    // loop.
    free(message.data);
}

TEST_F(Behaviour, TheLoopFreesHeapCopiesAfterTheHandler)
{
    // Leak checking of the sanitizer build shows a copy that is not freed.
    std::vector<uint8_t> payload(100, 0x5a);
    BEHAVIOUR_Post_Message(context_, BEHAVIOUR_SENDER_SETTINGS, 1, payload.data(), 100);
    // Sender 6 has no handler and ends in the log line below; its 100 bytes are a heap copy too
    // and must be freed on that path as well.
    BEHAVIOUR_Post_Message(context_, 6, 1, payload.data(), 100);
    run_once();
    EXPECT_EQ(count("BEHAVIOUR", " Unknown message : 1 from Unknown sender 6 (data size = 100)"),
              1);
}

TEST_F(Behaviour, PostingChecksItsArguments)
{
    struct Case {
        BEHAVIOUR_context_t *context;
        const void *data;
        int32_t size;
        bool posted;
    };
    int word = 1;
    // Null data is accepted only with size 0, a message without payload. A size without data, a
    // negative size and a null context are each refused with one log line.
    const Case cases[] = {
        {context_, nullptr, 0, true},
        {context_, nullptr, 4, false},
        {context_, &word, -1, false},
        {nullptr, &word, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        testing_drivers::clear_log();
        // The accepted post stays queued for the later cases, so each case compares the count
        // before and after instead of expecting 0 or 1.
        int before = sup_mbox2_count(context_->mailbox);
        BEHAVIOUR_Post_Message(c.context, BEHAVIOUR_SENDER_SELF, 2, c.data, c.size);
        EXPECT_EQ(sup_mbox2_count(context_->mailbox) - before, c.posted ? 1 : 0);
        EXPECT_EQ(testing_drivers::logged("BEHAVIOUR_MESSAGES").size(), c.posted ? 0u : 1u);
    }
}

TEST_F(Behaviour, AFullMailboxLosesThePostWithItsLine)
{
    std::vector<uint8_t> payload(40, 1);
    for (int i = 0; i < BEHAVIOUR_MAILBOX_CAPACITY; i++)
        BEHAVIOUR_Post_Message(context_, BEHAVIOUR_SENDER_NETWORK, i, nullptr, 0);
    // 40 bytes need a heap copy, so this also covers releasing the copy of a post that the mailbox
    // refuses.
    BEHAVIOUR_Post_Message(context_, BEHAVIOUR_SENDER_NETWORK, 512, payload.data(), 40);
    EXPECT_EQ(
        count("BEHAVIOUR_MESSAGES", "BEHAVIOUR mailbox full - Failed to send message 512 from 3"),
        1);
    // Stopping with a full mailbox still ends the thread.
    run_once();
}

TEST_F(Behaviour, DeleteFreesThePayloadsStillQueued)
{
    std::vector<uint8_t> payload(64, 2);
    // 64 bytes are too many to travel inline, so five heap copies are queued, and as the loop
    // never runs only BEHAVIOUR_Delete can free them.
    for (int i = 0; i < 5; i++)
        BEHAVIOUR_Post_Message(context_, BEHAVIOUR_SENDER_VISION, i, payload.data(), 64);
    BEHAVIOUR_Delete(&context_);
    EXPECT_EQ(context_, nullptr);
}

TEST_F(Behaviour, SelfMessagesReportFeatureInitialisation)
{
    // The payload is the number of the feature that reports, as four bytes;
    // BEHAVIOUR_SENDER_NETWORK appears as 3 in the lines below.
    int32_t sender = BEHAVIOUR_SENDER_NETWORK;
    BEHAVIOUR_Self_Post_Message(context_, BEHAVIOUR_SELF_INIT_OK, &sender, 4);
    BEHAVIOUR_Self_Post_Message(context_, BEHAVIOUR_SELF_INIT_FAILED, &sender, 4);
    run_once();
    EXPECT_EQ(count("BEHAVIOUR_SELF", " Feature/Lib Init Ok : 3 "), 1);
    EXPECT_EQ(count("BEHAVIOUR_SELF", " Feature/Lib Init FAILED : 3 "), 1);
}

TEST_F(Behaviour, AfterStopTheHalNoLongerPostsToTheContext)
{
    // The run leaves the mailbox empty and no loop to drain it, so a message still posted by the
    // HAL would show in the count.
    run_once();
    HAL_call_message_callback(HAL_MSG_VBUS_PRESENT, nullptr, 0);
    EXPECT_EQ(sup_mbox2_count(context_->mailbox), 0);
}

} // namespace
