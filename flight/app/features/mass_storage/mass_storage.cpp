// The feature's lifecycle and thread "MassStorage": internal storage, client files, inotify.
#include "mass_storage.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "app_log.h"
#include "mass_storage_context.h"
#include "media_ready.h"
#include "ozl/ozl_board.h"
#include "settings.h"
#include "ozl/ozl_dev.h"

namespace
{

// Room for many events at once: a create and a delete read together are both handled.
constexpr size_t notify_buffer_size = 16 * (sizeof(inotify_event) + NAME_MAX + 1);

// Passed to MEDIA_Wait_Ready as its callback, so that a stop can end the wait for the media
// component.
int stop_asked(void *context)
{
    return static_cast<MassStorage_context_t *>(context)->stop.load() ? 1 : 0;
}

// The result is not yet mapped by ozl::board_path: MassStorage_Read_File does that itself, while
// read_client_files must do it before calling stat.
std::string client_file(const char *name)
{
    return std::string(MASS_STORAGE_CLIENT_FOLDER) + "/" + name;
}

void register_client_file(MassStorage_context_t *context, const char *name)
{
    // The storage is described by the file's content, not by its name. An empty or unreadable file
    // registers nothing.
    std::string content = MassStorage_Read_File(client_file(name).c_str());
    if (!content.empty())
        MassStorage_Add_Storage(context, content.c_str());
}

void read_client_files(MassStorage_context_t *context)
{
    DIR *dir = opendir(ozl::board_path(MASS_STORAGE_CLIENT_FOLDER).c_str());
    if (dir == nullptr)
        return;
    while (const dirent *entry = readdir(dir)) {
        struct stat info {
        };
        // stat is needed on the mapped path, and the regular-file test also leaves out "." and
        // "..".
        std::string path = ozl::board_path(client_file(entry->d_name));
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            register_client_file(context, entry->d_name);
    }
    closedir(dir);
}

// On failure both descriptors stay at -1 and the thread goes on without notifications, waiting on
// the wake-up descriptor alone.
void start_watch(MassStorage_context_t *context)
{
    int notify_fd = inotify_init1(IN_CLOEXEC);
    if (notify_fd < 0)
        return;
    int watch_fd = inotify_add_watch(notify_fd, ozl::board_path(MASS_STORAGE_CLIENT_FOLDER).c_str(),
                                     IN_CREATE | IN_DELETE);
    if (watch_fd < 0) {
        close(notify_fd);
        return;
    }
    // Stored before notify_fd because MassStorage_Stop reads them the other way round: once it
    // sees the new notify_fd, the watch is there to remove.
    context->watch_fd = watch_fd;
    context->notify_fd = notify_fd;
}

// One read can return several events of varying length. The buffer is aligned for inotify_event
// because the records are read in place.
void handle_events(MassStorage_context_t *context)
{
    alignas(inotify_event) char buffer[notify_buffer_size];
    ssize_t length = read(context->notify_fd.load(), buffer, sizeof buffer);
    for (ssize_t at = 0;
         length > 0 && at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        // Advance before any continue, or a skipped event would be read again for ever. The len
        // field already includes the padding after the name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // Events without a name concern the watch itself, such as the one the kernel queues when
        // MassStorage_Stop removes it.
        if (event->len == 0 || event->name[0] == '\0' || (event->mask & IN_ISDIR))
            continue;
        if (event->mask & IN_CREATE)
            register_client_file(context, event->name);
        else if (event->mask & IN_DELETE)
            MassStorage_Remove_Storage(context, event->name);
    }
}

// Both flags are tested because thread_handler may set state to 1 just after a stop has set it to
// 0; stop is what still ends the loop then.
void watch_loop(MassStorage_context_t *context)
{
    while (context->state == 1 && !context->stop) {
        pollfd fds[2] = {{context->wake_fd, POLLIN, 0}, {context->notify_fd, POLLIN, 0}};
        // Without a watch only the first entry is polled. If wake_fd is itself -1, poll ignores it
        // and the period alone paces the loop.
        nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        // The wake-up descriptor ends a stop at once; the period bounds it should one be lost.
        if (ozl_dev_poll(fds, count, MASS_STORAGE_POLL_MS) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (count == 2 && (fds[1].revents & POLLIN))
            handle_events(context);
        if (fds[0].revents & POLLIN) {
            // Reading resets the eventfd counter; left unread, it would make every later poll
            // return at once.
            uint64_t value = 0;
            if (read(context->wake_fd, &value, sizeof value) < 0)
                break;
        }
    }
}

void close_descriptors(MassStorage_context_t *context)
{
    // The exchange takes the descriptor out of the context before it is closed, so later readers
    // find -1. Closing it also drops its watch.
    int notify_fd = context->notify_fd.exchange(-1);
    if (notify_fd >= 0)
        close(notify_fd);
    context->watch_fd = -1;
}

void thread_handler(void *arg)
{
    auto *context = static_cast<MassStorage_context_t *>(arg);
    // A non-zero result, as when the wait was cut short, leaves the internal storage out but does
    // not by itself keep the client files from being watched.
    if (MEDIA_Wait_Ready("media", stop_asked, context) == 0) {
        std::string root = ozl::board_path(MASS_STORAGE_ROOT);
        if (mkdir(root.c_str(), 0777) != 0 && errno != EEXIST)
            APP_LOG(MassStorage, 1,
                    "Cannot create Create FTP directory (%s) if it does not exist (%s)",
                    MASS_STORAGE_ROOT, strerror(errno));
        else
            MassStorage_Add_Internal(context);
    }
    if (!context->stop && context->state != 1) {
        context->state = 1;
        // Watching first: a file that appears while the folder is read is not missed.
        start_watch(context);
        // A file created between these two steps may be handled twice, here and as an event. Its
        // id is then listed once, though message 1 is posted again.
        read_client_files(context);
        MassStorage_Mark_Started();
    }
    watch_loop(context);
    close_descriptors(context);
}

} // namespace

// Reads in chunks of 256 bytes and cuts the result to 1023. With a longer file, three chunks give
// 768, the fourth gives 1024, the next one read is dropped, and the resize removes the last byte.
std::string MassStorage_Read_File(const char *board_path)
{
    FILE *file = fopen(ozl::board_path(board_path).c_str(), "r");
    if (file == nullptr)
        return {};
    std::string content;
    char chunk[256];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0 && content.size() < MASS_STORAGE_PATH_MAX)
        content.append(chunk, n);
    fclose(file);
    if (content.size() > MASS_STORAGE_PATH_MAX)
        content.resize(MASS_STORAGE_PATH_MAX);
    return content;
}

extern "C" {

int MassStorage_New(BEHAVIOUR_context_t *behaviour, MassStorage_context_t **context,
                    SETTINGS_context_t *settings)
{
    auto *created = new (std::nothrow) MassStorage_context_t;
    if (created == nullptr) {
        *context = nullptr;
        return -ENOMEM;
    }
    created->behaviour = behaviour;
    // Without settings the product is 0. The thread later uses this value to name the product
    // folders, so it is fixed from here on.
    created->product = settings != nullptr ? settings->product_id : 0;
    created->wake_fd = eventfd(0, 0);
    *context = created;
    return 0;
}

int MassStorage_Start(MassStorage_context_t *context)
{
    if (context == nullptr)
        return -1;
    if (sup_thread_create(&context->handle, &context->thread, 0, thread_handler, context,
                          MASS_STORAGE_STACK, "MassStorage") != 0) {
        // A null handle tells MassStorage_Stop that there is no thread to wake or delete.
        context->handle = nullptr;
        return -1;
    }
    sup_thread_resume(context->handle);
    return 0;
}

int MassStorage_Stop(MassStorage_context_t *context)
{
    if (context == nullptr)
        return -1;
    // Set before anything else, so that a thread still in its set-up sees it too. A second stop
    // finds the handle null and returns 0.
    context->stop = true;
    context->state = 0;
    if (context->handle == nullptr)
        return 0;
    int notify_fd = context->notify_fd;
    if (notify_fd >= 0 && context->watch_fd >= 0)
        inotify_rm_watch(notify_fd, context->watch_fd);
    uint64_t one = 1;
    // Adding 1 to the eventfd makes it readable, which ends the thread's poll at once instead of
    // after up to 200 ms.
    if (context->wake_fd >= 0 && write(context->wake_fd, &one, sizeof one) < 0)
        APP_LOG(MassStorage, 1, "Cannot wake the mass storage thread (%s)", strerror(errno));
    sup_thread_delete(context->handle);
    context->handle = nullptr;
    // Closed only after the thread is gone, since watch_loop polls and reads this descriptor.
    close(context->wake_fd);
    context->wake_fd = -1;
    return 0;
}

} // extern "C"
