/* Button and axis mapper: binds the remote's button combinations and sticks to the numbered
 * actions, decides on each press, release and stick move which binding applies and runs it.
 * Frames feed it on "RC_Driver", the phone's requests arrive on the behaviour thread: every
 * operation takes the mapper's own lock. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ozl/sup_mutex.h"

#define MAPPER_BUTTON_COUNT 19
#define MAPPER_BUTTON_ACTIONS 25
#define MAPPER_AXIS_ACTIONS 4
#define MAPPER_AXIS_COUNT 4

/* Button indexes; the mask bit of a button is 1 << index. */
enum {
    BUTTON_1 = 0,
    BUTTON_2 = 1,
    BUTTON_TAK = 2,
    BUTTON_B = 3,
    BUTTON_A = 4,
    BUTTON_L1 = 5,
    BUTTON_R1 = 6,
    BUTTON_L2 = 7,
    BUTTON_R2 = 8,
    JOY_BUTTON_LEFT_CENTER = 9,
    JOY_BUTTON_RIGHT_CENTER = 10,
    VIRTUAL_LEFT_L = 11,
    VIRTUAL_LEFT_R = 12,
    VIRTUAL_LEFT_U = 13,
    VIRTUAL_LEFT_D = 14,
    VIRTUAL_RIGHT_L = 15,
    VIRTUAL_RIGHT_R = 16,
    VIRTUAL_RIGHT_U = 17,
    VIRTUAL_RIGHT_D = 18,
};

enum { AXIS_LEFT_LR = 0, AXIS_LEFT_UD = 1, AXIS_RIGHT_LR = 2, AXIS_RIGHT_UD = 3 };

enum { MAPPING_BUTTON = 0, MAPPING_AXIS = 1, MAPPING_NONE = 2 };

enum { BUTTON_RELEASED = 0, BUTTON_PRESSED = 1, BUTTON_USED = 2 };

/* The phone's mapper selection. */
enum { MAPPER_MODE_QUAD = 1, MAPPER_MODE_PLANE = 2 };

extern "C" {

struct RC_DriverContext;

typedef struct mapping_entry {
    int32_t kind;
    int32_t action;
    uint32_t buttons; /* the combination, or the buttons held while the stick moves */
    int32_t axis;     /* 0 to 3; 4 for a button mapping set by the phone */
    struct mapping_entry *prev, *next; /* the active list */
} mapping_entry;

typedef struct mapper_context {
    struct RC_DriverContext *owner;
    mapping_entry buttons[MAPPER_BUTTON_ACTIONS];
    mapping_entry axes[MAPPER_AXIS_ACTIONS];
    int32_t button_states[MAPPER_BUTTON_COUNT];
    mapping_entry active; /* head of the circular active list */
    sup_mutex lock;
} mapper_context;

/* Loads the module's mappings. A mapping that cannot be loaded leaves the mapper empty
 * (logged): the phone's next mapping writes a valid file. 0, -22 for a null out pointer or
 * -12; the out pointer is cleared first. */
int mapper_create(mapper_context **mapper, struct RC_DriverContext *owner, const char *module);
/* Releases the mapper made by mapper_create. */
void mapper_destroy(mapper_context *mapper);

void mapper_button_pressed(mapper_context *mapper, int button);
void mapper_button_released(mapper_context *mapper, int button);
void mapper_axis_changed(mapper_context *mapper, int axis, int value);
void mapper_clear_buttons(mapper_context *mapper);

/* The phone's requests: 0 or -22. Buttons 0, or a negative axis, deletes. */
int mapper_set_button_mapping(mapper_context *mapper, int mode, int action, uint32_t buttons);
int mapper_set_axis_mapping(mapper_context *mapper, int mode, int action, int axis,
                            uint32_t buttons);
void mapper_send_mappings(mapper_context *mapper, int mode);
/* Reloads the mapper's saved file and reports what it holds. */
void mapper_reset(mapper_context *mapper, int mode);

const char *mapper_button_name(int button);

/* Loads a module's file into the mapper, every entry unused first; 0 or a negative errno value
 * (-74 for a refused file). After a failure the entries read so far stay. */
int mapper_load(mapper_context *mapper, const char *module);
}
