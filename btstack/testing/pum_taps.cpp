// Taps of the user manager's tests (linked with --wrap there): the stored records it opens by
// index, which must all be closed again; and the discoveries it asks, recorded as
// "BLM_USER_StartSDP <user> <service> <param>" and taken (the discovery's own tests run it).
#include "pum_taps.h"

#include "blm_user_flash.h"
#include "blt_usermngt_servicediscovery.h"
#include "fake_layers.h"
#include "vantordb/object_store.h"

#include <mutex>
#include <set>

namespace
{
// A stack thread may still write these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
std::set<OBJ_HANDLE> &open_records = *new std::set<OBJ_HANDLE>;
} // namespace

namespace azurn_testing
{

size_t records_left_open()
{
    std::lock_guard<std::mutex> guard(lock);
    return open_records.size();
}

} // namespace azurn_testing

extern "C" {

OBJ_HANDLE __real_user_find(uint32_t number, uint32_t mode);
int32_t __real_obj_close(OBJ_HANDLE handle);

uint32_t __wrap_BLM_USER_StartSDP(uint16_t userHandle, uint32_t service, uint32_t param)
{
    azurn_testing::record_call("BLM_USER_StartSDP 0x%x 0x%x 0x%x", userHandle, service, param);
    return 1;
}

OBJ_HANDLE __wrap_user_find(uint32_t number, uint32_t mode)
{
    OBJ_HANDLE h = __real_user_find(number, mode);
    if (h != nullptr) {
        std::lock_guard<std::mutex> guard(lock);
        open_records.insert(h);
    }
    return h;
}

int32_t __wrap_obj_close(OBJ_HANDLE handle)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        open_records.erase(handle);
    }
    return __real_obj_close(handle);
}
}
