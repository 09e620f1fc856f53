/*
 * Keeps paired-device records in the object store, each under a number and accompanied by a phone
 * object made with the same number. Searches by address walk the records through open handles,
 * fetching the next one before closing the current one. user_addBTdevice first tries to refresh
 * the record with the same address and only then looks for a free number, while user_FlashCreate
 * goes straight to a free number. No state is held here between calls; a handle is read directly
 * as the stored bytes, so it must stay open while they are used.
 */
#include "blm_user_flash.h"

#include "azurn_log.h"

#include <string.h>

namespace
{

constexpr uint32_t kMaxAddNumbers = 1024;

uint32_t record_size(OBJ_HANDLE handle)
{
    return blm_obj_header(handle)->size;
}

// A record too short to hold a whole address never matches, even when fewer than six bytes are
// compared.
bool same_address(OBJ_HANDLE handle, const uint8_t *address, size_t bytes)
{
    if (record_size(handle) < offsetof(BLM_USER_FLASH_RECORD, address) + 6)
        return false;
    return memcmp(static_cast<const BLM_USER_FLASH_RECORD *>(handle)->address, address, bytes) == 0;
}

bool stored(uint32_t number)
{
    OBJ_HANDLE h = obj_find(number, BLM_OBJ_TYPE_USER, 0, BLM_OBJ_KEY, BLM_OBJ_MODE_READ);
    if (h == nullptr)
        return false;
    obj_close(h);
    return true;
}

// The record of a walk that has the address, the others closed; null when none has it.
OBJ_HANDLE find_by_address(const uint8_t *address, size_t bytes)
{
    // On a match the handle is returned open and the caller must close it; the next one has not
    // been fetched yet, so no other handle is left behind.
    for (OBJ_HANDLE h = user_find_first(BLM_OBJ_MODE_READ); h != nullptr;) {
        if (same_address(h, address, bytes))
            return h;
        OBJ_HANDLE next = user_find_next(h, BLM_OBJ_MODE_READ);
        obj_close(h);
        h = next;
    }
    return nullptr;
}

enum class Refresh { NotStored, Equal, Replaced, Failed };

// Takes over the header of the stored record of the image's address and rewrites it unless
// nothing changed.
Refresh refresh_by_address(BLM_USER_FLASH_RECORD *image)
{
    OBJ_HANDLE h = find_by_address(image->address, sizeof image->address);
    if (h == nullptr) {
        image->header.number = USER_FLASH_NO_NUMBER;
        return Refresh::NotStored;
    }
    // Taking over the stored header first lets the comparison below see only differences in the
    // device data, and gives user_replace the key of the record to rewrite.
    memcpy(&image->header, h, sizeof image->header);
    const bool equal =
        record_size(h) == USER_FLASH_RECORD_SIZE && memcmp(h, image, USER_FLASH_RECORD_SIZE) == 0;
    // Closed before user_replace, which opens the same record again for writing.
    obj_close(h);
    if (equal)
        return Refresh::Equal;
    if (user_replace(image))
        return Refresh::Replaced;
    OZL_LOG(BT_OBJMNGT, SUP_LOG_ERR, "user_replace failed");
    return Refresh::Failed;
}

// A new record and its phone object.
bool create_with_phone(uint32_t number, BLM_USER_FLASH_RECORD *image)
{
    // The record comes first, so a false result can mean that it exists without its phone object.
    // user_FlashCreate then deletes it, while user_addBTdevice leaves it.
    if (!user_create(number, image))
        return false;
    OBJ_HANDLE phone = obj_phone_create(number, 0, 0);
    if (phone == nullptr)
        return false;
    obj_close(phone);
    return true;
}

} // namespace

extern "C" {

uint32_t user_size(void)
{
    return USER_FLASH_RECORD_SIZE;
}

OBJ_HANDLE user_find_first(uint32_t mode)
{
    return obj_find_first(BLM_OBJ_TYPE_USER, 0, BLM_OBJ_KEY, mode);
}

OBJ_HANDLE user_find_next(OBJ_HANDLE handle, uint32_t mode)
{
    return obj_find_next(handle, mode);
}

OBJ_HANDLE user_find(uint32_t number, uint32_t mode)
{
    return obj_find(number, BLM_OBJ_TYPE_USER, 0, BLM_OBJ_KEY, mode);
}

int32_t user_get(uint32_t number, void *buffer)
{
    memset(buffer, 0, USER_FLASH_RECORD_SIZE);
    // Read through the handle so that a stored image of another size never overruns buffer.
    OBJ_HANDLE h = user_find(number, BLM_OBJ_MODE_READ);
    if (h == nullptr)
        return 0;
    // Copies no more than either side holds. A stored record of 400 bytes leaves the last 120
    // bytes of the buffer zero from the memset.
    const uint32_t size = record_size(h);
    memcpy(buffer, h, size < USER_FLASH_RECORD_SIZE ? size : USER_FLASH_RECORD_SIZE);
    return obj_close(h);
}

// Overwrites the header in the caller's image, which therefore carries the new number afterwards.
int32_t user_create(uint32_t number, BLM_USER_FLASH_RECORD *image)
{
    image->header = {BLM_OBJ_TYPE_USER, 0, number, 0, USER_FLASH_RECORD_SIZE};
    OBJ_HANDLE h = obj_create(image, USER_FLASH_RECORD_SIZE, 0);
    if (h == nullptr)
        return 0;
    obj_close(h);
    return 1;
}

int32_t user_replace(BLM_USER_FLASH_RECORD *image)
{
    OBJ_HANDLE h = obj_find(image->header.number, image->header.type, image->header.owner,
                            BLM_OBJ_KEY_HEADER, BLM_OBJ_MODE_WRITE);
    if (h == nullptr)
        return 0;
    image->header.size = USER_FLASH_RECORD_SIZE;
    OBJ_HANDLE replaced = obj_replace(h, image, USER_FLASH_RECORD_SIZE, 0);
    // When the replacement fails, the handle found above is still open and is closed here; on
    // success only the handle that obj_replace returned is closed.
    if (replaced == nullptr) {
        obj_close(h);
        return 0;
    }
    obj_close(replaced);
    return 1;
}

uint16_t user_count(void)
{
    uint16_t count = 0;
    for (OBJ_HANDLE h = user_find_first(BLM_OBJ_MODE_READ); h != nullptr; count++) {
        OBJ_HANDLE next = user_find_next(h, BLM_OBJ_MODE_READ);
        obj_close(h);
        h = next;
    }
    return count;
}

int32_t user_exist(const BLM_USER_FLASH_RECORD *image)
{
    OBJ_HANDLE h = find_by_address(image->address, 3);
    if (h == nullptr)
        return -1;
    const int32_t number = static_cast<int32_t>(blm_obj_header(h)->number);
    obj_close(h);
    return number;
}

int32_t user_FlashCreate(BLM_USER_FLASH_RECORD *image)
{
    // Tested before the number search, so a shortage of space returns 0 with the image's number
    // word unchanged.
    if (mem_available() < USER_FLASH_MIN_FREE)
        return 0;
    uint32_t number = 0;
    // Takes the first gap: with 0, 1 and 3 stored, the new record becomes number 2.
    while (number < USER_FLASH_MAX_RECORDS && stored(number))
        number++;
    if (number == USER_FLASH_MAX_RECORDS) {
        image->header.number = USER_FLASH_NO_NUMBER;
        return 0;
    }
    if (create_with_phone(number, image))
        return 1;
    obj_delete(number, BLM_OBJ_TYPE_USER, 0);
    return 0;
}

int32_t user_FlashReplace(BLM_USER_FLASH_RECORD *image)
{
    const Refresh r = refresh_by_address(image);
    // An unchanged record counts as success although nothing is written; 0 covers both an address
    // that is not stored and a failed rewrite.
    return r == Refresh::Equal || r == Refresh::Replaced ? 1 : 0;
}

int32_t user_addBTdevice(BLM_USER_FLASH_RECORD *image)
{
    switch (refresh_by_address(image)) {
    case Refresh::Equal:
    case Refresh::Replaced:
        return USER_ADD_KEPT;
    case Refresh::Failed:
        return USER_ADD_FAILED;
    case Refresh::NotStored:
        break;
    }
    uint32_t number = 0;
    // Too little free space is treated like a taken number, so while it lasts the search runs up
    // to kMaxAddNumbers and ends as a failure.
    while (number < kMaxAddNumbers && (stored(number) || mem_available() < USER_FLASH_MIN_FREE))
        number++;
    if (number == kMaxAddNumbers) {
        image->header.number = USER_FLASH_NO_NUMBER;
        return USER_ADD_FAILED;
    }
    // A record whose phone object could not be made stays: the next refresh finds it.
    return create_with_phone(number, image) ? USER_ADD_CREATED : USER_ADD_FAILED;
}

void user_delete_UserAndPhoneObject(uint32_t number)
{
    for (OBJ_HANDLE h = obj_find_first(BLM_OBJ_TYPE_PHONE, 0, BLM_OBJ_KEY, BLM_OBJ_MODE_WRITE);
         h != nullptr;) {
        // The phone object is recognised by the record number stored inside it, not by its own
        // number. Only the first match is freed, and its handle goes to obj_training_free instead
        // of obj_close.
        if (blm_obj_word(h, BLM_OBJ_PHONE_RECORD_OFFSET) == number) {
            obj_training_free(h);
            break;
        }
        OBJ_HANDLE next = obj_find_next(h, BLM_OBJ_MODE_WRITE);
        obj_close(h);
        h = next;
    }
    // Runs whether or not a phone object was found, so a record left without one can be removed
    // too.
    obj_delete(number, BLM_OBJ_TYPE_USER, 0);
}

int32_t user_is_quendo_running(void)
{
    if (quendo_status() == 0) {
        OZL_LOG(BT_OBJMNGT, SUP_LOG_WARN, "Quendo not ready !!!");
        return 0;
    }
    return 1;
}
}
