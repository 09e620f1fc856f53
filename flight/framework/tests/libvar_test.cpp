/*
 * Checks how variables shared between threads are registered, exchanged and accessed as raw bytes.
 * A Var registers with the process-wide GlobalManager and is bound to a LocalManager, either the
 * one given or the current one. It holds a working value for the engine and a cached copy for
 * other threads; the sync of its manager exchanges the two under a lock, runs the hook, and calls
 * the change callbacks after the unlock. A cached write made since the last sync wins over the
 * working value, otherwise the working value is copied to the cache. Names must be unique in the
 * process, so the tests pick their own.
 */
#include "libvar_global_manager.h"
#include "libvar_local_manager.h"
#include "var.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Libvar::GlobalManager;
using Libvar::LocalManager;

// Three four-byte members, 12 bytes in all: x starts at byte 4 and y follows it directly, which
// the raw access tests rely on.
struct Pose {
    int32_t counter;
    float x;
    float y;
};

// Each case makes its own manager and names, so the cases also pass in one process.
std::shared_ptr<LocalManager> freshManager(const std::string &name)
{
    // Creating a manager also makes it the current one, so variables built afterwards with a null
    // manager are bound to it.
    GlobalManager::getInstance().createLocalManager(name);
    return GlobalManager::getInstance().getLocalManager(name);
}

uint32_t nextIndex()
{
    // An index is a position in descriptions, so the present size is the index the next variable
    // will get.
    return static_cast<uint32_t>(GlobalManager::getInstance().descriptions.size());
}

// True when no thread holds the mutex: probed from another thread, as it is recursive.
bool unlockedElsewhere(std::recursive_mutex &mutex)
{
    return std::async(std::launch::async,
                      [&mutex] {
                          if (!mutex.try_lock())
                              return false;
                          // The lock has to be given back by the thread that took it, before the
                          // task ends, or the probe itself would leave the mutex held.
                          mutex.unlock();
                          return true;
                      })
        .get();
}

// One call of onChange. An empty element list means that the whole value was written.
struct Change {
    uint32_t index;
    std::vector<uint32_t> elements;
};

template <typename V> void recordChanges(V &var, std::vector<Change> &changes)
{
    // Keeps a reference to the vector, which must therefore outlive the last sync that can notify
    // this variable.
    var.onChange = [&changes](uint32_t index, std::vector<uint32_t> elements) {
        changes.push_back({index, std::move(elements)});
    };
}

TEST(VarTypeCode, FollowsTheSizeAndSignednessOfTheType)
{
    EXPECT_EQ(VarCommon<bool>::getTypeCode(), 0u);
    // Plain char has the code of unsigned char, whether or not the platform makes it signed; only
    // signed char gets 2.
    EXPECT_EQ(VarCommon<char>::getTypeCode(), 1u);
    EXPECT_EQ(VarCommon<unsigned char>::getTypeCode(), 1u);
    EXPECT_EQ(VarCommon<signed char>::getTypeCode(), 2u);
    EXPECT_EQ(VarCommon<uint16_t>::getTypeCode(), 3u);
    EXPECT_EQ(VarCommon<int16_t>::getTypeCode(), 4u);
    EXPECT_EQ(VarCommon<uint32_t>::getTypeCode(), 5u);
    EXPECT_EQ(VarCommon<int32_t>::getTypeCode(), 6u);
    EXPECT_EQ(VarCommon<unsigned long long>::getTypeCode(), 7u);
    EXPECT_EQ(VarCommon<long long>::getTypeCode(), 8u);
    // The size decides and not the name of the type: an eight-byte long is coded like long long, a
    // four-byte one like int32_t.
    EXPECT_EQ(VarCommon<long>::getTypeCode(), sizeof(long) == 8 ? 8u : 6u);
    EXPECT_EQ(VarCommon<float>::getTypeCode(), 9u);
    EXPECT_EQ(VarCommon<double>::getTypeCode(), 10u);
    // Types that are not scalars share one code, be they records, Eigen vectors or containers.
    EXPECT_EQ(VarCommon<Pose>::getTypeCode(), 12u);
    EXPECT_EQ(VarCommon<Eigen::Vector3f>::getTypeCode(), 12u);
    EXPECT_EQ(VarCommon<std::vector<float>>::getTypeCode(), 12u);
}

TEST(VarRegistration, DescribesAndIndexesEachVariableAndBindsTheCurrentManager)
{
    // The second manager replaces the first as the current one, so a binding to the older one can
    // come only from an explicit argument.
    auto older = freshManager("reg_older");
    auto current = freshManager("reg_current");
    const uint32_t first = nextIndex();
    Var<int, 0> plain("reg_plain", 7, nullptr);
    Var<Pose, 2> record("reg_record", 0, nullptr);
    Var<float, 0> explicitly("reg_explicit", 0, older);

    auto &global = GlobalManager::getInstance();
    ASSERT_EQ(global.descriptions.size(), first + 3);
    const VarDescription &p = global.descriptions[first];
    EXPECT_EQ(p.typeCode, 6u);
    EXPECT_EQ(p.elementSize, 4u);
    EXPECT_EQ(p.elementCount, 1u);
    EXPECT_EQ(p.name, "reg_plain");
    EXPECT_EQ(p.extraWord, 7u);
    EXPECT_EQ(p.extraText, "");
    const VarDescription &r = global.descriptions[first + 1];
    EXPECT_EQ(r.typeCode, 12u);
    // The record is described as bytes: an element size of 1 and a count of 12 for Pose, where the
    // plain int is one element of 4.
    EXPECT_EQ(r.elementSize, 1u);
    EXPECT_EQ(r.elementCount, sizeof(Pose));

    EXPECT_EQ(plain.localManager, current);
    EXPECT_EQ(record.localManager, current);
    EXPECT_EQ(explicitly.localManager, older);
    EXPECT_EQ(global.owners[first + 2], older);
    // The index list is keyed by the address of the variable, so the lookup needs the very object
    // that registered.
    EXPECT_EQ(global.varIndices.at(&record), std::vector<uint32_t>{first + 1});
    EXPECT_EQ(current->vars.at(first), &plain);
    EXPECT_EQ(older->vars.at(first + 2), &explicitly);
    // Only the record gets a prefix for field names, its own name and a dot; the plain variable
    // keeps an empty one.
    EXPECT_EQ(record.fields.prefix, "reg_record.");
    EXPECT_EQ(plain.fields.prefix, "");
    EXPECT_FALSE(plain.isModified());
}

TEST(VarRegistration, DuplicateNameThrowsAndKeepsTheFirstVariable)
{
    auto manager = freshManager("dup_manager");
    Var<float, 0> first("dup_name", 0, nullptr);
    auto &global = GlobalManager::getInstance();
    const size_t registered = global.descriptions.size();

    testing::internal::CaptureStderr();
    try {
        // The constructor throws, so no object comes into being. The printed line carries the
        // name, the exception text does not.
        Var<int, 0> second("dup_name", 0, nullptr);
        FAIL() << "a second variable with the same name was built";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "[LIBVAR] Fatal error: same name used for different var objects.");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LIBVAR] Fatal error: same name used for different var objects: dup_name\n");
    // The refused variable must add neither a description nor an owner, or later indices would
    // shift.
    EXPECT_EQ(global.descriptions.size(), registered);
    EXPECT_EQ(global.owners.size(), registered);

    // The first variable still works after the clash, and its manager still holds just that one.
    first.value = 2.5f;
    manager->sync();
    EXPECT_EQ(first.getCachedValue(), 2.5f);
    EXPECT_EQ(manager->vars.size(), 1u);
}

TEST(VarRegistration, WithoutAnyManagerIsRefusedAndRegistersNothing)
{
    auto &global = GlobalManager::getInstance();
    // The current manager is shared by the whole process, so it is saved here and put back below
    // for the code that follows.
    auto saved = global.currentLocalManager;
    global.currentLocalManager.reset();
    const size_t registered = global.descriptions.size();

    testing::internal::CaptureStderr();
    // Null argument and no current manager: there is nothing to bind to, and the constructor has
    // to throw before it registers anything.
    EXPECT_THROW((Var<int, 0>("nomgr_var", 0, nullptr)), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LINK] Fatal error. Check local managers initialization.\n");
    global.currentLocalManager = saved;
    EXPECT_EQ(global.descriptions.size(), registered);
    // The name stays free.
    auto manager = freshManager("nomgr_manager");
    // Would throw as a duplicate if the refused attempt had kept the name.
    Var<int, 0> later("nomgr_var", 0, nullptr);
    EXPECT_EQ(later.localManager, manager);
}

TEST(LocalManagers, ReplacingANameKeepsVariablesOnTheManagerTheyWereBoundTo)
{
    auto &global = GlobalManager::getInstance();
    EXPECT_EQ(global.getLocalManager("no_such_manager"), nullptr);
    // A counter shared by the managers: its present value is the identifier the next one receives,
    // and the one after that gets one more.
    const uint32_t firstId = LocalManager::ID;
    const size_t constructed = LocalManager::_localManagers.size();

    auto first = freshManager("twice");
    Var<int, 0> onFirst("twice_var", 0, nullptr);
    auto second = freshManager("twice");
    EXPECT_NE(first, second);
    EXPECT_EQ(global.getLocalManager("twice"), second);
    EXPECT_EQ(global.currentLocalManager, second);
    EXPECT_EQ(first->id, firstId);
    EXPECT_EQ(second->id, firstId + 1);
    ASSERT_EQ(LocalManager::_localManagers.size(), constructed + 2);
    // Both managers were appended in order of construction; replacing the first under its name did
    // not remove it from this list.
    EXPECT_EQ(LocalManager::_localManagers.back(), second.get());

    // The variable stays with the first manager. A sync of the second leaves its cached value at
    // 0, and only a sync of the first brings 11 across.
    onFirst.value = 11;
    second->sync();
    EXPECT_EQ(onFirst.getCachedValue(), 0);
    first->sync();
    EXPECT_EQ(onFirst.getCachedValue(), 11);
}

TEST(VarSync, CachedWriteDuringAStepWinsOverTheEngineAndNotifiesOnce)
{
    auto manager = freshManager("win_manager");
    Var<float, 0> var("win_var", 0, nullptr);
    std::vector<Change> changes;
    recordChanges(var, changes);
    // The manager holds a single variable, so its first key is that variable's index.
    const uint32_t index = manager->vars.begin()->first;

    // Nobody has written the cached copy, so the sync moves the working value outwards, and this
    // direction notifies no one.
    var.value = 1.0f;
    manager->sync();
    EXPECT_EQ(var.getCachedValue(), 1.0f);
    EXPECT_TRUE(changes.empty());

    // One step: the engine works on its copy while another thread hands over two values.
    var.value = 2.0f;
    EXPECT_EQ(var.getCachedValue(), 1.0f);
    // Both setters write the cached copy, so the later 6 replaces the 5. Waiting for the task
    // makes sure both writes are done before the sync.
    std::async(std::launch::async, [&var] {
        var.setCachedValue(5.0f);
        var.setValue(6.0f);
    }).get();
    // This engine write is lost: the sync finds the cached copy modified and overwrites 3 with 6.
    var.value = 3.0f;
    manager->sync();

    EXPECT_EQ(var.value, 6.0f);
    EXPECT_EQ(var.getCachedValue(), 6.0f);
    // Two writes before one sync make one notification, and its element list is empty because
    // whole values were set.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].index, index);
    EXPECT_TRUE(changes[0].elements.empty());
    EXPECT_FALSE(var.isModified());

    // The last sync cleared the modified mark, so the engine's value wins again and no callback
    // runs.
    var.value = 4.0f;
    manager->sync();
    EXPECT_EQ(var.getCachedValue(), 4.0f);
    EXPECT_EQ(changes.size(), 1u);
}

TEST(VarSync, CallbacksRunAfterTheUnlockInIndexOrder)
{
    auto manager = freshManager("order_manager");
    Var<int, 0> low("order_low", 0, nullptr);
    Var<Pose, 2> high("order_high", 0, nullptr);
    std::vector<std::string> calls;
    // Only ever combined with "and", so a lock found held in one callback keeps it false to the
    // end.
    bool lockWasFree = true;
    low.onChange = [&](uint32_t, std::vector<uint32_t>) {
        calls.push_back("low");
        lockWasFree = lockWasFree && unlockedElsewhere(manager->mutex);
    };
    high.onChange = [&](uint32_t, std::vector<uint32_t>) {
        calls.push_back("high");
        lockWasFree = lockWasFree && unlockedElsewhere(manager->mutex);
    };
    bool hookHeldLock = false;
    // The hook is the counterpart of the callbacks: it runs while the exchange still holds the
    // lock.
    manager->syncHook = [&] { hookHeldLock = !unlockedElsewhere(manager->mutex); };

    // Written in the reverse of the index order, so that "low" before "high" cannot come from the
    // order of writes.
    high.setCachedValue(Pose{1, 2.0f, 3.0f});
    low.setCachedValue(9);
    manager->sync();

    EXPECT_EQ(calls, (std::vector<std::string>{"low", "high"}));
    EXPECT_TRUE(lockWasFree);
    EXPECT_TRUE(hookHeldLock);
    EXPECT_EQ(low.value, 9);
    EXPECT_EQ(high.value.y, 3.0f);
}

TEST(VarSync, CallbackWritingACachedValueIsPulledByTheNextExchange)
{
    auto manager = freshManager("reentrant_manager");
    Var<bool, 0> trigger("reentrant_trigger", 0, nullptr);
    Var<int, 0> echo("reentrant_echo", 0, nullptr);
    // Runs once the values have been exchanged, so the write to echo comes too late for this sync
    // and stays marked as modified. The second sync pulls the 1; trigger is then unchanged, so its
    // callback does not add another.
    trigger.onChange = [&](uint32_t, std::vector<uint32_t>) {
        echo.setCachedValue(echo.getCachedValue() + 1);
    };

    trigger.setCachedValue(true);
    manager->sync();
    EXPECT_TRUE(trigger.value);
    EXPECT_EQ(echo.value, 0);
    EXPECT_TRUE(echo.isModified());
    manager->sync();
    EXPECT_EQ(echo.value, 1);
}

TEST(VarSync, EmptyCallbackFailsAfterTheWholeExchange)
{
    auto manager = freshManager("empty_cb_manager");
    Var<int, 0> broken("empty_cb_broken", 0, nullptr);
    Var<int, 0> later("empty_cb_later", 0, nullptr);
    bool laterRan = false;
    // Assigning null empties the function, so calling it throws. A variable whose callback was not
    // touched can be notified without harm, as echo shows above.
    broken.onChange = nullptr;
    later.onChange = [&](uint32_t, std::vector<uint32_t>) { laterRan = true; };

    broken.setCachedValue(1);
    later.setCachedValue(2);
    // Callbacks start only after all values are exchanged, so both variables hold their new
    // values. The exception then ends the round of callbacks before the second one is reached.
    EXPECT_THROW(manager->sync(), std::bad_function_call);
    EXPECT_EQ(broken.value, 1);
    EXPECT_EQ(later.value, 2);
    EXPECT_FALSE(laterRan);
    EXPECT_TRUE(unlockedElsewhere(manager->mutex));
}

TEST(VarSync, ThrowingHookReleasesTheLockAndRunsNoCallback)
{
    auto manager = freshManager("hook_manager");
    Var<int, 0> var("hook_var", 0, nullptr);
    bool ran = false;
    var.onChange = [&](uint32_t, std::vector<uint32_t>) { ran = true; };
    manager->syncHook = [] { throw std::runtime_error("hook"); };

    var.setCachedValue(3);
    EXPECT_THROW(manager->sync(), std::runtime_error);
    // The hook comes after the exchange and before the callbacks: the value has already arrived
    // when it throws, but nobody is told.
    EXPECT_EQ(var.value, 3);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(unlockedElsewhere(manager->mutex));
}

TEST(VarRaw, ElementWritesAreReportedInWriteOrder)
{
    auto manager = freshManager("raw_elem_manager");
    Var<Pose, 2> var("raw_elem_var", 0, nullptr);
    std::vector<Change> changes;
    recordChanges(var, changes);
    const uint8_t one = 0x11, two = 0x22;

    // For a record an element is one byte and the index its offset, so 4 is the first byte of x.
    var.setRawCachedElement(4, &one);
    var.setRawCachedElement(4, &two);
    var.setRawCachedElement(0, &one);
    manager->sync();

    ASSERT_EQ(changes.size(), 1u);
    // The list keeps repeats and is not sorted, while the byte itself holds the last write, 0x22.
    EXPECT_EQ(changes[0].elements, (std::vector<uint32_t>{4, 4, 0}));
    const auto *bytes = reinterpret_cast<const uint8_t *>(&var.value);
    EXPECT_EQ(bytes[4], 0x22);
    EXPECT_EQ(bytes[0], 0x11);
    uint8_t read = 0;
    var.getRawCachedElement(4, &read);
    EXPECT_EQ(read, 0x22);
}

TEST(VarRaw, WholeValueAndFieldAccessOnARecord)
{
    auto manager = freshManager("raw_field_manager");
    Var<Pose, 2> var("raw_field_var", 0, nullptr);
    // Describes a field of two floats that starts at x in the cached copy, so its element 1 is y.
    var.fields.entries["x"] = VarField{&var.cachedValue.x, 0, sizeof(float), 2};

    const Pose written{7, 1.5f, -2.5f};
    var.setRawCached(&written);
    EXPECT_TRUE(var.isModified());
    // A whole write marks the variable as modified but lists no elements.
    EXPECT_TRUE(var.modifiedElements.empty());
    Pose whole{};
    var.getRawCached(&whole, "");
    EXPECT_EQ(whole.counter, 7);
    EXPECT_EQ(whole.y, -2.5f);

    float pair[3] = {}; // as large as a Pose: the compiler also checks the whole-value branch
    // Copies the two floats of the field, 1.5 and -2.5; the third place of the array is not filled
    // by it.
    var.getRawCached(pair, "x");
    EXPECT_EQ(pair[0], 1.5f);
    EXPECT_EQ(pair[1], -2.5f);
    float one = 0;
    var.getRawCachedFieldElement("x", 1, &one);
    EXPECT_EQ(one, -2.5f);

    const float replacement = 4.0f;
    // Changes x alone, from 1.5 to 4. The read below sees it before any sync because these calls
    // work on the cached copy.
    var.setRawCachedFieldElement("x", 0, &replacement);
    const float both[2] = {8.0f, 9.0f};
    var.getRawCachedField("x", pair);
    EXPECT_EQ(pair[0], 4.0f);
    var.setRawCachedField("x", both);
    manager->sync();
    // The later field write put 8 and 9 over x and y, while the counter keeps the 7 of the whole
    // write.
    EXPECT_EQ(var.value.x, 8.0f);
    EXPECT_EQ(var.value.y, 9.0f);
    EXPECT_EQ(var.value.counter, 7);
}

TEST(VarRaw, RequestsOutsideTheDescriptionAreRefused)
{
    auto manager = freshManager("raw_bad_manager");
    Var<Pose, 2> record("raw_bad_record", 0, nullptr);
    Var<std::vector<float>, 2> list("raw_bad_list", 0, nullptr);
    // One element this time, which makes index 1 the first that is out of range.
    record.fields.entries["x"] = VarField{&record.cachedValue.x, 0, sizeof(float), 1};
    // Gives the cached list known contents through a sync, to be compared after the refusals.
    list.value = {1.0f};
    manager->sync();

    uint8_t buffer[64] = {};
    testing::internal::CaptureStderr();
    // Valid byte offsets of a Pose run from 0 to 11, so its size, 12, is just past the end.
    record.setRawCachedElement(sizeof(Pose), buffer);
    record.setRawCachedField("missing", buffer);
    record.setRawCachedFieldElement("x", 1, buffer);
    // A vector keeps its elements elsewhere and holds only bookkeeping itself; copying raw bytes
    // over that would destroy it, so both kinds of write are refused.
    list.setRawCached(buffer);
    list.setRawCachedElement(0, buffer);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("out of range"), std::string::npos);
    EXPECT_NE(lines.find("unknown field missing"), std::string::npos);
    EXPECT_FALSE(record.isModified());
    EXPECT_FALSE(list.isModified());
    EXPECT_EQ(list.getCachedValue(), std::vector<float>{1.0f});
}

TEST(VarRaw, PlainVariablesOnlyOfferWholeValueAccess)
{
    auto manager = freshManager("raw_plain_manager");
    Var<int32_t, 0> var("raw_plain_var", 0, nullptr);
    var.value = 0x01020304;
    manager->sync();

    int32_t whole = 0;
    // A variable without fields ignores the field name and hands out the whole value.
    var.getRawCached(&whole, "any.field");
    EXPECT_EQ(whole, 0x01020304);

    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { var.getRawCachedElement(0, &whole); },
         "[LINK] ATTENTION - getRawCachedElement called on non-array type\n"},
        {[&] { var.getRawCachedField("f", &whole); },
         "[LINK] ATTENTION - getRawCachedField called on non-class type\n"},
        {[&] { var.getRawCachedFieldElement("f", 0, &whole); },
         "[LINK] ATTENTION - getRawCachedFieldElement called on non-class type\n"},
        {[&] { var.setRawCachedElement(0, &whole); },
         "[LINK] ATTENTION - setRawCachedElement called on non-array type\n"},
        {[&] { var.setRawCachedField("f", &whole); },
         "[LINK] ATTENTION - setRawCachedField called on non-class type\n"},
        {[&] { var.setRawCachedFieldElement("f", 0, &whole); },
         "[LINK] ATTENTION - setRawCachedFieldElement called on non-class type\n"},
    };
    for (const auto &[call, text] : cases) {
        // Differs from the cached 0x01020304, so a getter that wrote something despite its message
        // would be noticed.
        whole = -1;
        testing::internal::CaptureStderr();
        call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), text);
        EXPECT_EQ(whole, -1);
        EXPECT_FALSE(var.isModified());
    }

    const int32_t written = 42;
    // The whole-value setter is the one raw write a plain variable takes, and the sync carries it
    // over like other cached writes.
    var.setRawCached(&written);
    manager->sync();
    EXPECT_EQ(var.value, 42);
}

} // namespace
