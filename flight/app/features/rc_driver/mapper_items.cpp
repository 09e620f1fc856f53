#include "mapper_items.h"

#include "commands_send.h"
#include "network.h"
#include "project.h"

namespace
{

COMMANDS_context_t *commands()
{
    return project.network != nullptr ? project.network->commands : nullptr;
}

uint16_t item_id(int mode, int action)
{
    return static_cast<uint16_t>((action << 8) + mode);
}

void to_phone_button(int mode, int action, uint32_t buttons, uint8_t list_flags)
{
    COMMANDS_MapperFlit_SendButtonMappingItem(commands(), item_id(mode, action),
                                              static_cast<uint8_t>(mode),
                                              static_cast<uint8_t>(action), buttons, list_flags);
}

void to_phone_axis(int mode, int action, int axis, uint32_t buttons, uint8_t list_flags)
{
    COMMANDS_MapperFlit_SendAxisMappingItem(commands(), item_id(mode, action),
                                            static_cast<uint8_t>(mode),
                                            static_cast<uint8_t>(action),
                                            static_cast<int8_t>(axis), buttons, list_flags);
}

constexpr mapper_reports_t to_phone = {to_phone_button, to_phone_axis};
const mapper_reports_t *current = &to_phone;

} // namespace

extern "C" {

const mapper_reports_t *mapper_set_reports(const mapper_reports_t *reports)
{
    const mapper_reports_t *previous = current;
    current = reports != nullptr ? reports : &to_phone;
    return previous;
}

void mapper_send_button_item(int mode, int action, uint32_t buttons, uint8_t list_flags)
{
    current->button(mode, action, buttons, list_flags);
}

void mapper_send_axis_item(int mode, int action, int axis, uint32_t buttons, uint8_t list_flags)
{
    current->axis(mode, action, axis, buttons, list_flags);
}

}
