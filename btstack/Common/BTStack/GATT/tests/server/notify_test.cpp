// Notifications and indications: subscribers only, cut to the MTU, one indication waiting
// at a time with requests refused until its confirmation or time-out.
#include "ozl/sup_timer.h"
#include "platform_threads.h"
#include "server_bench.h"

#include <gtest/gtest.h>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::cat;

// Two users share one characteristic, whose properties each test picks through build: 0x10 allows
// notifications, 0x20 indications. set changes the value with notification requested, and the
// tests then compare what was sent to each user. The tests of indications also follow the
// connection record's waiting state and the messages posted when the wait ends.
class Notify : public server_bench::TwoUsers
{
  protected:
    BLP_GATT_STATUS set(const Bytes &value)
    {
        return BLP_GATT_API_Server_SetCharacteristicValueContent(
            value_, value.data(), static_cast<uint16_t>(value.size()), 1);
    }
    // Keeps the two kinds of message that end an indication's wait, in the order they were posted,
    // so a comparison with a whole list also shows that no second one came.
    static std::vector<std::pair<uint32_t, uint32_t>> confirmations()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto &m : gatt_messages())
            if (m.first == MATT_INDICATION_CONFIRMATION_OK ||
                m.first == MATT_INDICATION_CONFIRMATION_TIMEOUT)
                out.push_back(m);
        return out;
    }
};

TEST_F(Notify, ValuesAreCutToTheMtuAndGoToSubscribersOnly)
{
    build(0x1A, 40);
    // 0x1A has Notify but not Indicate, so a descriptor value with the indication bit (3 = 1 + 2)
    // is refused whole.
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {3, 0})), error_response(0x12, ccc_, 0xFD));
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {1, 0})), Bytes{0x13});
    EXPECT_EQ(set(count(20)), 0u);
    EXPECT_EQ(drained(), std::vector<Bytes>{notification(value_, count(20))});
    // A notification has 3 bytes of header, leaving 23 - 3 = 20 for the value; the last 5 of these
    // 25 bytes are not sent.
    EXPECT_EQ(set(count(25)), 0u);
    EXPECT_EQ(drained(), std::vector<Bytes>{notification(value_, count(20))});
    EXPECT_TRUE(other_sent().empty());
    // Without notify set nothing is sent; without the Notify and Indicate properties neither.
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicValueContent(value_, count(2).data(), 2, 0), 0u);
    EXPECT_TRUE(drained().empty());
    // 0x0A takes the Notify bit away while the client's descriptor still says 1: the subscription
    // alone is not enough.
    ASSERT_EQ(BLP_GATT_API_Server_SetCharacteristicDeclarationProperties(value_, 0x0A), 0u);
    EXPECT_EQ(set(count(2)), 0u);
    EXPECT_TRUE(drained().empty());
}

TEST_F(Notify, BothBitsNotify)
{
    build(0x3A);
    subscribe(0x0003);
    EXPECT_EQ(set({5}), 0u);
    EXPECT_EQ(drained(), std::vector<Bytes>{notification(value_, {5})});
    EXPECT_EQ(other_sent(), std::vector<Bytes>{notification(value_, {5})});
    // When a client sets both bits the notification wins, so there is no confirmation to wait for.
    EXPECT_EQ(record().waitingConfirmation, 0u);
}

TEST_F(Notify, AFullAttQueueLosesTheNotification)
{
    build(0x1A);
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {1, 0})), Bytes{0x13});
    // With no controller buffers nothing leaves the queue, so the sixteen notifications below fill
    // it and the server's own is turned away with 114.
    azurn_testing::controller_buffers(0, 0);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(Bt_ATT_SendHandleValueNotification(conn_, value_, count(1).data(), 1), BT_ATT_OK);
    EXPECT_EQ(set({1}), 114u);
}

TEST_F(Notify, AnIndicationHoldsTheUsersRequestsUntilItsConfirmation)
{
    build(0x2A);
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {2, 0})), Bytes{0x13});
    EXPECT_EQ(set({7}), 0u);
    EXPECT_EQ(drained(), std::vector<Bytes>{notification(value_, {7}, 0x1D)});
    EXPECT_NE(record().indicationTimer, BLP_GATT_NO_TIMER);
    // The request is not put aside for later: it is answered at once with error 0x80 and handle
    // 0xFFFF.
    EXPECT_EQ(answer(encode(0x0A, {value_})), error_response(0x0A, 0xFFFF, 0x80));
    // A write command has no response to carry an error, so the log line is the only trace of its
    // refusal.
    EXPECT_TRUE(answers(encode(0x52, {value_}, {1})).empty());
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "40 - We're waiting for a confirmation from this user!"));
    // A second indication meanwhile is not sent.
    EXPECT_EQ(set({8}), 67u);
    EXPECT_TRUE(drained().empty());
    EXPECT_EQ(BLP_GATT_Server_Force_Indication(att_bench::kUser, value_, 1), 67u);
    EXPECT_TRUE(drained().empty());
    deliver({0x1E});
    EXPECT_EQ(record().indicationTimer, BLP_GATT_NO_TIMER);
    // The message may be posted after deliver returns, so it is polled for.
    EXPECT_TRUE(testing_board::eventually([&] { return !confirmations().empty(); }));
    EXPECT_EQ(confirmations(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MATT_INDICATION_CONFIRMATION_OK, 40}}));
    EXPECT_EQ(answer(encode(0x0A, {value_})), (Bytes{0x0B, 8}));
}

TEST_F(Notify, TheTimeOutEndsTheWaitOnce)
{
    build(0x2A);
    EXPECT_EQ(answer(encode(0x12, {ccc_}, {2, 0})), Bytes{0x13});
    EXPECT_EQ(set({7}), 0u);
    drained();
    // The callback is called directly with the timer's message, which spares the test the real
    // waiting time.
    BLP_GATT_Server_Indication_TimeoutCb(SUP_MSG_TIMER_ONESHOT, att_bench::kUser);
    EXPECT_EQ(record().waitingConfirmation, 0u);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "40 - Timeout on indication for attribute handle 0x"));
    EXPECT_TRUE(testing_board::eventually([&] { return !confirmations().empty(); }));
    EXPECT_EQ(answer(encode(0x0A, {value_})), (Bytes{0x0B, 7}));
    // A confirmation arriving after the time-out is only logged; the list below still holds the
    // time-out alone.
    deliver({0x1E});
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "40 We didn't expect a confirmation from this user!"));
    EXPECT_EQ(confirmations(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                   {MATT_INDICATION_CONFIRMATION_TIMEOUT, 40}}));
}

TEST_F(Notify, AForcedIndicationMayLetRequestsThrough)
{
    build(0x2A);
    // The last argument, 0, selects the wait in which requests are still served; 1 would refuse
    // them. Nobody has subscribed here, and a forced indication goes out regardless.
    EXPECT_EQ(BLP_GATT_Server_Force_Indication(att_bench::kUser, value_, 0), 0u);
    EXPECT_EQ(drained(), std::vector<Bytes>{notification(value_, count(4), 0x1D)});
    EXPECT_EQ(record().waitingConfirmation, BLP_GATT_WAITING_SERVING);
    EXPECT_EQ(answer(encode(0x0A, {value_})), cat({0x0B}, count(4)));
    EXPECT_EQ(BLP_GATT_Server_Force_Indication(att_bench::kUser, value_, 0), 67u);
    // The first indication is still unconfirmed, yet the result is 64 and not 67: the handle is
    // looked up before the wait is considered.
    EXPECT_EQ(BLP_GATT_Server_Force_Indication(att_bench::kUser, 0x0999, 0), 64u);
    EXPECT_EQ(BLP_GATT_Server_Force_Indication(99, value_, 0), 65535u);
    deliver({0x1E});
    EXPECT_EQ(record().waitingConfirmation, 0u);
    // A direct notification ignores subscriptions.
    EXPECT_EQ(BLP_GATT_API_Server_SendCharacteristicNotification(value_, kOther), 0u);
    EXPECT_EQ(other_sent(), std::vector<Bytes>{notification(value_, count(4))});
}

TEST_F(Notify, NotifyPermissionsGuardEachSubscriber)
{
    build(0x1A);
    subscribe(0x0001);
    BLP_GATT_PERMISSION_BLOCK block{};
    // The block is read first so that changing the notify pair leaves the other permissions as
    // they were.
    ASSERT_EQ(BLP_GATT_API_Server_GetCharacteristicValuePermissions(value_, &block), 0u);
    block.pairs.notify = {0x09, 7};
    ASSERT_EQ(BLP_GATT_API_Server_SetCharacteristicValuePermissions(value_, &block), 0u);
    // Flags 0x09 ask for encryption. Level 1 is a plain link, so both subscribers are refused;
    // level 3 further down satisfies them.
    server_bench::secure_links({1, 16, true});
    EXPECT_EQ(set({3}), 32u);
    EXPECT_TRUE(drained().empty());
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", "HANDLE_VALUE_NOTIFICATION (hnd"));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", ") insufficient encryption"));
    server_bench::secure_links({3, 16, true});
    EXPECT_EQ(set({4}), 0u);
    EXPECT_EQ(drained(), std::vector<Bytes>{notification(value_, {4})});
}

// A read callback that alters the first byte and returns 1 to report the change; the length stays
// as it was.
uint32_t changed(uint16_t, uint16_t, uint8_t *value, uint16_t *)
{
    value[0] = 0x55;
    return 1;
}

TEST_F(Notify, AValueChangedByItsReadCallbackGoesToTheOtherSubscribers)
{
    build(0x1A, 20, 4, changed);
    subscribe(0x0001);
    const Bytes value{0x55, 1, 2, 3};
    EXPECT_EQ(answer(encode(0x0A, {value_})), cat({0x0B}, value));
    // The reader already has the new value in its response, so the notification is for the other
    // subscriber.
    EXPECT_EQ(other_sent(), std::vector<Bytes>{notification(value_, value)});
}

TEST_F(Notify, DestroyCancelsTheConfirmationTimers)
{
    build(0x2A);
    EXPECT_EQ(BLP_GATT_Server_Force_Indication(att_bench::kUser, value_, 1), 0u);
    // The id is copied before the destruction, since the record cannot be relied on for it
    // afterwards.
    const int32_t timer = record().indicationTimer;
    ASSERT_NE(timer, BLP_GATT_NO_TIMER);
    BLP_GATT_ServerDestroy();
    azurn_testing::log_clear();
    // Clearing the timer a second time is the probe: the complaint about an invalid id shows that
    // the destruction had already cancelled it. The log is emptied first so that the line can only
    // come from this call.
    sup_clear_timer(timer);
    EXPECT_TRUE(testing_drivers::logged_containing("POS", "Trying to clear invalid timer id"));
    // The bench's links close on a server.
    BLP_GATT_ServerInit();
}

} // namespace
