// The bench's phone and taps, and the link's own checks.
#include "at_bench.h"

#include "azurn_init.h"
#include "azurn_msgs.h"
#include "bt_rfcomm.h"
#include "ozl/supervis.h"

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

void start_client_modules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rfcomm_test::start_stack_tasks();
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
    start_client_modules();
    module_ = static_cast<uint8_t>(clientModule);
    other_ = static_cast<uint8_t>(otherModule);
    Rfcomm::SetUp();
    azurn_testing::log_clear();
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
    rfcomm_test::settle(clientModule);
    rfcomm_test::settle(otherModule);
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

uint64_t AtBench::response_timer() const
{
    const rfcomm_test::Timer *t = rfcomm_test::find_timer(ATBT_Call_XtndTimer_CBack, 0);
    return t != nullptr ? t->delay : 0;
}

void AtBench::expire_response_timer()
{
    const rfcomm_test::Timer *t = rfcomm_test::find_timer(ATBT_Call_XtndTimer_CBack, 0);
    ASSERT_NE(t, nullptr) << "no response timer armed";
    const int32_t id = t->id;
    auto &timers = rfcomm_test::world().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const rfcomm_test::Timer &x) { return x.id == id; }),
                 timers.end());
    ATBT_Call_XtndTimer_CBack(SUP_MSG_TIMER_ONESHOT, 0);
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
    EXPECT_EQ(response_timer(), 15000u);
    phone_says("\r\nOK\r\n");
    EXPECT_EQ(results(), std::vector<uint32_t>{MAT_GSM_INITAT_OK});
    EXPECT_EQ(response_timer(), 0u) << "the final answer stops the timer";
    EXPECT_EQ(traces(), std::vector<std::string>{"AT\r"});
}

} // namespace at_test
