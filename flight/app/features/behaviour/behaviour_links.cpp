/*
 * Carries the behaviour handlers' calls out to the other features through one object that can be
 * swapped. A handler asks BEHAVIOUR_Links() for the object that current points to and calls a
 * virtual method on it. The phone, timer and BLE methods pass the caller's arguments straight on,
 * while those that take a behaviour context find their target through b->project where they need
 * one. The lookup helpers give null when the project is absent, and each method then either
 * answers with a default or hands the null on. BEHAVIOUR_Set_Links changes current for every later
 * call in the program.
 */
#include "behaviour_links.h"

#include <string.h>

#include "acqcon.h"
#include "commands_send.h"
#include "mass_storage.h"
#include "navdata.h"
#include "network_ble.h"
#include "project.h"
#include "rc_driver.h"
#include "rc_driver_context.h"
#include "vision.h"

namespace
{
RC_DriverContext *remote(const BEHAVIOUR_context_t *b)
{
    // Only the project is tested: b itself must not be null, here and in the other lookup helpers.
    return b->project != nullptr ? b->project->rc_driver : nullptr;
}

/* Null when the program has no such mapper (the plane mapper off the convertible model). */
mapper_context *mapper_of(const BEHAVIOUR_context_t *b, int mode)
{
    const RC_DriverContext *r = remote(b);
    if (r == nullptr)
        return nullptr;
    // A mode that is neither constant gives null too, and the four mapper methods hand that null
    // on together with the mode.
    return mode == MAPPER_MODE_QUAD    ? r->quad_mapper
           : mode == MAPPER_MODE_PLANE ? r->plane_mapper
                                       : nullptr;
}
NAVDATA_context_t *recorder(const BEHAVIOUR_context_t *b)
{
    return b->project != nullptr ? b->project->navdata : nullptr;
}

/* Null when the program has no recorder: posting then logs the loss. */
sup_mbox2 *recorder_mailbox(const BEHAVIOUR_context_t *b)
{
    NAVDATA_context_t *n = recorder(b);
    return n != nullptr ? n->mailbox : nullptr;
}

MassStorage_context_t *storages(const BEHAVIOUR_context_t *b)
{
    return b->project != nullptr ? b->project->mass_storage : nullptr;
}
} // namespace

// The leading :: is essential. Inside a method the plain name finds the method itself first, so
// without it each forwarder would call itself without end. The row for
// COMMANDS_Common_RunSendRunId, for example, becomes a method returning
// ::COMMANDS_Common_RunSendRunId(c, run_id).
#define BEHAVIOUR_LINK_FORWARD(name, params, args)                                                 \
    int BehaviourLinks::name params                                                                \
    {                                                                                              \
        return ::name args;                                                                        \
    }

// Only the phone list is expanded into bodies. The feature and remote lists need a lookup or a
// changed argument order, so their methods are written out by hand below.
BEHAVIOUR_PHONE_LINKED(BEHAVIOUR_LINK_FORWARD)

#undef BEHAVIOUR_LINK_FORWARD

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

// The recorder's function takes the size before the data, and as 32 bits, so the two arguments
// change places here.
int BehaviourLinks::NAVDATA_Post_SetData(BEHAVIOUR_context_t *b, int32_t item, const void *data,
                                         size_t size)
{
    ::NAVDATA_Post_SetData(recorder_mailbox(b), item, static_cast<uint32_t>(size), data);
    // The 0 says only that the call was made. It is the same when there is no recorder and the
    // message is lost, so callers cannot use it as proof of delivery.
    return 0;
}

// Handlers give storage then origin, the recorder takes origin then storage. Both are plain
// integers, so a mix-up would compile without an error.
int BehaviourLinks::NAVDATA_Post_Start(BEHAVIOUR_context_t *b, int32_t storage, int32_t origin)
{
    ::NAVDATA_Post_Start(recorder_mailbox(b), static_cast<uint8_t>(origin),
                         static_cast<uint32_t>(storage));
    return 0;
}

int BehaviourLinks::NAVDATA_Post_Stop(BEHAVIOUR_context_t *b)
{
    ::NAVDATA_Post_Stop(recorder_mailbox(b));
    return 0;
}

int BehaviourLinks::NAVDATA_Post_Dev_Style(BEHAVIOUR_context_t *b, uint32_t style)
{
    ::NAVDATA_Post_Dev_Style(recorder_mailbox(b), static_cast<int32_t>(style));
    return 0;
}

int BehaviourLinks::NAVDATA_Post_Dev_Accessory(BEHAVIOUR_context_t *b, uint32_t code)
{
    ::NAVDATA_Post_Dev_Accessory(recorder_mailbox(b), static_cast<int32_t>(code));
    return 0;
}

int BehaviourLinks::NAVDATA_Post_Controller_Type(BEHAVIOUR_context_t *b, const char *text)
{
    ::NAVDATA_Post_Controller_Type(recorder_mailbox(b), text);
    return 0;
}

int BehaviourLinks::NAVDATA_Post_Controller_Name(BEHAVIOUR_context_t *b, const char *text)
{
    ::NAVDATA_Post_Controller_Name(recorder_mailbox(b), text);
    return 0;
}

// Sets the name on the recorder's context in the caller's own thread instead of posting it to the
// mailbox. Without a recorder the result is 0.
int BehaviourLinks::NAVDATA_Set_Controller_Name(BEHAVIOUR_context_t *b, const char *text)
{
    NAVDATA_context_t *n = recorder(b);
    return n != nullptr ? ::NAVDATA_Set_Controller_Name(n, text) : 0;
}

int BehaviourLinks::NAVDATA_Set_Controller_Type(BEHAVIOUR_context_t *b, const char *text)
{
    NAVDATA_context_t *n = recorder(b);
    return n != nullptr ? ::NAVDATA_Set_Controller_Type(n, text) : 0;
}

int BehaviourLinks::VISION_Take_Picture(BEHAVIOUR_context_t *, int32_t storage)
{
    // The context is not needed, and the storage number is cut to one byte: only 0 to 255 arrive
    // unchanged.
    return ::VISION_Take_Picture(static_cast<uint8_t>(storage));
}

int BehaviourLinks::MassStorage_Refresh_List(BEHAVIOUR_context_t *b)
{
    MassStorage_context_t *m = storages(b);
    return m != nullptr ? MassStorage_Send_List(m) : 0;
}

int BehaviourLinks::MassStorage_Clear_Run_Media(BEHAVIOUR_context_t *b)
{
    MassStorage_Run_Media_Clear(storages(b));
    return 0;
}

// *storage is written in both cases, so after a -1 it holds the negative number that the selection
// returned.
int BehaviourLinks::MassStorage_Pick_Available(BEHAVIOUR_context_t *, int32_t *storage)
{
    *storage = MassStorage_Select_Storage(1);
    return *storage >= 0 ? 0 : -1;
}

bool BehaviourLinks::MassStorage_Read_Record(const void *data, int32_t size,
                                             MassStorage_info_t *out)
{
    // The record's size is cast to signed so that a negative size counts as too short; in an
    // unsigned comparison -1 would become a huge number and pass. A longer message is accepted and
    // its tail ignored.
    if (data == nullptr || size < static_cast<int32_t>(sizeof *out))
        return false;
    // Copying the bytes puts no alignment demand on the message's buffer, which reading through a
    // cast pointer would.
    memcpy(out, data, sizeof *out);
    return true;
}

int BehaviourLinks::MassStorage_Current_Info(BEHAVIOUR_context_t *b, MassStorage_info_t *out)
{
    // Any result other than 0 becomes -1, so callers have a single failure value to test.
    return MassStorage_Get_Media_Count(storages(b), out) == 0 ? 0 : -1;
}

void BehaviourLinks::MassStorage_Run_Media_Count(BEHAVIOUR_context_t *b, uint32_t *photos,
                                                 uint32_t *videos, uint32_t *raws)
{
    ::MassStorage_Run_Media_Count(storages(b), photos, videos, raws);
}

int BehaviourLinks::VISION_Driver_Running(BEHAVIOUR_context_t *b)
{
    const VISION_context_t *v = b->project != nullptr ? b->project->vision : nullptr;
    // A missing project, a missing vision context and a driver in another state all give the same
    // 0.
    return v != nullptr && v->state == VISION_STATE_RUNNING ? 1 : 0;
}

int BehaviourLinks::RC_Driver_Connected(BEHAVIOUR_context_t *b)
{
    return RC_Driver_Remote_Connected(remote(b));
}

int BehaviourLinks::RC_Driver_Set_Alert_State(BEHAVIOUR_context_t *b, int32_t state)
{
    // Without a remote the state is dropped and the caller still gets 0.
    if (RC_DriverContext *r = remote(b))
        ::RC_Driver_Set_Alert_State(r, state);
    return 0;
}

int BehaviourLinks::mapper_set_button_mapping(BEHAVIOUR_context_t *b, int mode, int action,
                                              uint32_t buttons)
{
    return ::mapper_set_button_mapping(mapper_of(b, mode), mode, action, buttons);
}

int BehaviourLinks::mapper_set_axis_mapping(BEHAVIOUR_context_t *b, int mode, int action, int axis,
                                            uint32_t buttons)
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

/* The first characters of the open run's uuid, "" between runs. */
void BehaviourLinks::NAVDATA_Run_Id(BEHAVIOUR_context_t *b, char run_id[7])
{
    const NAVDATA_context_t *n = recorder(b);
    const char *uuid = n != nullptr ? n->run_uuid : "";
    // Takes at most 6 characters, which leaves the seventh byte of run_id for the terminator. A
    // uuid starting "3f2a9c41" gives "3f2a9c"; an empty one gives length 0, and the zero then
    // lands in run_id[0].
    size_t length = strnlen(uuid, 6);
    memcpy(run_id, uuid, length);
    run_id[length] = '\0';
}

namespace
{
// Has static storage, so the fallback that a null in BEHAVIOUR_Set_Links selects exists until the
// program ends.
BehaviourLinks program_links;
BehaviourLinks *current = &program_links;
} // namespace

BehaviourLinks &BEHAVIOUR_Links()
{
    return *current;
}

BehaviourLinks *BEHAVIOUR_Set_Links(BehaviourLinks *links)
{
    // Saved before the change, so that a caller can hand it back later to undo its own
    // replacement.
    BehaviourLinks *previous = current;
    // Only the pointer is kept. The caller still owns its object and must keep it alive until
    // another one is set.
    current = links != nullptr ? links : &program_links;
    return previous;
}
