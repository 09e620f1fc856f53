// The connection API over the stack's RFCOMM, L2CAP and HCI on the RFCOMM bench: the bench's
// peer, the user manager's user kUser known from before (its services discovered), opens DLCs
// on the API's server channels and answers its connects, and reads what RFCOMM sends. A case
// runs under the K7 mutex as the stack's tasks do; the application's calls that wait for the
// stack run on threads of their own, which the case waits for out of the mutex while the peer
// is served. Posts to BAPI reach the module on the stack's task, the queries' commands are
// answered at the fake controller, and the platform's time is the fake time source's, which
// moves only when a case moves it.
#pragma once

#include "azurn_locked.h"
#include "blt_api.h"
#include "bt_rfcomm.h"
#include "eventually.h"
#include "rfcomm_fixture.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace api_bench
{

using azurn_testing::Bytes;
using azurn_testing::RfcommFrame;
using rfcomm_test::controller;
using rfcomm_test::kUser;

// f(the entry) under the entry's lock, as the API's calls and the stack task change it.
template <typename F> auto entry_locked(int32_t handle, F f)
{
    BLT_API_CONN &c = BLMAPIConnections[handle];
    AzurnLocked held(c.lock);
    return f(static_cast<const BLT_API_CONN &>(c));
}

inline uint32_t status_of(int32_t handle)
{
    return entry_locked(handle, [](const BLT_API_CONN &c) { return c.status; });
}

// What the peer read on the API's DLC: the credits RFCOMM granted it (those of its PN among
// them), the frame size of its PN and the bytes of the UIH frames.
struct PeerDlc {
    uint32_t granted = 0;
    uint32_t grantedByPn = 0;
    uint16_t frameSize = 0;
    Bytes received;
    // The most a frame of the peer carries: the frame size less the address, control, two
    // length bytes and FCS.
    size_t most() const { return frameSize > 5 ? frameSize - 5u : 0; }
};

class Api : public rfcomm_test::Rfcomm
{
  protected:
    void SetUp() override;

    // The application's call ended, waited for out of the K7 mutex with the peer served; its
    // result.
    template <typename T> T ended(std::future<T> &call)
    {
        const bool done = wait_for(
            [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_TRUE(done) << "the application's call did not end";
        if (!done)
            released([&] { call.wait(); });
        return call.get();
    }
    // call made on an application's thread, as the API's callers make it, and ended.
    template <typename F> auto app(F call)
    {
        auto running = std::async(std::launch::async, call);
        return ended(running);
    }
    // Whether the call is still running: false once it ended.
    template <typename T> static bool running(std::future<T> &call)
    {
        return call.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

    // The platform's time in ms.
    static int64_t now_ms() { return now_us() / 1000; }
    // Waits, out of the K7 mutex, until some thread waits until deadlineMs.
    bool waits_until(int64_t deadlineMs);

    // The peer's session (its L2CAP channel and multiplexer) when it has none, then its DLC on
    // channel 21 opened with PN (k credits for this side, frame size n1), SABM and MSC: RFCOMM
    // answers the SABM once the API and the user manager accept it.
    void peer_opens(uint8_t k = 7, uint16_t n1 = 1013);
    // The same in two steps: the session and PN, then (after the case's SABM) both MSC.
    void peer_negotiates(uint8_t k = 7, uint16_t n1 = 1013);
    void peer_modem_status();
    // An entry registered on channel 21 (first interface), made incoming by the peer, accepted
    // when asked; the handle.
    int32_t incoming(bool accept = true, uint8_t k = 7, uint16_t n1 = 1013);
    // This side's DLC on channel, which the API opens toward the peer, answered up to the MSC
    // response the peer sends; its MSC command, which opens the DLC, is left to the case.
    void peer_answers_open(uint8_t channel);
    Bytes msc_command() const;
    // The peer's bytes on the DLC as one UIH frame; the case counts the peer's credits.
    void data(const Bytes &bytes);
    // The frames the peer received since the last read; what they grant and carry on the DLC is
    // counted in dlc().
    std::vector<RfcommFrame> read();
    const PeerDlc &dlc() const { return dlc_; }
    // Reads until a frame of that control on dlci came: whether it did.
    bool reads(uint8_t control, uint8_t dlci);

    // The peer's frame is handled as a wait for deadlineMs ends. The stack's task takes it
    // under the K7 mutex, sends its answer (which the peer reads) and looks for the API's entry
    // of the event under each entry's lock in turn, the held entry's among them, which the case
    // holds meanwhile as an application's thread inside a call would. The time reaches the
    // deadline and the wait ends before the lock is let go: the API's caller can take the K7
    // mutex only after the event.
    void handled_at_deadline(int64_t deadlineMs, const Bytes &frame, int32_t held,
                             const std::function<bool(const RfcommFrame &)> &answer);

    static constexpr uint8_t kChannel = 21;
    static constexpr uint8_t kDlci = kChannel * 2 + 1;

  private:
    PeerDlc dlc_;
    uint8_t dlcDlci_ = kDlci;
};

} // namespace api_bench
