// The scripted RFCOMM and the stack task of the connection API's tests.
#include "api_bench.h"

#include "bt_hci_evt.h"
#include "bt_hci_host.h"
#include "bt_hci_inquiry.h"
#include "fake_time_source.h"
#include "k7_locked.h"
#include "stack_link.h"
#include "uart_bt.h"
#include "ozl/sup_time.h"
#include "ozl/sup_thread.h"
#include "ozl/supervis.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace api_bench
{

StackTask::StackTask()
    : thread_([this] {
          std::unique_lock<std::mutex> guard(lock_);
          for (;;) {
              wake_.wait(guard, [this] { return stop_ || !jobs_.empty(); });
              if (jobs_.empty())
                  return;
              std::function<void()> job = std::move(jobs_.front());
              jobs_.pop_front();
              guard.unlock();
              sup_k7mutex_lock();
              job();
              sup_k7mutex_unlock();
              guard.lock();
          }
      })
{
}

StackTask::~StackTask()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StackTask::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void StackTask::run(std::function<void()> job)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        job();
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return done; });
}

Rfcomm &rfcomm()
{
    static Rfcomm r;
    return r;
}

StackTask &stack()
{
    static StackTask s;
    return s;
}

azurn_testing::FakeController &controller()
{
    static auto *fake = new azurn_testing::FakeController;
    return *fake;
}

namespace
{

void record(const char *format, unsigned a = 0, unsigned b = 0)
{
    char text[96];
    snprintf(text, sizeof text, format, a, b);
    std::lock_guard<std::mutex> guard(rfcomm().lock);
    rfcomm().calls.emplace_back(text);
}

constexpr int64_t kStartUs = 1'000'000'000;

testing_board::FakeTimeSource &time_source()
{
    return testing_board::FakeTimeSource::instance();
}

} // namespace

bool on_stack_task()
{
    const char *name = sup_thread_current_name();
    return stack().on_it() || (name != nullptr && strcmp(name, "Azurn_Task") == 0);
}

bool called(const std::string &call)
{
    std::lock_guard<std::mutex> guard(rfcomm().lock);
    for (const std::string &c : rfcomm().calls)
        if (c == call)
            return true;
    return false;
}

void Api::SetUp()
{
    // A table of cases sets the world up again within its case, on the stack it started.
    if (!started_) {
        // The queries' inquiry and remote name request are accepted as a controller does.
        for (uint16_t opcode : {uint16_t{0x0401}, uint16_t{0x0419}})
            controller().script(opcode, azurn_testing::Script::command_status(0));
        // The line is started on the host's clock, until its receive task reads it.
        time_source().remove();
        azurn_testing::start_stack_link(controller(), UART_BT_RX_RUNNING);
        time_source().install(kStartUs);
        BtHHost.BtHHC.eventHandler = BtH_Rx_Evt;
        started_ = true;
    }
    azurn_testing::log_clear();
    controller().clear_records();
    azurn_testing::k7_locked([] {
        BtH_InitInquiryState();
        BtH_InitRemNameQueue();
    });
    stack().drain();
    {
        std::lock_guard<std::mutex> guard(rfcomm().lock);
        Rfcomm &r = rfcomm();
        r.calls.clear();
        r.nextUl = 0;
        r.refuseRegister = false;
        r.openAnswer = kDlc;
        r.maxData = 1011;
        r.txReady = true;
        r.answerClose = true;
        r.written.clear();
        r.creditsSent = 0;
        r.creditsOffStack = false;
        r.ulOfConn = 0;
    }
    sup_k7mutex_lock();
    azurn_testing::users_reset();
    sup_k7mutex_unlock();
    BLT_API_Init();
}

void Api::TearDown()
{
    stack().drain();
}

bool Api::waits_until(int64_t deadlineMs)
{
    return testing_board::eventually([=] { return time_source().waits_until(deadlineMs * 1000); });
}

void Api::settle()
{
    std::this_thread::sleep_for(
        std::chrono::microseconds(3 * testing_board::FakeTimeSource::jump_slice_us));
}

void Api::time_to(int64_t tMs)
{
    time_source().jump_to(tMs * 1000);
    settle();
}

void Api::event_at_deadline(int64_t deadlineMs, BTR_CONN_IDX idx, uint32_t e)
{
    stack().run([=] {
        time_source().jump_to(deadlineMs * 1000);
        EXPECT_TRUE(testing_board::eventually([=] {
            return !time_source().waits_until(deadlineMs * 1000);
        })) << "the wait did not end at its deadline";
        BLT_API_RfCommCmCb(idx, e, 0);
    });
}

int32_t Api::incoming(bool accept)
{
    const int32_t h = BLT_APIv2_RegisterService(21, BLT_compatAPI_notify, nullptr);
    EXPECT_GE(h, 0);
    rfcomm().ulOfConn = BLMAPIConnections[h].ulId;
    event(kDlc, BTR_CM_CONNECT_IND);
    EXPECT_EQ(BLMAPIConnections[h].status, BLT_API_CNX_INCOMINGCNX);
    if (accept)
        BLT_API_AcceptConnection(h);
    return h;
}

} // namespace api_bench

using api_bench::rfcomm;
using api_bench::stack;

extern "C" {

uint16_t __wrap_BtR_API_RegisterULEx(BtR_EventCb, BtR_DataCb, BtR_AcceptCb, uint16_t channel,
                                     uint32_t secLevel, uint32_t, uint8_t, uint32_t service)
{
    api_bench::record("register %u %u", channel, secLevel);
    EXPECT_EQ(service, BLT_API_SERVICE);
    std::lock_guard<std::mutex> guard(rfcomm().lock);
    return rfcomm().refuseRegister ? BTR_NONE : rfcomm().nextUl++;
}

uint16_t __wrap_BtR_API_UnRegisterUL(uint16_t ul)
{
    api_bench::record("unregister %u", ul);
    return ul;
}

BTR_CONN_IDX __wrap_BtR_API_OpenEx(uint16_t user, uint8_t channel, uint16_t, uint8_t)
{
    api_bench::record("open %u %u", user, channel);
    std::lock_guard<std::mutex> guard(rfcomm().lock);
    return rfcomm().openAnswer;
}

uint32_t __wrap_BtR_API_Close(BTR_CONN_IDX idx)
{
    api_bench::record("close 0x%04x", idx);
    if (rfcomm().answerClose && api_bench::on_stack_task())
        stack().post([idx] { BLT_API_RfCommCmCb(idx, BTR_CM_DISCONNECT_CFM, 0); });
    return 1;
}

uint16_t __wrap_BtR_API_Write(BTR_CONN_IDX idx, const uint8_t *data, uint32_t length)
{
    bool confirm;
    {
        std::lock_guard<std::mutex> guard(rfcomm().lock);
        rfcomm().written.insert(rfcomm().written.end(), data, data + length);
        confirm = rfcomm().txReady;
    }
    if (confirm)
        stack().post([idx] { BLT_API_RfCommCmCb(idx, BTR_CM_TX_READY, 0); });
    return static_cast<uint16_t>(length);
}

void __wrap_BtR_API_SendCredit(BTR_CONN_IDX, uint8_t credits)
{
    std::lock_guard<std::mutex> guard(rfcomm().lock);
    rfcomm().creditsSent += credits;
    if (!api_bench::on_stack_task())
        rfcomm().creditsOffStack = true;
}

uint16_t __wrap_BtR_API_GetMaxUlDatatosend(BTR_CONN_IDX)
{
    return rfcomm().maxData;
}

const uint8_t *__wrap_BtR_API_GetBdaddr(BTR_CONN_IDX)
{
    return rfcomm().peer;
}

uint16_t __wrap_BtR_API_GetUlid(BTR_CONN_IDX)
{
    return rfcomm().ulOfConn;
}
}
