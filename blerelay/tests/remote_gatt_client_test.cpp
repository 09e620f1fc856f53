// The remote's GATT client on the host's results alone: what a notification delivers, and how
// a result that is not a success ends the operation in hand.
#include "remote_gatt_client.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// The tests plant this user and the output's handle in the client instead of connecting and
// discovering; the callbacks check that they are given the same user back.
constexpr uint16_t kUser = 40;
constexpr uint16_t kOut = 0x0012;

// One call of a callback. on_end has no value to record and leaves it empty.
struct Got {
    uint32_t status;
    Bytes value;
};
// The client takes plain function pointers, which can capture nothing, so the callbacks and the
// tests share their record through this function. It lasts from test to test and has to be
// cleared.
std::vector<Got> &got()
{
    static std::vector<Got> g;
    return g;
}
void on_value(uint16_t user, uint32_t status, const uint8_t *value, uint16_t length, uint32_t)
{
    EXPECT_EQ(user, kUser);
    got().push_back({status, Bytes(value, value + length)});
}
void on_end(uint16_t user, uint32_t status, uint32_t)
{
    EXPECT_EQ(user, kUser);
    got().push_back({status, {}});
}

class RemoteGattClient : public ::testing::Test
{
  protected:
    // The client is a global, so it is set up anew for each test. The handle and the frame
    // callback are written last, after the calls that initialise and clear the client.
    void SetUp() override
    {
        BLS_Padlo_Client_Init();
        BLS_Padlo_Client_ClearUser();
        BLS_Padlo_Client_SetUser(kUser);
        blsPadloClient.out.valueHandle = kOut;
        blsPadloClient.txFrame = on_value;
        got().clear();
    }
    // Plays the host: fills a result record and hands it straight to the client's callback, whose
    // answer it returns. The value must fit the record's array, since the copy does not check its
    // length.
    static uint32_t deliver(uint32_t status, uint32_t procedure, uint16_t handle,
                            const Bytes &value = {})
    {
        BLP_GATT_CLIENT_RESULT r{};
        r.status = status;
        r.procedure = procedure;
        r.data.handleValue.handle = handle;
        r.data.handleValue.length = static_cast<uint16_t>(value.size());
        std::copy(value.begin(), value.end(), r.data.handleValue.value);
        return BLS_Padlo_Client_GattCb(kUser, &r);
    }
};

// Of the 30 bytes 0 to 29, those from 0 to 22 arrive and the rest is cut off; the frame is not
// refused for its length. Handle 0x0015 is not the output, so its value is dropped while the
// answer stays 0.
TEST_F(RemoteGattClient, NotificationsOfTheOutputAloneAreDeliveredAtMost23Bytes)
{
    Bytes thirty(30);
    for (size_t i = 0; i < thirty.size(); ++i)
        thirty[i] = static_cast<uint8_t>(i);
    const struct {
        const char *name;
        uint16_t handle;
        Bytes value;
        std::vector<Bytes> delivered;
    } cases[] = {
        {"a frame", kOut, {1, 2, 3, 4, 5, 6, 7}, {{1, 2, 3, 4, 5, 6, 7}}},
        {"30 bytes", kOut, thirty, {Bytes(thirty.begin(), thirty.begin() + 23)}},
        {"another handle", 0x0015, {1, 2, 3, 4, 5, 6, 7}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        got().clear();
        EXPECT_EQ(deliver(BLP_GATT_FINISHED_OK, BLP_GATT_PROC_NOTIFICATION, c.handle, c.value), 0u);
        std::vector<Bytes> values;
        for (const Got &g : got())
            values.push_back(g.value);
        EXPECT_EQ(values, c.delivered);
        // A notification answers no request, so it must leave the operation state alone and,
        // unlike a completion, not use up its callback.
        EXPECT_EQ(blsPadloClient.state, BLS_PADLO_IDLE);
        EXPECT_EQ(blsPadloClient.txFrame, on_value) << "kept for the next frame";
    }
}

// A failure during discovery sends the client back to not discovered, whereas a failed write after
// discovery keeps what was found. Status 96 is answered with 1, and the completion is not called.
TEST_F(RemoteGattClient, ResultsThatAreNotSuccessesEndTheOperation)
{
    const struct {
        const char *name;
        uint8_t discovery;
        uint32_t status;
        uint32_t answer;
        uint8_t discoveryAfter;
        std::vector<uint32_t> ended;
    } cases[] = {
        {"a discovery's time-out",
         BLS_PADLO_CHARACTERISTICS_REQUESTED,
         BLP_GATT_ATT_TIMEOUT,
         0,
         BLS_PADLO_NOT_DISCOVERED,
         {BLP_GATT_ATT_TIMEOUT}},
        {"a write's failure after discovery",
         BLS_PADLO_DISCOVERED,
         BLP_GATT_INTERNAL_ERROR,
         0,
         BLS_PADLO_DISCOVERED,
         {BLP_GATT_INTERNAL_ERROR}},
        {"continue discovering", BLS_PADLO_SERVICE_REQUESTED, 96, 1, BLS_PADLO_NOT_DISCOVERED, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        got().clear();
        // The operation in hand is planted again for each case, because the result of the case
        // before may have ended it. The procedure passed is the same throughout, so the
        // differences come from the status and the discovery state.
        blsPadloClient.discovery = c.discovery;
        blsPadloClient.state = BLS_PADLO_WRITE_RX_FRAME;
        blsPadloClient.completion = on_end;
        EXPECT_EQ(deliver(c.status, BLP_GATT_PROC_WRITE_VALUE, 0x0015), c.answer);
        EXPECT_EQ(blsPadloClient.discovery, c.discoveryAfter);
        std::vector<uint32_t> ended;
        for (const Got &g : got())
            ended.push_back(g.status);
        EXPECT_EQ(ended, c.ended);
    }
    got().clear();
    blsPadloClient.state = BLS_PADLO_WRITE_RX_FRAME;
    blsPadloClient.completion = on_end;
    // A missing record must still end the operation: the completion is called once with an
    // internal error and then forgotten, so it cannot be called again for the same write.
    EXPECT_EQ(BLS_Padlo_Client_GattCb(kUser, nullptr), 0u);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, BLP_GATT_INTERNAL_ERROR) << "no result record";
    EXPECT_EQ(blsPadloClient.completion, nullptr);
}

} // namespace
