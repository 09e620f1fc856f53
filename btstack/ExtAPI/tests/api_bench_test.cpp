// The connection API's bench: the peer's side of its DLCs on the RFCOMM bench.
#include "api_bench.h"

#include "blm_user.h"
#include "blt_pum_accept_service.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_hci_inquiry.h"
#include "bt_l2cap.h"
#include "bt_sdp_client.h"
#include "fake_time_source.h"

#include <algorithm>

namespace api_bench
{

namespace
{

constexpr uint32_t kDeviceIdClass = 20;
constexpr uint32_t kDiscovered = 5; // the user's services discovery done
constexpr uint8_t kModemSignals = 0x8D;

testing_board::FakeTimeSource &time_source()
{
    return testing_board::FakeTimeSource::instance();
}

} // namespace

void Api::SetUp()
{
    Rfcomm::SetUp();
    // The queries' inquiry and remote name request are accepted as a controller does.
    for (uint16_t opcode : {uint16_t{0x0401}, uint16_t{0x0419}})
        controller().script(opcode, azurn_testing::Script::command_status(0));
    BtH_InitInquiryState();
    BtH_InitRemNameQueue();
    // The user manager's discoveries and answers, and SDP, as the user manager starts them.
    BLT_PUM_AcceptServiceManagerInit();
    BLT_PUM_SDPUserList_Init();
    BtS_Init();
    BltUser *user = BLM_USER_GetRamUser(kUser);
    ASSERT_NE(user, nullptr);
    // These marks make the peer look already discovered, so an incoming DLC is answered without an
    // SDP query. The first-contact case clears the same four fields after SetUp().
    user->sdpStatus = kDiscovered;
    user->servicesDiscovered = 1;
    user->partialDone[kDeviceIdClass] = 1;
    user->partialDone[BLT_API_SERVICE] = 1;
    // One case runs SetUp() again in a loop, so credits and data counted earlier must not carry
    // over.
    dlc_ = {};
    BLT_API_Init();
}

// Polls until a thread waits on the fake clock for exactly this moment. Called before the time is
// moved, so that the call under test has fixed its deadline first. The clock takes microseconds:
// 100 ms becomes 100000.
bool Api::waits_until(int64_t deadlineMs)
{
    return wait_for([=] { return time_source().waits_until(deadlineMs * 1000); });
}

// Takes the frames sent so far and books the credits and data of dlcDlci_ in dlc_. The DLCI must
// be set before, or the PN's credits go uncounted.
std::vector<RfcommFrame> Api::read()
{
    std::vector<RfcommFrame> frames = take();
    for (const RfcommFrame &f : frames) {
        // The PN this side sends, command or response, grants the peer its first credits.
        if (f.dlci == 0 && f.mccType == BTR_MCC_PN && f.mccValues.size() == 8 &&
            (f.mccValues[0] & 0x3F) == dlcDlci_) {
            dlc_.grantedByPn = f.mccValues[7] & 0x07u;
            dlc_.granted += dlc_.grantedByPn;
            // Low byte first: 0x69, 0x00 gives 105.
            dlc_.frameSize = static_cast<uint16_t>(f.mccValues[4] | f.mccValues[5] << 8);
        }
        if (f.dlci != dlcDlci_ || f.control != BTR_UIH)
            continue;
        if (f.hasCredits)
            dlc_.granted += f.credits;
        dlc_.received.insert(dlc_.received.end(), f.payload.begin(), f.payload.end());
    }
    return frames;
}

// Frames taken on the way, and those behind the match in its batch, are booked in dlc_ but lost to
// later calls: ask for frames in the order they come.
bool Api::reads(uint8_t control, uint8_t dlci)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        for (const RfcommFrame &f : read())
            if (f.control == control && f.dlci == dlci)
                return true;
        // The case holds the K7 mutex, which the stack's task needs to send the awaited frame.
        released([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    }
    return false;
}

void Api::peer_opens(uint8_t k, uint16_t n1)
{
    peer_negotiates(k, n1);
    rx(peer_.sabm(kDlci));
    peer_modem_status();
}

void Api::peer_negotiates(uint8_t k, uint16_t n1)
{
    dlcDlci_ = kDlci;
    if (l2cap_channel() >= BTL_MAX_CO_CH) {
        peer_ = azurn_testing::RfcommPeer(true);
        peer_session();
    }
    rx(peer_.pn(true, kDlci, 0xF0, n1, k));
    read();
}

void Api::peer_modem_status()
{
    rx(peer_.msc(true, dlcDlci_, kModemSignals));
    rx(peer_.msc(false, dlcDlci_, kModemSignals));
    run();
    read();
}

int32_t Api::incoming(bool accept, uint8_t k, uint16_t n1)
{
    const int32_t h = BLT_APIv2_RegisterService(kChannel, BLT_compatAPI_notify, nullptr);
    EXPECT_GE(h, 0);
    peer_opens(k, n1);
    EXPECT_EQ(status_of(h), BLT_API_CNX_INCOMINGCNX);
    if (accept)
        BLT_API_AcceptConnection(h);
    return h;
}

// Plays the accepting peer up to its MSC response. Its own MSC command is left out, so the connect
// stays pending until the case delivers msc_command(). Channel 9 gives DLCI 18.
void Api::peer_answers_open(uint8_t channel)
{
    dlcDlci_ = static_cast<uint8_t>(channel * 2);
    EXPECT_TRUE(wait_for([] {
        const uint8_t ch = l2cap_channel();
        return ch < BTL_MAX_CO_CH && BtLCOCh[ch].state == BTL_ST_OPEN;
    })) << "the session's L2CAP channel did not open";
    peer_ = azurn_testing::RfcommPeer(false);
    read();
    rx(peer_.ua(0));
    rx(peer_.pn(false, dlcDlci_, 0xE0, 1013, 7));
    rx(peer_.ua(dlcDlci_));
    rx(peer_.msc(false, dlcDlci_, kModemSignals));
    read();
}

Bytes Api::msc_command() const
{
    return peer_.msc(true, dlcDlci_, kModemSignals);
}

void Api::data(const Bytes &bytes)
{
    rx(peer_.uih(dlcDlci_, bytes));
}

// Makes an event and a time-out meet. With the lock of `held` taken, the stack's task answers the
// frame and then stops at that entry; the clock jumps to the deadline, and the task goes on only
// once the wait has ended. `held` must be an entry the task visits before it reports to the
// waiting one.
void Api::handled_at_deadline(int64_t deadlineMs, const Bytes &frame, int32_t held,
                              const std::function<bool(const RfcommFrame &)> &answer)
{
    BLT_API_CONN &other = BLMAPIConnections[held];
    sup_mutex_lock(&other.lock);
    arrive(frame);
    released([&] {
        EXPECT_TRUE(testing_board::eventually(
            [&] {
                const std::vector<RfcommFrame> frames = arrived();
                return std::any_of(frames.begin(), frames.end(), answer);
            },
            10000))
            << "the stack's task did not answer the frame";
        time_source().jump_to(deadlineMs * 1000);
        // Unlocking before this would let the event finish first, and the two would no longer
        // meet.
        EXPECT_TRUE(testing_board::eventually(
            [=] { return !time_source().waits_until(deadlineMs * 1000); }, 10000))
            << "the wait did not end at its deadline";
        sup_mutex_unlock(&other.lock);
    });
    sync();
}

} // namespace api_bench
