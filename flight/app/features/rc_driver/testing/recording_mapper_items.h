/* The mapper's reports to the phone, recorded in place of the commands senders. */
#pragma once

#include <stdint.h>

#include <vector>

#include "mapper_items.h"

namespace testing_rc
{

struct Item {
    bool axis_item;
    int mode, action, axis;
    uint32_t buttons;
    uint8_t list_flags;
    bool operator==(const Item &) const = default;
};

std::vector<Item> &items();
/* Clears the record and installs the recording reports. */
void record_items();

} // namespace testing_rc
