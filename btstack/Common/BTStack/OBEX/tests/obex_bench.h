// The OBEX engine over its recording neighbours (recording transports): slots are put in use
// directly, the real job workers run, and every event an upper layer hears is kept in order.
// The test plays the stack's task, which holds the K7 mutex while it runs: the workers, which
// take it for each job, run only while the test waits for them. The engine's tables, slots,
// packets and events serve the benches over the stack's own transports too.
#pragma once

#include "blm_buf_data.h"
#include "btk_buf.h"
#include "bto_conn.h"
#include "bto_core.h"
#include "bto_header.h"
#include "bto_job.h"
#include "bto_packet.h"
#include "bto_transport.h"
#include "buffer_pools.h"
#include "eventually.h"
#include "fake_obex.h"
#include "ram_users.h"
#include "platform_threads.h"
#include "recorded_calls.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "user_manager_records.h"
#include "ozl/supervis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obex_bench
{

using Bytes = std::vector<uint8_t>;

// The user manager's records with its users and service names; nobody decides on an incoming
// service, which the engine's cases answer themselves.
inline azurn_testing::UserManagerRecords engine_users()
{
    static const BTH_SERVICE_ACCEPTANCE services = {
        .accept = [](uint32_t, uint32_t, uint8_t) { return 1u; },
        .cancel = azurn_testing::own_user_manager().services->cancel,
        .name = azurn_testing::own_user_manager().services->name,
    };
    azurn_testing::UserManagerRecords records = azurn_testing::own_user_manager();
    records.services = &services;
    return records;
}

// Big-endian 16 bits, as OBEX lengths go on the air.
inline Bytes be16(uint16_t v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline BLM_BUF *buffer_of(const Bytes &bytes, uint32_t header = BTO_LOWER_HEADER_ROOM)
{
    BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(bytes.empty() ? 1 : bytes.size()), header);
    if (!bytes.empty())
        BLM_Buf_ConcatFromMemEx(b, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    return b;
}

inline Bytes bytes_of(BLM_BUF *b)
{
    return azurn_testing::chain_bytes(b);
}

inline bool obex_logged(const std::string &part)
{
    return testing_drivers::logged_containing("BT_OBEX", part);
}

inline int calls_named(const std::string &call)
{
    const auto calls = azurn_testing::layer_calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Waits for what the workers do: a K7 mutex the test holds is let go while it waits, taken
// again for each look.
template <typename F> bool settle(F condition)
{
    const bool held = sup_k7mutex_is_taken() != 0;
    if (held)
        sup_k7mutex_unlock();
    const bool met = testing_board::eventually([&] {
        if (held)
            sup_k7mutex_lock();
        const bool now = condition();
        if (held)
            sup_k7mutex_unlock();
        return now;
    });
    if (held)
        sup_k7mutex_lock();
    return met;
}

struct Event {
    uint16_t connId;
    uint32_t event;
    uint32_t parameter;
    bool operator==(const Event &) const = default;
};

// Events the upper layers heard, from the workers.
class Heard
{
  public:
    using Spy = std::function<void(const Event &, BTO_PACKET *)>;
    void add(const Event &e, BTO_PACKET *packet = nullptr)
    {
        Spy spy;
        {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(e);
            spy = spy_;
        }
        if (spy)
            spy(e, packet);
    }
    // Sees each event with the packet handed up, while the job still holds it.
    void spy(Spy s)
    {
        std::lock_guard<std::mutex> guard(lock_);
        spy_ = std::move(s);
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.clear();
        spy_ = nullptr;
    }
    // Drops what the slot heard so far: a slot used again starts a new history.
    void forget(uint16_t slot)
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::erase_if(events_, [&](const Event &e) { return e.connId == BTO_CONN_ID_BASE + slot; });
    }
    std::vector<Event> all()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    std::vector<Event> of(uint16_t slot)
    {
        std::vector<Event> mine;
        for (const Event &e : all())
            if (e.connId == BTO_CONN_ID_BASE + slot)
                mine.push_back(e);
        return mine;
    }
    bool wait(size_t n)
    {
        return settle([&] { return all().size() >= n; });
    }

  private:
    std::mutex lock_;
    std::vector<Event> events_;
    Spy spy_;
};

// Kept to the process's end: a worker may still report while it exits.
inline Heard &heard()
{
    static Heard *h = new Heard;
    return *h;
}

inline void client_heard(uint16_t connId, uint32_t event, BTO_PACKET *packet, uint32_t parameter,
                         uint32_t)
{
    heard().add({connId, event, parameter}, packet);
}

inline void server_heard(uint16_t connId, uint32_t event, BTO_PACKET *packet, uint16_t parameter,
                         uint32_t)
{
    heard().add({connId, event, parameter}, packet);
}

// The engine's tables and transports as at the stack's start, every event heard forgotten.
inline void start_engine()
{
    heard().clear();
    BtO_CONN_Init();
    BtO_UL_Init();
    BtO_RFCOMM_Init();
    BtO_L2CAP_Init();
}

// A slot in use on the lower layer with the role, its MTUs reset.
inline BTO_CONN &slot_in_use(uint16_t slot, uint32_t role, uint32_t lowerLayer = BTO_LL_RFCOMM)
{
    BTO_CONN &c = BtOConn[slot];
    c.state = BTO_SLOT_IN_USE;
    c.role = role;
    c.lowerLayer = lowerLayer;
    c.user = slot;
    c.rfcommConnId = static_cast<uint16_t>(slot << 8);
    c.l2capChannel = slot;
    c.clientMainState = BTO_CLMAINST_IDLE;
    c.clientCb = client_heard;
    c.bindingIndex = BTO_NONE;
    BtO_BUFFER_InitSlot(slot);
    return c;
}

// A packet of the slot over a buffer of these bytes.
inline BTO_PACKET *packet_over(uint16_t slot, const Bytes &bytes,
                               uint32_t origin = BTO_ORIGIN_LOCAL)
{
    BLM_BUF *b = buffer_of(bytes);
    BTO_PACKET *p = nullptr;
    EXPECT_EQ(BtO_PACKET_Alloc(slot, &p, b, origin), 1u);
    BLM_Buf_FreeChainEx(b);
    return p;
}

class Bench : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        sup_k7mutex_lock();
        azurn_testing::log_clear();
        BtK_Buf_Init(nullptr);
        azurn_testing::obex_fakes_reset();
        azurn_testing::users_reset();
        start_engine();
        transports_.emplace();
        azurn_testing::clear_layer_calls();
    }

    void TearDown() override
    {
        transports_.reset();
        sup_k7mutex_unlock();
    }

    azurn_testing::ScopedUserManager users_{engine_users()};
    std::optional<azurn_testing::RecordingObexTransports> transports_;

    BTO_CONN &open(uint16_t slot, uint32_t role, uint32_t lowerLayer = BTO_LL_RFCOMM)
    {
        return slot_in_use(slot, role, lowerLayer);
    }
    BTO_PACKET *packet_of(uint16_t slot, const Bytes &bytes, uint32_t origin = BTO_ORIGIN_LOCAL)
    {
        return packet_over(slot, bytes, origin);
    }
};

} // namespace obex_bench
