// The SDP engine on a recording lower edge: a peer's PDUs go in through L2CAP's callbacks,
// what SDP writes, opens, closes and arms is kept; timers fire when a test calls them.
#pragma once

#include "azurn_msgs.h"
#include "bt_sdp_client.h"
#include "bt_sdp_conn.h"
#include "bt_sdp_db.h"
#include "bt_sdp_lower.h"
#include "byte_fields.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

namespace sdp_bench
{

using Bytes = std::vector<uint8_t>;

// SDP knows a timer by its position in Lower::timers, so a stopped or fired timer is only marked
// unarmed. Erasing it would shift the ids SDP still holds.
struct Timer {
    sup_timer_callback callback;
    uint32_t delay;
    uint32_t param;
    bool armed;
};

struct Written {
    uint8_t channel;
    Bytes pdu;
};

// One call of notice(), with the data copied so that it can be compared after the caller's buffer
// has changed.
struct Notice {
    uint16_t user;
    uint32_t message;
    Bytes data;
    uint32_t context;
};

// The recording lower edge's state; one per test process.
struct Lower {
    std::vector<Written> written;
    std::vector<std::string> calls;
    std::vector<Timer> timers;
    uint8_t nextChannel = 0;
    uint8_t connectAnswer = 0xFE; // 0xFE: the next free channel
    uint16_t outMtu = 672;
    // Answer to the role query; peer_opens raises it to 1 while the channel is being opened and
    // then puts it back to 0.
    uint16_t role = 0;
    uint32_t ready = 1;
    uint32_t writeResult = 0;
    uint32_t pairing = 0;
    uint32_t beingStopped = 0;
    uint32_t stopping = 0;
    // Nonzero while channel 21 is taken. The reserve, release and allocate entries of kLower share
    // it, so a channel taken through one is refused by the others.
    uint32_t hiddenReserved = 0;
    uint32_t eirWrites = 0;
    // Zero-based index into addresses, naming the peer whose address kLower reports for whatever
    // channel is asked about.
    uint16_t peerUser = 0;
    // Where SDP wants the next PDU. There is one for all channels, so the latest read request
    // replaces the one before.
    uint8_t *readBuffer = nullptr;
    uint32_t lastIndex = 0xFFFF; // the record index of the last channel asked for
    std::array<uint8_t, 6> addresses[8]{};
};

// A static local of an inline function is a single object across all source files that include
// this header, so the table and the tests see the same state.
inline Lower &lower()
{
    static Lower l;
    return l;
}

inline std::string text(const char *format, unsigned a = 0, unsigned b = 0, unsigned c = 0)
{
    char t[96];
    // Text beyond 95 characters is cut off. Arguments the format doesn't use are ignored, which
    // lets one helper serve calls with one to three numbers.
    snprintf(t, sizeof t, format, a, b, c);
    return t;
}

// The entries are positional and must keep the member order of BtS_Lower. They are lambdas without
// captures, since only those convert to plain function pointers, and so they reach their state
// through lower().
inline const BtS_Lower kLower = {
    [](const uint8_t *address, uint16_t psm, const void *settings) -> uint8_t {
        Lower &l = lower();
        l.lastIndex = static_cast<const BtS_ULSettings *>(settings)->blob;
        l.calls.push_back(text("connect %u 0x%04x", address[0], psm));
        return l.connectAnswer == 0xFE ? l.nextChannel++ : l.connectAnswer;
    },
    [](uint8_t channel) { lower().calls.push_back(text("disconnect %u", channel)); },
    [](uint8_t channel, uint16_t length, uint8_t *frame) -> uint32_t {
        Lower &l = lower();
        // A write that is told to fail leaves no trace in written. The frame begins with
        // BTS_WRITE_HEADROOM bytes that aren't part of the PDU, and length doesn't count them.
        if (l.writeResult == 0)
            l.written.push_back(
                {channel, Bytes(frame + BTS_WRITE_HEADROOM, frame + BTS_WRITE_HEADROOM + length)});
        return l.writeResult;
    },
    [](uint8_t) -> uint32_t { return lower().ready; },
    [](uint8_t, uint16_t maximum, uint8_t *buffer) {
        EXPECT_EQ(maximum, 672);
        lower().readBuffer = buffer;
    },
    [](uint8_t) -> uint16_t { return lower().outMtu; },
    [](uint8_t) -> uint16_t { return lower().role; },
    [](uint8_t) -> const uint8_t * { return lower().addresses[lower().peerUser].data(); },
    [](const uint8_t *address) -> uint16_t {
        // The first address byte is the user number plus one, as SetUp lays the addresses out: 3
        // gives user 2, while 0, 9 or a null address gives 0xFFFF.
        return address != nullptr && address[0] >= 1 && address[0] <= 8 ? address[0] - 1 : 0xFFFF;
    },
    [](uint16_t user) -> const uint8_t * {
        return user < 8 ? lower().addresses[user].data() : nullptr;
    },
    [](uint16_t user) -> uint32_t { return user < 8 ? 1 : 0; },
    [](const uint8_t *address) -> uint16_t { return address[0] - 1; },
    [](uint16_t) -> uint32_t { return lower().pairing; },
    [](uint16_t) -> uint32_t { return lower().beingStopped; },
    [](const uint8_t *address, uint32_t enable, uint32_t mask) {
        lower().calls.push_back(text("sniff %u %u 0x%08x", address[0], enable, mask));
    },
    []() -> uint32_t { return lower().stopping; },
    [](uint8_t channel) -> uint32_t {
        // Channel 21 is the only one that can be had, and a second reservation gets 0 until the
        // first is released.
        if (channel != 21 || lower().hiddenReserved != 0)
            return 0;
        lower().hiddenReserved = 1;
        return 1;
    },
    [](uint8_t channel) -> uint32_t {
        // Releasing channel 21 answers 1 even if it wasn't reserved; any other channel gets 0.
        if (channel != 21)
            return 0;
        lower().hiddenReserved = 0;
        return 1;
    },
    []() -> uint16_t {
        if (lower().hiddenReserved != 0)
            return 0xFFFF;
        lower().hiddenReserved = 1;
        return 21;
    },
    []() { ++lower().eirWrites; },
    [](sup_timer_callback callback, uint32_t delay, uint32_t param) -> int32_t {
        lower().timers.push_back({callback, delay, param, true});
        // The id is the index of the entry just added, so the first timer of a test is 0.
        return static_cast<int32_t>(lower().timers.size() - 1);
    },
    [](int32_t id) {
        // Negative ids and ids never handed out are ignored.
        if (id >= 0 && static_cast<size_t>(id) < lower().timers.size())
            lower().timers[static_cast<size_t>(id)].armed = false;
    },
};

inline std::vector<Notice> &notices()
{
    static std::vector<Notice> n;
    return n;
}

inline void notice(uint16_t user, uint32_t message, const uint8_t *data, uint16_t length,
                   uint32_t context)
{
    // Null data is kept as an empty vector, whatever length says.
    notices().push_back(
        {user, message, data != nullptr ? Bytes(data, data + length) : Bytes{}, context});
}

// High byte first. Bits above the low 16 are dropped, so callers can pass a whole 32-bit handle to
// get its lower half.
inline void put16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A PDU: identifier, transaction, parameter length, parameters.
inline Bytes pdu(uint8_t id, uint16_t tid, const Bytes &parameters)
{
    Bytes b{id};
    put16(b, tid);
    put16(b, static_cast<uint32_t>(parameters.size()));
    b.insert(b.end(), parameters.begin(), parameters.end());
    return b;
}

// Wraps the content in a sequence header with a one-byte length, so it may hold at most 255 bytes.
// seq(uuid16(0x1101)) gives 35 03 19 11 01.
inline Bytes seq(const Bytes &content)
{
    Bytes b{0x35, static_cast<uint8_t>(content.size())};
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

using azurn_testing::cat;

inline Bytes uuid16(uint16_t u)
{
    return {0x19, static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

inline Bytes u16(uint16_t v)
{
    return {0x09, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// In an attribute list a 32-bit integer is a range, first id in the upper half and last in the
// lower: 0x0000FFFF asks for every attribute.
inline Bytes u32(uint32_t v)
{
    return {0x0A, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class Bench : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BtS_SetLower(&kLower);
        clear_dynamic_records();
        azurn_testing::log_clear();
        // Reset only after the old records are gone, so that nothing their removal did at the
        // lower edge counts for the new test.
        lower() = Lower{};
        notices().clear();
        for (uint8_t u = 0; u < 8; ++u)
            lower().addresses[u] = {static_cast<uint8_t>(u + 1), 0x22, 0x33, 0x44, 0x55, 0x66};
        BtS_Init();
    }
    // The records added live as long as the process: a case starts without those of another.
    static void clear_dynamic_records()
    {
        BtS_API_RemoveAllGATTService();
        for (;;) {
            // The walk starts again from entry 0 with a fresh view each round, because every
            // deletion changes the store. If a deletion frees no bytes the assertion leaves the
            // loop, which would otherwise never end.
            const BtS_StoreView store = BtS_DynamicStore();
            uint16_t entry = 0;
            BtS_Record first;
            if (BtS_NextRecord(&store, &entry, &first) == 0)
                return;
            BtS_API_DeleteRecordHandle(first.handle);
            ASSERT_LT(BtS_DynamicStore().bytesUsed, store.bytesUsed)
                << "a record stays in the store";
        }
    }
    void TearDown() override { BtS_SetLower(nullptr); }
    static Lower &l() { return lower(); }
    // The peer opens an SDP channel to us; its record index.
    static uint32_t peer_opens(uint16_t user, uint8_t channel)
    {
        // Peer and role must be in place before the connect callback, during which SDP can ask the
        // lower edge for both. The index comes back through the settings and has to accompany
        // every later callback for this channel.
        lower().peerUser = user;
        lower().role = 1;
        void *settings = nullptr;
        EXPECT_EQ(BtS_L2CAP_ConnectCB(channel, &settings, nullptr), 1u);
        const uint32_t index = static_cast<BtS_ULSettings *>(settings)->blob;
        BtS_L2CAP_OpeningResultCB(channel, 0, index);
        lower().role = 0;
        return index;
    }
    // One PDU delivered on a channel.
    static void deliver(uint8_t channel, uint32_t index, const Bytes &bytes)
    {
        ASSERT_NE(lower().readBuffer, nullptr);
        // 672 is the size SDP gives when it asks for a read, so a longer PDU would run past its
        // buffer.
        ASSERT_LE(bytes.size(), 672u);
        memcpy(lower().readBuffer, bytes.data(), bytes.size());
        BtS_L2CAP_DataReadyCB(channel, 0, static_cast<uint32_t>(bytes.size()), index);
    }
    // The last PDU written, forgotten.
    static Bytes take()
    {
        EXPECT_FALSE(lower().written.empty());
        if (lower().written.empty())
            return {};
        Bytes b = lower().written.back().pdu;
        // Earlier PDUs are dropped too, so the next take() can't return an old answer.
        lower().written.clear();
        return b;
    }
    static std::vector<size_t> armed(uint32_t delay)
    {
        std::vector<size_t> ids;
        for (size_t i = 0; i < lower().timers.size(); ++i)
            if (lower().timers[i].armed && lower().timers[i].delay == delay)
                ids.push_back(i);
        return ids;
    }
    // Fires the one armed timer of that delay.
    static void fire(uint32_t delay)
    {
        const auto ids = armed(delay);
        ASSERT_EQ(ids.size(), 1u) << "timers of " << delay << " ms";
        Timer &t = lower().timers[ids[0]];
        // Disarmed before the callback runs: the callback may arm a new timer, which can move the
        // vector's storage and leave t dangling.
        t.armed = false;
        t.callback(SUP_MSG_TIMER_ONESHOT, t.param);
    }
    // Matches the whole text as kLower formats it, for example "disconnect 3".
    static bool called(const std::string &call)
    {
        for (const std::string &c : lower().calls)
            if (c == call)
                return true;
        return false;
    }
};

} // namespace sdp_bench
