// Entries the application shares with other products of the family: here they only say so.
#include "nimbral.h"

#include "nimbral_log.h"

namespace
{

void notForThisProduct(const char *entry)
{
    NIMBRAL_LOG(LOG_ERR, "%s cannot be used for Mirel.", entry);
}

} // namespace

extern "C" {

void NIMBRAL_requestFlightMode(int)
{
    notForThisProduct(__func__);
}
void NIMBRAL_set_gear_box_state(int)
{
    notForThisProduct(__func__);
}
void NIMBRAL_set_user_config_max_plane_mode_rotation_speed(float)
{
    notForThisProduct(__func__);
}
void NIMBRAL_start_animation(int)
{
    notForThisProduct(__func__);
}
void NIMBRAL_stop_animation(int)
{
    notForThisProduct(__func__);
}

} // extern "C"
