// The whole stack started on the fake controller with a test application that records what it
// hears; the user manager's processors are reached through the real HCI layer.
#pragma once

#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "bt_hci_conn.h"
#include "azurn_init.h"
#include "boot_bench.h"
#include "eventually.h"
#include "fake_controller.h"
#include "le_peer.h"
#include "ozl/sup_mutex.h"
#include "stack_log.h"
#include "vantordb/object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace pum_bench
{

using Note = std::pair<uint32_t, uintptr_t>;

// The HCI commands the tests read from the fake controller.
namespace hci
{
constexpr uint16_t kInquiry = 0x0401;
constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kDisconnect = 0x0406;
constexpr uint16_t kCreateConnectionCancel = 0x0408;
constexpr uint16_t kAccept = 0x0409;
constexpr uint16_t kReject = 0x040A;
constexpr uint16_t kPinReply = 0x040D;
constexpr uint16_t kPinNegReply = 0x040E;
constexpr uint16_t kAuthenticationRequested = 0x0411;
constexpr uint16_t kRemoteName = 0x0419;
constexpr uint16_t kRemoteNameCancel = 0x041A;
constexpr uint16_t kReadRemoteFeatures = 0x041B;
constexpr uint16_t kIoCapabilityReply = 0x042B;
constexpr uint16_t kConfirmationReply = 0x042C;
constexpr uint16_t kConfirmationNegReply = 0x042D;
constexpr uint16_t kPasskeyReply = 0x042E;
constexpr uint16_t kPasskeyNegReply = 0x042F;
constexpr uint16_t kRemoteOobReply = 0x0430;
constexpr uint16_t kRemoteOobNegReply = 0x0433;
constexpr uint16_t kIoCapabilityNegReply = 0x0434;
constexpr uint16_t kExitSniff = 0x0804;
constexpr uint16_t kReadLocalOob = 0x0C57;
constexpr uint16_t kSimplePairingDebugMode = 0x1804;
} // namespace hci
using azurn_testing::Bytes;

// The address of test peer n; byte 3 is what a Marvell controller looks at.
inline Bytes peer(uint8_t n, uint8_t byte3 = 0x44)
{
    return {n, 0x22, 0x33, byte3, 0x55, 0x66};
}

inline Bytes with(Bytes b, const Bytes &more)
{
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

class StartedStack : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        heard().clear();
        // What an earlier case stored is not this one's: the host opens its store first.
        ASSERT_TRUE(azurn_testing::open_empty_store());
        azurn_testing::start_stack(fake_, application);
        ASSERT_TRUE(testing_board::eventually(
            [] { return count(MBPUM_EVT_AZURN_START_COMPLETE) == 1; }, 20000));
    }
    // Never destroyed: the stack's threads may still notify while the process exits.
    static std::vector<Note> &heard()
    {
        static auto *const notes = new std::vector<Note>;
        return *notes;
    }
    static std::mutex &lock()
    {
        static auto *const m = new std::mutex;
        return *m;
    }
    static std::vector<Note> notes()
    {
        std::lock_guard<std::mutex> guard(lock());
        return heard();
    }
    static size_t count(uint32_t msgId)
    {
        size_t n = 0;
        for (const Note &note : notes())
            n += note.first == msgId ? 1 : 0;
        return n;
    }
    static size_t heard_count(uint32_t msgId, uintptr_t param)
    {
        const auto n = notes();
        return static_cast<size_t>(std::count(n.begin(), n.end(), Note{msgId, param}));
    }
    // Waits until the application heard (msgId, param) more than before times.
    static bool hears(uint32_t msgId, uintptr_t param, size_t before = 0)
    {
        return testing_board::eventually([=] { return heard_count(msgId, param) > before; }, 10000);
    }
    // A copy of the RAM user.
    static BltUser user_copy(uint16_t h)
    {
        sup_k7mutex_lock();
        const BltUser u = *BLM_USER_GetRamUser(h);
        sup_k7mutex_unlock();
        return u;
    }
    // The store opened and the user table built from it, as the relay's start does.
    static void open_store()
    {
        ASSERT_EQ(quendo_init(nullptr), 1);
        sup_k7mutex_lock();
        BLM_USER_CreateTab();
        sup_k7mutex_unlock();
    }
    // Waits until the application heard msgId more than n times.
    static bool heard_more(uint32_t msgId, size_t n)
    {
        return testing_board::eventually([msgId, n] { return count(msgId) > n; }, 10000);
    }
    // A RAM user of the address with an established ACL link of that handle and local role
    // (0 master, 1 slave) in the HCI layer's table; its user handle.
    static uint16_t linked_user(const uint8_t *address, uint16_t connHandle, uint32_t role = 0)
    {
        sup_k7mutex_lock();
        const uint16_t slot = BLT_PUM_User_FindAdd(address, nullptr);
        const uint16_t user =
            slot < BLT_PUM_RAM_SLOTS ? BLTUserMaster.users[slot].handle : BLM_USER_INVALID_HANDLE;
        BtHConnRec &link = BtHConn[BtH_Alloc_Conn(address, BTH_LINK_ACL)];
        link.linkType = BTH_LINK_ACL;
        link.ConnHnd = connHandle;
        link.role = role;
        sup_k7mutex_unlock();
        return user;
    }
    // The stack task has finished the message it was handling.
    static void settled()
    {
        sup_k7mutex_lock();
        sup_k7mutex_unlock();
    }
    // f() under the K7 mutex, as the stack task runs.
    template <typename F> static auto locked(F f) { return azurn_testing::k7_locked(f); }
    // A command to the user manager, as an application posts it.
    static void post(uint32_t msgId, uint32_t param)
    {
        ASSERT_EQ(sup_post_message(BPUM, msgId, param), 0);
    }
    // Whether the user manager logged, since its log was last cleared, that it asked a discovery
    // of every service for user h.
    static bool discovery_logged(uint16_t h)
    {
        const std::string asked = "BLM_USER_StartSDP user=" + std::to_string(h) + " bserv=0 ";
        for (const std::string &line : azurn_testing::log_lines("BT_USERMNGT"))
            if (line.rfind(asked, 0) == 0)
                return true;
        return false;
    }
    // Waits until the user manager asked that discovery.
    static bool discovery_asked(uint16_t h)
    {
        return testing_board::eventually([h] { return discovery_logged(h); }, 10000);
    }
    // Waits until the fake received n commands of that opcode.
    bool commands_reach(uint16_t opcode, size_t n) const
    {
        return testing_board::eventually(
            [this, opcode, n] { return fake_.commands(opcode).size() >= n; }, 10000);
    }
    azurn_testing::FakeController fake_;

  private:
    static void application(uint32_t, uint32_t, uint32_t msgId, BLT_PUM_PARAM param, void *,
                            uint32_t)
    {
        std::lock_guard<std::mutex> guard(lock());
        heard().emplace_back(msgId, param);
    }
};

} // namespace pum_bench
