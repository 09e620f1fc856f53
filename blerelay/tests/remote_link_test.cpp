// The remote-controller link at the fake controller: the search, the connection of the remote
// seen alone, its pairing and reconnection, the frames both ways, and what stops it.
#include "remote_bench.h"

#include "remote_gatt_client.h"

#include "BLE_GAP_Context.h"
#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "azurn_msgs.h"
#include "eventually.h"
#include "kutils/sys_prop.h"
#include "ozl/sup_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace
{

using relay_testing::Bytes;
using relay_testing::listed_log;
using relay_testing::RemoteBench;
using relay_testing::ScriptedRemote;

// Random static addresses, least significant byte first.
const uint8_t kFirst[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0xC6};
// The last byte is the most significant, and its two top bits are set in both 0xC6 and 0xD6, as a
// static random address requires. As text, kFirst reads C6-05-04-03-02-01, the form used by the
// pairing tests.
const uint8_t kSecond[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0xD6};

// Counts the requests by their first byte, the ATT opcode. Empty PDUs are passed over, as they
// have no first byte to read.
size_t count_of(const std::vector<Bytes> &requests, uint8_t opcode)
{
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const Bytes &p) {
        return !p.empty() && p[0] == opcode;
    }));
}

// Looks for the exact pair of handle and value among the writes so far, wherever it stands. A
// false answer speaks for this moment alone, so a test of absence first has to wait for something
// that comes later.
bool wrote(const ScriptedRemote &r, uint16_t handle, const Bytes &value)
{
    const auto w = r.writes();
    return std::find(w.begin(), w.end(), std::make_pair(handle, value)) != w.end();
}

class RemoteLink : public RemoteBench
{
};

TEST_F(RemoteLink, TheRemoteSeenAloneIsConnectedSubscribedAndPaired)
{
    testing_board::in_fresh_process([&] {
        ScriptedRemote &r = remote(kFirst);
        connect_remote(r);
        EXPECT_TRUE(
            relay_testing::relay_logged("timerCb, Scan finished with 1 results => connect.\n"));
        // 0x0001, low byte first, in the output's configuration descriptor switches its
        // notifications on; without this write the remote would send no frames.
        EXPECT_TRUE(wrote(r, relay_testing::kRemoteOutConfiguration, {0x01, 0x00}));
        char paired[SYS_PROP_VALUE_MAX];
        sys_prop_get(PADLO_PAIRED_PROPERTY, paired, "");
        EXPECT_EQ(paired, r.address_text());
        EXPECT_EQ(APP_GetConnectionType(), APP_CONNECTION_REMOTE);
        // No phone connects meanwhile: not connectable, link state 3.
        EXPECT_TRUE(testing_board::eventually(
            [&] {
                const Bytes p = fake_->commands(0x2006).back().params;
                const Bytes d = advertising_data();
                // Byte 0 is the data's length, 1 to 3 are the flags, 4 and 5 the length and type
                // of the manufacturer data, and 6 to 11 company, vendor and product. Byte 12 is
                // therefore the link state.
                return Bytes(p.begin(), p.begin() + 5) == Bytes{0xA0, 0x00, 0x00, 0x01, 0x03} &&
                       d.size() > 13 && d[12] == 0x03;
            },
            10000));
    });
}

TEST_F(RemoteLink, TwoRemotesInAWindowScanAgainAndASixthIsNotListed)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        ASSERT_TRUE(scanning_again(0));
        uint8_t addresses[6][6];
        // The six addresses differ in their least significant byte, 0x40 to 0x45, so the relay has
        // to tell them apart by address.
        for (uint8_t i = 0; i < 6; ++i) {
            std::copy(kFirst, kFirst + 6, addresses[i]);
            addresses[i][0] = static_cast<uint8_t>(0x40 + i);
        }
        for (uint8_t i = 0; i < 2; ++i)
            remote(addresses[i]).advertise("Padlo" + std::to_string(i));
        // Padlo1 advertises after Padlo0, so its entry in the log means that both are listed and
        // the window can be ended with two results.
        ASSERT_TRUE(relay_testing::relay_eventually_logged(listed_log("Padlo1", addresses[1])));
        // The count is taken before the window is ended; taken afterwards, it might already
        // include the new scan that the test waits for.
        size_t enables = scan_enables();
        end_scan_window();
        EXPECT_TRUE(
            relay_testing::relay_logged("timerCb, Scan finished with 2 results => retry.\n"));
        EXPECT_TRUE(scanning_again(enables)) << "a new window";
        // 0x200D creates a connection. With two remotes in the window the relay cannot tell which
        // one is meant, so it has to scan again rather than choose.
        EXPECT_TRUE(fake_->commands(0x200D).empty()) << "no connection";

        for (uint8_t i = 2; i < 6; ++i)
            remote(addresses[i]);
        for (uint8_t i = 0; i < 6; ++i)
            remotes_[i]->advertise("Padlo" + std::to_string(i));
        // A report of the first after the sixth's: once its RSSI is in, the sixth was seen.
        remotes_[0]->advertise("Padlo0", -20);
        EXPECT_TRUE(testing_board::eventually(
            [] {
                // The list is written while reports come in, so the count and the signal strength
                // are read together under the lock. Five entries are the full list, and result 0
                // is Padlo0.
                AzurnLocked guard(padloLink.lock);
                return padloLink.scanCount == 5 && padloLink.results[0].rssi == -20;
            },
            10000));
        EXPECT_FALSE(relay_testing::relay_logged(listed_log("Padlo5", addresses[5])));
        enables = scan_enables();
        end_scan_window();
        EXPECT_TRUE(
            relay_testing::relay_logged("timerCb, Scan finished with 5 results => retry.\n"));
        EXPECT_TRUE(scanning_again(enables));
    });
}

TEST_F(RemoteLink, AConnectionThatDoesNotCompleteIsAbortedAndTheSearchGoesOn)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        ASSERT_TRUE(scanning_again(0));
        // Seen, but out of reach: the controller never completes the connection.
        ScriptedRemote away(*fake_, kRemoteHandle, kSecond);
        away.advertise("Padlo");
        ASSERT_TRUE(relay_testing::relay_eventually_logged(listed_log("Padlo", kSecond)));
        end_scan_window();
        ASSERT_TRUE(fake_->wait_command(0x200D, std::chrono::seconds(10)));
        // The timer's identifier is copied under the lock and is -1 as long as no timer is armed.
        // The copy allows the timer to be cancelled once the lock has been released.
        int32_t armed = -1;
        ASSERT_TRUE(testing_board::eventually(
            [&] {
                AzurnLocked guard(padloLink.lock);
                armed = padloLink.timer;
                return armed != -1;
            },
            10000))
            << "the 2 s connection timer";
        // The timer is cancelled so that the test can pick the moment of the time-out itself: the
        // callback is run by hand below, once the stack has recorded the attempt as created.
        sup_clear_timer(armed);
        ASSERT_TRUE(testing_board::eventually(
            [] {
                AzurnK7Scope stack;
                return BleGapContext.connState == BLE_GAP_CONN_CREATED;
            },
            10000))
            << "the controller took the attempt";
        // Counted before the attempt is cancelled, so that the scan which follows the cancellation
        // is told from the one that found the remote.
        const size_t enables = scan_enables();
        timerCb(SUP_MSG_TIMER_ONESHOT, PADLO_TIMER_CONNECT);
        // 0x200E cancels the connection being created. The search may resume once the controller
        // has completed that cancellation, which is why the scan is waited for after this command.
        EXPECT_TRUE(fake_->wait_command(0x200E, std::chrono::seconds(10)))
            << "the attempt cancelled";
        EXPECT_TRUE(scanning_again(enables)) << "the cancel's completion restarts the search";
        EXPECT_EQ(APP_GetConnectionType(), APP_CONNECTION_NONE);
    });
}

TEST_F(RemoteLink, ThePairedRemoteIsConnectedOnSightAndOthersAreIgnored)
{
    testing_board::in_fresh_process([&] {
        ScriptedRemote &other = remote(kSecond);
        ScriptedRemote &paired = remote(kFirst);
        // The pairing is stored before the relay starts, since it is read at boot, as the log line
        // checked below shows.
        ASSERT_EQ(sys_prop_set(PADLO_PAIRED_PROPERTY, "C6-05-04-03-02-01"), 0);
        driver_ = std::make_unique<relay_testing::ControlClient>(DRONE_PADLO_SOCKET);
        start_relay();
        EXPECT_TRUE(relay_testing::relay_logged("Paired Padlo at boot is: C6-05-04-03-02-01\n"));
        ASSERT_TRUE(scanning_again(0));
        // The unpaired remote advertises first, so a relay that connected to whatever it saw first
        // would fail the checks on the attempts.
        other.advertise("Other");
        paired.advertise("Padlo");
        ASSERT_TRUE(driver_->wait_received(1)) << "no scan window to wait for";
        EXPECT_EQ(driver_->received()[0], static_cast<uint32_t>(DRONE_PADLO_SERVER_ID_CONNECTED));
        EXPECT_TRUE(relay_testing::relay_logged("advReportCb, Paired Padlo Found.\n"));
        const auto attempts = fake_->commands(0x200D);
        ASSERT_EQ(attempts.size(), 1u);
        // In the command's parameters the peer's address follows the scan interval and window, two
        // bytes each, the filter policy and the address type: 2 + 2 + 1 + 1 = 6. It is sent least
        // significant byte first, as kFirst is stored.
        EXPECT_TRUE(std::equal(kFirst, kFirst + 6, attempts[0].params.begin() + 6));
        EXPECT_EQ(padloLink.scanCount, 0) << "nothing listed while paired";
        char stored[SYS_PROP_VALUE_MAX];
        sys_prop_get(PADLO_PAIRED_PROPERTY, stored, "");
        EXPECT_STREQ(stored, "C6-05-04-03-02-01") << "a stored pairing is not rewritten";
    });
}

TEST_F(RemoteLink, ThePairedAddressTextTakesAnySeparatorOrNone)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        const struct {
            const char *text;
            uint32_t parsed;
        } cases[] = {
            {"c6:05:04:03:02:01", 1}, {"C6-05-04-03-02-01", 1},
            {"c6 05 04 03 02 01", 1}, {"c60504030201", 1},
            {"c6:05-04 03:02-01", 1}, {"c6:05:04:03:02", 0},
            {"c6;05;04;03;02;01", 0}, {"", 0},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.text);
            {
                // The pairing is wiped before each text. Otherwise a refused text would find
                // isPaired still at 1 from an accepted one before it.
                AzurnLocked guard(padloLink.lock);
                padloLink.paired = BLE_GAP_ADDRESS{};
                padloLink.isPaired = 0;
            }
            EXPECT_EQ(APP_BLE_Master_SetPairedAddress(c.text), c.parsed);
            EXPECT_EQ(padloLink.isPaired, c.parsed);
            if (c.parsed == 1) {
                // The text starts with the most significant byte, so parsing has to reverse it:
                // c6:05:04:03:02:01 is stored as 01 02 03 04 05 C6. The text does not carry the
                // address type, which is set to random.
                EXPECT_TRUE(std::equal(kFirst, kFirst + 6, padloLink.paired.addr))
                    << "least significant first";
                EXPECT_EQ(padloLink.paired.type, 1u) << "random";
            }
        }
    });
}

TEST_F(RemoteLink, AReconnectionIsReportedWithIdOneAndDiscoversNothingAgain)
{
    testing_board::in_fresh_process([&] {
        ScriptedRemote &r = remote(kFirst);
        connect_remote(r);
        const uint16_t user = padloLink.user;
        // The number of requests so far marks where the reconnection starts; what comes after this
        // position belongs to the second connection.
        const size_t discoveries = r.requests().size();
        r.disconnect();
        // wait_received counts the messages since the client was created: connected is the first,
        // disconnected the second, reconnected the third.
        ASSERT_TRUE(driver_->wait_received(2));
        EXPECT_EQ(driver_->received()[1],
                  static_cast<uint32_t>(DRONE_PADLO_SERVER_ID_DISCONNECTED));
        // The start-connection timer goes straight to the paired remote.
        ASSERT_TRUE(driver_->wait_received(3));
        EXPECT_EQ(driver_->received()[2], static_cast<uint32_t>(DRONE_PADLO_SERVER_ID_RECONNECTED));
        EXPECT_EQ(padloLink.user, user);
        const auto requests = r.requests();
        // Guards the range built below, whose start would otherwise lie beyond the end of the
        // list.
        ASSERT_GE(requests.size(), discoveries);
        const std::vector<Bytes> after(requests.begin() + static_cast<long>(discoveries),
                                       requests.end());
        // 0x06 finds a service by its UUID and 0x08 reads the characteristic declarations. Both
        // can be skipped because the user, and with it the handles found before, is kept. The
        // subscription, a write request 0x12, is made again.
        EXPECT_EQ(count_of(after, 0x06) + count_of(after, 0x08), 0u)
            << "no service or characteristic discovery";
        EXPECT_EQ(count_of(after, 0x12), 1u) << "the subscription alone";
    });
}

TEST_F(RemoteLink, AUserTheStackDeletedIsDiscoveredAgain)
{
    testing_board::in_fresh_process([&] {
        ScriptedRemote &r = remote(kFirst);
        connect_remote(r);
        const size_t discoveries = r.requests().size();
        // The message is handed in while the link is still up. It makes the relay forget the user
        // but not the pairing, so the later connection is still reported as a reconnection
        // although discovery has to start afresh.
        APP_Main(MBLE_USER_DELETED, padloLink.user);
        EXPECT_EQ(padloLink.user, PADLO_NO_USER);
        r.disconnect();
        ASSERT_TRUE(driver_->wait_received(3));
        EXPECT_EQ(driver_->received()[2], static_cast<uint32_t>(DRONE_PADLO_SERVER_ID_RECONNECTED));
        const auto requests = r.requests();
        const std::vector<Bytes> after(requests.begin() + static_cast<long>(discoveries),
                                       requests.end());
        EXPECT_EQ(count_of(after, 0x06), 1u) << "the service searched again";
    });
}

TEST_F(RemoteLink, TransmitFramesReachTheFlightProgramAShortOneDoesNot)
{
    testing_board::in_fresh_process([&] {
        ScriptedRemote &r = remote(kFirst);
        connect_remote(r);
        // The short frame goes first on purpose. Notifications arrive in order, so once the 7-byte
        // frame has come through, the 5-byte one has been dealt with, and a list holding one frame
        // proves that it was dropped.
        r.notify({1, 2, 3, 4, 5});
        r.notify({11, 12, 13, 14, 15, 16, 17});
        ASSERT_TRUE(testing_board::eventually([&] { return !driver_->frames().empty(); }, 10000));
        EXPECT_TRUE(
            relay_testing::relay_logged("Padlo_TX_cb : transmit frame of 5 bytes dropped\n"));
        EXPECT_EQ(driver_->frames(), (std::vector<Bytes>{{11, 12, 13, 14, 15, 16, 17}}));
    });
}

TEST_F(RemoteLink, ReceiveFramesAreWrittenOnlyWhileTheRemoteIsConnected)
{
    testing_board::in_fresh_process([&] {
        ScriptedRemote &r = remote(kFirst);
        connect_remote(r);
        driver_->send_bytes(DRONE_PADLO_CLIENT_ID_RX_FRAME, 0x03, 0x80);
        EXPECT_TRUE(testing_board::eventually(
            [&] {
                return wrote(r, relay_testing::kRemoteIn, {0x03, 0x80});
            },
            10000));
        r.disconnect();
        // Waiting for the disconnected message makes sure that the relay knows the remote is gone
        // before the next frame is sent to it.
        ASSERT_TRUE(driver_->wait_received(2));
        driver_->send_bytes(DRONE_PADLO_CLIENT_ID_RX_FRAME, 0x01, 0x01);
        // The log line shows that the frame did reach the relay. Without this wait, the missing
        // write could just mean that the frame was still on its way.
        EXPECT_TRUE(
            relay_testing::relay_eventually_logged("Padlo_TX_cb : rx frame from tamber : 1 1\n"));
        EXPECT_FALSE(wrote(r, relay_testing::kRemoteIn, {0x01, 0x01}));
    });
}

TEST_F(RemoteLink, AnOutputThatDoesNotNotifyEndsTheSubscription)
{
    testing_board::in_fresh_process([&] {
        // Property 0x02 makes the output readable but lacks the notify bit 0x10. The search is
        // driven step by step here, because no connected message will come to wait for.
        ScriptedRemote &r = remote(kFirst, 0x02);
        driver_ = std::make_unique<relay_testing::ControlClient>(DRONE_PADLO_SOCKET);
        start_relay();
        ASSERT_TRUE(scanning_again(0));
        r.advertise("Padlo");
        ASSERT_TRUE(relay_testing::relay_eventually_logged(listed_log("Padlo", r.address())));
        end_scan_window();
        EXPECT_TRUE(relay_testing::relay_eventually_logged(
            "BlsPadloClientProcessGattDiscoverCharacteristics, "
            "RC Output characteristics not notifiable\n"));
        // The refusal found during discovery travels on as status 0xFFFF to the callback of the
        // subscription, which logs it. The flight program is therefore told nothing, and the
        // configuration descriptor stays unwritten.
        EXPECT_TRUE(relay_testing::relay_eventually_logged(
            std::string("registerForNotificationsCb, registering failed with error ") +
            BLP_GATT_API_GetStatusString(0xFFFF) + "\n"));
        EXPECT_TRUE(driver_->received().empty()) << "the flight program is not told connected";
        EXPECT_FALSE(wrote(r, relay_testing::kRemoteOutConfiguration, {0x01, 0x00}));
    });
}

// A callback for the read that keeps the host busy; the test has no use for its result.
uint32_t ignore_result(uint16_t, BLP_GATT_CLIENT_RESULT *)
{
    return 0;
}

TEST_F(RemoteLink, AWriteTheHostRefusesAsBusyIsSent100msLater)
{
    testing_board::in_fresh_process([&] {
        ScriptedRemote &r = remote(kFirst);
        connect_remote(r);
        // The host busy with a read the remote does not answer yet.
        r.withhold([](const Bytes &pdu) { return pdu[0] == 0x0A; });
        ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(
                      padloLink.user, relay_testing::kRemoteConfig, 0, ignore_result, 0),
                  BLP_GATT_REQUEST_SENT_OK);
        // The read must have reached the remote before the frame is sent; only then is the host
        // sure to refuse the write as busy.
        ASSERT_TRUE(
            testing_board::eventually([&] { return count_of(r.requests(), 0x0A) == 1; }, 10000));
        // Taken before the frame is sent, so the time measured at the end includes the whole delay
        // and cannot come out shorter than it.
        const auto asked = std::chrono::steady_clock::now();
        driver_->send_bytes(DRONE_PADLO_CLIENT_ID_RX_FRAME, 0x05, 0x06);
        ASSERT_TRUE(testing_board::eventually(
            [] {
                // An armed timer, anything but -1, shows that the first attempt was refused and
                // that the frame waits for a retry rather than being lost.
                AzurnLocked guard(blsPadloClient.lock);
                return blsPadloClient.timer != -1;
            },
            10000))
            << "a retry armed";
        EXPECT_FALSE(wrote(r, relay_testing::kRemoteIn, {0x05, 0x06}));
        // 0x0B is the read response, here with three bytes of value. It comes after the retry is
        // armed and frees the host, so the retry can go through.
        r.answer({0x0B, 0x11, 0x22, 0x33});
        ASSERT_TRUE(testing_board::eventually(
            [&] {
                return wrote(r, relay_testing::kRemoteIn, {0x05, 0x06});
            },
            10000));
        // The timer counts whole milliseconds, so it may fire up to 1 ms short of its 100 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(99));
    });
}

} // namespace
