#include "behaviour_links.h"

#include "acqcon.h"
#include "commands_send.h"
#include "network_ble.h"

namespace
{
/* A call whose feature is not in the program yet: nothing happens. */
template <typename... T> void left_out(const T &...) {}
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
BEHAVIOUR_PHONE_PENDING(BEHAVIOUR_LINK_LEFT_OUT)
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

int BehaviourLinks::RC_Driver_Connected(BEHAVIOUR_context_t *)
{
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
