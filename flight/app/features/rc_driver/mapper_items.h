/* The mapper's reports to the phone: one mapping item per binding, through the commands
 * context that the network feature holds. Item id (action << 8) + mode, product = mode. */
#pragma once

#include <stdint.h>

/* List flags of an item. */
enum { MAPPER_ITEM_ADDED = 2, MAPPER_ITEM_CONFLICT = 8, MAPPER_ITEM_REMOVED = 10 };

extern "C" {

struct RC_DriverContext;

/* owner: the mapper's driver context, through which the commands context is reached. */
typedef struct mapper_reports_t {
    void (*button)(struct RC_DriverContext *owner, int mode, int action, uint32_t buttons,
                   uint8_t list_flags);
    void (*axis)(struct RC_DriverContext *owner, int mode, int action, int axis, uint32_t buttons,
                 uint8_t list_flags);
} mapper_reports_t;

/* Replaces the reports (null restores the commands senders); returns the previous ones. */
const mapper_reports_t *mapper_set_reports(const mapper_reports_t *reports);

void mapper_send_button_item(struct RC_DriverContext *owner, int mode, int action, uint32_t buttons,
                             uint8_t list_flags);
void mapper_send_axis_item(struct RC_DriverContext *owner, int mode, int action, int axis,
                           uint32_t buttons, uint8_t list_flags);
}
