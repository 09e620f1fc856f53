/*
 * Keeps objects in memory, ordered by type, owner and number, with one file per object behind
 * them. quendo_init loads the files and has to succeed before anything can be created; after that,
 * changes go to the file as well as to the map. Callers never touch the stored image: opening
 * copies it into a Handle, and the address of that copy is the OBJ_HANDLE. Opening through a
 * search also converts objects older than their type's version. Entry points take the one
 * recursive lock, as they call each other and converters call them.
 */
#include "vantordb/object_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "ozl/ozl_board.h"
#include "ozl/ozl_file_replace.h"

namespace
{

constexpr const char *kDefaultRoot = "/data/azurnroot";
constexpr uint32_t kPhoneType = 2;
constexpr uint32_t kPhoneRecordOffset = 28;

using Identity = std::tuple<uint32_t, uint32_t, uint32_t>; // type, owner, number

// On disk this is the version as four little-endian bytes, followed by the image.
struct Object {
    std::vector<uint8_t> image;
    uint32_t version;
    bool checked = false; // version looked at since the store was opened
};

struct Handle {
    Identity id;
    // An image is at least a header long, so the address is never null and no two open handles
    // share one.
    std::vector<uint8_t> image; // never resized: its data is the handle
    // The identities found by obj_find_first, with next as the index at which obj_find_next goes
    // on; both stay empty and 0 for handles opened outside a walk.
    std::vector<Identity> walk;
    size_t next = 0;
};

struct Callbacks {
    obj_version_fn version;
    obj_convert_fn convert;
};

struct Store {
    std::recursive_mutex lock; // converters call back into the store
    bool ready = false;
    std::string folder;
    uint32_t capacity = VANTORDB_DEFAULT_CAPACITY;
    std::map<Identity, Object> objects;
    // Keyed by the handle's address, so a stale or foreign pointer is looked up and never
    // dereferenced.
    std::map<const void *, std::unique_ptr<Handle>> handles;
    std::map<uint32_t, Callbacks> callbacks;
    uint32_t writes = 0;
};

Store &store()
{
    static Store s;
    return s;
}

// Reads a little-endian word byte by byte, so neither alignment nor the host's byte order matters:
// 25 00 00 00 in hex gives 37.
uint32_t word(const uint8_t *p, uint32_t offset)
{
    return uint32_t(p[offset]) | uint32_t(p[offset + 1]) << 8 | uint32_t(p[offset + 2]) << 16 |
           uint32_t(p[offset + 3]) << 24;
}

Identity identity_of(const uint8_t *image)
{
    return {word(image, 0), word(image, 4), word(image, 8)};
}

uint32_t used_bytes(const Store &s)
{
    uint32_t used = 0;
    for (const auto &[id, o] : s.objects)
        used += uint32_t(o.image.size());
    return used;
}

// Runs the registered callback at each call. A type without callbacks gets 0xFFFF, which no 16-bit
// version exceeds, so its objects do not look old if callbacks are registered later.
uint32_t current_version(const Store &s, uint32_t type)
{
    const auto c = s.callbacks.find(type);
    return c == s.callbacks.end() ? uint32_t(VANTORDB_UNVERSIONED) : c->second.version();
}

std::string file_of(const Store &s, const Identity &id)
{
    // The name takes 31 characters and the terminator, as in "/00000004_00000000_00000003.obj" for
    // type 4, owner 0, number 3.
    char name[40];
    snprintf(name, sizeof name, "/%08x_%08x_%08x.obj", std::get<0>(id), std::get<1>(id),
             std::get<2>(id));
    return s.folder + name;
}

// Written aside and renamed, so a crash leaves the old object or the new one.
bool write_object(const Store &s, const Identity &id, const Object &o)
{
    const uint8_t v[4] = {uint8_t(o.version), uint8_t(o.version >> 8), uint8_t(o.version >> 16),
                          uint8_t(o.version >> 24)};
    const ozl_file_part parts[] = {{v, 4}, {o.image.data(), o.image.size()}};
    const std::string path = file_of(s, id), temporary = path + ".tmp";
    return ozl_file_replace(path.c_str(), temporary.c_str(), parts, 2, 0600) == 0;
}

void load_folder(Store &s)
{
    DIR *dir = opendir(s.folder.c_str());
    if (!dir)
        return;
    while (const dirent *e = readdir(dir)) {
        unsigned type, owner, number;
        char tail[8] = {};
        // A temporary file left by a crash ends in ".obj.tmp"; its tail reads "obj.tmp" and is
        // passed over here.
        if (sscanf(e->d_name, "%8x_%8x_%8x.%7s", &type, &owner, &number, tail) != 4 ||
            strcmp(tail, "obj") != 0)
            continue;
        const std::string path = s.folder + "/" + e->d_name;
        FILE *f = fopen(path.c_str(), "rbe");
        if (!f)
            continue;
        std::vector<uint8_t> bytes;
        uint8_t buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
        // Less than the 4 version bytes and a 20-byte header cannot be an object; from here on the
        // header can be read without further checks.
        if (bytes.size() < 4 + VANTORDB_HEADER_SIZE)
            continue;
        Object o{std::vector<uint8_t>(bytes.begin() + 4, bytes.end()), word(bytes.data(), 0)};
        // The identity comes from the image's header, not from the file name.
        s.objects[identity_of(o.image.data())] = std::move(o);
    }
    closedir(dir);
}

// Opens without looking at the version. A fresh copy is made each time, so several handles on one
// object are independent and each has to be released.
OBJ_HANDLE open_raw(Store &s, const Identity &id, std::vector<Identity> walk = {}, size_t next = 0)
{
    const auto o = s.objects.find(id);
    if (o == s.objects.end())
        return nullptr;
    auto h = std::make_unique<Handle>(Handle{id, o->second.image, std::move(walk), next});
    OBJ_HANDLE p = h->image.data();
    s.handles[p] = std::move(h);
    return p;
}

Handle *tracked(Store &s, OBJ_HANDLE handle)
{
    const auto h = s.handles.find(handle);
    return h == s.handles.end() ? nullptr : h->second.get();
}

// Opens an object, converting it first when it is older than its type's current version.
OBJ_HANDLE open_object(Store &s, const Identity &id, std::vector<Identity> walk = {},
                       size_t next = 0)
{
    const auto o = s.objects.find(id);
    if (o == s.objects.end())
        return nullptr;
    if (!o->second.checked) {
        // Marked before the converter runs: if it opens the same object itself, that open must not
        // start a second conversion.
        o->second.checked = true;
        const auto c = s.callbacks.find(std::get<0>(id));
        // Only the low 16 bits count. Version 1 is older than 2, while an object stored as 0xFFFF
        // is older than nothing.
        if (c != s.callbacks.end() &&
            (o->second.version & 0xFFFF) < (c->second.version() & 0xFFFF)) {
            OBJ_HANDLE raw = open_raw(s, id);
            OBJ_HANDLE companion = c->second.convert(raw);
            // A converter that used obj_replace or obj_free has already released the handle; one
            // that did neither leaves it to be released here.
            if (tracked(s, raw))
                s.handles.erase(raw);
            if (companion != nullptr)
                obj_free(companion);
            // Not converted and still there (the converter could not allocate): the next
            // open tries again.
            const auto left = s.objects.find(id);
            if (left != s.objects.end() &&
                (left->second.version & 0xFFFF) < (c->second.version() & 0xFFFF))
                left->second.checked = false;
        }
    }
    // Looks the object up again, as the converter may have replaced it, which gives the new image,
    // or removed it, which gives null.
    return open_raw(s, id, std::move(walk), next);
}

// Erases the object from memory and then its file. Handles already open keep their own copy and
// still have to be closed.
bool remove_object(Store &s, const Identity &id)
{
    if (s.objects.erase(id) == 0)
        return false;
    unlink(file_of(s, id).c_str());
    return true;
}

// The next object of a walk that still exists.
OBJ_HANDLE walk_from(Store &s, std::vector<Identity> walk, size_t from)
{
    for (size_t k = from; k < walk.size(); k++)
        if (s.objects.count(walk[k]))
            return open_object(s, walk[k], walk, k + 1);
    return nullptr;
}

bool store_image(Store &s, const Identity &id, const void *image, uint32_t size, uint32_t version)
{
    Object o{std::vector<uint8_t>(static_cast<const uint8_t *>(image),
                                  static_cast<const uint8_t *>(image) + size),
             version, true};
    // The file goes first: if writing fails, the object in memory is unchanged and the write is
    // not counted.
    if (!write_object(s, id, o))
        return false;
    s.writes++;
    s.objects[id] = std::move(o);
    return true;
}

// Tells whether size bytes fit once the replaced bytes are given back. With a capacity of 100 and
// 90 used, an object of 40 may grow to 50, since 90 - 40 leaves room for 50.
bool fits(const Store &s, uint32_t size, uint32_t replaced)
{
    const uint32_t used = used_bytes(s) - replaced;
    // The capacity can be set below what is already stored, so the first test keeps the unsigned
    // subtraction from wrapping; subtracting also avoids an overflowing sum for a huge size.
    return used <= s.capacity && size <= s.capacity - used;
}

} // namespace

int32_t quendo_init(const char *root)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    // Handles from before this point become unknown to the store and their memory is gone. The
    // capacity is not reset.
    s.objects.clear();
    s.handles.clear();
    s.callbacks.clear();
    s.writes = 0;
    s.folder = ozl::board_path(root ? root : kDefaultRoot);
    // Makes each parent in turn, starting after the leading slash: for "/data/azurnroot" this
    // makes "/data", and the last folder follows below. Results are ignored because the folders
    // usually exist; the chmod shows whether the last one is there.
    for (size_t pos = 1; (pos = s.folder.find('/', pos)) != std::string::npos; pos++)
        mkdir(s.folder.substr(0, pos).c_str(), 0755);
    mkdir(s.folder.c_str(), 0700);
    // Paired records hold link keys: only the owner may read the folder.
    s.ready = chmod(s.folder.c_str(), 0700) == 0;
    if (s.ready)
        load_folder(s);
    return s.ready ? 1 : 0;
}

int32_t quendo_status(void)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    return s.ready ? 1 : 0;
}

void quendo_set_capacity(uint32_t bytes)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    s.capacity = bytes;
}

uint32_t mem_available(void)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    const uint32_t used = used_bytes(s);
    return used < s.capacity ? s.capacity - used : 0;
}

OBJ_HANDLE obj_find_first(uint32_t type, uint32_t owner, uint32_t, uint32_t)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    std::vector<Identity> walk;
    // The map is sorted, so the walk runs in ascending order of number.
    for (const auto &[id, o] : s.objects)
        if (std::get<0>(id) == type && std::get<1>(id) == owner)
            walk.push_back(id);
    return walk_from(s, std::move(walk), 0);
}

OBJ_HANDLE obj_find_next(OBJ_HANDLE handle, uint32_t)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    const Handle *h = tracked(s, handle);
    // The given handle's position is not advanced, so a walk goes on only if the caller passes the
    // newest handle each time.
    return h ? walk_from(s, h->walk, h->next) : nullptr;
}

OBJ_HANDLE obj_find(uint32_t number, uint32_t type, uint32_t owner, uint32_t, uint32_t)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    return open_object(s, {type, owner, number});
}

OBJ_HANDLE obj_get(uint32_t number, uint32_t type, uint32_t owner, uint32_t key, void *buffer,
                   uint32_t mode)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    OBJ_HANDLE h = obj_find(number, type, owner, key, mode);
    // The buffer must hold the entire image as it is after any conversion, which can be larger
    // than the one stored before.
    if (h && buffer)
        memcpy(buffer, h, tracked(s, h)->image.size());
    return h;
}

OBJ_HANDLE obj_create(const void *image, uint32_t size, uint32_t)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    if (!s.ready || !image || size < VANTORDB_HEADER_SIZE)
        return nullptr;
    const Identity id = identity_of(static_cast<const uint8_t *>(image));
    if (s.objects.count(id) || !fits(s, size, 0) ||
        !store_image(s, id, image, size, current_version(s, std::get<0>(id))))
        return nullptr;
    // Just stored at the current version, so there is nothing to convert.
    return open_raw(s, id);
}

OBJ_HANDLE obj_replace(OBJ_HANDLE handle, const void *image, uint32_t size, uint32_t)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    const Handle *h = tracked(s, handle);
    // On each failure, here and below, the old handle stays open and remains the caller's to
    // release.
    if (!h || !image || size < VANTORDB_HEADER_SIZE)
        return nullptr;
    const Identity id = h->id;
    const auto o = s.objects.find(id);
    // The object may have been removed through another handle or by obj_delete while this one was
    // open.
    if (o == s.objects.end() || !fits(s, size, uint32_t(o->second.image.size())) ||
        !store_image(s, id, image, size, current_version(s, std::get<0>(id))))
        return nullptr;
    // Opened before the old handle goes, so the new one never takes its address: a stale
    // handle closed later must not close the live one.
    OBJ_HANDLE fresh = open_raw(s, id);
    s.handles.erase(handle);
    return fresh;
}

int32_t obj_close(OBJ_HANDLE handle)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    if (s.handles.erase(handle) == 0) {
        fprintf(stderr, "vantordb: close of an unknown handle %p\n", handle);
        return 0;
    }
    return 1;
}

int32_t obj_free(OBJ_HANDLE handle)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    const Handle *h = tracked(s, handle);
    if (!h)
        return 0;
    // Copied, because erasing the handle destroys what h points to.
    const Identity id = h->id;
    s.handles.erase(handle);
    // 0 here means that the object was already gone; the handle has been released all the same.
    return remove_object(s, id) ? 1 : 0;
}

int32_t obj_training_free(OBJ_HANDLE handle)
{
    return obj_free(handle);
}

int32_t obj_delete(uint32_t number, uint32_t type, uint32_t owner)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    return remove_object(s, {type, owner, number}) ? 1 : 0;
}

// Gives the lowest unused number, so gaps left by removed objects are filled first: with 0 and 2
// taken it returns 1.
uint32_t obj_find_free_number(uint32_t type, uint32_t owner)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    uint32_t n = 0;
    while (s.objects.count({type, owner, n}))
        n++;
    return n;
}

OBJ_HANDLE obj_phone_create(uint32_t number, uint32_t, uint32_t)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    uint8_t image[VANTORDB_PHONE_SIZE] = {};
    // Type, owner, number, 0 and size, the five words of the header; obj_create reads the identity
    // back from them.
    const uint32_t words[] = {kPhoneType, 0, obj_find_free_number(kPhoneType, 0), 0,
                              VANTORDB_PHONE_SIZE};
    for (uint32_t k = 0; k < 5; k++)
        for (uint32_t b = 0; b < 4; b++)
            image[4 * k + b] = uint8_t(words[k] >> (8 * b));
    for (uint32_t b = 0; b < 4; b++)
        image[kPhoneRecordOffset + b] = uint8_t(number >> (8 * b));
    return obj_create(image, sizeof image, 0);
}

// Asks the store, not the handle: a handle opened before a replacement reports the new version. 0
// stands for an unknown handle or a removed object, but can also be a real version.
uint32_t obj_version(OBJ_HANDLE handle)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    const Handle *h = tracked(s, handle);
    if (!h)
        return 0;
    const auto o = s.objects.find(h->id);
    return o == s.objects.end() ? 0 : o->second.version;
}

void obj_set_vers_callbacks(uint32_t type, obj_version_fn version, obj_convert_fn convert)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    // One without the other is of no use, so a null in either place unregisters the type.
    if (version && convert)
        s.callbacks[type] = {version, convert};
    else
        s.callbacks.erase(type);
}

int32_t obj_version_check(void)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    // Collected first, because a converter may remove objects, which would break an iteration over
    // the map itself.
    std::vector<Identity> all;
    for (const auto &[id, o] : s.objects)
        all.push_back(id);
    for (const Identity &id : all)
        if (OBJ_HANDLE h = open_object(s, id))
            s.handles.erase(h);
    return int32_t(all.size());
}

// Checks neither capacity nor an existing identity, unlike obj_create.
int32_t vantordb_plant(const void *image, uint32_t size, uint32_t version)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    if (!s.ready || !image || size < VANTORDB_HEADER_SIZE)
        return 0;
    const Identity id = identity_of(static_cast<const uint8_t *>(image));
    if (!store_image(s, id, image, size, version))
        return 0;
    // store_image marks the object as looked at; clearing that lets the next open compare the
    // planted version.
    s.objects[id].checked = false;
    return 1;
}

uint32_t vantordb_write_count(void)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    return s.writes;
}

uint32_t vantordb_open_count(void)
{
    Store &s = store();
    std::lock_guard g(s.lock);
    return static_cast<uint32_t>(s.handles.size());
}
