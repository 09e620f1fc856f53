#include "behaviour_links.h"

#include "acqcon.h"
#include "commands_send.h"
#include "network_ble.h"
#include "project.h"
#include "rc_driver.h"
#include "rc_driver_context.h"

namespace
{
/* A call whose feature is not in the program yet: nothing happens. */
template <typename... T> void left_out(const T &...) {}

RC_DriverContext *remote(const BEHAVIOUR_context_t *b)
{
    return b->project != nullptr ? b->project->rc_driver : nullptr;
}

/* Null when the program has no such mapper (the plane mapper off the convertible model). */
mapper_context *mapper_of(const BEHAVIOUR_context_t *b, int mode)
{
    const RC_DriverContext *r = remote(b);
    if (r == nullptr)
        return nullptr;
    return mode == MAPPER_MODE_QUAD ? r->quad_mapper
                                    : mode == MAPPER_MODE_PLANE ? r->plane_mapper : nullptr;
}
} // namespace

#define BEHAVIOUR_LINK_FORWARD(name, params, args)                                                 \
    int BehaviourLinks::name params                                                                \
    {                                                                                              \
        return ::name args;                                                                        \
    }
#define BEHAVIOUR_LINK_LEFT_OUT(name, params, args)                                                \
    int BehaviourLinks::name params                                                                \
    {                                                                                              \
        left_out args;                                                                             \
        return 0;                                                                                  \
    }

BEHAVIOUR_PHONE_LINKED(BEHAVIOUR_LINK_FORWARD)
BEHAVIOUR_FEATURES_PENDING(BEHAVIOUR_LINK_LEFT_OUT)

#undef BEHAVIOUR_LINK_FORWARD
#undef BEHAVIOUR_LINK_LEFT_OUT

void BehaviourLinks::TIMERS_Set_Periodic(TIMERS_context_t *timers, int32_t id, uint64_t ms)
{
    ::TIMERS_Set_Periodic(timers, id, ms);
}

void BehaviourLinks::TIMERS_Set_Oneshot(TIMERS_context_t *timers, int32_t id, uint64_t ms)
{
    ::TIMERS_Set_Oneshot(timers, id, ms);
}

void BehaviourLinks::TIMERS_Clear(TIMERS_context_t *timers, int32_t id)
{
    ::TIMERS_Clear(timers, id);
}

void BehaviourLinks::ACQCON_Post_Message(ACQCON_context_t *acqcon, int32_t id, const void *data,
                                         uint32_t size)
{
    ::ACQCON_Post_Message(acqcon, id, data, size);
}

int BehaviourLinks::network_BLE_send_friendlyName(const char *name, NETWORK_context_t *network)
{
    return ::network_BLE_send_friendlyName(name, network);
}

void BehaviourLinks::network_BLE_connectionComplete_callback(NETWORK_context_t *network)
{
    ::network_BLE_connectionComplete_callback(network);
}

int BehaviourLinks::MassStorage_Pick_Available(BEHAVIOUR_context_t *, int32_t *)
{
    return -1;
}

bool BehaviourLinks::MassStorage_Read_Record(const void *, int32_t, BEHAVIOUR_storage_t *)
{
    return false;
}

int BehaviourLinks::MassStorage_Current_Info(BEHAVIOUR_context_t *, BEHAVIOUR_storage_t *)
{
    return -1;
}

bool BehaviourLinks::MassStorage_Run_Media(BEHAVIOUR_context_t *, size_t, const char **)
{
    return false;
}

int BehaviourLinks::VISION_Driver_Running(BEHAVIOUR_context_t *)
{
    return 0;
}

int BehaviourLinks::RC_Driver_Connected(BEHAVIOUR_context_t *b)
{
    return RC_Driver_Remote_Connected(remote(b));
}

int BehaviourLinks::RC_Driver_Set_Alert_State(BEHAVIOUR_context_t *b, int32_t state)
{
    if (RC_DriverContext *r = remote(b))
        ::RC_Driver_Set_Alert_State(r, state);
    return 0;
}

int BehaviourLinks::mapper_set_button_mapping(BEHAVIOUR_context_t *b, int mode, int action,
                                              uint32_t buttons)
{
    return ::mapper_set_button_mapping(mapper_of(b, mode), mode, action, buttons);
}

int BehaviourLinks::mapper_set_axis_mapping(BEHAVIOUR_context_t *b, int mode, int action,
                                            int axis, uint32_t buttons)
{
    return ::mapper_set_axis_mapping(mapper_of(b, mode), mode, action, axis, buttons);
}

int BehaviourLinks::mapper_send_mappings(BEHAVIOUR_context_t *b, int mode)
{
    ::mapper_send_mappings(mapper_of(b, mode), mode);
    return 0;
}

int BehaviourLinks::mapper_reset(BEHAVIOUR_context_t *b, int mode)
{
    ::mapper_reset(mapper_of(b, mode), mode);
    return 0;
}

void BehaviourLinks::NAVDATA_Run_Id(BEHAVIOUR_context_t *, char run_id[7])
{
    run_id[0] = '\0';
}

namespace
{
BehaviourLinks program_links;
BehaviourLinks *current = &program_links;
} // namespace

BehaviourLinks &BEHAVIOUR_Links()
{
    return *current;
}

BehaviourLinks *BEHAVIOUR_Set_Links(BehaviourLinks *links)
{
    BehaviourLinks *previous = current;
    current = links != nullptr ? links : &program_links;
    return previous;
}
