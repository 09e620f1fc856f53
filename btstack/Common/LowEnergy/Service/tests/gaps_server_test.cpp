// The GATT service: the changed ranges each user keeps, and the Service Changed indication
// after a bonded user with indications on reconnects.
#include "service_bench.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{

using azurn_testing::Bytes;
using namespace std::chrono_literals;

// A user whose confirmed field holds this value has confirmed no generation yet, so its next
// indication still covers the range its entry began with.
constexpr uint32_t kNever = 0xFFFFFFFFu;
// Handle 2 is left to the characteristic's declaration, which sits between the service at 1 and
// the value at 3.
constexpr uint16_t kValue = 3, kConfiguration = 4; // the service at 1 of a fresh server

// Each test starts with a bonded user and the service in place, and reads the server's shared
// record under its lock. Entry 0 belongs to user 40 in these tests, and the helpers without an
// index look at that entry.
class GapsServer : public service_bench::ServiceBench
{
  protected:
    void SetUp() override
    {
        ServiceBench::SetUp();
        // The database-change indications go to bonded users only.
        bonded(true);
        // A failed assertion here also skips the test body, whose fixed handles depend on this
        // service being the first one registered.
        ASSERT_EQ(BLS_GAPS_Server_CreateV01_00(), 0u);
    }

    // Returns a copy, made before the lock is released, so later checks on its fields see one
    // consistent state even if the server moves on.
    static BlsGapsUserEntry entry(uint8_t index = 0)
    {
        AzurnLocked lock(BlsGapsServer.lock);
        return BlsGapsServer.users[index];
    }
    static bool pending() { return entry().pending != 0; }
    static uint32_t generation()
    {
        AzurnLocked lock(BlsGapsServer.lock);
        return BlsGapsServer.generation;
    }
    static bool timer_armed()
    {
        AzurnLocked lock(BlsGapsServer.lock);
        return BlsGapsServer.timer != -1;
    }
    // The Service Changed indications the peer received so far.
    std::vector<Bytes> indications() const
    {
        std::vector<Bytes> out;
        // The peer's history is kept through reconnections, so an index into the result counts
        // from the start of the test. 0x1D is the ATT opcode of an indication.
        for (const auto &p : peer_.received())
            if (!p.payload.empty() && p.payload[0] == 0x1D)
                out.push_back(p.payload);
        return out;
    }
    // Both handles go out low byte first: 10 to 12 gives 0x1D, 03 00, 0A 00, 0C 00.
    static Bytes indication(uint16_t start, uint16_t end)
    {
        return encode(0x1D, {kValue},
                      {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
                       static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8)});
    }
    // The bearer closed and opened again, as a reconnection does; the time it opened.
    std::chrono::steady_clock::time_point reconnect()
    {
        Bt_ATT_DisconnectionCb(conn_);
        // Taken before the connection callback, so the settling below counts as part of any wait
        // measured from this time.
        const auto opened = std::chrono::steady_clock::now();
        Bt_ATT_ConnectionCb(att_bench::kUser, att_bench::kLe, conn_, BT_ATT_LE_CHANNEL);
        service_bench::settle();
        return opened;
    }
    // The next indication, once it came.
    Bytes next_indication(size_t seen)
    {
        // The argument is the number of indications already seen, which is also the index of the
        // next one. When none comes, the empty result makes the caller's comparison fail instead
        // of reading past the end.
        EXPECT_TRUE(testing_board::eventually([&] { return indications().size() > seen; }));
        const auto all = indications();
        return all.size() > seen ? all[seen] : Bytes{};
    }
};

// The generation counts changes. While a user lags behind it, a new range is joined to the old:
// 10-12 and 30-40 become 10-40, gap included. When the user is up to date, the range starts anew,
// so 30-40 replaces the initial 1-0xFFFF.
TEST_F(GapsServer, ChangedRangesFollowWhatEachUserConfirmed)
{
    // From 0xFFFFFFFD one change restarts the generation at 1000, and from 0xFFFFFFFC it takes
    // two. The confirmed field then becomes kNever, so an old confirmation cannot match a reused
    // number.
    const uint32_t kMinus3 = 0xFFFFFFFDu, kMinus4 = 0xFFFFFFFCu;
    const struct {
        const char *name;
        uint32_t generation, confirmed;
        std::vector<std::pair<uint16_t, uint16_t>> changes;
        uint16_t start, end;
        uint32_t generationAfter, confirmedAfter;
    } cases[] = {
        {"never confirmed: the initial range widened",
         0,
         kNever,
         {{10, 12}, {30, 40}},
         1,
         0xFFFF,
         2,
         kNever},
        {"confirmed before the changes", 0, 0, {{10, 12}, {30, 40}}, 10, 40, 2, 0},
        {"confirmed later", 7, 7, {{30, 40}}, 30, 40, 8, 7},
        {"the last generation: every confirmation reset",
         kMinus3,
         kMinus3,
         {{10, 12}},
         10,
         12,
         1000,
         kNever},
        {"just before the wrap", kMinus4, kMinus4, {{10, 12}, {30, 40}}, 10, 40, 1000, kNever},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The lock covers only this preparation and is released before the server's own
            // functions run.
            AzurnLocked lock(BlsGapsServer.lock);
            BlsGapsServer.generation = c.generation;
            BlsGapsServer.users[1] = BlsGapsUserEntry{41, c.confirmed, 1, 0xFFFF, 0, 2};
        }
        for (const auto &[start, end] : c.changes)
            BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(start, end);
        const BlsGapsUserEntry e = entry(1);
        EXPECT_EQ(e.rangeStart, c.start);
        EXPECT_EQ(e.rangeEnd, c.end);
        EXPECT_EQ(e.confirmed, c.confirmedAfter);
        EXPECT_EQ(generation(), c.generationAfter);
    }
}

TEST_F(GapsServer, AConfigurationWriteMakesTheUsersEntry)
{
    // 0x13 is the write response, and the value 2 turns indications on. The entry starts
    // unconfirmed with the full handle range; deleting the user marks it free with the handle
    // 0xFFFF.
    EXPECT_EQ(write(kConfiguration, {0x02, 0x00}), Bytes{0x13});
    const BlsGapsUserEntry e = entry();
    EXPECT_EQ(e.userHandle, 40);
    EXPECT_EQ(e.confirmed, kNever);
    EXPECT_EQ(e.rangeStart, 1);
    EXPECT_EQ(e.rangeEnd, 0xFFFF);
    EXPECT_EQ(e.configuration, 2);
    BLS_GAPS_Server_Process_Delete(40);
    EXPECT_EQ(entry().userHandle, 0xFFFF);
}

TEST_F(GapsServer, ABondedUserIsToldOfChangesOnceItReconnects)
{
    ASSERT_EQ(write(kConfiguration, {0x02, 0x00}), Bytes{0x13});
    // The user has confirmed nothing yet, so this change leaves the full range in place and the
    // indication below says 1 to 0xFFFF, not 10 to 12.
    BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(10, 12);

    const auto opened = reconnect();
    EXPECT_EQ(next_indication(0), indication(1, 0xFFFF));
    // The indication waits at least 10 ms after the connection; it is not sent from within the
    // connection event.
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 10ms);
    // 0x1E is the peer's confirmation. It brings the user's confirmed generation up to the
    // server's, which is what keeps the next reconnection silent.
    deliver(encode(0x1E, {}));
    EXPECT_TRUE(
        testing_board::eventually([] { return !pending() && entry().confirmed == generation(); }));

    // Confirmed: nothing to tell until the next change.
    reconnect();
    EXPECT_FALSE(pending());
    EXPECT_FALSE(timer_armed());
    BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(30, 40);
    reconnect();
    EXPECT_EQ(next_indication(1), indication(30, 40));

    // A time-out, then a disconnection, before the confirmation: told again each time.
    EXPECT_TRUE(testing_board::eventually([] { return !timer_armed(); }));
    BLP_GATT_Server_Indication_TimeoutCb(0, 40);
    service_bench::settle();
    // The time-out ends the wait but leaves the confirmed generation alone, so the range 30-40 is
    // still owed at the next connection.
    EXPECT_FALSE(pending());
    reconnect();
    EXPECT_EQ(next_indication(2), indication(30, 40));
    reconnect();
    EXPECT_EQ(next_indication(3), indication(30, 40));
}

TEST_F(GapsServer, OnlyBondedUsersWithIndicationsOnAreTold)
{
    const struct {
        const char *name;
        bool bonded;
        uint16_t configuration;
        bool told;
    } cases[] = {{"not bonded", false, 2, false},
                 {"notifications", true, 1, false},
                 {"indications", true, 2, true}};
    // The case that is told comes last, so its indication can be awaited after the loop. Pending
    // is already set when the connection call returns, ahead of the delayed indication.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bonded(c.bonded);
        {
            AzurnLocked lock(BlsGapsServer.lock);
            BlsGapsServer.users[0] = BlsGapsUserEntry{40, kNever, 1, 0xFFFF, 0, c.configuration};
        }
        BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(10, 12);
        BLS_GAPS_Server_Process_Connection(40);
        EXPECT_EQ(pending(), c.told);
        if (!c.told) {
            EXPECT_FALSE(timer_armed());
        }
    }
    EXPECT_EQ(next_indication(0), indication(1, 0xFFFF));
}

// ATT lets a server have one unconfirmed indication per bearer, so another characteristic's
// indication blocks the Service Changed one.
TEST_F(GapsServer, AnIndicationMeetingAWaitingOneGoesOutAtTheNextConnection)
{
    ASSERT_EQ(write(kConfiguration, {0x02, 0x00}), Bytes{0x13});
    uint16_t other = 0;
    ASSERT_EQ(BLP_GATT_API_Server_RegisterService(nullptr, 1, server_bench::uuid16(0xA00B)), 0u);
    const BLP_GATT_ATTRIBUTE_VALUE v = server_bench::fixed(1);
    ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristic(&other, 0x20, server_bench::uuid16(0xB001),
                                                         &server_bench::kReadWrite, &v),
              0u);
    BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(10, 12);
    ASSERT_EQ(BLP_GATT_Server_Force_Indication(40, other, 0), 0u);
    ASSERT_EQ(next_indication(0), encode(0x1D, {other}, {0x00}));

    BLS_GAPS_Server_Process_Connection(40);
    EXPECT_TRUE(testing_board::eventually([] {
        return testing_drivers::logged_containing(
            "BT_GATT", "GAPS : Unable to send the service changed indication");
    }));
    // Pending must be cleared before the confirmation below arrives; otherwise that confirmation
    // would be credited to the Service Changed indication.
    EXPECT_TRUE(testing_board::eventually([] { return !pending(); }));
    deliver(encode(0x1E, {}));
    service_bench::settle();
    EXPECT_EQ(entry().confirmed, kNever)
        << "the other indication's confirmation confirms nothing here";
    // Nothing is sent again on this connection, even once the bearer is free.
    EXPECT_EQ(indications().size(), 1u);

    reconnect();
    EXPECT_EQ(next_indication(1), indication(1, 0xFFFF));
}

} // namespace
