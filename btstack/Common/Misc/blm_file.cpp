/*
 * Gives callers numbered slots for reading and writing objects, and routes each operation by
 * source type to the application's callbacks, a growing memory buffer or a stdio stream. FileOpen
 * claims a slot and sets up its route, reads and writes find the route again through the stored
 * source type, and FileClose or FileAbort ends it and frees the slot. Slots, handlers and the
 * temporary-name counter are shared, each with its own mutex. BLM_FILE_Init must run first, since
 * it creates these mutexes.
 */
#include "blm_file.h"

#include "azurn_fs.h"
#include "azurn_log.h"
#include "blm_fmgt.h"
#include "ozl/sup_mutex.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{

// One open object. The callbacks of source decide which of handle, stream and memory is in use;
// FileOpen sets up only that one.
struct Slot {
    bool free = true;
    int32_t handle = -1;
    FILE *stream = nullptr;
    // Copies, because the buffer-ready callback at close and the delete at abort need them after
    // FileOpen has returned.
    char name[AZURN_MAX_PATH_SIZE];
    char folder[AZURN_MAX_PATH_SIZE];
    uint8_t *memory = nullptr;
    uint32_t used = 0;
    uint32_t capacity = 0;
    uint32_t source = 0;
    uint32_t check_mode = 0;
    uint32_t count = 0;
    uint32_t hash = 0;
};

// A type holds either the set from open to close or buffer_ready, as the two register functions
// refuse to mix them. With neither, the type works on real files.
struct Handlers {
    uint32_t type;
    BLM_FILE_OPEN_CB open;
    BLM_FILE_READ_CB read;
    BLM_FILE_WRITE_CB write;
    BLM_FILE_HANDLE_CB abort;
    BLM_FILE_HANDLE_CB close;
    BLM_FILE_SIZE_CB size;
    BLM_FILE_DELETE_CB del;
    BLM_FILE_MOVE_CB rename;
    BLM_FILE_MOVE_CB copy;
    BLM_FILE_BUFFER_CB buffer_ready;
};

Slot slots[BLM_FILE_SLOTS];
// Type 6 has no entry, so registration refuses it and the file functions treat it as real files.
Handlers handlers[] = {
    {1, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}, {2, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
    {3, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}, {4, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
    {5, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}, {7, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
    {8, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}};
uint32_t temp_counter;
// Lookups of slots and handlers take no lock, so one slot must stay with one thread at a time, and
// handlers must not change while files of their type are open.
sup_mutex temp_mutex;
sup_mutex slot_mutex;
sup_mutex handler_mutex;

// The entry of a source type; null for type 0 or an unknown type (real files).
Handlers *entry(uint32_t type)
{
    if (type == 0)
        return nullptr;
    for (Handlers &h : handlers)
        if (h.type == type)
            return &h;
    return nullptr;
}

const Handlers kNone{};
const Handlers &callbacks(uint32_t type)
{
    const Handlers *h = entry(type);
    return h != nullptr ? *h : kNone;
}

// Forgets the stream and buffer without closing or freeing them; the caller must have settled both
// before.
void release(Slot &s)
{
    s.stream = nullptr;
    s.memory = nullptr;
    s.used = s.capacity = 0;
    s.free = true;
}

Slot *used_slot(int32_t slot)
{
    if (slot < 0 || slot >= BLM_FILE_SLOTS || slots[slot].free)
        return nullptr;
    return &slots[slot];
}

// The array reference keeps sizeof path at the full 256 bytes; with a plain pointer it would be
// the pointer's size.
void join(char (&path)[AZURN_MAX_PATH_SIZE], const char *folder, const char *name)
{
    path[0] = '\0';
    BLM_FMGT_ConcatPath(path, folder, name, sizeof path);
}

int32_t real_size(const char *name, const char *folder)
{
    char path[AZURN_MAX_PATH_SIZE];
    join(path, folder, name);
    FILE *f = azurn_fs_fopen(path, "rb");
    if (f == nullptr) {
        OZL_LOG(BT_FILE, 1, "BLM_FILE_FileGetSize unable to compute size of %s", path);
        return -1;
    }
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    return static_cast<int32_t>(size);
}

// Up to size bytes in 100-byte blocks; false at a short read or write.
bool copy_bytes(FILE *from, FILE *to, int32_t size)
{
    char block[100];
    for (int32_t left = size; left > 0;) {
        // A size of 250 goes as blocks of 100, 100 and 50.
        const size_t n = left < 100 ? static_cast<size_t>(left) : sizeof block;
        if (fread(block, 1, n, from) != n || fwrite(block, 1, n, to) != n)
            return false;
        left -= static_cast<int32_t>(n);
    }
    return true;
}

} // namespace

extern "C" {

// The mutexes are made once, on the first call; later calls only reset the counter, slots and
// handlers. Source types survive the reset, because entry() finds the handlers by them.
void BLM_FILE_Init(void)
{
    static bool made = false;
    if (!made) {
        made = true;
        sup_mutex_init(&temp_mutex, 0);
        sup_mutex_init(&slot_mutex, 0);
        sup_mutex_init(&handler_mutex, 0);
    }
    sup_mutex_lock(&temp_mutex);
    temp_counter = 0;
    sup_mutex_unlock(&temp_mutex);
    sup_mutex_lock(&slot_mutex);
    for (Slot &s : slots)
        release(s);
    sup_mutex_unlock(&slot_mutex);
    sup_mutex_lock(&handler_mutex);
    for (Handlers &h : handlers)
        h = Handlers{h.type, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    sup_mutex_unlock(&handler_mutex);
}

uint32_t BLM_FILE_RegisterCallbacks(uint32_t sourceType, BLM_FILE_OPEN_CB open,
                                    BLM_FILE_READ_CB read, BLM_FILE_WRITE_CB write,
                                    BLM_FILE_HANDLE_CB abort, BLM_FILE_HANDLE_CB close,
                                    BLM_FILE_SIZE_CB size, BLM_FILE_DELETE_CB del,
                                    BLM_FILE_MOVE_CB rename, BLM_FILE_MOVE_CB copy)
{
    // All five or none: open and read alone count 2 and are refused, while 0 clears the set and
    // sends the type back to real files. The other four callbacks are optional and not counted.
    const int given = (open != nullptr) + (read != nullptr) + (write != nullptr) +
                      (abort != nullptr) + (close != nullptr);
    if (given > 0 && given < 5) {
        OZL_LOG(
            BT_FILE, 2,
            "BLM_FILE_RegisterCallbacks : we need at least open, read, write, abort and close!");
        return 1;
    }
    Handlers *h = entry(sourceType);
    if (h == nullptr) {
        OZL_LOG(BT_FILE, 2, "BLM_FILE_RegisterCallbacks : unknown specified source type!");
        return 1;
    }
    if (h->buffer_ready != nullptr) {
        OZL_LOG(BT_FILE, 2,
                "BLM_FILE_RegisterCallbacks : Buffer Callback already registered for this source "
                "type!");
        return 1;
    }
    sup_mutex_lock(&handler_mutex);
    *h = Handlers{sourceType, open, read, write, abort, close, size, del, rename, copy, nullptr};
    sup_mutex_unlock(&handler_mutex);
    return 0;
}

uint32_t BLM_FILE_RegisterMemCallback(uint32_t sourceType, BLM_FILE_BUFFER_CB bufferReady)
{
    if (bufferReady == nullptr) {
        OZL_LOG(BT_FILE, 2, "BLM_FILE_RegisterMemCallback : Memory Callback can not be NULL!");
        return 1;
    }
    Handlers *h = entry(sourceType);
    if (h == nullptr) {
        OZL_LOG(BT_FILE, 2, "BLM_FILE_RegisterMemCallback : Unknown specified source type!");
        return 1;
    }
    // Testing open is enough, because BLM_FILE_RegisterCallbacks stores the five main callbacks
    // only as a whole.
    if (h->open != nullptr) {
        OZL_LOG(
            BT_FILE, 2,
            "BLM_FILE_RegisterCallbacks : File Callbacks already registered for this source type!");
        return 1;
    }
    sup_mutex_lock(&handler_mutex);
    h->buffer_ready = bufferReady;
    sup_mutex_unlock(&handler_mutex);
    return 0;
}

// Numbers start over after BLM_FILE_Init. The 27th name with extension vcf is tmp0000001A.vcf,
// which needs 16 bytes with its terminator; a smaller size cuts it.
uint32_t BLM_FILE_GenerateTempFilename(const char *extension, char *destination, uint32_t size)
{
    if (extension == nullptr || destination == nullptr)
        return 1;
    sup_mutex_lock(&temp_mutex);
    const uint32_t n = temp_counter++;
    sup_mutex_unlock(&temp_mutex);
    snprintf(destination, size, "tmp%08X.%s", n, extension);
    return 0;
}

// Claims the lowest free slot, then picks the open callback, a memory buffer or a real file, in
// that order. Each failure after the claim must release the slot, or it would stay taken.
int32_t BLM_FILE_FileOpen(uint32_t sourceType, const char *name, const char *folder,
                          const char *mode, uint32_t checkMode)
{
    if (name == nullptr || folder == nullptr)
        return -1;
    int32_t index = -1;
    sup_mutex_lock(&slot_mutex);
    for (int32_t i = 0; i < BLM_FILE_SLOTS && index < 0; ++i)
        if (slots[i].free) {
            // Marked taken while the lock is held; the rest of the setup can then run without it,
            // as no other open will pick this slot.
            slots[i].free = false;
            index = i;
        }
    sup_mutex_unlock(&slot_mutex);
    if (index < 0) {
        OZL_LOG(BT_FILE, 1, "BlmFileGetFreeSlot unable to get a new slot, all are already used");
        return -1;
    }
    Slot &s = slots[index];
    s.handle = -1;
    s.count = s.hash = 0;
    s.check_mode = checkMode;
    s.source = sourceType;
    snprintf(s.name, sizeof s.name, "%s", name);
    snprintf(s.folder, sizeof s.folder, "%s", folder);
    const Handlers &h = callbacks(sourceType);
    if (h.open != nullptr) {
        s.handle = h.open(name, folder, mode);
        // Only -1 means failure; other values, 0 included, are kept as the application's handle.
        if (s.handle == -1) {
            release(s);
            return -1;
        }
    } else if (h.buffer_ready != nullptr) {
        s.memory = static_cast<uint8_t *>(malloc(BLM_FILE_MEM_START));
        if (s.memory == nullptr) {
            release(s);
            OZL_LOG(BT_FILE, 2, "BLM_FILE_FileOpen could not allocate buffer");
            return -1;
        }
        s.capacity = BLM_FILE_MEM_START;
    } else {
        char path[AZURN_MAX_PATH_SIZE];
        join(path, folder, name);
        s.stream = azurn_fs_fopen(path, mode);
        if (s.stream == nullptr) {
            release(s);
            OZL_LOG(BT_FILE, 2, "BLM_FILE_FileOpen could not open %s", path);
            return -1;
        }
    }
    return index;
}

uint32_t BLM_FILE_FileRead(int32_t slot, void *buffer, uint32_t n, uint32_t *outCount)
{
    Slot *s = used_slot(slot);
    if (s == nullptr || buffer == nullptr || outCount == nullptr) {
        OZL_LOG(BT_FILE, 1, "BLM_FILE_FileRead called with an invalid handle %d",
                static_cast<int>(slot));
        return 1;
    }
    const Handlers &h = callbacks(s->source);
    if (h.read != nullptr)
        return h.read(s->handle, buffer, n, outCount);
    if (h.buffer_ready != nullptr) {
        const uint32_t count = n < s->used ? n : s->used;
        strncpy(static_cast<char *>(buffer), reinterpret_cast<const char *>(s->memory), count);
        *outCount = count;
        return count < n ? 1 : 0;
    }
    if (s->stream == nullptr)
        return 1;
    *outCount = static_cast<uint32_t>(fread(buffer, 1, n, s->stream));
    // Reaching the end of the file is no error: a read of 100 bytes with 30 left gives count 30
    // and returns 0.
    return ferror(s->stream) != 0 ? 1 : 0;
}

uint32_t BLM_FILE_FileWrite(int32_t slot, const void *buffer, uint32_t n)
{
    Slot *s = used_slot(slot);
    if (s == nullptr || buffer == nullptr) {
        OZL_LOG(BT_FILE, 1, "BLM_FILE_FileWrite called with an invalid handle %d",
                static_cast<int>(slot));
        return 1;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    // The check value covers the bytes handed in, whichever route takes them. Hashing bytes 1 and
    // 2 gives 1, then 16777619 ^ 2 = 16777617; leading zero bytes leave the hash at 0.
    if (s->check_mode == BLM_FILE_CHECK_COUNT)
        s->count += n;
    else if (s->check_mode == BLM_FILE_CHECK_HASH)
        for (uint32_t i = 0; i < n; ++i)
            s->hash = (s->hash * 16777619u) ^ bytes[i]; // FNV-1 started from 0
    const Handlers &h = callbacks(s->source);
    if (h.write != nullptr)
        return h.write(s->handle, buffer, n);
    if (h.buffer_ready != nullptr) {
        if (s->memory == nullptr)
            return 1;
        if (s->used + n > s->capacity) {
            // Grows in whole steps of 25000: with 49000 of 50000 used, 30000 more bytes lack
            // 29000, which rounds up to two steps and gives 100000.
            const uint32_t missing = s->used + n - s->capacity;
            const uint32_t grown = s->capacity + (missing + BLM_FILE_MEM_STEP - 1) /
                                                     BLM_FILE_MEM_STEP * BLM_FILE_MEM_STEP;
            // A failed realloc leaves the old block alone, so s->memory is replaced only after the
            // test and the collected bytes still belong to the slot.
            auto *memory = static_cast<uint8_t *>(realloc(s->memory, grown));
            if (memory == nullptr) {
                OZL_LOG(BT_FILE, 1, "BLM_FILE_FileWrite : Realloc failed");
                return 1;
            }
            s->memory = memory;
            s->capacity = grown;
        }
        memcpy(s->memory + s->used, bytes, n);
        s->used += n;
        return 0;
    }
    if (s->stream == nullptr)
        return 1;
    return fwrite(bytes, 1, n, s->stream) < n ? 1 : 0;
}

// The slot is released whatever the result, so a failed close must not be repeated: the same
// number may by then belong to another open.
uint32_t BLM_FILE_FileClose(int32_t slot, uint32_t *outCheck)
{
    Slot *s = used_slot(slot);
    if (s == nullptr) {
        OZL_LOG(BT_FILE, 1, "BLM_FILE_FileClose called with an invalid handle %d",
                static_cast<int>(slot));
        return 1;
    }
    if (outCheck != nullptr && s->check_mode == BLM_FILE_CHECK_COUNT)
        *outCheck = s->count;
    else if (outCheck != nullptr && s->check_mode == BLM_FILE_CHECK_HASH)
        *outCheck = s->hash;
    const Handlers &h = callbacks(s->source);
    uint32_t result;
    if (h.close != nullptr) {
        result = h.close(s->handle);
        if (result != 0)
            OZL_LOG(BT_FILE, 1, "BLM_FILE_FileClose CloseCb error detected");
    } else if (h.buffer_ready != nullptr) {
        // Ownership of the buffer passes to the callback here; the release below only drops the
        // pointer, and freeing it too would be a double free.
        result = h.buffer_ready(s->name, s->folder, s->memory, s->used);
        if (result != 0)
            OZL_LOG(BT_FILE, 1, "BLM_FILE_FileClose BufferReadyCb error detected");
    } else if (s->stream != nullptr) {
        // fflush first moves stdio's buffered bytes to the system, because fsync only covers what
        // has already got there.
        fflush(s->stream);
        fsync(fileno(s->stream));
        result = 0;
        if (fclose(s->stream) != 0) {
            OZL_LOG(BT_FILE, 1, "BLM_FILE_FileClose close failed, error %d", errno);
            result = 1;
        }
    } else {
        OZL_LOG(BT_FILE, 2, "BLM_FILE_FileClose try to close a NULL file");
        result = 1;
    }
    release(*s);
    return result;
}

// Ends the slot without delivering: a collected buffer is freed and buffer_ready is not called,
// while a real file is still closed and goes away only if deleteFile is set.
uint32_t BLM_FILE_FileAbort(int32_t slot, uint32_t deleteFile)
{
    Slot *s = used_slot(slot);
    if (s == nullptr) {
        OZL_LOG(BT_FILE, 1, "BLM_FILE_FileAbort called with an invalid handle %d",
                static_cast<int>(slot));
        return 1;
    }
    const Handlers &h = callbacks(s->source);
    uint32_t result = 0;
    if (h.abort != nullptr) {
        result = h.abort(s->handle);
        if (result != 0)
            OZL_LOG(BT_FILE, 2, "BLM_FILE_FileAbort cb error detected");
    } else if (h.buffer_ready != nullptr) {
        if (s->memory == nullptr) {
            OZL_LOG(BT_FILE, 2, "BLM_FILE_FileAbort try to free a NULL buffer");
            result = 1;
        }
        free(s->memory);
    } else if (s->stream == nullptr) {
        OZL_LOG(BT_FILE, 1, "BLM_FILE_FileAbort try to close a NULL file");
        result = 1;
    } else if (BLM_FMGT_SyncCloseFile(s->stream) != 0) {
        OZL_LOG(BT_FILE, 2, "BLM_FILE_FileAbort close failed");
        result = 1;
    }
    // A buffer never became a file, so there is nothing to delete. The slot is still held here,
    // which keeps another open from overwriting the name and folder in use.
    if (deleteFile != 0 && h.buffer_ready == nullptr)
        result = BLM_FILE_FileDelete(s->source, s->name, s->folder);
    release(*s);
    return result;
}

int32_t BLM_FILE_FileGetSize(uint32_t sourceType, const char *name, const char *folder)
{
    const Handlers &h = callbacks(sourceType);
    return h.size != nullptr ? h.size(name, folder) : real_size(name, folder);
}

int BLM_FILE_FileExists(const char *name, const char *folder)
{
    if (name == nullptr || folder == nullptr)
        return 0;
    char path[AZURN_MAX_PATH_SIZE];
    join(path, folder, name);
    return BLM_FMGT_FileExist(path);
}

uint32_t BLM_FILE_FileDelete(uint32_t sourceType, const char *name, const char *folder)
{
    if (name == nullptr || folder == nullptr)
        return 1;
    const Handlers &h = callbacks(sourceType);
    if (h.del != nullptr)
        return h.del(name, folder);
    char path[AZURN_MAX_PATH_SIZE];
    join(path, folder, name);
    // Deleting what is not there counts as done. A folder of that name is left alone and also
    // gives 0, as BLM_FMGT_FileExist accepts regular files only.
    if (!BLM_FMGT_FileExist(path))
        return 0;
    return BLM_FMGT_DeleteFile(path) == 0 ? 0 : 1;
}

uint32_t BLM_FILE_FileRename(uint32_t sourceType, const char *oldName, const char *oldFolder,
                             const char *newName, const char *newFolder)
{
    if (oldName == nullptr || oldFolder == nullptr || newName == nullptr || newFolder == nullptr)
        return 1;
    const Handlers &h = callbacks(sourceType);
    if (h.rename != nullptr)
        return h.rename(oldName, oldFolder, newName, newFolder);
    char from[AZURN_MAX_PATH_SIZE];
    char to[AZURN_MAX_PATH_SIZE];
    join(from, oldFolder, oldName);
    join(to, newFolder, newName);
    return BLM_FMGT_RenameFile(from, to) == 0 ? 0 : 1;
}

uint32_t BLM_FILE_FileCopy(uint32_t sourceType, const char *sourceName, const char *sourceFolder,
                           const char *destinationName, const char *destinationFolder)
{
    if (sourceName == nullptr || sourceFolder == nullptr || destinationName == nullptr ||
        destinationFolder == nullptr)
        return 1;
    const Handlers &h = callbacks(sourceType);
    if (h.copy != nullptr)
        return h.copy(sourceName, sourceFolder, destinationName, destinationFolder);
    // Measured before anything is opened for writing, so a missing source leaves the destination
    // as it was; the size then bounds the copy.
    const int32_t size = real_size(sourceName, sourceFolder);
    if (size < 0)
        return 1;
    char from_path[AZURN_MAX_PATH_SIZE];
    char to_path[AZURN_MAX_PATH_SIZE];
    join(from_path, sourceFolder, sourceName);
    join(to_path, destinationFolder, destinationName);
    FILE *from = azurn_fs_fopen(from_path, "rb");
    // The destination is opened only after the source, because wb empties an existing file at
    // once. A null to covers both failures.
    FILE *to = from != nullptr ? azurn_fs_fopen(to_path, "wb") : nullptr;
    if (to == nullptr) {
        if (from != nullptr)
            fclose(from);
        return 1;
    }
    bool ok = copy_bytes(from, to, size);
    fclose(from);
    // fclose stands first so that it runs even after a failed copy; it can also report buffered
    // bytes that did not get written.
    ok = fclose(to) == 0 && ok;
    if (!ok)
        BLM_FMGT_DeleteFile(to_path);
    return ok ? 0 : 1;
}
}
