// The phone's side of the command link at the controller: advertising data and parameters, the
// system guessed from the MTU, the walk through the connection-parameter table, and the
// relay's own disconnection of the phone whatever the controller makes of it.
#include "eventually.h"
#include "relay_bench.h"

#include "bls_ftp_server_context.h"

#include "BLE_User.h"
#include "blp_gatt_api.h"
#include "blp_gatt_client_state.h"

#include "azurn_locked.h"
#include "kutils/sys_prop.h"
#include "ozl/sup_timer.h"
#include "qxdiscovery/qxdiscovery.h"
#include "recorded_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace
{

using azurn_testing::Bytes;
using relay_testing::RelayBench;

// The AD structures of the advertising data: {type, value} in order.
std::vector<std::pair<uint8_t, Bytes>> structures(const Bytes &params)
{
    // Expects the parameters of the HCI command: one byte with the count of significant bytes,
    // then the structures as length, type and value, where the length counts the type but not
    // itself. Empty parameters give an empty list.
    std::vector<std::pair<uint8_t, Bytes>> out;
    if (params.empty())
        return out;
    // The end is the declared count or the bytes present, whichever is smaller, so neither padding
    // nor a short command is read as a structure.
    const size_t end = std::min<size_t>(params.size(), 1u + params[0]);
    // Traced for 02 01 06 at i = 1: type 0x01 at 2, the value from 3 up to 4, the next length at
    // 4. A zero length ends the walk, and a structure that claims more than is there is cut at
    // end.
    for (size_t i = 1; i + 1 < end && params[i] != 0; i += 1u + params[i])
        out.emplace_back(
            params[i + 1],
            Bytes(params.begin() + static_cast<long>(i) + 2,
                  params.begin() + static_cast<long>(std::min(end, i + 1 + params[i]))));
    return out;
}

// Builds the eight expected bytes: company, vendor and product, low byte first, then the state in
// one byte and a zero. Only the low byte of state is used, which is enough for the states 1 to 3
// tested here.
Bytes manufacturer(uint16_t state)
{
    const uint16_t product = QXDISCOVERY_getProductID(14);
    const uint16_t company = BLERELAY_COMPANY_ID, vendor = BLERELAY_USB_VENDOR_ID;
    return {static_cast<uint8_t>(company), static_cast<uint8_t>(company >> 8),
            static_cast<uint8_t>(vendor),  static_cast<uint8_t>(vendor >> 8),
            static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8),
            static_cast<uint8_t>(state),   0x00};
}

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

class RelayAdvertising : public RelayBench
{
  protected:
    // Waits for advertising data whose manufacturer data carries the link state.
    std::vector<std::pair<uint8_t, Bytes>> data_with_state(uint16_t state)
    {
        // On a time-out the last data read is returned all the same, so the caller's comparison
        // fails showing what was advertised instead of the wanted state.
        std::vector<std::pair<uint8_t, Bytes>> got;
        testing_board::eventually(
            [&] {
                got = structures(advertising_data());
                return got.size() >= 2 && got[1].second == manufacturer(state);
            },
            10000);
        return got;
    }
};

TEST_F(RelayAdvertising, FlagsMakerDataLinkStatesAndACompleteName)
{
    testing_board::in_fresh_process([&] {
        ASSERT_EQ(sys_prop_set("bt.friendlyname", "Mirel-123456789"), 0);
        start_relay();
        using Ads = std::vector<std::pair<uint8_t, Bytes>>;
        EXPECT_EQ(data_with_state(1),
                  (Ads{{0x01, {0x06}}, {0xFF, manufacturer(1)}, {0x09, text("Mirel-123456789")}}));
        // 0x2006 sets the advertising parameters. Intervals count 0.625 ms, low byte first: 0x0020
        // is 20 ms and 0x0100 is 160 ms. The fifth byte is the type, 0 for connectable; byte 13 is
        // the channel map, 7 for the three advertising channels.
        const Bytes connectable = fake_->commands(0x2006).back().params;
        EXPECT_EQ(Bytes(connectable.begin(), connectable.begin() + 5),
                  (Bytes{0x20, 0x00, 0x00, 0x01, 0x00}));
        EXPECT_EQ(connectable[13], 0x07);

        connect_phone();
        EXPECT_EQ(data_with_state(2)[1].second, manufacturer(2))
            << "the drone stays visible, not connectable";
        // The parameters are polled apart from the data because they travel in another command.
        // 0x00A0 is 160 units of 0.625 ms, and type 3 is the non-connectable one.
        EXPECT_TRUE(testing_board::eventually(
            [&] {
                const Bytes p = fake_->commands(0x2006).back().params;
                return Bytes(p.begin(), p.begin() + 5) == Bytes{0xA0, 0x00, 0x00, 0x01, 0x03};
            },
            10000))
            << "non-connectable, from 100 ms";

        // No remote is present: the connection type is set by hand, and advertising is started
        // again so that the data is built anew with state 3. The call is made inside the stack's
        // scope and with the low-energy lock held.
        APP_SetConnectionType(APP_CONNECTION_REMOTE);
        {
            AzurnK7Scope stack;
            AppLowEnergyLock();
            EXPECT_EQ(AppLowEnergyStartAdvertising(0), 1u);
            AppLowEnergyUnlock();
        }
        EXPECT_EQ(data_with_state(3)[1].second, manufacturer(3));
    });
}

// The 20 characters are cut to 15 and the type changes from 0x09, complete name, to 0x08,
// shortened name. With 3 bytes of flags, 10 of manufacturer data and 17 for the name, the data
// takes 30 of the 31 bytes of a legacy advertisement.
TEST_F(RelayAdvertising, ALongNameIsShortenedToFifteen)
{
    testing_board::in_fresh_process([&] {
        ASSERT_EQ(sys_prop_set("bt.friendlyname", "Mirel-12345678901234"), 0);
        start_relay();
        const auto ads = data_with_state(1);
        ASSERT_EQ(ads.size(), 3u);
        EXPECT_EQ(ads[2], (std::pair<uint8_t, Bytes>{0x08, text("Mirel-123456789")}));
    });
}

// The MTU the phone settles on, and the system the relay must conclude from it.
struct MtuCase {
    uint16_t mtu;
    uint32_t system;
};

class RelayPhoneSystem : public RelayBench, public ::testing::WithParamInterface<MtuCase>
{
};

using RelayPhoneMtu = RelayBench;

TEST_P(RelayPhoneSystem, GuessedFromTheMtu)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        connect_phone();
        exchange_mtu(GetParam().mtu);
        {
            // The 2-second timer's work, done now (the MTU is known well before it).
            AzurnLocked guard(appLowEnergy.lock);
            // The timer is cancelled under the lock and marked unarmed with -1 before its callback
            // is run by hand; left armed, it could do the same work a second time during the
            // checks.
            sup_clear_timer(appLowEnergy.timer);
            appLowEnergy.timer = -1;
        }
        // The guess may already have been made by the time the timer is cancelled, in which case
        // there is nothing left for the callback to settle.
        if (appLowEnergy.system == APP_LE_OS_UNKNOWN)
            AppLowEnergytimerCb(SUP_MSG_TIMER_ONESHOT, APP_LE_TIMER_PARAMETERS);
        // The file services' slots of the phone, one per area.
        const auto slot_system = [](int area) {
            // Slot 0 is the one to read because a single phone is connected. The file service has
            // its own lock, separate from the one of appLowEnergy.
            AzurnLocked guard(blsFtpServer.lock);
            return blsFtpServer.services[area].slots[0].system;
        };
        const auto slot_mtu = [](int area) {
            AzurnLocked guard(blsFtpServer.lock);
            return blsFtpServer.services[area].slots[0].mtu;
        };
        EXPECT_EQ(slot_system(0), GetParam().system);
        EXPECT_EQ(slot_system(1), GetParam().system);
        // The relay asks for 517; with the phone's exchange already done the stack finds none
        // needed, and the relay hands the file service the MTU in use.
        const bool asked = slot_mtu(0) == GetParam().mtu || testing_board::eventually([&] {
                               for (Bytes &b : phone_->att_received())
                                   seen_.push_back(std::move(b));
                               return std::find(seen_.begin(), seen_.end(),
                                                Bytes{0x02, 0x05, 0x02}) != seen_.end();
                           });
        EXPECT_TRUE(asked);
        EXPECT_EQ(appLowEnergy.system, GetParam().system);

        // The callback is fed by hand, first a success with 185, then status 86 with the same 185
        // still in the record. The slots therefore show the effect of the success, and the log
        // line shows that the failure was noticed.
        BLP_GATT_CLIENT_RESULT result{};
        result.status = BLP_GATT_FINISHED_OK;
        result.data.mtu.mtu = 185;
        AppLowEnergyNotifyMtuNegotiated(kPhoneUser, &result);
        result.status = 86;
        AppLowEnergyNotifyMtuNegotiated(kPhoneUser, &result);
        EXPECT_EQ(slot_mtu(0), 185);
        EXPECT_EQ(slot_mtu(1), 185);
        EXPECT_TRUE(relay_testing::relay_logged(
            "AppLowEnergyNotifyMtuNegotiated : negotiation failed (Internal Error)"));
    });
}

// The stack answers the phone's exchange, tells its GATT client, and only then records the
// bearer's MTU: with the client's record held, the phone has its answer while the MTU is still 23.
TEST_F(RelayPhoneMtu, TheExchangeIsOverOnceTheStackHoldsTheMtu)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        connect_phone();
        BLP_GATT_CLIENT_CONNECTION &client =
            BlpGATTClientConnection[BLE_User_GetConnIdxFromUserHandle(kPhoneUser)];
        // held tells the test that the lock is taken, over tells the holder that the exchange has
        // returned. Starting the exchange before held is set would let the stack get past the
        // client's record unhindered, and the test would prove nothing.
        std::atomic<bool> held{false}, over{false};
        std::thread holder([&] {
            AzurnLocked guard(client.lock);
            held = true;
            // Far longer than the answer takes; the exchange cannot be over before.
            testing_board::eventually([&] { return over.load(); }, 2000);
        });
        ASSERT_TRUE(testing_board::eventually([&] { return held.load(); }));
        exchange_mtu(135);
        // The MTU is read before the holder is told to let go. Had exchange_mtu returned on the
        // phone's answer alone, the lock would still be held here and the value would be 23 rather
        // than 135.
        const uint16_t mtu = BLP_GATT_API_GetUserMTU(kPhoneUser);
        over = true;
        // The thread uses the locals held and over by reference and must be joined before they go
        // out of scope.
        holder.join();
        EXPECT_EQ(mtu, 135);
        EXPECT_EQ(client.mtu, 135) << "the GATT client heard";
    });
}

// The two values sit on either side of the boundary: 134 is the last taken for Android, 135 the
// first taken for iOS. The tests are named after them, as in Mtu134.
INSTANTIATE_TEST_SUITE_P(AndroidUpTo134, RelayPhoneSystem,
                         ::testing::Values(MtuCase{134, APP_LE_OS_ANDROID},
                                           MtuCase{135, APP_LE_OS_IOS}),
                         [](const auto &info) { return "Mtu" + std::to_string(info.param.mtu); });

class RelayConnectionParameters : public RelayBench
{
};

TEST_F(RelayConnectionParameters, TheTableIsWalkedUntilTheFifthRefusal)
{
    testing_board::in_fresh_process([&] {
        start_relay();
        connect_phone();
        exchange_mtu(134);
        // The phone refuses every request (LE signalling, CID 5) at once.
        std::vector<std::vector<uint16_t>> asked;
        // received() gives the whole history at each call, so looked remembers how far it has been
        // read; without it the same request would be refused and counted again at the next poll.
        size_t looked = 0;
        const auto refuse_new = [&] {
            phone_->att_received();
            const auto pdus = phone_->peer().received();
            for (; looked < pdus.size(); ++looked) {
                if (pdus[looked].cid != 5)
                    continue;
                const azurn_testing::LeSignal s =
                    azurn_testing::decode_le_signal(pdus[looked].payload);
                // 0x12 is the connection parameter update request; other signals are passed over.
                // The answer 0x13 must repeat the request's identifier to be matched with it, and
                // its result 1 means rejected.
                if (s.code != 0x12)
                    continue;
                asked.push_back(s.fields);
                phone_->peer().send(5, azurn_testing::encode_le_signal({0x13, s.id, {1}}), 27);
            }
            return asked.size();
        };
        EXPECT_TRUE(testing_board::eventually([&] { return refuse_new() >= 5; }, 20000));
        // Half a second after the fifth refusal the sixth entry would be asked: there is none.
        testing_board::eventually([&] { return refuse_new() > 5; }, 1500);
        ASSERT_EQ(asked.size(), 5u);
        // Minimum and maximum interval in units of 1.25 ms: {6, 6} is 7.5 ms and {20, 40} is 25 to
        // 50 ms. The fields that follow are a latency of 0 and a supervision time-out of 500 units
        // of 10 ms, 5 s. MTU 134 selects this Android table.
        const std::vector<std::pair<uint16_t, uint16_t>> android = {
            {6, 6}, {6, 10}, {8, 16}, {10, 20}, {20, 40}};
        for (size_t i = 0; i < asked.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(asked[i],
                      (std::vector<uint16_t>{android[i].first, android[i].second, 0, 500}));
        }
    });
}

class RelayPhoneDisconnection : public RelayBench
{
};

TEST_F(RelayPhoneDisconnection, ADisconnectionTheControllerNeverEndsStillFreesTheRelay)
{
    testing_board::in_fresh_process([&] {
        using azurn_testing::FakeController;
        using azurn_testing::HciCommand;
        using azurn_testing::Script;
        // Two ways for the controller to let the relay down: it accepts the command and no
        // completion event follows, or the completion comes with error status 0x0C, so the link is
        // not reported as ended.
        const struct Case {
            const char *name;
            Script answer; // to the relay's HCI Disconnect
        } cases[] = {
            {"swallowed", Script::command_status(0)},
            {"completed with an error", Script::handle([](FakeController &f, const HciCommand &) {
                 f.command_status(0x0406, 0);
                 f.inject_event(0x05, {0x0C, static_cast<uint8_t>(kPhoneHandle), 0x00, 0x16});
             })},
        };
        start_relay();
        // Both cases run in the same relay process, so the second one also needs the first to have
        // left it able to take a phone again.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            connect_phone();
            ASSERT_TRUE(
                testing_board::eventually([] { return BLE_GAP_IsAdvertising() == 1; }, 10000))
                << "not connectable while the phone is there";
            fake_->script(0x0406, c.answer);
            // Counted once advertising beside the phone has started and before the disconnection,
            // so that the check below accepts a later parameters command and not the one that made
            // the relay connectable before.
            const size_t parameters = fake_->commands(0x2006).size();
            APP_BLE_Slave_Disconnect();
            // The phone's supervision time-out is 4 s: the relay lets the link go by then.
            EXPECT_TRUE(user_connected_is("no", 30000));
            EXPECT_EQ(APP_GetConnectionType(), APP_CONNECTION_NONE);
            EXPECT_TRUE(testing_board::eventually(
                [&] {
                    const auto all = fake_->commands(0x2006);
                    // Type 0 in byte 4 is connectable advertising. The command alone would not
                    // show that advertising was also switched on, hence the stack's own state
                    // beside it.
                    return all.size() > parameters && all.back().params.size() > 4 &&
                           all.back().params[4] == 0x00 && BLE_GAP_IsAdvertising() == 1;
                },
                30000))
                << "connectable advertising resumes";
        }
        connect_phone(); // a phone comes back
    });
}

} // namespace
