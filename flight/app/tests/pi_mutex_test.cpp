#include "ozl/sup_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The kernel's effective priority of a task (field 18 of its stat file): 20 + nice for
// normal tasks, -1 - the real-time priority for real-time ones.
int effective_priority(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;)
        f.push_back(s);
    return std::stoi(f.at(18 - 3));
}

// A normal thread holds the lock while a real-time thread waits for it: with priority
// inheritance the holder runs at the waiter's priority meanwhile.
int holder_priority_while_contended(pthread_mutex_t *lock)
{
    std::atomic<pid_t> holder_tid{0};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        pthread_mutex_lock(lock);
        holder_tid = gettid();
        while (!release)
            usleep(1000);
        pthread_mutex_unlock(lock);
    });
    while (holder_tid == 0)
        usleep(1000);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    struct sched_param param = {};
    param.sched_priority = 10;
    pthread_attr_setschedparam(&attr, &param);
    pthread_t waiter;
    pthread_create(
        &waiter, &attr,
        [](void *arg) -> void * {
            auto *m = static_cast<pthread_mutex_t *>(arg);
            pthread_mutex_lock(m);
            pthread_mutex_unlock(m);
            return nullptr;
        },
        lock);
    pthread_attr_destroy(&attr);
    usleep(50000);
    int priority = effective_priority(holder_tid);
    release = true;
    holder.join();
    pthread_join(waiter, nullptr);
    return priority;
}

TEST(PriorityInheritingMutex, NullAttributesInherit)
{
    pthread_mutex_t lock;
    ASSERT_EQ(pthread_mutex_init(&lock, nullptr), 0);
    EXPECT_EQ(holder_priority_while_contended(&lock), -11);
    pthread_mutex_destroy(&lock);
}

TEST(PriorityInheritingMutex, CallerAttributesAreChanged)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutex_t lock;
    ASSERT_EQ(pthread_mutex_init(&lock, &attr), 0);
    int protocol = -1;
    pthread_mutexattr_getprotocol(&attr, &protocol);
    EXPECT_EQ(protocol, PTHREAD_PRIO_INHERIT);
    pthread_mutexattr_destroy(&attr);
    pthread_mutex_destroy(&lock);
}

TEST(PriorityInheritingMutex, PlatformMutexesInherit)
{
    sup_mutex mutex;
    ASSERT_EQ(sup_mutex_init(&mutex, 0), 0);
    EXPECT_EQ(holder_priority_while_contended(&mutex.lock), -11);
    sup_mutex_destroy(&mutex);
}

TEST(PriorityInheritingMutex, StaticallyInitialisedMutexesDoNot)
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // The holder keeps the normal priority the test was started with (20 + its nice value).
    errno = 0;
    const int nice_value = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(holder_priority_while_contended(&lock), 20 + nice_value);
}

} // namespace
