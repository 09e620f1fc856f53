// Names of new media files, their date texts, and the media counts of a folder tree.
#include "video_utils.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app_log.h"
#include "behaviour.h"
#include "local_time.h"
#include "mass_storage.h"
#include "ozl/ozl_board.h"
#include "project.h"
#include "qxdiscovery/qxdiscovery.h"

// Indexed by the VIDEO_UTILS_TYPE_ values, so the order must match that enum. The empty extension
// is a real entry: it matches names that end in a dot, such as "name.", and counts them as photos.
extern "C" const VIDEO_UTILS_media_type_t media_types[VIDEO_UTILS_TYPE_COUNT] = {
    {"jpg", VIDEO_UTILS_KIND_PHOTO},  {"mjpeg", VIDEO_UTILS_KIND_VIDEO},
    {"mp4", VIDEO_UTILS_KIND_VIDEO},  {"mov", VIDEO_UTILS_KIND_VIDEO},
    {"h264", VIDEO_UTILS_KIND_VIDEO}, {"raw", VIDEO_UTILS_KIND_PHOTO},
    {"", VIDEO_UTILS_KIND_PHOTO},     {"tiff", VIDEO_UTILS_KIND_PHOTO},
};

namespace
{

constexpr size_t product_room = 1017;

// The product's folder name in the room the root leaves; empty on failure (logged).
std::string product_folder(uint32_t product, const char *root)
{
    // The root's length is taken off the room: "/data/ftp/internal_000" has 22 characters, which
    // leaves 995 for the lookup. A root of 1017 characters or more skips the lookup and ends as an
    // empty name.
    size_t used = strlen(root);
    char folder[product_room + 1] = "";
    if (used < product_room)
        QXDISCOVERY_getProductPathName(product, folder, product_room - used);
    if (folder[0] == '\0') {
        APP_LOG(VIDEO_UTILS, 1, "Error retrieving product folder name");
        return {};
    }
    APP_LOG(VIDEO_UTILS, 4, " product folder : \"%s\"", folder);
    return folder;
}

bool exists(const char *board_path)
{
    // False on any access error, so a path under a missing folder also counts as free.
    return access(ozl::board_path(board_path).c_str(), F_OK) == 0;
}

// Whether the storage may take this media.
bool storage_allowed(uint32_t allowed, uint8_t internal)
{
    const uint32_t both = VIDEO_UTILS_ALLOW_INTERNAL | VIDEO_UTILS_ALLOW_EXTERNAL;
    // Both bits must be tested first, or the internal branch below would refuse external storage
    // for a media allowed on either. Other bits are masked out.
    if ((allowed & both) == both)
        return true;
    if (allowed & VIDEO_UTILS_ALLOW_INTERNAL) {
        if (internal)
            return true;
        APP_LOG(VIDEO_UTILS, 1, "Save on memory other than internal not allowed for this media.");
        return false;
    }
    if (allowed & VIDEO_UTILS_ALLOW_EXTERNAL) {
        if (!internal)
            return true;
        APP_LOG(VIDEO_UTILS, 1, "Save on internal memory not allowed for this media.");
        return false;
    }
    // Neither bit is set, as with 0 or 4.
    APP_LOG(VIDEO_UTILS, 1, "Wrong path_type : %d", static_cast<int>(allowed));
    return false;
}

// Both paths of a new media of this type; false (logged) for an unknown kind or a too long path.
bool build_paths(const std::string &root, const std::string &folder, const char *date,
                 const char *tag, uint32_t type, char *media, char *thumb)
{
    // The type indexes the table unchecked, so the caller must have compared it with
    // VIDEO_UTILS_TYPE_COUNT.
    const char *ext = media_types[type].extension;
    const char *jpg = media_types[VIDEO_UTILS_TYPE_JPG].extension;
    const size_t room = VIDEO_UTILS_PATH_MAX + 1;
    // The slashes around "/media/" double up, giving "Haulet//media//", which POSIX resolves like
    // single ones; the text itself is what callers receive. At most six characters of the tag are
    // used.
    int m = snprintf(media, room, "%s/%s/%s/%s_%s_%.6s.%s", root.c_str(), folder.c_str(), "/media/",
                     folder.c_str(), date, tag, ext);
    int t = 0;
    // A thumbnail is a JPEG whatever the source: a raw photo's ends in .jpg, while a video's keeps
    // its own extension in front, as in .mp4.jpg.
    if (media_types[type].kind == VIDEO_UTILS_KIND_PHOTO)
        t = snprintf(thumb, room, "%s/%s/%s/%s_%s_%.6s.%s", root.c_str(), folder.c_str(), "/thumb/",
                     folder.c_str(), date, tag, jpg);
    else
        t = snprintf(thumb, room, "%s/%s/%s/%s_%s_%.6s.%s.%s", root.c_str(), folder.c_str(),
                     "/thumb/", folder.c_str(), date, tag, ext, jpg);
    // snprintf returns the length the whole text would have had, so a value of room or more means
    // it was cut.
    if (m < 0 || t < 0 || static_cast<size_t>(m) >= room || static_cast<size_t>(t) >= room) {
        APP_LOG(VIDEO_UTILS, 1, "Error : File name is too long");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Works out the two paths for a new media without creating either file. A refusal after the null
// checks leaves media_path empty, while thumb_path is written only on success.
int VIDEO_UTILS_Media_File_Names(const char *tag, const char *date, char *media_path,
                                 char *thumb_path, uint32_t type, uint32_t allowed,
                                 const VIDEO_UTILS_storage_t *storage, uint32_t product,
                                 BEHAVIOUR_context_t *behaviour)
{
    if (media_path == nullptr || thumb_path == nullptr || tag == nullptr || date == nullptr)
        return -1;
    media_path[0] = '\0';
    if (storage == nullptr) {
        APP_LOG(VIDEO_UTILS, 1, "NULL media root path");
        return -1;
    }
    if (storage->root[0] == '\0') {
        APP_LOG(VIDEO_UTILS, 1, "Empty media root path");
        return -1;
    }
    if (!storage_allowed(allowed, storage->internal))
        return -1;
    if (type >= VIDEO_UTILS_TYPE_COUNT) {
        APP_LOG(VIDEO_UTILS, 1, "Unknown media format");
        return -1;
    }
    std::string root(storage->root, strnlen(storage->root, VIDEO_UTILS_PATH_MAX));
    std::string folder = product_folder(product, root.c_str());
    if (folder.empty())
        return -1;
    // Built in local buffers so that the caller's stay untouched until the names are known to be
    // free.
    char media[VIDEO_UTILS_PATH_MAX + 1];
    char thumb[VIDEO_UTILS_PATH_MAX + 1];
    if (!build_paths(root, folder, date, tag, type, media, thumb))
        return -1;
    if (exists(media) || exists(thumb)) {
        APP_LOG(VIDEO_UTILS, 1, "File \"%s\" or \"%s\" already exist", media, thumb);
        return -1;
    }
    // Copies the whole arrays, not just the text, so both destinations need the full
    // VIDEO_UTILS_PATH_MAX + 1 bytes.
    memcpy(media_path, media, sizeof media);
    memcpy(thumb_path, thumb, sizeof thumb);
    APP_LOG(VIDEO_UTILS, 4, " Media will be stored as \"%s\"", media_path);
    if (behaviour != nullptr && behaviour->project != nullptr)
        MassStorage_Run_Media_Add(behaviour->project->mass_storage, media_path);
    return 0;
}

int VIDEO_UTILS_Date_Text(char *out, time_t when)
{
    if (out == nullptr)
        return -1;
    // The text takes 22 characters, as in 2017-03-22T205356+0100, and the terminator fills the
    // 23rd byte.
    return APP_LocalTime_Format(out, VIDEO_UTILS_DATE_SIZE, VIDEO_UTILS_DATE_FORMAT, when) > 0 ? 0
                                                                                               : -1;
}

// Counts only the product's media folder, so thumbnails are left out. The counts are reset once
// the folder name is known: an unknown product leaves them as they were, while a folder that
// cannot be opened leaves zeros.
int VIDEO_UTILS_Count_Product_Media(uint32_t product, const char *root, uint32_t *photos,
                                    uint32_t *videos)
{
    if (root == nullptr || photos == nullptr || videos == nullptr)
        return -1;
    std::string folder = product_folder(product, root);
    if (folder.empty())
        return -1;
    *photos = 0;
    *videos = 0;
    std::string media = std::string(root) + "/" + folder + "/" + "/media/";
    return VIDEO_UTILS_Count_Media(media.c_str(), photos, videos) == 0 ? 0 : -1;
}

// Walks the tree depth first, sharing the caller's two counters across all levels.
int VIDEO_UTILS_Count_Media(const char *folder, uint32_t *photos, uint32_t *videos)
{
    DIR *dir = opendir(ozl::board_path(folder).c_str());
    if (dir == nullptr) {
        // Kept at once, because the log call may change errno.
        int error = errno;
        APP_LOG(VIDEO_UTILS, 1, "Cannot open dir %s, (%d : %s)", folder, error, strerror(error));
        return -EACCES;
    }
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        char child[VIDEO_UTILS_PATH_MAX + 1];
        int n = snprintf(child, sizeof child, "%s/%s", folder, name);
        bool fits = n > 0 && static_cast<size_t>(n) < sizeof child;
        struct stat info {
        };
        // A path that is too long or cannot be read by stat is not treated as a folder, and its
        // name alone decides below.
        if (fits && stat(ozl::board_path(child).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            // Following "." or ".." would recurse without end. A subfolder that cannot be opened
            // is logged, and the rest is still counted.
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                VIDEO_UTILS_Count_Media(child, photos, videos);
            continue;
        }
        // Hidden files (".hidden.jpg") are no media, whatever their extension.
        const char *dot = strrchr(name, '.');
        if (dot == nullptr || name[0] == '.')
            continue;
        // Compares what follows the last dot without regard to case, so clip.MP4 counts as a
        // video.
        for (const VIDEO_UTILS_media_type_t &type : media_types) {
            if (strcasecmp(dot + 1, type.extension) != 0)
                continue;
            if (type.kind == VIDEO_UTILS_KIND_PHOTO)
                ++*photos;
            else
                ++*videos;
            break;
        }
    }
    closedir(dir);
    return 0;
}

} // extern "C"
