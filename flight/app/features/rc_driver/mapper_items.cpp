/*
 * Passes each mapping report through a replaceable table of two functions. The exported senders
 * only forward to the table in force; by default that is the pair defined here, which computes the
 * item id and calls the commands senders. The table pointer is one static variable, so a swap
 * affects every mapper at once.
 */
#include "mapper_items.h"

#include "commands_send.h"
#include "network.h"
#include "project.h"
#include "rc_driver_context.h"

namespace
{

// Null when the owner, its project or the network feature is null. A non-null owner must already
// have its behaviour set.
COMMANDS_context_t *commands(const RC_DriverContext *owner)
{
    const project_t *p = owner != nullptr ? owner->behaviour->project : nullptr;
    return p != nullptr && p->network != nullptr ? p->network->commands : nullptr;
}

// Action 3 in mode 2 gives 3 * 256 + 2 = 770; ids stay distinct while the mode fits in one byte.
uint16_t item_id(int mode, int action)
{
    return static_cast<uint16_t>((action << 8) + mode);
}

void to_phone_button(RC_DriverContext *owner, int mode, int action, uint32_t buttons,
                     uint8_t list_flags)
{
    COMMANDS_MapperFlit_SendButtonMappingItem(commands(owner), item_id(mode, action),
                                              static_cast<uint8_t>(mode),
                                              static_cast<uint8_t>(action), buttons, list_flags);
}

void to_phone_axis(RC_DriverContext *owner, int mode, int action, int axis, uint32_t buttons,
                   uint8_t list_flags)
{
    COMMANDS_MapperFlit_SendAxisMappingItem(
        commands(owner), item_id(mode, action), static_cast<uint8_t>(mode),
        static_cast<uint8_t>(action), static_cast<int8_t>(axis), buttons, list_flags);
}

constexpr mapper_reports_t to_phone = {to_phone_button, to_phone_axis};
const mapper_reports_t *current = &to_phone;

} // namespace

extern "C" {

// Returns the table it replaces, so that a caller can put it back later.
const mapper_reports_t *mapper_set_reports(const mapper_reports_t *reports)
{
    const mapper_reports_t *previous = current;
    current = reports != nullptr ? reports : &to_phone;
    return previous;
}

void mapper_send_button_item(RC_DriverContext *owner, int mode, int action, uint32_t buttons,
                             uint8_t list_flags)
{
    current->button(owner, mode, action, buttons, list_flags);
}

void mapper_send_axis_item(RC_DriverContext *owner, int mode, int action, int axis,
                           uint32_t buttons, uint8_t list_flags)
{
    current->axis(owner, mode, action, axis, buttons, list_flags);
}
}
