// The user manager's reset of every user's identification, until it is built. Apart from the
// user table, so that the users' look-ups need no stored-record code.
#include "blm_user_flash.h"
#include "fake_user.h"

extern "C" {

// As the user manager does: the stored records and the loaded users lose their
// identification, the model ids stay.
void BLT_PUM_SetAllUsersNotIdentified(void)
{
    azurn_testing::count_not_identified();
    for (uint32_t n = 0; n < USER_FLASH_MAX_RECORDS; n++) {
        BLM_USER_FLASH_RECORD record;
        if (user_get(n, &record) == 0)
            continue;
        record.identifiedCompanion = 0;
        record.identified = 0;
        user_replace(&record);
    }
    for (uint16_t user = 0; user < 8; user++)
        if (BLM_USER_RAM *ram = BLM_USER_GetRamUser(user))
            ram->identified = 0;
}
}
