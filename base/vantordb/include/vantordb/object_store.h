#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An open object: its image (the 20-byte header of five little-endian words, type, owner,
// number, 0, size, then the body), a tracked copy readable until obj_close. 0 is no object.
typedef void *OBJ_HANDLE;

enum {
    VANTORDB_DEFAULT_CAPACITY = 64 * 1024,
    VANTORDB_HEADER_SIZE = 20,
    VANTORDB_PHONE_SIZE = 32,      // phone objects: the record number they belong to at 28
    VANTORDB_UNVERSIONED = 0xFFFF, // version of objects of a type without callbacks
};

typedef uint32_t (*obj_version_fn)(void);
// Brings the object of the handle up to date (obj_replace) or removes it (obj_free); returns
// the handle of a companion object that goes with a removed one (the store removes it), or 0.
// An object left older than the current version is offered again at its next open.
typedef OBJ_HANDLE (*obj_convert_fn)(OBJ_HANDLE handle);

// Opens the store on root (null: "/data/azurnroot", through the board root), loading every
// object file there; forgets the objects, handles and callbacks of a previous init.
// 1 ready, 0 when the folder cannot be made.
int32_t quendo_init(const char *root);
int32_t quendo_status(void);
// Total bytes of images the store accepts (64 KiB by default).
void quendo_set_capacity(uint32_t bytes);
uint32_t mem_available(void);

// Searches open a handle; key and mode are accepted and not used by this store. A walk covers a
// snapshot of the matching objects taken by obj_find_first, so removing objects meanwhile is
// safe; obj_find_next leaves the given handle open.
OBJ_HANDLE obj_find_first(uint32_t type, uint32_t owner, uint32_t key, uint32_t mode);
OBJ_HANDLE obj_find_next(OBJ_HANDLE handle, uint32_t mode);
OBJ_HANDLE obj_find(uint32_t number, uint32_t type, uint32_t owner, uint32_t key, uint32_t mode);
// As obj_find, and copies the image into buffer.
OBJ_HANDLE obj_get(uint32_t number, uint32_t type, uint32_t owner, uint32_t key, void *buffer,
                   uint32_t mode);
// Stores an image under the identity of its header: 0 when that identity exists, the image is
// shorter than a header or the store is full.
OBJ_HANDLE obj_create(const void *image, uint32_t size, uint32_t flags);
// Rewrites the object of handle (which is released) and returns a new handle, or 0.
OBJ_HANDLE obj_replace(OBJ_HANDLE handle, const void *image, uint32_t size, uint32_t flags);
// Releases a handle; an unknown one is only logged. 1 released, 0 unknown.
int32_t obj_close(OBJ_HANDLE handle);
// Removes the object of handle from the store and releases the handle.
int32_t obj_free(OBJ_HANDLE handle);
int32_t obj_training_free(OBJ_HANDLE handle);
int32_t obj_delete(uint32_t number, uint32_t type, uint32_t owner);
uint32_t obj_find_free_number(uint32_t type, uint32_t owner);
// Creates a phone object (type 2, owner 0, first free number) naming record number at 28.
OBJ_HANDLE obj_phone_create(uint32_t number, uint32_t unused1, uint32_t unused2);
uint32_t obj_version(OBJ_HANDLE handle);
// With callbacks registered, an object of the type older than version () is converted when it
// is first opened; created objects get that version.
void obj_set_vers_callbacks(uint32_t type, obj_version_fn version, obj_convert_fn convert);
// Converts every stored object that needs it. Returns the number of objects looked at.
int32_t obj_version_check(void);

// Test hook: stores an image with a chosen version, replacing any object of its identity.
int32_t vantordb_plant(const void *image, uint32_t size, uint32_t version);
// Test hook: images written (created, replaced or planted) since the store was opened.
uint32_t vantordb_write_count(void);
// Test hook: handles open (found, got or created, and not yet closed, freed or replaced).
uint32_t vantordb_open_count(void);

#ifdef __cplusplus
}
#endif
