/*
 * Checks the small operations of the manager base class through a bare derived engine: passing
 * notifications to a callback, answering its logger, and deleting recorded entries at destruction.
 * Engine fills the inherited members directly, so a case needs only the objects it is about. The
 * callback stores what it receives in the globals last and calls, which outlive a case, so a case
 * that counts calls has to reset calls first.
 */
#include "mirel_manager.h"

#include "data_entry.h"

#include <gtest/gtest.h>

namespace
{

struct CountedEntry : DataEntryBase {
    explicit CountedEntry(int *deleted) : DataEntryBase("counted", 0), deleted(deleted) {}
    // Counts through a pointer because the counter has to outlive the entry whose deletion it
    // reports.
    ~CountedEntry() override { ++*deleted; }
    float getValueAsFloat() const override { return 0.0f; }
    void setValueFromFloat(const float *) override {}
    int32_t registerInTelemetry(telemetry::Producer *) override { return 0; }
    int *deleted;
};

struct Call {
    void *context;
    uint32_t code;
    const void *payload;
    int32_t size;
};

// The engine's step and callback registration are the flight managers'; here they only expose
// what the hand-out operations read.
class Engine : public Mirel::Manager
{
  public:
    explicit Engine(Registry *registry = nullptr, Logger *log = nullptr)
    {
        if (registry != nullptr)
            recorder = new Mirel::BlackboxRecorder{registry, "header"};
        logger = log;
    }
    void compute(HAL_acquisition_t *, HAL_command_t *) override {}
    void setCallback(void *context, ManagerCallback cb) override { callback = {context, cb}; }
};

Call last;
int calls = 0;
int32_t record(void *context, uint32_t code, const void *payload, int32_t size)
{
    last = {context, code, payload, size};
    calls++;
    return -1;
}

TEST(MirelManager, NotifyBeforeACallbackDoesNothingThenPassesEverythingThrough)
{
    Engine engine;
    calls = 0;
    engine.notify(6, nullptr, 0);
    EXPECT_EQ(calls, 0);

    int context = 0;
    uint32_t payload = 42;
    engine.setCallback(&context, record);
    // The second call's code 9, null payload and size 0 must replace the first call's values in
    // last, which shows that a null payload still reaches the callback.
    engine.notify(6, &payload, sizeof payload);
    engine.notify(9, nullptr, 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(last.context, &context);
    EXPECT_EQ(last.code, 9u);
    EXPECT_EQ(last.payload, nullptr);
    EXPECT_EQ(last.size, 0);
}

TEST(MirelManager, GettersAnswerTheSameObjectsAndNoReservedInterface)
{
    Registry registry;
    Logger logger(&registry);
    Engine engine(nullptr, &logger);
    EXPECT_EQ(engine.getLogger(), &logger);
    EXPECT_EQ(engine.getLogger(), engine.getLogger());
    EXPECT_EQ(engine.getReservedInterface(), nullptr);
}

TEST(MirelManager, DestructionDeletesTheRecordedEntriesOnly)
{
    int deleted = 0;
    Registry registry;
    // Allocated with new because the engine's destruction deletes them. The null between them must
    // do no harm: three slots with two live entries give a count of 2.
    registry.ordered = {new CountedEntry(&deleted), nullptr, new CountedEntry(&deleted)};
    {
        Engine engine(&registry);
    }
    EXPECT_EQ(deleted, 2);

    // A registry that received no entries must survive the same destruction and stay empty.
    Registry never_completed;
    {
        Engine engine(&never_completed);
    }
    EXPECT_TRUE(never_completed.ordered.empty());
}

} // namespace
