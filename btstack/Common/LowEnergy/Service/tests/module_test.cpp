// The GATT service module: module GATT's messages reach the applications, and the service
// application hands the link events to the LE services in their order.
#include "service_bench.h"

#include "blm_gatt_service.h"
#include "blm_gatt_services.h"
#include "blm_gatt_tools.h"
#include "blp_gatt_client.h"
#include "bls_gap_client.h"
#include "bls_gap_server.h"
#include "bls_gaps_client.h"
#include "bls_services.h"
#include "bls_stub_services.h"
#include "scoped_record.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// The services' event operations by name, to read the registered record's lists.
#define SERVICE_EVENTS(X)                                                                          \
    X(BLS_BAS_Server_Process_Connection)                                                           \
    X(BLS_BAS_Server_Process_Disconnection)                                                        \
    X(BLS_BAS_Server_Process_Delete)                                                               \
    X(BLS_IAS_Server_Process_Disconnection)                                                        \
    X(BLS_LLS_Server_Process_Connection)                                                           \
    X(BLS_LLS_Server_Process_Disconnection)                                                        \
    X(BLS_LLS_Server_Process_Delete)                                                               \
    X(BLS_TPS_Server_Process_Connection)                                                           \
    X(BLS_TPS_Server_Process_Delete)                                                               \
    X(BLS_HRS_Server_Process_Connection)                                                           \
    X(BLS_HRS_Server_Process_Disconnection)                                                        \
    X(BLS_HRS_Server_Process_Delete)                                                               \
    X(BLS_RSCS_Server_Process_Connection)                                                          \
    X(BLS_RSCS_Server_Process_Disconnection)                                                       \
    X(BLS_RSCS_Server_Process_Delete)                                                              \
    X(BLS_CTS_Server_Process_Connection)                                                           \
    X(BLS_CTS_Server_Process_Disconnection)                                                        \
    X(BLS_CTS_Server_Process_Delete)                                                               \
    X(BLS_GAPS_Server_Process_Connection)                                                          \
    X(BLS_GAPS_Server_Process_Disconnection)                                                       \
    X(BLS_GAPS_Server_Process_Delete)                                                              \
    X(BLS_GAPS_Server_Process_Indication_OK)                                                       \
    X(BLS_GAPS_Server_Process_Indication_Timeout)                                                  \
    X(BLS_GAP_Client_Process_Connection)                                                           \
    X(BLS_GAP_Client_Process_Disconnection)                                                        \
    X(BLS_GAP_Client_Process_Delete)                                                               \
    X(BLS_GAPS_Client_Process_Connection)                                                          \
    X(BLS_GAPS_Client_Process_Delete)                                                              \
    X(BLP_FindMe_Locator_Process_Connection)                                                       \
    X(BLP_FindMe_Locator_Process_Disconnection)                                                    \
    X(BLP_FindMe_Locator_Process_Delete)                                                           \
    X(BLP_TIP_Client_Process_Connection)                                                           \
    X(BLP_TIP_Client_Process_Disconnection)                                                        \
    X(BLP_TIP_Client_Process_Delete)

// ... and their life cycles.
#define SERVICE_LIVES(X)                                                                           \
    X(BLS_BAS_Server_Init)                                                                         \
    X(BLS_BAS_Server_Destroy)                                                                      \
    X(BLS_DIS_Server_Init)                                                                         \
    X(BLS_DIS_Server_Destroy)                                                                      \
    X(BLS_GAP_Server_Init)                                                                         \
    X(BLS_GAP_Server_Destroy)                                                                      \
    X(BLS_IAS_Server_Init)                                                                         \
    X(BLS_IAS_Server_Destroy)                                                                      \
    X(BLS_LLS_Server_Init)                                                                         \
    X(BLS_LLS_Server_Destroy)                                                                      \
    X(BLS_TPS_Server_Init)                                                                         \
    X(BLS_TPS_Server_Destroy)                                                                      \
    X(BLS_GAPS_Server_Init)                                                                        \
    X(BLS_GAPS_Server_Destroy)                                                                     \
    X(BLS_HRS_Server_Init)                                                                         \
    X(BLS_HRS_Server_Destroy)                                                                      \
    X(BLS_CTS_Server_Init)                                                                         \
    X(BLS_CTS_Server_Destroy)                                                                      \
    X(BLS_RSCS_Server_Init)                                                                        \
    X(BLS_RSCS_Server_Destroy)                                                                     \
    X(BLS_GAP_Client_Init)                                                                         \
    X(BLS_GAP_Client_Destroy)                                                                      \
    X(BLS_GAPS_Client_Init)                                                                        \
    X(BLS_GAPS_Client_Destroy)                                                                     \
    X(BLP_FindMe_Locator_Init)                                                                     \
    X(BLP_FindMe_Locator_Destroy)                                                                  \
    X(BLP_TIP_Client_Init)                                                                         \
    X(BLP_TIP_Client_Destroy)

namespace
{

using Calls = std::vector<std::string>;
using Event = BLM_GATT_SERVICE_EVENT;
using List = const Event *BLM_GATT_SERVICES::*;

// The name of a service's call of either kind.
template <typename Call> std::string name_of(Call call)
{
// Comparing pointers to functions of different types would not compile, so the type test discards
// those names for the given Call, and only names of the same type are compared by address. The
// macro argument also gives the text that is returned.
#define SERVICE_NAME(name)                                                                         \
    if constexpr (std::is_same_v<decltype(&name), Call>)                                           \
        if (call == &name)                                                                         \
            return #name;
    // Both lists are expanded into a chain of tests, one for each name. A function absent from
    // them comes out as "unknown", so a newly registered service must be added to the lists above
    // before its name can match an expectation.
    SERVICE_EVENTS(SERVICE_NAME)
    SERVICE_LIVES(SERVICE_NAME)
#undef SERVICE_NAME
    return "unknown";
}

// A recording record over the registered one: each entry of its event lists records the
// service's call it stands for, then makes it.
constexpr List kLists[] = {&BLM_GATT_SERVICES::connection, &BLM_GATT_SERVICES::disconnection,
                           &BLM_GATT_SERVICES::deleted, &BLM_GATT_SERVICES::indicationOk,
                           &BLM_GATT_SERVICES::indicationTimeout};
// The position in kLists is the L of the templates below: 0 is connection, 1 disconnection, 2
// deleted, 3 indicationOk and 4 indicationTimeout.
constexpr size_t kListCount = std::size(kLists);
// The number of recorders made for each list, and so the longest list that can be recorded. The
// longest lists expected below hold 11 entries. A longer one than 16 makes the checked access in
// fill_list throw instead of writing past the array.
constexpr size_t kMostServices = 16;
// Kept at namespace scope because the recorders are plain functions with no object to reach it
// through. It must point at the original record, not at the recording one, or a recorder would
// find and call itself.
const BLM_GATT_SERVICES *registered = nullptr;

// An event entry is a bare function pointer and cannot carry data, so the list and the position
// are built into the function itself. With the expected connection list, recorded<0, 0>(41) stands
// for the first entry, records "BLS_GAPS_Server_Process_Connection 41" and then calls that
// function with 41.
template <size_t L, size_t I> void recorded(uint16_t user)
{
    const Event call = (registered->*kLists[L])[I];
    // The record is made before the call, so whatever the service itself causes to be recorded
    // comes after its own name. The name becomes part of the format string, which works because C
    // identifiers hold no percent sign.
    azurn_testing::record_call((name_of(call) + " %u").c_str(), user);
    call(user);
}

// The index sequence is expanded into one recorder for each position from 0 to 15, whatever the
// length of the real list. Those past its end would read beyond it, so fill_list must not install
// them.
template <size_t L, size_t... I>
constexpr std::array<Event, kMostServices> recorders(std::index_sequence<I...>)
{
    return {recorded<L, I>...};
}

// Reads a list up to its null terminator. A missing list gives the same empty result as one with
// no entries.
template <typename Call> Calls names_of(const Call *list)
{
    Calls out;
    for (; list != nullptr && *list != nullptr; ++list)
        out.push_back(name_of(*list));
    return out;
}

// Puts a copy of the registered record in its place, with the five event lists replaced by
// recorders and the other fields unchanged. The copy points into this object's own arrays, so the
// object must stay at one address while it is in use.
class RecordingServices
{
  public:
    // The record is copied by dereferencing the pointer, so the services must already be
    // registered when this object is made.
    RecordingServices() : record_(*BLM_GATT_Service_Services())
    {
        // Set before the lists are filled, because fill_list takes the length of each list from
        // it. The replacement comes last, once the copy is complete.
        registered = BLM_GATT_Service_Services();
        fill(std::make_index_sequence<kListCount>());
        replaced_.emplace(BLM_GATT_Service_RegisterServices, BLM_GATT_Service_Services, &record_);
    }

  private:
    // The fold over the comma operator calls fill_list once for each index, in the order of
    // kLists.
    template <size_t... L> void fill(std::index_sequence<L...>) { (fill_list<L>(), ...); }
    template <size_t L> void fill_list()
    {
        // The index must be a template argument, so a table made at compile time lets the loop
        // below pick a recorder by its run-time position.
        static constexpr auto kRecorders = recorders<L>(std::make_index_sequence<kMostServices>());
        Event *out = lists_[L];
        const Event *in = registered->*kLists[L];
        size_t i = 0;
        // Only positions with a real entry get a recorder, so the recording list is as long as the
        // original. A null list is turned into an empty one.
        for (; in != nullptr && in[i] != nullptr; ++i)
            out[i] = kRecorders.at(i);
        // Ends the list as its readers expect. The arrays have one element more than
        // kMostServices, so this still fits after 16 entries.
        out[i] = nullptr;
        record_.*kLists[L] = out;
    }

    BLM_GATT_SERVICES record_;
    Event lists_[kListCount][kMostServices + 1] = {};
    // Declared last and so destroyed first: the replacement ends while the record and the lists it
    // refers to still exist.
    std::optional<azurn_testing::ScopedRecord<BLM_GATT_SERVICES>> replaced_;
};

// Runs each test with the recorders in place, so a test can check which services a message
// reached, and in what order, while the services still do their work.
class Module : public service_bench::ServiceBench
{
  protected:
    void SetUp() override
    {
        ServiceBench::SetUp();
        // Comes after the bench's set-up because the constructor needs a registered record. It is
        // built in place in the optional, which keeps the addresses stored in the copy valid.
        recording_.emplace();
    }
    void TearDown() override
    {
        // Ends the recording before the bench is taken down, the reverse of the order in SetUp.
        recording_.reset();
        ServiceBench::TearDown();
    }

    // The services' calls a notification of the message for user 41 made.
    static Calls dispatched(uint32_t message)
    {
        // Forgets the calls of the set-up and of earlier cases, so the result belongs to this one
        // message.
        azurn_testing::clear_layer_calls();
        BLT_PUM_Notify(message, 41);
        Calls out;
        // The calls are read with no wait, so this counts on the notification running its handlers
        // before it returns. Other recorded calls are filtered out by prefix. Cutting three
        // characters removes " 41", which fits only a user number of two digits.
        for (const std::string &c : azurn_testing::layer_calls())
            if (c.starts_with("BLS_") || c.starts_with("BLP_FindMe") || c.starts_with("BLP_TIP"))
                out.push_back(c.substr(0, c.size() - 3));
        return out;
    }

    std::optional<RecordingServices> recording_;
};

TEST_F(Module, HandsTheLinkEventsToTheServicesInTheirOrder)
{
    // Whole lists are compared, so a missing, extra, repeated or misplaced call fails. The order
    // differs by event: the GAPS server comes first on connection and disconnection, but second,
    // after BAS, on deletion. Not every service hears every event: IAS takes only the
    // disconnection, and a new MTU reaches none of them.
    const struct {
        uint32_t message;
        Calls calls;
    } cases[] = {
        {MBLE_USER_DELETED,
         {"BLS_BAS_Server_Process_Delete", "BLS_GAPS_Server_Process_Delete",
          "BLS_LLS_Server_Process_Delete", "BLS_TPS_Server_Process_Delete",
          "BLS_HRS_Server_Process_Delete", "BLS_RSCS_Server_Process_Delete",
          "BLS_CTS_Server_Process_Delete", "BLS_GAP_Client_Process_Delete",
          "BLS_GAPS_Client_Process_Delete", "BLP_FindMe_Locator_Process_Delete",
          "BLP_TIP_Client_Process_Delete"}},
        {MATT_CONNECTION_COMPLETE,
         {"BLS_GAPS_Server_Process_Connection", "BLS_BAS_Server_Process_Connection",
          "BLS_LLS_Server_Process_Connection", "BLS_TPS_Server_Process_Connection",
          "BLS_HRS_Server_Process_Connection", "BLS_RSCS_Server_Process_Connection",
          "BLS_CTS_Server_Process_Connection", "BLS_GAP_Client_Process_Connection",
          "BLS_GAPS_Client_Process_Connection", "BLP_FindMe_Locator_Process_Connection",
          "BLP_TIP_Client_Process_Connection"}},
        {MATT_DISCONNECTION_COMPLETE,
         {"BLS_GAPS_Server_Process_Disconnection", "BLS_BAS_Server_Process_Disconnection",
          "BLS_IAS_Server_Process_Disconnection", "BLS_LLS_Server_Process_Disconnection",
          "BLS_HRS_Server_Process_Disconnection", "BLS_RSCS_Server_Process_Disconnection",
          "BLS_CTS_Server_Process_Disconnection", "BLS_GAP_Client_Process_Disconnection",
          "BLP_FindMe_Locator_Process_Disconnection", "BLP_TIP_Client_Process_Disconnection"}},
        {MATT_INDICATION_CONFIRMATION_TIMEOUT, {"BLS_GAPS_Server_Process_Indication_Timeout"}},
        {MATT_INDICATION_CONFIRMATION_OK, {"BLS_GAPS_Server_Process_Indication_OK"}},
        {MATT_NEW_MTU_NEGOTIATED, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(dispatched(c.message), c.calls);
    }
}

// Uses no fixture, so it reads the lists as registered, without recorders. It compares names and
// pointers only and runs none of the start or end functions.
TEST(ModuleServices, TheServicesStartAndEndInTheirOrder)
{
    BLS_Services_Register();
    const BLM_GATT_SERVICES *services = BLM_GATT_Service_Services();
    ASSERT_NE(services, nullptr);
    // Each service by the stem of its calls' names, in the order they start.
    const char *const stems[] = {"BLS_BAS_Server",     "BLS_DIS_Server", "BLS_GAP_Server",
                                 "BLS_IAS_Server",     "BLS_LLS_Server", "BLS_TPS_Server",
                                 "BLS_GAPS_Server",    "BLS_HRS_Server", "BLS_CTS_Server",
                                 "BLS_RSCS_Server",    "BLS_GAP_Client", "BLS_GAPS_Client",
                                 "BLP_FindMe_Locator", "BLP_TIP_Client"};
    Calls starts, ends;
    // Each stem gives both names, such as "BLS_BAS_Server_Init" and "BLS_BAS_Server_Destroy". The
    // swap that follows works by position: 8 is CTS and 9 is RSCS, so a stem inserted before them
    // shifts both indices.
    for (const char *stem : stems) {
        starts.push_back(std::string(stem) + "_Init");
        ends.push_back(std::string(stem) + "_Destroy");
    }
    // They end in the same order but for the running-speed service, before the time service.
    std::swap(ends[8], ends[9]);
    EXPECT_EQ(names_of(services->init), starts);
    EXPECT_EQ(names_of(services->destroy), ends);
    EXPECT_EQ(services->createGattService, BLS_GAPS_Server_CreateV01_00);
    EXPECT_EQ(services->createGapService, BLS_GAP_Server_Create);
    EXPECT_EQ(services->readDeviceName, BLS_GAP_Client_GetDeviceName);
}

TEST_F(Module, TheHandlerHandsMessagesToTheApplicationsAndAcknowledges)
{
    // Posted to GATT: the service application hears it through the module's handler.
    sup_post_message(GATT, MATT_DISCONNECTION_COMPLETE, 41);
    // The message goes through a queue, unlike the direct notifications in dispatched, so its
    // handling must finish before the calls are read.
    service_bench::settle();
    // The calls were not cleared beforehand and may include others, so the test searches for one
    // entry, with the user's number still attached.
    const Calls calls = azurn_testing::layer_calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "BLS_GAPS_Server_Process_Disconnection 41"),
              calls.end());
    // A notification that needs acknowledging completes.
    static std::atomic<bool> done{false};
    // The flag is static so that the lambda needs no capture and can be passed as a plain function
    // pointer. A static keeps its value when the test is repeated in one process, so it is reset
    // here.
    done = false;
    BLT_PUM_NotifyAndAcknowledge(
        MATT_DISCONNECTION_COMPLETE, 41, [](uint32_t) { done = true; }, 0);
    // Checked without waiting: the acknowledgement must have come by the time the call returns.
    EXPECT_TRUE(done);
}

TEST_F(Module, StartsOnceAndWithoutNameRecoveryAnnouncesTheNameAtOnce)
{
    // The bench has already started the module, so this second start is refused with 1 and a log
    // line.
    EXPECT_EQ(BLM_GATT_Service_Init(), 1u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", "BLM_GATT_Service_Init bypassed"));
    // Had the second start registered the service application again, the one expected call would
    // appear twice.
    EXPECT_EQ(dispatched(MATT_INDICATION_CONFIRMATION_OK),
              Calls{"BLS_GAPS_Server_Process_Indication_OK"})
        << "one service application";
    EXPECT_EQ(BLM_GATT_Tools_Init(), 1u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", "BLM_GATT_Tools_Init bypassed"));

    // The announcement below is the behaviour with name recovery off, so the test stops here if it
    // is on. The message for the available name arrives later, hence the polling.
    ASSERT_EQ(BLP_GATT_API_Client_IsAutomaticDeviceNameRecoveryEnabled(), 0);
    BLT_PUM_Notify(MGATT_CLIENT_START_READ_DEVICE_NAME, 41);
    EXPECT_TRUE(testing_board::eventually(
        [] { return service_bench::reached(MGATT_CLIENT_DEVICE_NAME_AVAILABLE, 41); }));
}

TEST_F(Module, ToolsAnswerForLinksAndBonds)
{
    EXPECT_EQ(BLM_GATT_ToolsIsUserConnected(service_bench::kUnlinkedUser), 0u);
    EXPECT_EQ(BLM_GATT_ToolsIsUserBonded(service_bench::kUnlinkedUser), 0u);
    // The same connected user is asked with and without a bond, which shows that a link alone does
    // not count as one.
    bonded(false);
    EXPECT_EQ(BLM_GATT_ToolsIsUserBonded(40), 0u);
    bonded(true);
    EXPECT_EQ(BLM_GATT_ToolsIsUserConnected(40), 1u);
    EXPECT_EQ(BLM_GATT_ToolsIsUserBonded(40), 1u);
    EXPECT_EQ(BLM_GATT_ToolsIsUserConnected(3), 0u) << "no BR/EDR user";
    EXPECT_EQ(BLM_GATT_ToolsIsUserBonded(3), 0u);
    EXPECT_EQ(BLM_GATT_Tools_CheckAuthorizedBearer(), 1u);
}

} // namespace
