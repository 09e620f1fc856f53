// The bench's phone, client modules and response timers, and the link's own checks.
#include "at_bench.h"

#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_rfcomm.h"
#include "stack_log.h"
#include "ozl/supervis.h"

#include <algorithm>
#include <mutex>

namespace at_test
{

namespace
{

BTR_CONN_IDX linkSlot = BTR_CONN_IDX_INVALID;
uint32_t clientModule = 0, otherModule = 0;
// Written and read under the K7 mutex: the modules' handlers run under it.
std::vector<Post> received;

void to_client(uint32_t message, uint32_t param)
{
    received.push_back({static_cast<uint8_t>(clientModule), message, param});
}

void to_other(uint32_t message, uint32_t param)
{
    received.push_back({static_cast<uint8_t>(otherModule), message, param});
}

// The longest delay the engine gives a command's answer.
constexpr uint64_t kLongestResponseMs = 60000;

void start_client_modules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sup_start_module_stack(AZURN_TASK_PRIORITY, to_client, MODULE_MODE_K7_MUTEX, &clientModule,
                               "AT client", nullptr, 0);
        sup_start_module_stack(AZURN_TASK_PRIORITY, to_other, MODULE_MODE_K7_MUTEX, &otherModule,
                               "AT other", nullptr, 0);
    });
}

void on_event(BTR_CONN_IDX, uint32_t, uint32_t) {}

// The client module's part: the DLC's text goes to the engine, terminated.
void on_data(BTR_CONN_IDX idx, uint8_t *data, uint16_t length, uint32_t dataEvent)
{
    if (dataEvent != BTR_DATA_IND || data == nullptr)
        return;
    const std::string text(reinterpret_cast<const char *>(data), length);
    ATBT_reassembly(text.c_str(), idx, static_cast<uint8_t>(clientModule));
}

uint32_t on_accept(uint16_t, BTR_CONN_IDX idx)
{
    linkSlot = idx;
    return 1;
}

} // namespace

void AtBench::SetUp()
{
    Rfcomm::SetUp();
    start_client_modules();
    module_ = static_cast<uint8_t>(clientModule);
    other_ = static_cast<uint8_t>(otherModule);
    ATBT_init();
    ASSERT_NE(BtR_API_RegisterUL(on_event, on_data, on_accept, kAtChannel, 0, 0), BTR_NONE);
    peer_session();
    slot_ = peer_dlc(kAtChannel);
    ASSERT_NE(slot_, BTR_CONN_IDX_INVALID);
    dlci_ = static_cast<uint8_t>(kAtChannel * 2 + 1);
    // The link owns the engine's channel, as after a first post.
    ASSERT_EQ(ATBT_AllocateChannel(slot_), 0u);
    posts();
}

void AtBench::TearDown()
{
    ATBT_init();
    posts();
    Rfcomm::TearDown();
}

std::vector<Post> AtBench::posts()
{
    // A module's task holds the K7 mutex from taking a message to the end of its handler.
    EXPECT_TRUE(wait_for([] {
        return sup_peek_message_count(clientModule) == 0 &&
               sup_peek_message_count(otherModule) == 0;
    })) << "the client modules' messages were not handled";
    std::vector<Post> out;
    out.swap(received);
    return out;
}

std::vector<std::string> AtBench::phone_reads()
{
    run();
    std::vector<std::string> out;
    for (const azurn_testing::RfcommFrame &f : take())
        if (f.wellFormed && f.dlci == dlci_ && f.control == 0xEF && !f.payload.empty())
            out.emplace_back(f.payload.begin(), f.payload.end());
    return out;
}

void AtBench::phone_says(const std::string &text, const std::vector<size_t> &chunks)
{
    size_t at = 0;
    for (size_t i = 0; at < text.size(); ++i) {
        const size_t n = i < chunks.size() ? chunks[i] : text.size() - at;
        const azurn_testing::Bytes bytes(text.begin() + static_cast<long>(at),
                                         text.begin() +
                                             static_cast<long>(std::min(at + n, text.size())));
        // Each UIH gives the engine's side one credit back for what it sends.
        rx(peer_.uih(dlci_, bytes, 1));
        at += n;
    }
    run();
}

std::vector<uint32_t> AtBench::results()
{
    std::vector<uint32_t> out;
    for (const Post &p : posts())
        if (p.module == module_)
            out.push_back(p.message);
    return out;
}

size_t AtBench::time_outs() const
{
    // Each look ends the log's windows of repeated lines: the next time-out is a line again.
    azurn_log_flush_repeats();
    const std::vector<std::string> lines = azurn_testing::log_lines("BT_AT");
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
        return l.rfind("ATBT_XtndTimer_CBack", 0) == 0;
    }));
}

void AtBench::expect_response_timer_past(uint64_t delay_ms)
{
    const size_t before = time_outs();
    time_to(now_us() + static_cast<int64_t>(delay_ms) * 1000 - 1000);
    EXPECT_EQ(time_outs(), before) << "the response timer ended before " << delay_ms << " ms";
}

void AtBench::expect_response_timer(uint64_t delay_ms)
{
    const int64_t end = now_us() + static_cast<int64_t>(delay_ms) * 1000;
    expect_response_timer_past(delay_ms);
    const size_t before = time_outs();
    time_to(end);
    EXPECT_TRUE(wait_for([&] { return time_outs() > before; }))
        << "no response timer ended at " << delay_ms << " ms";
}

void AtBench::expect_no_response_timer()
{
    const size_t before = time_outs();
    time_to(now_us() + static_cast<int64_t>(kLongestResponseMs) * 1000);
    EXPECT_EQ(time_outs(), before) << "a response timer ran";
}

std::vector<std::string> AtBench::traces() const
{
    std::vector<std::string> out;
    for (const std::string &line : azurn_testing::log_lines("BT_RFCOMM"))
        if (line.rfind("RFCOMM: AT: ", 0) == 0)
            out.push_back(line.substr(12));
    return out;
}

TEST_F(AtBench, ACommandGoesOutOnTheDlcAndItsAnswerComesBackToTheModule)
{
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x0C), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), std::vector<std::string>{"AT\r"});
    expect_response_timer_past(15000);
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_GSM_INITAT_OK});
    expect_no_response_timer(); // the final answer stops the timer
    EXPECT_EQ(traces(), std::vector<std::string>{"AT\r"});
}

TEST_F(AtBench, ACommandWithoutAnswerTimesOutAfterFifteenSeconds)
{
    EXPECT_EQ(ATBT_Post_Command(slot_, module_, 0x0C), ATBT_WRITE_OK);
    EXPECT_EQ(phone_reads(), std::vector<std::string>{"AT\r"});
    expect_response_timer(15000);
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_GSM_INITAT_ERROR});
}

} // namespace at_test
