/*
 * Puts two functions in the place of the mapper's reports, each appending what it is given to one
 * list that lasts for the process, so a test can compare items and their order.
 */
#include "recording_mapper_items.h"

namespace
{

void record_button(RC_DriverContext *, int mode, int action, uint32_t buttons, uint8_t list_flags)
{
    // A button item has no axis; -1 keeps that field comparable.
    testing_rc::items().push_back({false, mode, action, -1, buttons, list_flags});
}

void record_axis(RC_DriverContext *, int mode, int action, int axis, uint32_t buttons,
                 uint8_t list_flags)
{
    testing_rc::items().push_back({true, mode, action, axis, buttons, list_flags});
}

constexpr mapper_reports_t recording = {record_button, record_axis};

} // namespace

std::vector<testing_rc::Item> &testing_rc::items()
{
    static std::vector<Item> recorded;
    return recorded;
}

void testing_rc::record_items()
{
    items().clear();
    mapper_set_reports(&recording);
}
