// The board's processors on the host. The program pins its threads to the board's processors
// (every thread to the first, the control threads to the second). On the host, the board's
// processor n is the n-th of the processors the program was started on, counted round: a
// program confined to some processors (taskset) keeps
// its threads among them, instead of crowding the host's first two with every other board's and
// every other program's. Started on every processor, the board's processor n is the host's n.
// Preloaded into a board program, and linked into every test program, which keeps to the
// processors CTest gave it.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace
{

struct Processors {
    int count = 0;
    int ids[CPU_SETSIZE];
};

// The processors CTest's resource allocation gave this test program: one "id:N,slots:1" of the
// "processors" that scripts/test lists for each of its groups. False when it gave none.
bool allocated_processors(cpu_set_t &allocated)
{
    const char *groups = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
    CPU_ZERO(&allocated);
    for (int group = 0; groups != nullptr && group < std::atoi(groups); ++group) {
        char name[64];
        std::snprintf(name, sizeof name, "CTEST_RESOURCE_GROUP_%d_PROCESSORS", group);
        const char *allocation = std::getenv(name);
        int id = -1;
        if (allocation != nullptr && std::sscanf(allocation, "id:%d", &id) == 1 && id >= 0 &&
            id < CPU_SETSIZE)
            CPU_SET(id, &allocated);
    }
    return CPU_COUNT(&allocated) > 0;
}

// Read once, before the program pins anything. A test program given processors of its own
// keeps to them, so that the programs running at once never share one.
const Processors &started_on()
{
    static const Processors processors = [] {
        Processors p;
        cpu_set_t given;
        if (sched_getaffinity(0, sizeof given, &given) != 0)
            return p;
        cpu_set_t allocated;
        if (allocated_processors(allocated)) {
            CPU_AND(&allocated, &allocated, &given);
            if (CPU_COUNT(&allocated) > 0 &&
                syscall(SYS_sched_setaffinity, 0, sizeof allocated, &allocated) == 0)
                given = allocated;
        }
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &given))
                p.ids[p.count++] = cpu;
        return p;
    }();
    return processors;
}

__attribute__((constructor)) void read_processors()
{
    started_on();
}

// The host's processors for a set of the board's; the set itself when none were read.
cpu_set_t on_host(size_t size, const cpu_set_t *board)
{
    const Processors &p = started_on();
    cpu_set_t host;
    CPU_ZERO(&host);
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<size_t>(cpu) < 8 * size; ++cpu)
        if (CPU_ISSET_S(cpu, size, board))
            CPU_SET(p.count > 0 ? p.ids[cpu % p.count] : cpu, &host);
    return host;
}

template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int sched_setaffinity(pid_t pid, size_t size, const cpu_set_t *mask) noexcept
{
    static const auto real = next<int (*)(pid_t, size_t, const cpu_set_t *)>(__func__);
    const cpu_set_t host = on_host(size, mask);
    return real(pid, sizeof host, &host);
}

extern "C" int pthread_setaffinity_np(pthread_t thread, size_t size, const cpu_set_t *mask) noexcept
{
    static const auto real = next<int (*)(pthread_t, size_t, const cpu_set_t *)>(__func__);
    const cpu_set_t host = on_host(size, mask);
    return real(thread, sizeof host, &host);
}

extern "C" int pthread_attr_setaffinity_np(pthread_attr_t *attr, size_t size,
                                           const cpu_set_t *mask) noexcept
{
    static const auto real = next<int (*)(pthread_attr_t *, size_t, const cpu_set_t *)>(__func__);
    const cpu_set_t host = on_host(size, mask);
    return real(attr, sizeof host, &host);
}
