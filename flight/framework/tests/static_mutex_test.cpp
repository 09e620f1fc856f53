// The program's own mutex set-up makes every mutex it initialises priority-inheriting. The locks
// of the state machines and of the shared-variable managers must not go through it: counting the
// calls of pthread_mutex_init around their construction shows that they are initialised
// statically.
#include "libfsm_events_fsm.h"
#include "libvar_global_manager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <memory>

namespace
{
std::atomic<int> mutexInitCalls{0};
}

extern "C" int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr) noexcept
{
    using Init = int (*)(pthread_mutex_t *, const pthread_mutexattr_t *);
    static const auto next = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
    ++mutexInitCalls;
    return next(mutex, attr);
}

namespace
{

enum class MutexEv { Go };

TEST(StaticMutexes, NeitherMachinesNorLocalManagersCallTheMutexInitialisation)
{
    pthread_mutex_t probe;
    const int before = mutexInitCalls;
    ASSERT_EQ(pthread_mutex_init(&probe, nullptr), 0);
    ASSERT_EQ(mutexInitCalls, before + 1) << "the count does not see the initialisation";
    pthread_mutex_destroy(&probe);

    const int counted = mutexInitCalls;
    auto fsm = std::make_unique<Libfsm::EventsFsm<MutexEv>>();
    fsm->postEvent(MutexEv::Go);
    Libvar::GlobalManager::getInstance().createLocalManager("static_mutex_manager");
    auto manager = Libvar::GlobalManager::getInstance().getLocalManager("static_mutex_manager");
    manager->sync();
    EXPECT_EQ(mutexInitCalls, counted);
}

} // namespace
