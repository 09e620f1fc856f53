// The mapper's reports recorded, in place of the commands senders.
#include "recording_mapper_items.h"

std::vector<testing_rc::Item> &testing_rc::items()
{
    static std::vector<Item> recorded;
    return recorded;
}

extern "C" {

void mapper_send_button_item(int mode, int action, uint32_t buttons, uint8_t list_flags)
{
    testing_rc::items().push_back({false, mode, action, -1, buttons, list_flags});
}

void mapper_send_axis_item(int mode, int action, int axis, uint32_t buttons, uint8_t list_flags)
{
    testing_rc::items().push_back({true, mode, action, axis, buttons, list_flags});
}

}
