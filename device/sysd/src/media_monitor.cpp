// The "dirmonitor" thread: flushes new photos and the user image while WORKING.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "context.h"
#include "flyer/watch.h"
#include "ozl/ozl_board.h"

namespace
{

// Watches two media folders through inotify and calls fsync when files there are written or
// deleted. media_monitor_start creates a stop pipe and the thread; the thread polls the pipe and
// both watches and passes each watch to serve, which also creates it once its folder exists. The
// state lives in the single static monitor, so one thread runs at a time. media_monitor_stop joins
// the thread before closing its descriptors.
constexpr size_t MONITOR_STACK = 16 * 1024;
// The timeout doubles as the retry interval for folders that do not exist yet.
constexpr int MONITOR_POLL_MS = 5;
constexpr const char *folders[] = {"/data/ftp/internal_000/Tazzo/media",
                                   "/data/ftp/internal_000/Tazzo/thumb"};

struct media_monitor {
    int watches[2] = {-1, -1};
    int stop_pipe[2] = {-1, -1};
    pthread_t thread{};
    bool running = false;
};
media_monitor monitor;

struct last_event {
    std::string name;
    uint32_t mask = 0;
};

void keep_last(const inotify_event *event, void *userdata)
{
    auto *last = static_cast<last_event *>(userdata);
    // Each call overwrites the one before, so serve acts on the last event of a batch. An event on
    // the folder itself has len 0 and no name.
    last->name = event->len > 0 ? event->name : "";
    last->mask = event->mask;
}

void flush(const std::string &path, int line)
{
    int fd = open(ozl::board_path(path).c_str(), O_RDONLY | O_SYNC | O_NOATIME | O_CLOEXEC);
    // O_NOATIME is refused to a process that neither owns the file nor has the privilege, so the
    // open is tried again without it.
    if (fd < 0)
        fd = open(ozl::board_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
        MLOG(LOG_ERR, "%s:%d fsync error: %s", "process_dir_evt", line, strerror(errno));
    if (fd >= 0)
        close(fd);
}

void serve(int index, const pollfd &entry)
{
    const char *folder = folders[index];
    if (monitor.watches[index] < 0) {
        struct stat st;
        if (stat(ozl::board_path(folder).c_str(), &st) == 0)
            monitor.watches[index] = drone_inotify_create(folder, IN_CLOSE_WRITE | IN_DELETE);
        // The entry was polled without a watch and has no events; a watch created here is served
        // from the next round.
        return;
    }
    if (!(entry.revents & POLLIN))
        return;
    last_event last;
    drone_inotify_process_fd(monitor.watches[index], keep_last, &last);
    MLOG(LOG_INFO, "file activity detected on directory %s. Perform fsync", last.name.c_str());
    // After a deletion there is no file left to flush, only the folder and the image below.
    if (last.mask & IN_CLOSE_WRITE) {
        const std::string file = std::string(folder) + "/" + last.name;
        int fd = open(ozl::board_path(file).c_str(), O_RDONLY | O_SYNC | O_NOATIME | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0)
            MLOG(LOG_ERR, "%s:%d fsync error on file %s: %s", "process_dir_evt", 87, file.c_str(),
                 strerror(errno));
        if (fd >= 0)
            close(fd);
    }
    // Flushing the file does not cover its directory entry, so the folder gets an fsync of its
    // own.
    flush(folder, 96);
    flush("/data/usb_disk.img", 104);
    MLOG(LOG_INFO, "fsync done");
}

void *monitor_thread(void *)
{
    if (prctl(PR_SET_NAME, "dirmonitor") != 0)
        MLOG(LOG_WARN, "prctl(PR_SET_NAME): %s", strerror(errno));
    for (;;) {
        // poll() ignores negative descriptors, so a watch still at -1 does no harm.
        pollfd fds[3] = {{monitor.watches[0], POLLIN, 0},
                         {monitor.watches[1], POLLIN, 0},
                         {monitor.stop_pipe[0], POLLIN, 0}};
        if (poll_retrying(fds, 3, MONITOR_POLL_MS) < 0)
            break;
        if (fds[2].revents & POLLIN)
            break;
        serve(0, fds[0]);
        serve(1, fds[1]);
    }
    return nullptr;
}

} // namespace

void media_monitor_start(mireld *)
{
    if (monitor.running)
        return;
    if (pipe2(monitor.stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        MLOG(LOG_ERR, "dirmonitor pipe2: %s\n", strerror(errno));
        return;
    }
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) {
        MLOG(LOG_ERR, "pthread_attr_init: %s\n", strerror(err));
    } else {
        if ((err = pthread_attr_setstacksize(&attr, MONITOR_STACK)) != 0)
            MLOG(LOG_ERR, "pthread_attr_setstacksize: %s\n", strerror(err));
        else if ((err = pthread_create(&monitor.thread, &attr, monitor_thread, nullptr)) != 0)
            MLOG(LOG_ERR, "pthread_create: %s\n", strerror(err));
        else
            monitor.running = true;
        pthread_attr_destroy(&attr);
    }
    // Without a thread the stop function skips the join and just closes the pipe.
    if (!monitor.running)
        media_monitor_stop(nullptr);
}

void media_monitor_stop(mireld *)
{
    if (monitor.running) {
        const char stop = 0;
        if (write(monitor.stop_pipe[1], &stop, 1) != 1)
            MLOG(LOG_ERR, "dirmonitor stop: %s\n", strerror(errno));
        // serve may be using or creating a watch, so the descriptors are closed only after the
        // thread has ended.
        pthread_join(monitor.thread, nullptr);
        monitor.running = false;
    }
    for (int *fds : {monitor.stop_pipe, monitor.watches}) {
        for (int i = 0; i < 2; i++) {
            if (fds[i] >= 0)
                close(fds[i]);
            // Back to -1, so that a later start creates its watches anew and a second stop closes
            // nothing twice.
            fds[i] = -1;
        }
    }
}
