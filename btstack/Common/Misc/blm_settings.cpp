/*
 * Keeps settings in two places, the object store and static RAM images, and moves them between the
 * two. Loading copies a user's first stored object over its image. Saving compares the common
 * image with the stored object and writes only on a difference. An image counts as filled once its
 * header bears the settings type and the owner user + 1; blanking takes that mark away, so the
 * next load goes back to the store. Handles from the store must be closed or handed on along each
 * path, error returns included.
 */
#include "blm_settings.h"

#include "azurn_app_notify.h"
#include "azurn_log.h"
#include "azurn_msgs.h"

#include <string.h>

namespace
{

// User numbers are unsigned, so -2 is picked out before the range test; 4 gives the last user
// image, while 5, -1 and -3 give null.
BLM_SETTINGS_OBJECT *image_of(uint32_t user)
{
    if (user == MEMSTGS_COMMON_USER)
        return &MEMSTGS_CommonSettingsObjectStatic;
    return user < MEMSTGS_USERS ? &MEMSTGS_UserSettingsObjectStatic[user] : nullptr;
}

// Any user but 0 to 4 writes through the common image (the placeholders among them).
BLM_SETTINGS_OBJECT *image_for_create(uint32_t user)
{
    return user < MEMSTGS_USERS ? &MEMSTGS_UserSettingsObjectStatic[user]
                                : &MEMSTGS_CommonSettingsObjectStatic;
}

void wrong_user(const char *function)
{
    OZL_LOG(BT_OBJMNGT, SUP_LOG_ERR, "%s wrong active user", function);
}

} // namespace

extern "C" {

const uint8_t cEXTICommonDefaultSettings = 0;
BLM_SETTINGS_OBJECT MEMSTGS_CommonSettingsObjectStatic;
BLM_SETTINGS_OBJECT MEMSTGS_UserSettingsObjectStatic[MEMSTGS_USERS];

// The owner wraps as an unsigned number: user 0 is stored under 1, the common user under
// 0xFFFFFFFF and the placeholders under 0xFFFFFFFE.
OBJ_HANDLE MemStgs_FindFirstSettingsObject(uint32_t user, uint32_t mode)
{
    return obj_find_first(BLM_OBJ_TYPE_SETTINGS, user + 1, BLM_OBJ_KEY, mode);
}

// The blank type and owner make the consistency test fail until the image is loaded or marked
// again.
void MemStgs_InitSettingsObjectStatic(uint32_t user)
{
    BLM_SETTINGS_OBJECT *image = image_of(user);
    if (image == nullptr) {
        wrong_user(__func__);
        return;
    }
    memset(image, 0, sizeof *image);
    image->header.type = MEMSTGS_BLANK_TYPE;
    image->header.owner = MEMSTGS_BLANK_OWNER;
}

// Marks the image as filled without touching its data or the store, so the data must be put in
// order separately.
void MemStgs_SetUserInSettingsObjectStatic(uint32_t user)
{
    BLM_SETTINGS_OBJECT *image = image_of(user);
    if (image == nullptr) {
        wrong_user(__func__);
        return;
    }
    image->header.type = BLM_OBJ_TYPE_SETTINGS;
    image->header.owner = user + 1;
}

int32_t MemStgs_isStaticSettingsObjectConsistent(uint32_t user)
{
    const BLM_SETTINGS_OBJECT *image = image_of(user);
    if (image == nullptr) {
        wrong_user(__func__);
        return 0;
    }
    return image->header.type == BLM_OBJ_TYPE_SETTINGS && image->header.owner == user + 1 ? 1 : 0;
}

// A wrong user reports 1 so that EXTI_SETTINGS_LoadSettings does not go on to blank and default an
// image that does not exist.
int32_t MemStgs_LoadSettingsObject(uint32_t user)
{
    OBJ_HANDLE h = MemStgs_FindFirstSettingsObject(user, BLM_OBJ_MODE_READ);
    BLM_SETTINGS_OBJECT *image = image_of(user);
    if (image == nullptr) {
        wrong_user(__func__);
        if (h != nullptr)
            obj_close(h);
        return 1;
    }
    if (h == nullptr)
        return 0;
    // Blanking first leaves zeros behind a stored object that is shorter than the image.
    MemStgs_InitSettingsObjectStatic(user);
    // The size word is the stored object's: never more than the image holds.
    const uint32_t size = blm_obj_header(h)->size;
    // The header is copied too: it makes the image consistent and brings the object number by
    // which a later save finds the object again.
    memcpy(image, h, size < sizeof *image ? size : sizeof *image);
    obj_close(h);
    return 1;
}

// The header is written into the image itself. After a placeholder the common image therefore
// bears owner 0xFFFFFFFE and must be loaded again before it passes for the common user.
int32_t MemStgs_CreateSettingsObject(uint32_t user)
{
    BLM_SETTINGS_OBJECT *image = image_for_create(user);
    image->header.size = MEMSTGS_OBJECT_SIZE;
    image->header.owner = user + 1;
    image->header.type = BLM_OBJ_TYPE_SETTINGS;
    image->header.reserved = 0;
    image->header.number = obj_find_free_number(BLM_OBJ_TYPE_SETTINGS, user + 1);
    OBJ_HANDLE h = obj_create(image, MEMSTGS_OBJECT_SIZE, 0);
    if (h == nullptr)
        return MEMSTGS_REFUSED;
    obj_close(h);
    return MEMSTGS_STORED;
}

// Takes over the handle: it is closed here on failure and given up to obj_replace on success, so
// the caller must not use it afterwards.
int32_t MemStgs_ReplaceSettingsObject(OBJ_HANDLE handle, uint32_t user)
{
    const BLM_SETTINGS_OBJECT *image = image_of(user);
    if (image == nullptr) {
        wrong_user(__func__);
        if (handle != nullptr)
            obj_close(handle);
        return MEMSTGS_WRONG_USER;
    }
    BLM_SETTINGS_OBJECT copy = *image;
    copy.header.size = MEMSTGS_OBJECT_SIZE;
    OBJ_HANDLE replaced = obj_replace(handle, &copy, MEMSTGS_OBJECT_SIZE, 0);
    if (replaced == nullptr) {
        if (handle != nullptr)
            obj_close(handle);
        return MEMSTGS_REFUSED;
    }
    obj_close(replaced);
    return MEMSTGS_STORED;
}

// Tops the placeholders up to six: with four stored, two are created. A refusal ends the loop and
// keeps those already made.
int32_t MemStgs_CreateDummySettingsObject(void)
{
    uint32_t count = 0;
    OBJ_HANDLE h = MemStgs_FindFirstSettingsObject(MEMSTGS_DUMMY_USER, BLM_OBJ_MODE_READ);
    while (h != nullptr && count < MEMSTGS_DUMMY_OBJECTS) {
        count++;
        // The successor is looked up from h, so h may be closed only after this.
        OBJ_HANDLE next = obj_find_next(h, BLM_OBJ_MODE_READ);
        obj_close(h);
        h = next;
    }
    // Still open here when six were counted and a further one was found.
    if (h != nullptr)
        obj_close(h);
    for (; count < MEMSTGS_DUMMY_OBJECTS; count++)
        if (MemStgs_CreateSettingsObject(MEMSTGS_DUMMY_USER) != MEMSTGS_STORED)
            return 0;
    return 1;
}

// Gives up one placeholder per call, making room for one object; 0 means none was left.
int32_t MemStgs_DeleteDummySettingsObject(void)
{
    OBJ_HANDLE h = MemStgs_FindFirstSettingsObject(MEMSTGS_DUMMY_USER, BLM_OBJ_MODE_WRITE);
    if (h == nullptr)
        return 0;
    obj_free(h);
    return 1;
}

// Sets the first data byte only; the caller blanks the image beforehand if the others are to be
// zero.
BLM_SETTINGS_OBJECT *EXTI_SETTINGS_LoadDefaultSettings(uint32_t user)
{
    if (user != MEMSTGS_COMMON_USER) {
        OZL_LOG(BT_OBJMNGT, SUP_LOG_ERR, "EXTI_SETTINGS_LoadDefaultSettings wrong userNumber");
        return nullptr;
    }
    MEMSTGS_CommonSettingsObjectStatic.data[0] = cEXTICommonDefaultSettings;
    return &MEMSTGS_CommonSettingsObjectStatic;
}

void EXTI_SETTINGS_LoadDefaultSettingsForAllUsers(void)
{
    for (uint32_t user = 0; user < MEMSTGS_USERS; user++)
        EXTI_SETTINGS_LoadDefaultSettings(user);
}

// Reads the store and not the RAM image, so changes that are not yet saved do not show here.
const uint8_t *EXTI_SETTINGS_GetSettings(uint32_t user)
{
    if (user == MEMSTGS_NO_USER)
        return nullptr;
    OBJ_HANDLE h = MemStgs_FindFirstSettingsObject(user, BLM_OBJ_MODE_READ);
    if (h != nullptr)
        return static_cast<const BLM_SETTINGS_OBJECT *>(h)->data;
    return user == MEMSTGS_COMMON_USER ? &cEXTICommonDefaultSettings : nullptr;
}

uint8_t *EXTI_SETTINGS_LoadSettings(uint32_t user)
{
    if (user == MEMSTGS_NO_USER)
        return EXTI_SETTINGS_NONE;
    // A consistent image is kept as it is, which protects unsaved changes; the store is read only
    // for a blank or foreign one.
    if (!MemStgs_isStaticSettingsObjectConsistent(user) && !MemStgs_LoadSettingsObject(user)) {
        // Blanking resets type and owner, so the marking has to follow it.
        MemStgs_InitSettingsObjectStatic(user);
        MemStgs_SetUserInSettingsObjectStatic(user);
        EXTI_SETTINGS_LoadDefaultSettings(user);
    }
    if (user == MEMSTGS_COMMON_USER)
        return MEMSTGS_CommonSettingsObjectStatic.data;
    OZL_LOG(BT_OBJMNGT, SUP_LOG_ERR, "EXTI_SETTINGS_LoadSettings wrong userNumber");
    return EXTI_SETTINGS_NONE;
}

int32_t EXTI_SETTINGS_SaveSettings(uint32_t user)
{
    if (user >= MEMSTGS_NO_USER)
        return MEMSTGS_STORED;
    OBJ_HANDLE h = MemStgs_FindFirstSettingsObject(user, BLM_OBJ_MODE_READ);
    if (user != MEMSTGS_COMMON_USER) {
        OZL_LOG(BT_OBJMNGT, SUP_LOG_ERR, "EXTI_SETTINGS_SaveSettings wrong userNumber");
        if (h != nullptr)
            obj_close(h);
        return MEMSTGS_WRONG_USER;
    }
    const BLM_SETTINGS_OBJECT &image = MEMSTGS_CommonSettingsObjectStatic;
    int32_t result;
    if (h != nullptr) {
        // The size is tested first so that the comparison never reads past a shorter object, which
        // then counts as different.
        const bool equal = blm_obj_header(h)->size >= MEMSTGS_OBJECT_SIZE &&
                           memcmp(static_cast<const BLM_SETTINGS_OBJECT *>(h)->data, image.data,
                                  MEMSTGS_DATA_SIZE) == 0;
        obj_close(h);
        if (equal)
            return MEMSTGS_STORED;
        // The object is opened again for writing by the number in the image header, so the image
        // must have been loaded or created before.
        h = obj_find(image.header.number, image.header.type, image.header.owner, BLM_OBJ_KEY_HEADER,
                     BLM_OBJ_MODE_WRITE);
        result = MemStgs_ReplaceSettingsObject(h, MEMSTGS_COMMON_USER);
    } else {
        result = MemStgs_CreateSettingsObject(MEMSTGS_COMMON_USER);
    }
    if (result == MEMSTGS_REFUSED)
        Azurn_NotifyApps(MFLASH_EVT_MEM_FULL, 0);
    else if (result == MEMSTGS_WRONG_USER)
        Azurn_NotifyApps(MFLASH_EVT_MEM_OVER, 0);
    return result;
}

int32_t EXTI_SETTINGS_SaveAllUserSettings(void)
{
    if (!MemStgs_isStaticSettingsObjectConsistent(MEMSTGS_COMMON_USER))
        return 0;
    if (EXTI_SETTINGS_SaveSettings(MEMSTGS_COMMON_USER) == MEMSTGS_STORED) {
        // Blanked after a successful save, so the next load rereads the store; after a failure the
        // image keeps its unsaved data.
        MemStgs_InitSettingsObjectStatic(MEMSTGS_COMMON_USER);
        return 0;
    }
    OZL_LOG(BT_OBJMNGT, SUP_LOG_ERR, "Saving of COMMON_USER settings failed");
    return 1;
}
}
