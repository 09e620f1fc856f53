#include "module_recorder.h"

#include "azurn_init.h"
#include "recorded_calls.h"
#include "scoped_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace
{

// Posted behind a reader's wait: once it arrives, so has every message posted before it. No
// layer uses this id.
constexpr uint32_t kSettleMessage = 0x7FFFFFFFu;
constexpr auto kSettleTimeout = std::chrono::seconds(30);
constexpr int32_t kOwnPriority = 20;
// Recorders in force at once.
constexpr size_t kRecorders = 4;

using Handler = std::remove_pointer_t<sup_module_handler>;

struct Recorder {
    std::mutex lock;
    std::condition_variable settled;
    bool active = false;
    bool forward = false;
    const char *layer_call = nullptr;
    sup_module_handler next = nullptr;
    azurn_testing::ModuleMessages messages;
    // The process-wide arrival number of each message.
    std::vector<uint32_t> order;
    uint32_t marks_posted = 0;
    uint32_t marks_seen = 0;
    uint32_t *module = nullptr;
    azurn_testing::ModuleRecorder *owner = nullptr;
    std::optional<azurn_testing::ScopedRecord<Handler>> row;
};

// A stack thread may still deliver to these while the process exits: they outlive it.
std::mutex &recorders_lock = *new std::mutex;
// 32 bits: the board has no 64-bit atomics, and no process posts 2^32 messages.
std::atomic<uint32_t> arrivals{0};
Recorder *recorders = new Recorder[kRecorders];

void arrive(Recorder &r, uint32_t msg_id, uint32_t param)
{
    sup_module_handler next = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!r.active)
            return;
        if (msg_id == kSettleMessage) {
            r.marks_seen = std::max(r.marks_seen, param);
            r.settled.notify_all();
            return;
        }
        r.messages.emplace_back(msg_id, param);
        r.order.push_back(++arrivals);
        if (r.forward)
            next = r.next;
    }
    if (r.layer_call != nullptr)
        azurn_testing::record_call(r.layer_call, msg_id);
    if (next != nullptr)
        next(msg_id, param);
}

template <size_t N> void arrive_at(uint32_t msg_id, uint32_t param)
{
    arrive(recorders[N], msg_id, param);
}

template <size_t... N> constexpr auto handlers_of(std::index_sequence<N...>)
{
    return std::array<sup_module_handler, sizeof...(N)>{arrive_at<N>...};
}

constexpr auto kHandlers = handlers_of(std::make_index_sequence<kRecorders>{});

// The module table's row of the module, null when the module is none of the stack's.
SUP_MODULE_DESC *row_of(const uint32_t *module)
{
    for (SUP_MODULE_DESC &m : AZURNModules)
        if (m.id == module)
            return &m;
    return nullptr;
}

// The supervisor's slot that runs the module of that row, null when it does not run.
SUP_TASKINFO *running(const SUP_MODULE_DESC &row)
{
    const uint32_t id = *row.id;
    if (id >= SUP_MAX_TASKS || sup_tasks[id].next != SUP_TASK_IN_USE)
        return nullptr;
    SUP_TASKINFO &slot = sup_tasks[id];
    return slot.name != nullptr && std::strcmp(slot.name, row.name) == 0 ? &slot : nullptr;
}

// Whether the module's messages are handed over under the K7 mutex.
bool dispatched_under_k7(uint32_t module)
{
    if (module >= SUP_MAX_TASKS)
        return false;
    const SUP_TASKINFO &slot = sup_tasks[module];
    const SUP_TASKINFO &owner =
        slot.mode == MODULE_MODE_HOSTED && slot.host < SUP_MAX_TASKS ? sup_tasks[slot.host] : slot;
    return owner.mode == MODULE_MODE_K7_MUTEX;
}

Recorder *recorder_of(const azurn_testing::ModuleRecorder *owner)
{
    for (size_t i = 0; i < kRecorders; ++i)
        if (recorders[i].owner == owner)
            return &recorders[i];
    return nullptr;
}

// The handler in force of a running module (null when it is not running), and its
// replacement, made under the K7 mutex under which the stack task hands its modules their
// messages.
sup_module_handler module_handler(uint32_t module)
{
    for (SUP_MODULE_DESC &row : AZURNModules)
        if (*row.id == module)
            if (SUP_TASKINFO *slot = running(row))
                return slot->handler;
    return nullptr;
}

void register_module_handler(uint32_t module, sup_module_handler handler)
{
    for (SUP_MODULE_DESC &row : AZURNModules)
        if (*row.id == module)
            if (SUP_TASKINFO *slot = running(row)) {
                sup_k7mutex_lock();
                slot->handler = handler;
                sup_k7mutex_unlock();
            }
}

// Returns once every message posted to the recorder's module before the call arrived, unless
// the caller holds the K7 mutex the module's dispatch needs.
void settle(Recorder &r)
{
    const uint32_t module = *r.module;
    if (dispatched_under_k7(module) && sup_k7mutex_is_taken() != 0)
        return;
    uint32_t mark;
    {
        std::lock_guard<std::mutex> state(r.lock);
        mark = ++r.marks_posted;
    }
    if (sup_post_message(module, kSettleMessage, mark) != 0)
        return;
    std::unique_lock<std::mutex> state(r.lock);
    r.settled.wait_for(state, kSettleTimeout, [&] { return r.marks_seen >= mark; });
}

// The recorders that add layer calls, settled before the calls are read.
void settle_layer_calls()
{
    for (size_t i = 0; i < kRecorders; ++i) {
        Recorder &r = recorders[i];
        bool records_calls;
        {
            std::lock_guard<std::mutex> state(r.lock);
            records_calls = r.active && r.layer_call != nullptr;
        }
        if (records_calls)
            settle(r);
    }
}

} // namespace

namespace azurn_testing
{

ModuleRecorder::ModuleRecorder(uint32_t &module, Then then, const char *layer_call)
{
    SUP_MODULE_DESC *row = row_of(&module);
    if (row == nullptr)
        throw std::invalid_argument("not a module of the stack's table");
    std::lock_guard<std::mutex> guard(recorders_lock);
    Recorder *r = nullptr;
    for (size_t i = 0; i < kRecorders && r == nullptr; ++i)
        if (recorders[i].owner == nullptr)
            r = &recorders[i];
    if (r == nullptr)
        throw std::length_error("too many module recorders at once");
    const sup_module_handler handler = kHandlers[static_cast<size_t>(r - recorders)];
    {
        std::lock_guard<std::mutex> state(r->lock);
        r->owner = this;
        r->module = &module;
        r->forward = then == Then::Forward;
        r->layer_call = layer_call;
        r->messages.clear();
        r->order.clear();
        r->marks_seen = r->marks_posted;
        SUP_TASKINFO *slot = running(*row);
        r->next = slot != nullptr ? slot->handler : row->handler;
        r->active = true;
    }
    // The row: what a start within the scope hands the module's messages to.
    r->row.emplace([row](sup_module_handler h) { row->handler = h; },
                   [row] { return row->handler; }, handler);
    if (layer_call != nullptr)
        set_layer_calls_settle(settle_layer_calls);
    if (running(*row) != nullptr)
        handler_.emplace([&module](sup_module_handler h) { register_module_handler(module, h); },
                         [&module] { return module_handler(module); }, handler);
}

void ModuleRecorder::run_alone()
{
    Recorder *r = recorder_of(this);
    SUP_MODULE_DESC *row = row_of(r->module);
    if (running(*row) != nullptr)
        return;
    const SUP_MODULE_DESC own = {kOwnPriority, row->handler, MODULE_MODE_THREAD, r->module,
                                 row->name};
    const uint32_t before = *r->module;
    if (sup_init_modules(&own, 1) != 0)
        throw std::runtime_error("cannot start the module's recorder");
    if (!own_id_.has_value())
        previous_id_ = before;
    own_id_ = *r->module;
    // Alone, the module has no handler to hand its messages on to.
    std::lock_guard<std::mutex> state(r->lock);
    r->forward = false;
}

ModuleRecorder::~ModuleRecorder()
{
    Recorder *r = recorder_of(this);
    const sup_module_handler handler = kHandlers[static_cast<size_t>(r - recorders)];
    handler_.reset();
    r->row.reset();
    if (own_id_.has_value()) {
        const uint32_t own = *own_id_;
        if (sup_tasks[own].next == SUP_TASK_IN_USE && sup_tasks[own].handler == handler)
            sup_destroy_module(own);
        if (*r->module == own)
            *r->module = previous_id_;
    }
    // A start within the scope handed the module's messages to the recorder: back to the row's.
    if (module_handler(*r->module) == handler)
        register_module_handler(*r->module, row_of(r->module)->handler);
    std::lock_guard<std::mutex> guard(recorders_lock);
    std::lock_guard<std::mutex> state(r->lock);
    r->active = false;
    r->owner = nullptr;
}

ModuleMessages ModuleRecorder::messages() const
{
    Recorder *r = recorder_of(this);
    settle(*r);
    std::lock_guard<std::mutex> state(r->lock);
    return r->messages;
}

void ModuleRecorder::clear()
{
    Recorder *r = recorder_of(this);
    settle(*r);
    std::lock_guard<std::mutex> state(r->lock);
    r->messages.clear();
    r->order.clear();
}

ModuleMessages messages_in_arrival_order(std::initializer_list<const ModuleRecorder *> of)
{
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> all;
    for (const ModuleRecorder *recorder : of) {
        Recorder *r = recorder_of(recorder);
        settle(*r);
        std::lock_guard<std::mutex> state(r->lock);
        for (size_t i = 0; i < r->messages.size(); ++i)
            all.emplace_back(r->order[i], r->messages[i]);
    }
    std::sort(all.begin(), all.end());
    ModuleMessages out;
    for (const auto &[at, message] : all)
        out.push_back(message);
    return out;
}

ModuleRecorder *module_recorder(const uint32_t &module)
{
    std::lock_guard<std::mutex> guard(recorders_lock);
    for (size_t i = 0; i < kRecorders; ++i)
        if (recorders[i].owner != nullptr && recorders[i].module == &module)
            return recorders[i].owner;
    return nullptr;
}

ModuleRecorder *expected_recorder(const uint32_t &module, const char *name)
{
    ModuleRecorder *recorder = module_recorder(module);
    if (recorder == nullptr)
        ADD_FAILURE() << "no recorder of module " << name << " in force";
    return recorder;
}

ModuleMessages recorded_messages(const uint32_t &module, const char *name)
{
    ModuleRecorder *recorder = expected_recorder(module, name);
    return recorder != nullptr ? recorder->messages() : ModuleMessages{};
}

void clear_recorded_messages(const uint32_t &module, const char *name)
{
    if (ModuleRecorder *recorder = expected_recorder(module, name))
        recorder->clear();
}

ScopedFullMessagePool::ScopedFullMessagePool()
{
    while (sup_sem_trywait(&sup_msg_pool) == 0)
        ++taken_;
}

ScopedFullMessagePool::~ScopedFullMessagePool()
{
    for (; taken_ > 0; --taken_)
        sup_sem_post(&sup_msg_pool);
}

} // namespace azurn_testing
