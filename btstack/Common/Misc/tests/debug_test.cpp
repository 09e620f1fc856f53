/*
 * Drives the stack's debug commands and dialogs through the trace link, with a simulated remote UI
 * at the other end. A dialog call sends a request frame that RemoteUi records and pairs with a
 * queued answer; its worker thread returns that answer as a command frame while the caller waits.
 * Other commands are injected directly with RemoteUi::send, and their effects are read from stack
 * state, the captured log, or the messages that record_post collects for the user manager. Those
 * messages arrive asynchronously, so tests wait for them before comparing. Answers must be queued
 * before the request they serve.
 */
#include "../../BTStack/HCI/tests/hci_bench.h"
#include "azurn_init.h"
#include "azurn_msgs.h"
#include "blm_debug.h"
#include "blt_pum.h"
#include "bto_conn.h"
#include "eventually.h"
#include "log_capture.h"
#include "ram_users.h"
#include "recorded_calls.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "tqmx/trace_link.h"
#include "uart_rt.h"

#include "ozl/supervis.h"
#include "ozl/sup_time.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;
using Note = std::pair<uint32_t, uint32_t>;

constexpr uint8_t kDialogFrame = 0x23;

// The remote UI: reads the dialog requests the stack sends on the trace link (a transport the
// test supplies) and answers each from its own thread through the debug command frames, with
// the words the test queued; a request without queued answer stays unanswered.
class RemoteUi
{
  public:
    RemoteUi()
    {
        // The instance is set before the callback is registered, because on_frame reads it without
        // a null check.
        instance_ = this;
        RT_ParallelTraces_SetCallback(on_frame);
        RT_ParallelTraces_EnableFullMode(1);
        worker_ = std::thread([this] { run(); });
    }
    ~RemoteUi()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Setting the flag under the lock keeps the worker from missing it between testing its
            // condition and going to sleep. The worker is joined before the callback and the
            // instance are withdrawn.
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
        RT_ParallelTraces_SetCallback(nullptr);
        instance_ = nullptr;
    }
    // Adds one answer, used up by the next request to arrive. It isn't applied to a request that
    // was recorded earlier.
    void answer(const Words &words)
    {
        std::lock_guard<std::mutex> guard(lock_);
        answers_.push_back(words);
    }
    // Requests as {type, data}.
    std::vector<std::pair<uint8_t, Bytes>> requests()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }
    // A debug command frame as the trace link hands it to the stack.
    static void send(uint16_t number, uint8_t parameter, const Words &units)
    {
        // The length byte counts the two number bytes, the parameter and the units: six units give
        // 9. The number goes low byte first, so 0x3D4 becomes D4 03, and each unit is narrowed to
        // one byte.
        Bytes frame = {0x00,
                       0x28,
                       static_cast<uint8_t>(3 + units.size()),
                       static_cast<uint8_t>(number),
                       static_cast<uint8_t>(number >> 8),
                       parameter};
        for (uint16_t u : units)
            frame.push_back(static_cast<uint8_t>(u));
        uart_rt_rx_cback(frame.data());
    }

  private:
    static void on_frame(const uint8_t *data, uint32_t len)
    {
        // Byte 2 tells dialog frames from other trace traffic, which is ignored. Byte 3 is the
        // request type, byte 4 the data length, and the data starts at byte 5.
        if (len < 7 || data[2] != kDialogFrame)
            return;
        RemoteUi *ui = instance_;
        std::lock_guard<std::mutex> guard(ui->lock_);
        ui->requests_.push_back({data[3], Bytes(data + 5, data + 5 + data[4])});
        // The answer is assigned here, on arrival, and the worker only delivers it. With none
        // queued the request is still recorded, which is how the timeout test gets its silence.
        if (!ui->answers_.empty()) {
            ui->due_.push_back(ui->answers_.front());
            ui->answers_.pop_front();
        }
        ui->changed_.notify_all();
    }
    void run()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return stop_ || !due_.empty(); });
            // Stopping comes before pending answers, so destruction doesn't wait for them to be
            // delivered.
            if (stop_)
                return;
            const Words words = due_.front();
            due_.pop_front();
            // The lock is released while stack code runs: if that code sends another dialog frame,
            // on_frame takes the same non-recursive mutex and would deadlock. The words were
            // copied out first, since the queue may change meanwhile.
            guard.unlock();
            send(0x95, 0, words); // MBPUM_CMD_DIALOG_RES
            guard.lock();
        }
    }

    // The trace callback carries no context, so it finds its object here. Two RemoteUi objects
    // must not exist at the same time.
    static inline RemoteUi *instance_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Words> answers_;
    std::deque<Words> due_;
    std::vector<std::pair<uint8_t, Bytes>> requests_;
    bool stop_ = false;
    std::thread worker_;
};

// The user manager's module: the messages posted to it.
std::mutex posted_lock;
std::vector<Note> posted;

void record_post(uint32_t msg, uint32_t param)
{
    std::lock_guard<std::mutex> guard(posted_lock);
    posted.push_back({msg, param});
}

// Returns a copy, so a test can examine the list while further messages arrive.
std::vector<Note> posts()
{
    std::lock_guard<std::mutex> guard(posted_lock);
    return posted;
}

void clear_posts()
{
    std::lock_guard<std::mutex> guard(posted_lock);
    posted.clear();
}

class Debug : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        azurn_testing::log_clear();
        azurn_testing::clear_layer_calls();
        azurn_testing::users_reset();
        azurn_testing::pum_clear();
        clear_posts();
        // The stack's buffers, made again when an earlier case freed them.
        BtK_Buf_Init(nullptr);
        // Stands in for the user manager: messages for BPUM end up in record_post. The list is
        // cleared before this so that it starts empty.
        ASSERT_EQ(sup_start_module_stack(40, record_post, MODULE_MODE_THREAD, &BPUM, "bpum_test",
                                         nullptr, 0),
                  0);
    }
    static bool posted_at_least(size_t n)
    {
        return testing_board::eventually([n] { return posts().size() >= n; });
    }
    static Words text(const std::string &s) { return Words(s.begin(), s.end()); }
    // Splits a value into four words of one byte each, highest first: 0x0102 becomes 0, 0, 1, 2.
    static Words word32(uint32_t v)
    {
        return {static_cast<uint16_t>(v >> 24), static_cast<uint16_t>(v >> 16 & 0xFF),
                static_cast<uint16_t>(v >> 8 & 0xFF), static_cast<uint16_t>(v & 0xFF)};
    }
};

TEST_F(Debug, MessageBoxSendsStyleAndAtMost89Characters)
{
    RemoteUi ui;
    ui.answer({7});
    EXPECT_EQ(BLM_Debug_MessageBox(std::string(100, 'm').c_str(), 3), 7u);
    const auto r = ui.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first, 1);
    // One style byte plus 89 of the 100 characters.
    ASSERT_EQ(r[0].second.size(), 90u);
    EXPECT_EQ(r[0].second[0], 3);
}

TEST_F(Debug, TextItemsAreCutToTheBufferAndTheAnswerTo100Words)
{
    RemoteUi ui;
    BLM_DEBUG_BTNPANEL panel{BLM_DEBUG_BTNPANEL_MAGICKEY, 5, nullptr, 0};
    // A text answer is the kind 1, the character count, then the characters. The ten-byte buffer
    // keeps nine of the fifty and the terminator.
    Words fifty = {1, 50};
    for (int i = 0; i < 50; ++i)
        fifty.push_back(static_cast<uint16_t>('a' + i % 26));
    ui.answer(fifty);
    char small[10];
    ASSERT_EQ(BLM_Debug_GetDlgItemStr(&panel, 4, small, sizeof small), 1u);
    EXPECT_STREQ(small, "abcdefghi");
    // The request names the panel by its dialog id, 5, in four bytes with the highest first,
    // followed by the item number 4.
    EXPECT_EQ(ui.requests()[0].second, (Bytes{0, 0, 0, 5, 4}));

    Words long_answer = {1, 118};
    for (int i = 0; i < 118; ++i)
        long_answer.push_back('z');
    ui.answer(long_answer);
    char big[200];
    ASSERT_EQ(BLM_Debug_GetDlgItemStr(&panel, 4, big, sizeof big), 1u);
    EXPECT_EQ(std::string(big), std::string(98, 'z')); // words 2 to 99 only
}

TEST_F(Debug, IntegerItemsByKind)
{
    RemoteUi ui;
    BLM_DEBUG_BTNPANEL panel{BLM_DEBUG_BTNPANEL_MAGICKEY, 5, nullptr, 0};
    // The first answer word is the kind. Kind 2 carries four bytes, highest first, which make
    // 0x12345678; the other kinds shown must fail.
    struct Case {
        Words answer;
        uint32_t result;
        const char *warning;
    } cases[] = {{{2, 0x12, 0x34, 0x56, 0x78}, 1, nullptr},
                 {{1, 3, 'a', 'b', 'c'}, 0, "Field is a string !"},
                 {{0}, 0, "Invalid field !"},
                 {{9}, 0, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer[0]);
        azurn_testing::log_clear();
        ui.answer(c.answer);
        uint32_t value = 0xEEEE;
        EXPECT_EQ(BLM_Debug_GetDlgItemInt(&panel, 1, &value), c.result);
        // A failed call must leave the caller's variable untouched, which the preset 0xEEEE makes
        // visible.
        EXPECT_EQ(value, c.result != 0 ? 0x12345678u : 0xEEEEu);
        if (c.warning != nullptr) {
            EXPECT_TRUE(testing_drivers::logged_containing("rt_post", c.warning));
        }
    }
}

TEST_F(Debug, ARequestWithoutAnswerTimesOutAfterOneSecond)
{
    RemoteUi ui;
    const int64_t start = sup_time_current();
    // Starts at 1 so that the 0 returned on timeout can be told from a variable nobody wrote.
    uint32_t answer = 1;
    std::thread asker([&] { answer = BLM_Debug_MessageBox("hello", 0); });
    asker.join();
    EXPECT_GE(sup_time_current() - start, 1000);
    EXPECT_EQ(answer, 0u);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Update TQMX to support dialogs !"));
}

TEST_F(Debug, ButtonEventsReachOnlyTheirOpenPanel)
{
    RemoteUi ui;
    static std::vector<uint32_t> events;
    BLM_DEBUG_BTNPANEL panel{};
    ui.answer(word32(0x0102));
    ASSERT_EQ(
        BLM_Debug_InitButtonPanel(
            &panel, "OK|Cancel", [](uint32_t v, BLM_DEBUG_BTNPANEL *) { events.push_back(v); }, 9),
        1u);
    EXPECT_EQ(panel.dlgId, 0x102u);
    EXPECT_EQ(panel.magicKey, BLM_DEBUG_BTNPANEL_MAGICKEY);
    EXPECT_EQ(panel.user, 9u);
    const Bytes open = ui.requests()[0].second;
    // The request holds a four-byte reference to the panel and then the nine characters of the
    // button text, without a terminator.
    ASSERT_EQ(open.size(), 4u + 9u);
    EXPECT_EQ(std::string(open.begin() + 4, open.end()), "OK|Cancel");

    // An event repeats the reference from the open request, followed by the 32-bit value for the
    // panel's callback.
    Words event = {1, open[0], open[1], open[2], open[3]};
    const Words value = word32(0xA1B2C3D4);
    event.insert(event.end(), value.begin(), value.end());
    RemoteUi::send(0x96, 0, event); // MBPUM_CMD_DIALOG_IND
    EXPECT_EQ(events, (std::vector<uint32_t>{0xA1B2C3D4}));

    // Index 4 is the last reference byte, so flipping its lowest bit names a different panel. The
    // callback must not run again.
    event[4] ^= 1; // a reference this process never gave
    RemoteUi::send(0x96, 0, event);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Invalid dialog !"));
}

TEST_F(Debug, PinAndPasskeyAreKeptAndNeverLogged)
{
    azurn_testing::load_ram_user(2);
    RemoteUi::send(0x79, 2, text("4719")); // MBPUM_CMD_ENTER_PINPASSKEY
    // The numeric value is the PIN filled up to six digits with zeros, 4719 to 471900, while the
    // stored text keeps its four characters.
    EXPECT_EQ(BLM_USER_GetPairingNumericValue(2), 471900u);
    EXPECT_STREQ(BLM_USER_GetRamUser(2)->pinCode, "4719");
    ASSERT_TRUE(posted_at_least(1));
    EXPECT_EQ(posts().back(), (Note{MBPUM_CMD_PAIRING_ACCEPTED, 2}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "MBPUM_CMD_ENTER_PINPASSKEY"));
    for (const auto &r : log_capture::Device::at().records()) {
        SCOPED_TRACE(r.tag + ": " + r.body);
        EXPECT_EQ(r.body.find("4719"), std::string::npos);
    }
}

TEST_F(Debug, PinCodeIsPaddedWithZeros)
{
    azurn_testing::load_ram_user(1);
    // The second word asks for six characters and the frame brings two, so four '0' characters are
    // added.
    RemoteUi::send(0x3D8, 1, {0, 6, 'a', 'b'}); // MTQMX_CMD_PAIRING_PINCODE
    EXPECT_STREQ(BLM_USER_GetRamUser(1)->pinCode, "ab0000");
    EXPECT_EQ(azurn_testing::pum_notifications(),
              (std::vector<Note>{{MBPUM_CMD_PAIRING_ACCEPTED, 0}}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Set manual accept pairing OFF"));
}

TEST_F(Debug, ObexSubCommands)
{
    // Cleared first, so that the 1 seen afterwards must come from the command. The second word
    // selects the connection: 1 is accepted here and 7 is refused below.
    BtOConn[1].srmSupported = 0;
    RemoteUi::send(0x3D4, 0, {1, 1, 1, 0, 0, 0}); // MTQMX_CMD_OBEX
    EXPECT_EQ(BtOConn[1].srmSupported, 1);
    EXPECT_TRUE(azurn_testing::logged("rt_post",
                                      "OBEX TQMX: Setting SRM Support for Connection 1 to TRUE"));
    RemoteUi::send(0x3D4, 0, {1, 7, 1, 0, 0, 0});
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "OBEX TQMX: Invalid ConnID"));

    // An older tool's command is not handled: it goes on to the user manager.
    RemoteUi::send(0x3D4, 4, {1, 0, 0, 0});
    EXPECT_TRUE(testing_drivers::logged_containing(
        "rt_post", "OBEX TQMX: Incompatible Command (Incompatible TQMX version)"));
    ASSERT_TRUE(posted_at_least(1));
    EXPECT_EQ(posts()[0], (Note{MTQMX_CMD_OBEX, 4}));
}

TEST_F(Debug, UnknownCommandsReachTheUserManagerNarrowed)
{
    RemoteUi::send(0x3CD, 6, text("xyz")); // MTQMX_CMD_PIM
    ASSERT_TRUE(posted_at_least(1));
    EXPECT_EQ(posts()[0], (Note{MTQMX_CMD_PIM, 6}));
    EXPECT_STREQ(reinterpret_cast<const char *>(BLMDebugExchangeString), "xyz");
}

TEST_F(Debug, SmallCommands)
{
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    azurn_testing::load_ram_user(3);
    azurn_testing::set_user_address(3, address);
    RemoteUi::send(0x78, 0, {2});                                  // MBPUM_CMD_SET_IOCAPA
    RemoteUi::send(0x99, 0, {1});                                  // MBPUM_CMD_SET_AUTO_ROLL_SWITCH
    RemoteUi::send(0x8D, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}); // STORE_BDADDR_IN_DISCOVERYTAB
    // These two commands take their value as a character, so text("2") sends 0x32, whereas the IO
    // capability above is sent as the plain number 2.
    RemoteUi::send(0x3D6, 3, text("2"));                           // MTQMX_CMD_PAIRING_AUTHENTICATE
    RemoteUi::send(0x3D7, 3, text("1"));                           // MTQMX_CMD_PAIRING_ENCRYPT
    RemoteUi::send(0x3CC, 0, {});                                  // MTQMX_CMD_SHOWL2CAPSTRUCTS
    RemoteUi::send(0x77, 3, {});                                   // MBPUM_CMD_PAIRING_REJECTED
    RemoteUi::send(0x3D9, 0, {});                                  // MTQMX_CMD_AZURN_RESTART
    EXPECT_EQ(BLT_PUM_GetSimplePairingIOcapability(), 2);
    EXPECT_EQ(BLT_PUM_GetAutoRoleSwitchState(), 1u);
    EXPECT_EQ(Bytes(BLTDiscoveryTab.address, BLTDiscoveryTab.address + 6),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    // The user has no link: the pairing commands reach the HCI layer, which sends nothing.
    EXPECT_TRUE(azurn_testing::logged("rt_post", "SET AUTHENTICATION"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "SET ENCRYPTION"));
    EXPECT_TRUE(azurn_testing::layer_calls().empty());
    EXPECT_TRUE(
        azurn_testing::logged("rt_post", "_____________ L2CAP show structs ______________"));
    ASSERT_TRUE(posted_at_least(3));
    // Three of the eight commands post a message. Comparing the whole list also checks their
    // order.
    EXPECT_EQ(posts(), (std::vector<Note>{{MBPUM_CMD_START_DISCOVERED_USER, 0},
                                          {MBPUM_CMD_PAIRING_REJECTED, 3},
                                          {0x1000001, 1}}));
}

// The Broadcom settings: four pokes, the controller waiting (no command credit) so that they stay
// in the command queue.
TEST_F(Debug, SetLocalNameWritesTheBroadcomSettingsWithFourPokes)
{
    BtH_InitCommandFlow(&BtHHost, 0);
    // Written after the flow is initialised, so that zero credits hold whatever the initialisation
    // set.
    BtHHost.BtHHC.NumCmdPkts = 0;
    RemoteUi::send(0x47, 0, text("ABCDEFGHIJKLMNO")); // MBAPI_CMD_SETLOCALNAME
    EXPECT_TRUE(testing_drivers::was_logged("rt_post", "BCM Settings Update"));
    // An HCI command packet: type 0x01, opcode 0xFC0A low byte first, and a parameter length of 9,
    // which covers the 0x05 and the eight bytes that follow.
    const Bytes header = {0x01, 0x0A, 0xFC, 0x09, 0x05};
    // The first four bytes, read low byte first, rise from 0x0008025C in steps of 4, matching the
    // four characters each entry carries. The 15 letters leave one byte of the 16, which must be
    // zero.
    const Bytes want[4] = {
        {0x5C, 0x02, 0x08, 0x00, 'A', 'B', 'C', 'D'},
        {0x60, 0x02, 0x08, 0x00, 'E', 'F', 'G', 'H'},
        {0x64, 0x02, 0x08, 0x00, 'I', 'J', 'K', 'L'},
        {0x68, 0x02, 0x08, 0x00, 'M', 'N', 'O', 0x00},
    };
    const std::vector<Bytes> queued = hci_bench::queued();
    ASSERT_EQ(queued.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Bytes command = header;
        command.insert(command.end(), want[i].begin(), want[i].end());
        EXPECT_EQ(queued[i], command);
    }
    // With no credits the commands would otherwise stay queued for whatever runs next.
    BtH_ClearCommandQueue();
}

} // namespace
