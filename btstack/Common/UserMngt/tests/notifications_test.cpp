/*
 * Exercises the registry of applications and legacy listeners, and the notifications sent to them,
 * by direct calls. A notification goes to the listeners first, then to the applications. One that
 * wants acknowledgements carries a handle which each application hands back; the last
 * acknowledgement runs the announcer's completion or, without a completion, lets the waiting
 * announcer return. The callbacks below log into globals that the fixture clears before a case. As
 * the registry lives on in the process, a case must also end with its acknowledgements paid and
 * its applications unregistered.
 */
#include "azurn_msgs.h"
#include "blt_pum_app.h"
#include "btk_layer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

// What the test applications heard: (app, notifHandle, message, parameter, needsAck).
struct Heard {
    uint32_t app, notif, msg;
    BLT_PUM_PARAM param;
    uint32_t needsAck;
    bool operator==(const Heard &) const = default;
};
std::vector<Heard> heard;
std::vector<std::pair<uint32_t, BLT_PUM_PARAM>> legacy;
uint32_t completed = 0;
uint32_t completedData = 0;
// The acknowledgements the applications owe, (app, notifHandle), paid when the case ends: the
// announcements and the applications outlive the case in the process.
std::vector<std::pair<uint32_t, uint32_t>> owed;

void owe(uint32_t appHandle, uint32_t notifHandle, uint32_t needsAck)
{
    if (needsAck != 0)
        owed.emplace_back(appHandle, notifHandle);
}

// The application most cases register. It logs the call and does not acknowledge from inside it,
// so the case decides when each acknowledgement arrives.
void app(uint32_t appHandle, uint32_t notifHandle, uint32_t msgId, BLT_PUM_PARAM param, void *,
         uint32_t needsAck)
{
    heard.push_back({appHandle, notifHandle, msgId, param, needsAck});
    owe(appHandle, notifHandle, needsAck);
}

// The registration data is added to the parameter, so one number proves both arrived: parameter 1
// with data 1000 is logged as 1001.
void listener(uint32_t msgId, BLT_PUM_PARAM param, uint32_t data)
{
    legacy.emplace_back(msgId, param + data);
}

// Counts its runs instead of setting a flag, so that a second run would show.
void completion(uint32_t data)
{
    completed++;
    completedData = data;
}

class Notifications : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BLT_PUM_APP_Init();
        heard.clear();
        legacy.clear();
        completed = 0;
    }
    // The next case starts with no application, listener or announcement of this one.
    void TearDown() override
    {
        // Entries the case has acknowledged itself are still in the list; the repeated call just
        // returns 0. Paying a debt may run completion once more, which is why SetUp resets the
        // count.
        for (const auto &[appHandle, notifHandle] : owed)
            BLT_PUM_APP_AcknowledgeNotification(appHandle, notifHandle);
        owed.clear();
        for (const uint32_t h : added_)
            BLT_PUM_APP_UnRegisterApplication(h);
        BLT_PUM_UnRegisterCallbackNotification(listener);
    }
    // Registers app and forgets its INIT_DONE.
    uint32_t add(BLT_PUM_APP_CALLBACK cb = app, void *data = nullptr)
    {
        const uint32_t h = BLT_PUM_APP_RegisterApplication(cb, data);
        added_.push_back(h);
        // Drops the whole log, not just the new entry: a case that adds several applications
        // starts from an empty list.
        heard.clear();
        return h;
    }

  private:
    std::vector<uint32_t> added_;
};

TEST_F(Notifications, RegistrationCallsBackAtOnceWithTheStackState)
{
    for (const uint32_t state : {BTK_LAYER_BOOTING, BTK_LAYER_UP, 2u}) {
        SCOPED_TRACE(state);
        Btk_SetBtkLayerState(state);
        heard.clear();
        const uint32_t h = BLT_PUM_APP_RegisterApplication(app, nullptr);
        ASSERT_NE(h, 0xFFFFu);
        // A registration call has no notification to acknowledge, hence handle 0xFFFF and needsAck
        // 0. The parameter is 1 when the layer is up and 0 otherwise.
        EXPECT_EQ(heard, (std::vector<Heard>{{h, 0xFFFF, MBPUM_EVT_AZURN_INIT_DONE,
                                              state == BTK_LAYER_UP ? 1u : 0u, 0}}));
        EXPECT_EQ(BLT_PUM_APP_UnRegisterApplication(h), 1u);
        EXPECT_EQ(BLT_PUM_APP_UnRegisterApplication(h), 0u) << "already gone";
    }
    Btk_SetBtkLayerState(BTK_LAYER_BOOTING);
    EXPECT_EQ(BLT_PUM_APP_RegisterApplication(nullptr, nullptr), 0xFFFFu);
}

TEST_F(Notifications, TheEleventhApplicationIsRefused)
{
    std::vector<uint32_t> handles;
    for (int i = 0; i < 10; ++i)
        handles.push_back(add());
    for (uint32_t h : handles)
        EXPECT_NE(h, 0xFFFFu);
    EXPECT_EQ(BLT_PUM_APP_RegisterApplication(app, nullptr), 0xFFFFu);
    EXPECT_TRUE(heard.empty()) << "not called";
    // A notification to the full list shows that the refused registration neither took a place nor
    // pushed another application out.
    BLT_PUM_Notify(MBPUM_EVT_USER_CONNECTED, 3);
    EXPECT_EQ(heard.size(), 10u) << "the list is unchanged";
    // Handles are unique while live, and a freed place can be taken again.
    EXPECT_EQ(BLT_PUM_APP_UnRegisterApplication(handles[4]), 1u);
    EXPECT_NE(add(), 0xFFFFu);
}

TEST_F(Notifications, AnAcknowledgedAnnouncementCompletesOnTheLastAcknowledgement)
{
    const uint32_t a = add();
    const uint32_t b = add();
    // Both applications have been called by the time this returns, with the same handle n. The
    // completion still waits for them, and 77 is handed to it unchanged.
    const uint32_t n = BLT_PUM_NotifyAndAcknowledge(MBPUM_EVT_AZURN_STOPPING, 0, completion, 77);
    ASSERT_NE(n, 0xFFFFu);
    EXPECT_EQ(heard, (std::vector<Heard>{{a, n, MBPUM_EVT_AZURN_STOPPING, 0, 1},
                                         {b, n, MBPUM_EVT_AZURN_STOPPING, 0, 1}}));
    EXPECT_EQ(completed, 0u);
    EXPECT_EQ(BLT_PUM_APP_AcknowledgeNotification(a, n), 1u);
    EXPECT_EQ(completed, 0u) << "one application still owes its acknowledgement";
    EXPECT_EQ(BLT_PUM_APP_AcknowledgeNotification(b, n), 1u);
    EXPECT_EQ(completed, 1u);
    EXPECT_EQ(completedData, 77u);
    // The last acknowledgement freed the notification, so its handle is no longer known and the
    // completion cannot run twice.
    EXPECT_EQ(BLT_PUM_APP_AcknowledgeNotification(b, n), 0u) << "a third acknowledgement";
    EXPECT_EQ(completed, 1u);
}

TEST_F(Notifications, WithNoApplicationTheCompletionRunsBeforeTheReturn)
{
    // Nobody owes an acknowledgement, so the completion runs inside the call. The return value is
    // still a handle and not the 0xFFFF of a failure.
    EXPECT_NE(BLT_PUM_NotifyAndAcknowledge(MBPUM_EVT_AZURN_STOPPING, 0, completion, 5), 0xFFFFu);
    EXPECT_EQ(completed, 1u);
    // Without a completion the announcer does not wait either.
    EXPECT_NE(BLT_PUM_NotifyAndAcknowledge(MBPUM_EVT_AZURN_STOPPING, 0, nullptr, 0), 0xFFFFu);
}

TEST_F(Notifications, AnAnnouncerWithoutCompletionWaitsForTheAcknowledgements)
{
    const uint32_t a = add();
    // On a thread of its own, because the call blocks until the acknowledgement made further down.
    std::thread announcer(
        [] { BLT_PUM_NotifyAndAcknowledge(MBPUM_EVT_AZURN_STOPPING, 0, nullptr, 0); });
    // The announcer waits with the lock released: the acknowledgement from here gets in.
    uint32_t n = 0xFFFF;
    while (n == 0xFFFF) {
        std::this_thread::yield();
        BLT_PUM_Notify(0xFFFF, 0); // takes the lock: the announcer has called us once it is free
        // The log also takes entries from the probing notifications above; needsAck tells the
        // announcement from them.
        for (const Heard &h : heard)
            if (h.needsAck == 1)
                n = h.notif;
    }
    EXPECT_EQ(BLT_PUM_APP_AcknowledgeNotification(a, n), 1u);
    announcer.join();
    EXPECT_EQ(BLT_PUM_APP_AcknowledgeNotification(a, n), 0u) << "freed by the announcer";
}

TEST_F(Notifications, TheHundredAndFirstPendingNotificationReachesNoApplication)
{
    add();
    // The completion is passed so that the calls return at once: with a null one the first would
    // wait for an acknowledgement. The hundred debts stay open until TearDown pays them.
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(BLT_PUM_NotifyAndAcknowledge(MBPUM_EVT_AZURN_STOPPING, i, completion, 0), 0xFFFFu)
            << i;
    heard.clear();
    // Registered after the hundred, and cleared of its own registration call, so that legacy holds
    // the refused notification alone.
    ASSERT_EQ(BLT_PUM_RegisterCallbackNotification(listener, 0), 1u);
    legacy.clear();
    // The limit is met after the listeners were called and before the applications are. The
    // completion will not run, so an announcer that relies on it has to check for 0xFFFF.
    EXPECT_EQ(BLT_PUM_NotifyAndAcknowledge(MBPUM_EVT_AZURN_STOPPING, 100, completion, 0), 0xFFFFu);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(completed, 0u) << "never completed";
    EXPECT_EQ(legacy.size(), 1u) << "the listeners heard it already";
}

TEST_F(Notifications, ALegacyListenerHearsEverythingFirst)
{
    ASSERT_EQ(BLT_PUM_RegisterCallbackNotification(listener, 1000), 1u);
    EXPECT_EQ(legacy,
              (std::vector<std::pair<uint32_t, BLT_PUM_PARAM>>{{MBPUM_EVT_AZURN_INIT_DONE, 1000}}));
    EXPECT_EQ(BLT_PUM_RegisterCallbackNotification(nullptr, 0), 0u);
    legacy.clear();
    // Static, because a lambda converts to the callback's plain function pointer only without
    // captures.
    static std::vector<int> order;
    add([](uint32_t appHandle, uint32_t notifHandle, uint32_t, BLT_PUM_PARAM, void *,
           uint32_t needsAck) {
        // 2 when the listener had logged something before this call, 0 when it had not.
        order.push_back(legacy.size() > 0 ? 2 : 0);
        owe(appHandle, notifHandle, needsAck);
    });
    // Registering already called the lambda once; that entry is not part of the order checked.
    order.clear();
    BLT_PUM_Notify(MBPUM_EVT_USER_CONNECTED, 1);
    BLT_PUM_NotifyAndAcknowledge(MBPUM_EVT_AZURN_STOPPING, 2, completion, 0);
    EXPECT_EQ(legacy, (std::vector<std::pair<uint32_t, BLT_PUM_PARAM>>{
                          {MBPUM_EVT_USER_CONNECTED, 1001}, {MBPUM_EVT_AZURN_STOPPING, 1002}}));
    EXPECT_EQ(order, (std::vector<int>{2, 2})) << "the listener before the application";
    EXPECT_EQ(BLT_PUM_UnRegisterCallbackNotification(listener), 1u);
    EXPECT_EQ(BLT_PUM_UnRegisterCallbackNotification(listener), 0u) << "empty";
}

TEST_F(Notifications, TheParameterCarriesAnAddress)
{
    add();
    static int table;
    // The parameter has to be as wide as a pointer: cut to 32 bits, the address would not survive
    // on a 64-bit host.
    BLT_PUM_Notify(MBLTK_EVT_BTSERVICE_INQUIRY_READY, reinterpret_cast<BLT_PUM_PARAM>(&table));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(reinterpret_cast<int *>(heard[0].param), &table);
}

// Unregisters itself and the application after it from inside its callback.
uint32_t next_app;
void unregistering(uint32_t appHandle, uint32_t, uint32_t msgId, BLT_PUM_PARAM, void *, uint32_t)
{
    heard.push_back({appHandle, 0, msgId, 0, 0});
    // The registration call must leave the application in place, or it would be gone before the
    // announcement under test.
    if (msgId == MBPUM_EVT_AZURN_INIT_DONE)
        return;
    BLT_PUM_APP_UnRegisterApplication(appHandle);
    BLT_PUM_APP_UnRegisterApplication(next_app);
}

TEST_F(Notifications, AnApplicationMayUnregisterItselfAndTheNextDuringAnAnnouncement)
{
    const uint32_t first = add();
    const uint32_t self = add(unregistering);
    // Registered directly after self, so that the entry the walk would go to next is removed while
    // self is being called.
    next_app = add();
    const uint32_t last = add();
    BLT_PUM_Notify(MBPUM_EVT_USER_CONNECTED, 0);
    std::vector<uint32_t> called;
    for (const Heard &h : heard)
        called.push_back(h.app);
    // The application removed before its turn is not called, and the walk still gets to the one
    // behind it.
    EXPECT_EQ(called, (std::vector<uint32_t>{first, self, last}));
    heard.clear();
    BLT_PUM_Notify(MBPUM_EVT_USER_CONNECTED, 0);
    EXPECT_EQ(heard.size(), 2u) << "both are gone";
    // From its registration call already.
    heard.clear();
    // The caller gets a handle other than 0xFFFF although its application is already gone when the
    // call returns.
    const uint32_t gone = BLT_PUM_APP_RegisterApplication(
        [](uint32_t appHandle, uint32_t, uint32_t, BLT_PUM_PARAM, void *, uint32_t) {
            BLT_PUM_APP_UnRegisterApplication(appHandle);
        },
        nullptr);
    EXPECT_NE(gone, 0xFFFFu);
    BLT_PUM_Notify(MBPUM_EVT_USER_CONNECTED, 0);
    EXPECT_EQ(heard.size(), 2u);
}

} // namespace
