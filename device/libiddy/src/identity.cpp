/*
 * Turns two board properties into a hardware id and a variant, kept in one record for the process.
 * idy_init runs decide under the record's lock until it succeeds once, then publishes the result
 * through the initialised flag. The idy_get_ calls require that flag, while the idy_is_ calls look
 * at the stored id alone and can therefore answer after a failed idy_init.
 */
#include "iddy/iddy.h"

#include "identity_record.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(libiddy);

iddy_identity::Record iddy_identity::record = {PTHREAD_MUTEX_INITIALIZER, 0, 0, false};

namespace
{

enum { LOG_ERR = 3, LOG_INFO = 6 };

struct board {
    const char *name;
    int hardware;
};

/* "ro.hardware" to hardware id, in lookup order; -1 marks the board told apart by a factory
 * file. */
constexpr board boards[] = {
    {"hopsternexavkm4board", 2}, {"mirelnexavkm4board", 5}, {"soarelboard", 7},
    {"zephyxvkm4board", 3},      {"mirel3board", -1},       {"skerryboard", 9},
    {"karvo3board", 10},         {"drevoboard", 8},
};

// The position gives the variant number, index plus 1: "race" at index 2 becomes 3. Reordering the
// names would change what idy_get_nexatype returns.
constexpr const char *nexatypes[] = {"brick", "aquilo", "race", "light"};

iddy_identity::Record &identity = iddy_identity::record;

// Gives 0 for a name that is not in the table. The -1 entry, mirel3board, becomes 7 when
// /factory/soarel.txt exists and 6 when it does not.
int board_hardware(const char *value)
{
    for (const board &b : boards) {
        if (strcmp(b.name, value) != 0)
            continue;
        if (b.hardware >= 0)
            return b.hardware;
        return access(ozl::board_path("/factory/soarel.txt").c_str(), F_OK) == 0 ? 7 : 6;
    }
    return 0;
}

bool is_nexa(int id)
{
    return id == 2 || id == 5;
}

// 1 when the stored hardware id is a or b; read without the lock, as it is written once.
int is_one_of(int a, int b)
{
    int id = __atomic_load_n(&identity.hardware, __ATOMIC_ACQUIRE);
    return id == a || id == b ? 1 : 0;
}

/* Under the identity's lock: true once the identity is decided. */
bool decide()
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.hardware", value, "");
    int id = board_hardware(value);
    if (id == 0) {
        qlog_log(LOG_ERR, &__qlog_cookie_libiddy, "init_hardware: unknown hardware");
        return false;
    }
    // Stored before the variant is checked: with an unknown ro.nexatype decide fails, but
    // idy_is_nexa already gives 1.
    identity.hardware = id;
    if (is_nexa(id)) {
        char type[SYS_PROP_VALUE_MAX];
        sys_prop_get("ro.nexatype", type, "");
        int variant = 0;
        for (size_t i = 0; i < sizeof(nexatypes) / sizeof(nexatypes[0]); i++)
            if (strcmp(nexatypes[i], type) == 0)
                variant = static_cast<int>(i) + 1;
        if (variant == 0) {
            qlog_log(LOG_ERR, &__qlog_cookie_libiddy, "init_nexatype: unknown nexatype");
            qlog_log(LOG_INFO, &__qlog_cookie_libiddy, "My hardware is %s", value);
            return false;
        }
        identity.nexatype = variant;
        qlog_log(LOG_INFO, &__qlog_cookie_libiddy, "My nexatype is %s", type);
    }
    qlog_log(LOG_INFO, &__qlog_cookie_libiddy, "My hardware is %s", value);
    return true;
}

} // namespace

extern "C" {

int idy_init(void)
{
    pthread_mutex_lock(&identity.lock);
    bool ok = identity.initialised || decide();
    // The release store comes after decide has filled in hardware and nexatype, so a getter whose
    // acquire load sees true also sees both values.
    if (ok)
        __atomic_store_n(&identity.initialised, true, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&identity.lock);
    if (!ok) {
        qlog_log(LOG_ERR, &__qlog_cookie_libiddy, "idy_init: uninitialized");
        return -1;
    }
    return 0;
}

int idy_get_hardware(void)
{
    if (!__atomic_load_n(&identity.initialised, __ATOMIC_ACQUIRE)) {
        qlog_log(LOG_ERR, &__qlog_cookie_libiddy, "idy_get_hardware: uninitialized");
        return 0;
    }
    return identity.hardware;
}

int idy_get_nexatype(void)
{
    if (!__atomic_load_n(&identity.initialised, __ATOMIC_ACQUIRE)) {
        qlog_log(LOG_ERR, &__qlog_cookie_libiddy, "idy_get_nexatype: uninitialized");
        return 0;
    }
    return identity.nexatype;
}

int idy_is_nexa(void)
{
    return is_one_of(2, 5);
}

int idy_is_flitter3(void)
{
    return is_one_of(6, 7);
}

// No entry of boards has the id 1 or 4, so the boards known here all give 0.
int idy_is_primo(void)
{
    return is_one_of(1, 4);
}

int idy_is_hopst(void)
{
    return is_one_of(1, 2);
}

} // extern "C"
