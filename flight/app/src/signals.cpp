// The handlers only record the signal and wake the shut-down thread: stopping the features
// from inside a handler could wait for a lock that the interrupted thread holds.
#include "startup.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "app_log.h"

namespace
{

struct signal_record {
    // The number passed to the handler; the next field is the one from siginfo, and both are
    // logged.
    int handler_signal;
    int signal;
    int error;
    int code;
    unsigned long pid;
    unsigned long uid;
    bool terminate; /* the SIGTERM pass-through handler */
};

// Written by the one handler that wins the flag, before it posts the semaphore, and read by the
// thread only after its wait, so it needs no lock.
signal_record received;
std::atomic<bool> taken{false};
sem_t wake;
struct sigaction old_sigterm;

void record(int signal, const siginfo_t *info, bool terminate)
{
    // The first signal wins; later ones return here and cannot overwrite the record while the
    // thread reads it.
    if (taken.exchange(true))
        return;
    received = {signal,
                info != nullptr ? info->si_signo : 0,
                info != nullptr ? info->si_errno : 0,
                info != nullptr ? info->si_code : 0,
                info != nullptr ? static_cast<unsigned long>(info->si_pid) : 0,
                info != nullptr ? static_cast<unsigned long>(info->si_uid) : 0,
                terminate};
    // sem_post is one of the few calls allowed inside a signal handler.
    sem_post(&wake);
}

void install(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction *old)
{
    struct sigaction action {
    };
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, old);
}

void log_signal(const signal_record &r)
{
    APP_LOG(MAIN, SUP_LOG_INFO, r.terminate ? "##### SIGTERM ####" : "##### SIGINT ####");
    // On Linux a code of 0 or below means that a process sent the signal, as kill does with 0;
    // positive codes come from the kernel.
    APP_LOG(MAIN, SUP_LOG_INFO, "Signal #%d (%d) : errno %d, code=%d %s", r.handler_signal,
            r.signal, r.error, r.code, r.code <= 0 ? "USER" : "KERNEL");
    APP_LOG(MAIN, SUP_LOG_INFO, "kill sent by pid=%lu, uid=%lu\n", r.pid, r.uid);
}

void *shutdown_thread(void *)
{
    // A signal handled on this thread can interrupt the wait, so it is repeated until it succeeds.
    while (sem_wait(&wake) != 0)
        ;
    log_signal(received);
    if (received.terminate) {
        // Puts the earlier SIGTERM action back and sends the signal again, so that action decides
        // how the process ends. STARTUP_Shutdown does not run on this path.
        sigaction(SIGTERM, &old_sigterm, nullptr);
        raise(SIGTERM);
        return nullptr;
    }
    STARTUP_Shutdown();
}

} // namespace

extern "C" void sigint_interrupt(int signal, siginfo_t *info, void *)
{
    record(signal, info, false);
}

extern "C" void sigterm_interrupt(int signal, siginfo_t *info, void *)
{
    record(signal, info, true);
}

void STARTUP_Install_Signal_Handlers(const char *build_product)
{
    // Must precede the handlers, which may post as soon as they are installed.
    sem_init(&wake, 0, 0);
    install(SIGINT, sigint_interrupt, nullptr);
    bool pass_through = strcmp(build_product, "qxdrone3") == 0;
    install(SIGTERM, pass_through ? sigterm_interrupt : sigint_interrupt, &old_sigterm);
}

void STARTUP_Start_Shutdown_Thread(void)
{
    pthread_t thread;
    // Detached because nothing joins it.
    if (pthread_create(&thread, nullptr, shutdown_thread, nullptr) == 0)
        pthread_detach(thread);
    else
        APP_LOG(MAIN, SUP_LOG_ERR, "Could not create the shut-down thread: %s", strerror(errno));
}
