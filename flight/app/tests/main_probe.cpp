// A program on the standard entry point for its tests: reports on standard output what its
// start-up, its thread and its first alarm see, then exits.
#include "ozl/sup_alarm.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <unistd.h>

namespace
{

std::atomic<bool> startup_returned;
std::atomic<bool> thread_ran;
sup_thread worker_rec;
sup_thread_handle worker;
sup_alarm first_alarm;

void work(void *)
{
    std::printf("thread ran, start-up returned: %d\n", startup_returned.load() ? 1 : 0);
    thread_ran = true;
}

void fire(sup_alarm *, void *)
{
    std::printf("alarm on the main thread: %d\n", gettid() == getpid() ? 1 : 0);
    struct sched_param param;
    int policy = -1;
    sched_getparam(0, &param);
    policy = sched_getscheduler(0);
    std::printf("timer policy %d priority %d\n", policy, param.sched_priority);
    while (!thread_ran)
        usleep(1000);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

extern "C" void sup_system_startup(void)
{
    std::printf("start-up:");
    for (int i = 0; i < posix_argc; ++i)
        std::printf(" %s", i == 0 ? "probe" : posix_argv[i]);
    std::printf("\n");
    sup_thread_create(&worker, &worker_rec, 0, work, nullptr, 0, "worker");
    sup_thread_resume(worker);
    sup_alarm_init(&first_alarm, fire, nullptr);
    sup_alarm_set(&first_alarm, 0, 0);
    usleep(50000);
    startup_returned = true;
}
