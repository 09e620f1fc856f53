// The thread "Blackbox": once the media are ready, a new numbered file that receives the
// engine's header and then every record handed over, each written and flushed at once. Every
// wait is cut in steps that look at the stop flag, so a stop never hangs.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app_log.h"
#include "blackbox.h"
#include "command_line.h"
#include "component_ready.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_time.h"

namespace
{

bool stopped(const BLACKBOX_context_t *context)
{
    return context->stop.load() != 0;
}

bool wait_media(BLACKBOX_context_t *context)
{
    while (!stopped(context))
        if (COMPONENT_Wait_Ready("media", BLACKBOX_STOP_CHECK_MS) == 0)
            return true;
    return false;
}

/* Sleeps ms, or less when a stop comes; false on a stop. */
bool pause(const BLACKBOX_context_t *context, int64_t ms)
{
    for (int64_t slept = 0; slept < ms && !stopped(context); slept += BLACKBOX_STOP_CHECK_MS)
        sup_thread_delay(BLACKBOX_STOP_CHECK_MS);
    return !stopped(context);
}

/* The folder and each missing parent; an existing one is fine. */
bool make_folder(const char *folder)
{
    std::string path = ozl::board_path(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            APP_LOG(BLACKBOX, SUP_LOG_ERR, "Unable to create blackbox directory %s", folder);
            return false;
        }
        if (at == std::string::npos)
            return true;
    }
}

/* The first free number, created exclusively so that an existing file is never truncated;
 * null when all are taken or on a stop. */
FILE *create_file(BLACKBOX_context_t *context)
{
    for (int n = 0; n < BLACKBOX_MAX_FILES;) {
        char name[128];
        snprintf(name, sizeof name, BLACKBOX_FILE_PREFIX "%d", n);
        APP_LOG(BLACKBOX, SUP_LOG_INFO, "Attempting to create blackbox %s", name);
        int fd = open(ozl::board_path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            APP_LOG(BLACKBOX, SUP_LOG_INFO, "  blackbox %s already exists", name);
            n++;
            continue;
        }
        FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (file != nullptr)
            return file;
        if (fd >= 0)
            close(fd);
        APP_LOG(BLACKBOX, SUP_LOG_ERR, "Opening %s in mode \"wb\" failed! => bbx Ko!!!", name);
        APP_LOG(BLACKBOX, SUP_LOG_INFO, "Try again in 1 second");
        if (!pause(context, BLACKBOX_RETRY_MS))
            return nullptr;
    }
    APP_LOG(BLACKBOX, SUP_LOG_ERR, "Unable to create a blackbox in %s", BLACKBOX_FILE_PREFIX);
    return nullptr;
}

/* Storage is full or failing: no more records this run. */
void stop_recording(const char *line)
{
    APP_LOG(BLACKBOX, SUP_LOG_ERR, "%s", line);
    std::atomic_ref<uint8_t>(commandLine_data.blackbox_enabled).store(0);
}

void write_records(BLACKBOX_context_t *context, FILE *file)
{
    while (!stopped(context)) {
        sup_sem_wait(&context->sem);
        void *block = nullptr;
        uint32_t size = 0;
        fifo_management_get_first(context->pool, &block, &size);
        if (block == nullptr)
            continue;
        if (fwrite(block, 1, size, file) != size)
            stop_recording("enable to write all data");
        if (fflush(file) != 0)
            stop_recording("flush returned error => blackbox filled memory");
        fifo_management_free_first(context->pool);
    }
}

} // namespace

extern "C" void BLACKBOX_ThreadHandler(void *arg)
{
    auto *context = static_cast<BLACKBOX_context_t *>(arg);
    if (context == nullptr || !wait_media(context) || !make_folder(BLACKBOX_FOLDER))
        return;
    FILE *file = create_file(context);
    if (file == nullptr)
        return;
    write_records(context, file);
    fclose(file);
}
