// The storage list of the process (mass_storage_list.h) and its operations.
#include <errno.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>

#include <iterator>

#include "app_log.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "mass_storage_context.h"
#include "mass_storage_list.h"
#include "mass_storage_space.h"
#include "ozl/ozl_board.h"
#include "video_utils.h"

// One list serves the whole process, whichever context is used; the contexts supply the behaviour
// and the product.
MassStorage_list_t MassStorage_List;

namespace
{

std::mutex &list_lock = MassStorage_List.lock;
std::list<MassStorage_info_t> &storages = MassStorage_List.storages;
std::atomic<bool> &started = MassStorage_List.started;

// The id is padded to three digits: "internal" with id 0 gives "/data/ftp/internal_000". The path
// is not yet mapped by ozl::board_path.
std::string storage_path(const MassStorage_info_t &info)
{
    char path[MASS_STORAGE_PATH_MAX + 1];
    snprintf(path, sizeof path, "%s/%s_%03d", MASS_STORAGE_ROOT, info.name, info.id);
    return path;
}

uint32_t minimum_free(const MassStorage_info_t &info)
{
    return info.internal ? MASS_STORAGE_INTERNAL_MIN_MB : MASS_STORAGE_EXTERNAL_MIN_MB;
}

// Under list_lock.
void measure(MassStorage_info_t &info)
{
    // Full means strictly below the minimum: an external storage is full at 9 MiB free and not at
    // 10. previous_full is left alone, so a change seen here is still to be reported by
    // MassStorage_Check_Full.
    MassStorage_Measure(storage_path(info).c_str(), &info.total, &info.free);
    info.full = info.free < minimum_free(info) ? 1 : 0;
}

// Under list_lock.
MassStorage_info_t *find(uint8_t id)
{
    // The pointer returned is into the list, so it may be used only while the lock is held: a
    // removal could erase the record afterwards.
    for (MassStorage_info_t &info : storages)
        if (info.id == id)
            return &info;
    return nullptr;
}

// Adds the record unless its id is listed; message 1 in both cases.
void add(MassStorage_context_t *context, const MassStorage_info_t &info)
{
    {
        std::lock_guard<std::mutex> hold(list_lock);
        // New records go to the front, which makes the latest storage the first one
        // MassStorage_Select_Storage tries. For an id already listed, the old record stays as it
        // was.
        if (find(info.id) == nullptr)
            storages.push_front(info);
    }
    // Posted after the lock is released, from the caller's record rather than the listed one.
    MassStorage_Post_Message(context->behaviour, MASS_STORAGE_MSG_PRESENT, &info, sizeof info);
}

bool refused_name(const std::string &name)
{
    // The longest name accepted has 254 characters, which leaves room for the terminator in the
    // record's 255 bytes.
    return name.empty() || name == "." || name == ".." || name.size() >= MASS_STORAGE_NAME_SIZE;
}

} // namespace

bool MassStorage_Thread_Started()
{
    return started;
}

void MassStorage_Mark_Started()
{
    started = true;
}

std::string MassStorage_Name_From_Path(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *underscore = strrchr(path, '_');
    // An underscore before the last slash belongs to a folder, not to the name. "/mnt/my_card_012"
    // gives "my_card", while "/my_dir/card" gives "".
    if (slash == nullptr || underscore == nullptr || underscore < slash)
        return {};
    return std::string(slash + 1, underscore);
}

uint8_t MassStorage_Id_From_Name(const char *name)
{
    const char *underscore = strrchr(name, '_');
    if (underscore == nullptr)
        return 0;
    // "card_012" gives 12 and "card_300" gives 44, as only the low 8 bits are kept. Text after the
    // digits is ignored; no digits, like no underscore, gives 0.
    return static_cast<uint8_t>(strtol(underscore + 1, nullptr, 10));
}

// Built by the thread before it reads the client files, so that this record normally ends up at
// the back of the list.
void MassStorage_Add_Internal(MassStorage_context_t *context)
{
    MassStorage_info_t info{};
    info.id = 0;
    info.internal = 1;
    snprintf(info.name, sizeof info.name, "%s", MASS_STORAGE_INTERNAL_NAME);
    std::string path = storage_path(info) + "/";
    // The storage's own folder must come first, because the product folders are made inside it one
    // level at a time.
    if (mkdir(ozl::board_path(path).c_str(), 0777) != 0 && errno != EEXIST)
        APP_LOG(MassStorage, 1, "Could not create dir : %s", path.c_str());
    MassStorage_Make_Product_Folders(context->product, path.c_str(), nullptr);
    MassStorage_Measure(path.c_str(), &info.total, &info.free);
    info.full = info.free < MASS_STORAGE_INTERNAL_MIN_MB ? 1 : 0;
    // Starting equal to full means that only a later change is reported by message 3.
    info.previous_full = info.full;
    info.present = 1;
    add(context, info);
    APP_LOG(MassStorage, 3, "\n\tpath:%s FreeSize %dMo, Total Size %dMo\n", info.name,
            static_cast<int>(info.free), static_cast<int>(info.total));
}

int MassStorage_Add_Storage(MassStorage_context_t *context, const char *path)
{
    MassStorage_info_t info{};
    // A content of "/mnt/card_003" gives the name "card" and id 3, hence the folder
    // "/data/ftp/card_003" whatever the directory in the file.
    std::string name = MassStorage_Name_From_Path(path);
    // The folder is made where registration will look for it, never where the file says.
    if (refused_name(name) || name.find('/') != std::string::npos) {
        APP_LOG(MassStorage, 1, "Refused storage path \"%s\"", path);
        return -1;
    }
    info.id = MassStorage_Id_From_Name(path);
    info.internal = info.id == 0 ? 1 : 0;
    snprintf(info.name, sizeof info.name, "%s", name.c_str());
    std::string root = storage_path(info);
    MassStorage_Measure(root.c_str(), &info.total, &info.free);
    info.full = info.free < minimum_free(info) ? 1 : 0;
    info.previous_full = info.full;
    info.present = 1;
    // Unlike the internal storage, an external one does not get its root folder made here: it must
    // already exist, or these folders fail with a log line.
    MassStorage_Make_Product_Folders(context->product, root.c_str(), nullptr);
    add(context, info);
    return 0;
}

void MassStorage_Remove_Storage(MassStorage_context_t *context, const char *file_name)
{
    // The internal storage is always present, whatever client file goes.
    uint8_t id = MassStorage_Id_From_Name(file_name);
    if (strrchr(file_name, '_') == nullptr || id == 0)
        return;
    MassStorage_info_t removed{};
    {
        std::lock_guard<std::mutex> hold(list_lock);
        auto it = storages.begin();
        while (it != storages.end() && it->id != id)
            ++it;
        if (it == storages.end())
            return;
        // Copied before the erase destroys it, so that the message can be posted once the lock is
        // released.
        removed = *it;
        storages.erase(it);
    }
    removed.present = 0;
    MassStorage_Post_Message(context->behaviour, MASS_STORAGE_MSG_REMOVED, &removed,
                             sizeof removed);
}

extern "C" {

int MassStorage_id2name(uint8_t id, char *path, size_t room, uint8_t *internal)
{
    std::lock_guard<std::mutex> hold(list_lock);
    const MassStorage_info_t *info = find(id);
    if (info == nullptr)
        return -ENOENT;
    // Both outputs are optional, and a path longer than the room is cut but still terminated.
    if (path != nullptr && room > 0)
        snprintf(path, room, "%s", storage_path(*info).c_str());
    if (internal != nullptr)
        *internal = info->internal;
    APP_LOG(MassStorage, 4, "MassStorage_id2name  :  name = \"%s\" ; internal = %d", info->name,
            info->internal);
    return 0;
}

int MassStorage_Check_Full(BEHAVIOUR_context_t *behaviour, uint8_t id)
{
    // Until the thread has done its set-up, a missing id could simply mean that the list is not
    // filled yet, so the answer is -1 rather than -ENOENT.
    if (!started) {
        APP_LOG(MassStorage, 2, "mass storage thread handler not started");
        return -1;
    }
    MassStorage_info_t changed{};
    bool post = false;
    int full = 0;
    {
        std::lock_guard<std::mutex> hold(list_lock);
        MassStorage_info_t *info = find(id);
        if (info == nullptr)
            return -ENOENT;
        measure(*info);
        full = info->full;
        // When an external storage falls from 12 to 9 MiB free, full becomes 1 against a previous
        // 0 and message 3 is posted once. Further calls stay silent until it has 10 MiB again.
        if (info->full != info->previous_full) {
            info->previous_full = info->full;
            changed = *info;
            post = true;
        }
    }
    if (post)
        MassStorage_Post_Message(behaviour, MASS_STORAGE_MSG_FULL_CHANGED, &changed,
                                 sizeof changed);
    return full;
}

// Takes the first fit from the front of the list, so the latest external storage is tried before
// older ones. Each storage reached is measured afresh; an empty list gives -1.
int MassStorage_Select_Storage(uint8_t internal_allowed)
{
    std::lock_guard<std::mutex> hold(list_lock);
    for (MassStorage_info_t &info : storages) {
        measure(info);
        // For whole MiB, above 9 is the same as at least 10, so a storage counted as full is not
        // chosen.
        if (!info.internal && info.free > MASS_STORAGE_EXTERNAL_MIN_MB - 1)
            return info.id;
        if (info.internal && internal_allowed && info.free >= MASS_STORAGE_INTERNAL_MIN_MB)
            return info.id;
    }
    return -1;
}

int MassStorage_Send_List(MassStorage_context_t *context)
{
    if (!started || context == nullptr) {
        APP_LOG(MassStorage, 2, "mass storage thread handler not started");
        return -1;
    }
    // The records are copied under the lock and posted from the copy, so that neither logging nor
    // posting holds up other users of the list.
    std::vector<MassStorage_info_t> listed;
    {
        std::lock_guard<std::mutex> hold(list_lock);
        for (MassStorage_info_t &info : storages) {
            measure(info);
            listed.push_back(info);
        }
    }
    for (const MassStorage_info_t &info : listed) {
        APP_LOG(MassStorage, 3,
                "List id = %d ; name = \"%s\" ; internal = %d ; size = %d MB ; occupied = %d MB; ",
                info.id, info.name, info.internal, static_cast<int>(info.total),
                static_cast<int>(info.total - info.free));
        MassStorage_Post_Message(context->behaviour, MASS_STORAGE_MSG_LISTED, &info, sizeof info);
    }
    return 0;
}

int MassStorage_Get_Media_Count(MassStorage_context_t *context, MassStorage_info_t *out)
{
    if (!started || context == nullptr || out == nullptr)
        return -1;
    int hardware = idy_get_hardware();
    if (hardware == 5 || hardware == 6 || hardware == 7) {
        char state[SYS_PROP_VALUE_MAX];
        sys_prop_get("mirel.state", state, "");
        // While the storage is handed over to USB, the media cannot be counted here, so the call
        // fails before touching the list. The property defaults to an empty text.
        if (strcmp(state, "STORAGE") == 0) {
            APP_LOG(MassStorage, 2, "mass storage mounted on usb. Cannot retrieve media count ");
            return -1;
        }
    }
    // Held during the whole count, as the records are updated in place; other list operations wait
    // until it ends.
    std::lock_guard<std::mutex> hold(list_lock);
    // Each turn overwrites out, so the record at the back of the list is the one left. A failed
    // count returns at once, with out still holding the storage before it, and an empty list
    // returns 0 with out unchanged.
    for (MassStorage_info_t &info : storages) {
        if (VIDEO_UTILS_Count_Product_Media(context->product, storage_path(info).c_str(),
                                            &info.photos, &info.videos) != 0)
            return -1;
        *out = info;
    }
    return 0;
}

} // extern "C"
