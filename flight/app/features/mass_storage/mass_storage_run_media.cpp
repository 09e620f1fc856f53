// The media written during the current run, kept as whole paths.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "mass_storage_context.h"
#include "ozl/ozl_board.h"

extern "C" {

// The path is stored at full length up to MASS_STORAGE_PATH_MAX bytes; a null context or path adds
// nothing. The same path added twice is counted twice.
void MassStorage_Run_Media_Add(MassStorage_context_t *context, const char *path)
{
    if (context == nullptr || path == nullptr)
        return;
    std::lock_guard<std::mutex> hold(context->media_lock);
    try {
        context->run_media.emplace_back(path, strnlen(path, MASS_STORAGE_PATH_MAX));
    } catch (const std::bad_alloc &) {
        // The list stays as it was; the picture itself is written all the same.
    }
}

void MassStorage_Run_Media_Clear(MassStorage_context_t *context)
{
    if (context == nullptr)
        return;
    std::lock_guard<std::mutex> hold(context->media_lock);
    context->run_media.clear();
}

// The results are zeroed before the context is checked, so a null context gives three zeros. The
// lock is held through the whole walk, so an Add or Clear waits until each file has been tried.
void MassStorage_Run_Media_Count(MassStorage_context_t *context, uint32_t *photos, uint32_t *videos,
                                 uint32_t *raws)
{
    *photos = 0;
    *videos = 0;
    *raws = 0;
    if (context == nullptr)
        return;
    std::lock_guard<std::mutex> hold(context->media_lock);
    for (const std::string &path : context->run_media) {
        // Opening is the test for existence: a path whose file has gone since it was added counts
        // nowhere, yet stays in the list.
        int fd = open(ozl::board_path(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        close(fd);
        if (path.find("mp4") != std::string::npos)
            ++*videos;
        else if (path.find("raw") != std::string::npos)
            ++*raws;
        else
            ++*photos;
    }
}

} // extern "C"
