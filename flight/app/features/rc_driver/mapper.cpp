/*
 * Turns button and axis events from a remote into calls to actions_button and actions_axis,
 * following two tables indexed by action. Events update per-button states, from which a list of
 * entries still compatible with the held buttons is rebuilt; that list decides what fires, and
 * when. The tables are loaded from a configuration file, can be edited one action at a time, and
 * each edit is checked, reported as items and saved. Public functions that touch a live mapper's
 * tables or states hold its lock, while the internal helpers expect the caller to hold it.
 */
#include "mapper.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <libconfig.h>

#include "actions.h"
#include "cfg_file.h"
#include "mapper_items.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(mapper);

namespace
{

enum { LOG_ERR = 3, LOG_WARNING = 4, LOG_INFO = 6, LOG_DEBUG = 7 };

#define MAPPER_LOG(priority, ...) qlog_log((priority), &__qlog_cookie_mapper, __VA_ARGS__)

// Bit i of a mask is the button at index i of BUTTON_NAMES. Bits 0 to 10 are real buttons, bits 11
// to 18 are axis directions treated as buttons, and bit 19 is the first unused one, so any mask of
// 0x80000 or more is refused.
constexpr uint32_t REAL_BUTTONS = 0x7FF;
constexpr uint32_t VIRTUAL_BUTTONS = 0x7F800;
constexpr uint32_t UNKNOWN_BUTTONS = 0x80000;
// The virtual pair of each axis.
constexpr uint32_t AXIS_PAIRS[MAPPER_AXIS_COUNT] = {0x1800, 0x6000, 0x18000, 0x60000};

constexpr const char *QUAD_MODULE = "quadMod-mapping";
constexpr const char *PLANE_MODULE = "planeMod-mapping";

// The order is part of the mask format: moving a name would change the meaning of saved masks.
// Each two virtual names form one axis pair, so VIRTUAL_LEFT_L and VIRTUAL_LEFT_R at 11 and 12
// give 0x1800 for axis 0.
const char *const BUTTON_NAMES[MAPPER_BUTTON_COUNT] = {
    "BUTTON_1",
    "BUTTON_2",
    "BUTTON_TAK",
    "BUTTON_B",
    "BUTTON_A",
    "BUTTON_L1",
    "BUTTON_R1",
    "BUTTON_L2",
    "BUTTON_R2",
    "JOY_BUTTON_LEFT_CENTER",
    "JOY_BUTTON_RIGHT_CENTER",
    "VIRTUAL_LEFT_L",
    "VIRTUAL_LEFT_R",
    "VIRTUAL_LEFT_U",
    "VIRTUAL_LEFT_D",
    "VIRTUAL_RIGHT_L",
    "VIRTUAL_RIGHT_R",
    "VIRTUAL_RIGHT_U",
    "VIRTUAL_RIGHT_D",
};

// Holds the mutex until the scope ends, whichever return is taken. That includes the action calls,
// item messages and file writes made inside, during which events from other threads wait. Copying
// is disabled because a copy would unlock a second time.
struct Lock {
    explicit Lock(mapper_context *m) : mapper(m) { sup_mutex_lock(&mapper->lock); }
    ~Lock() { sup_mutex_unlock(&mapper->lock); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    mapper_context *mapper;
};

bool valid_button(int button)
{
    return button >= 0 && button < MAPPER_BUTTON_COUNT;
}

// A used button still counts as held; only a released one leaves the set. With buttons 2 and 5
// down the result is 0x24.
uint32_t pressed_set(const mapper_context *m)
{
    uint32_t set = 0;
    for (int i = 0; i < MAPPER_BUTTON_COUNT; ++i)
        if (m->button_states[i] != BUTTON_RELEASED)
            set |= 1u << i;
    return set;
}

bool axis_mapped(const mapper_context *m, int axis)
{
    // The kind has to be tested because a removed entry keeps its old axis number.
    for (const mapping_entry &e : m->axes)
        if (e.kind != MAPPING_NONE && e.axis == axis)
            return true;
    return false;
}

// Whether one of the axes whose virtual buttons the mask uses has no axis mapping.
bool virtual_axis_left(const mapper_context *m, uint32_t mask)
{
    for (int axis = 0; axis < MAPPER_AXIS_COUNT; ++axis)
        if ((mask & AXIS_PAIRS[axis]) != 0 && !axis_mapped(m, axis))
            return true;
    return false;
}

// Tells whether an entry may stand in the tables. For a button entry the answer depends on the
// axis mappings present at that moment, so it can change when an axis is mapped; that is why load
// reads axes first and mapper_set_axis_mapping checks the buttons again.
bool validate(const mapper_context *m, const mapping_entry *e)
{
    if (e == nullptr) {
        MAPPER_LOG(LOG_ERR, "NULL mapping parameters");
        return false;
    }
    if (e->buttons >= UNKNOWN_BUTTONS) {
        MAPPER_LOG(LOG_ERR, "Unknow buttons used");
        return false;
    }
    if (e->kind == MAPPING_AXIS) {
        if (e->axis < 0 || e->axis >= MAPPER_AXIS_COUNT) {
            MAPPER_LOG(LOG_WARNING, "refuse if using unknown axis, but only for axis mappings ");
            return false;
        }
        if ((e->buttons & VIRTUAL_BUTTONS) == 0)
            return true;
        // An axis cannot be its own modifier: axis 0 with 0x800 is refused, while axis 0 with
        // 0x2000, a direction of axis 1, goes on to the pair check.
        if ((e->buttons & AXIS_PAIRS[e->axis]) != 0) {
            MAPPER_LOG(LOG_ERR, "Try to map an axis which is defined as virtual button");
            return false;
        }
    }
    // The two directions of one axis cannot be held together. 0x1800 is refused, whereas 0x2800
    // takes one direction from each of two axes and passes.
    for (uint32_t pair : AXIS_PAIRS)
        if ((e->buttons & pair) == pair) {
            MAPPER_LOG(LOG_ERR, "Try to map 2 impossible virtual button");
            return false;
        }
    // A mask without real buttons needs at least one of its own axes to be unmapped. 0x800 is
    // refused once axis 0 is mapped, but 0x2800 still passes while axis 1 is free. An empty mask
    // is refused here too, as it touches no axis.
    if (e->kind == MAPPING_BUTTON && (e->buttons & REAL_BUTTONS) == 0 &&
        !virtual_axis_left(m, e->buttons)) {
        MAPPER_LOG(LOG_ERR, "Try to map a pure virtual button whereas all axis are mapped");
        return false;
    }
    return true;
}

// An entry stays possible while nothing outside its mask is held. With 0x20 held, masks 0x20 and
// 0x60 qualify and 0x40 does not. If only virtual buttons are held, one of their axes must also be
// unmapped, otherwise the movement belongs to the axis mapping.
bool is_candidate(const mapper_context *m, const mapping_entry *e, uint32_t pressed)
{
    if ((pressed & ~e->buttons) != 0)
        return false;
    if ((pressed & REAL_BUTTONS) != 0)
        return true;
    return virtual_axis_left(m, pressed);
}

// Inserts at the tail of a circular list whose head, m->active, is a sentinel and not a mapping.
// The links live in the entry itself, so an entry can be on the list only once.
void append(mapper_context *m, mapping_entry *e)
{
    e->prev = m->active.prev;
    e->next = &m->active;
    m->active.prev->next = e;
    m->active.prev = e;
}

// Rebuilds the list from the current states and tables instead of unlinking entries, so stale or
// null links in the entries do no harm. With nothing held the list is empty.
void update_active(mapper_context *m)
{
    m->active.prev = m->active.next = &m->active;
    const uint32_t pressed = pressed_set(m);
    if (pressed == 0)
        return;
    for (mapping_entry &e : m->buttons)
        if (is_candidate(m, &e, pressed))
            append(m, &e);
    for (mapping_entry &e : m->axes)
        if (is_candidate(m, &e, pressed))
            append(m, &e);
}

void apply(mapper_context *m, const mapping_entry *e, int value)
{
    if (e->kind == MAPPING_NONE)
        return;
    if (e->kind == MAPPING_BUTTON)
        actions_button(e->action, m->owner);
    else
        actions_axis(e->action, value, m->owner);
    // Marking the whole combination as used keeps the later release of its buttons from firing
    // another mapping. This also covers buttons held as modifiers for an axis.
    for (int i = 0; i < MAPPER_BUTTON_COUNT; ++i)
        if ((e->buttons & (1u << i)) != 0)
            m->button_states[i] = BUTTON_USED;
}

// Restores the rule that an entry's action equals its table index, and empties the list because
// the links in the entries have just been wiped. Button states are kept.
void clear_entries(mapper_context *m)
{
    for (int i = 0; i < MAPPER_BUTTON_ACTIONS; ++i)
        m->buttons[i] = mapping_entry{MAPPING_NONE, i, 0, 0, nullptr, nullptr};
    for (int i = 0; i < MAPPER_AXIS_ACTIONS; ++i)
        m->axes[i] = mapping_entry{MAPPING_NONE, i, 0, 0, nullptr, nullptr};
    m->active.prev = m->active.next = &m->active;
}

// One element of a mapping list: a group holding every named member.
bool read_element(const config_setting_t *element, const char *const *names, int *values, int count)
{
    if (element == nullptr || config_setting_is_group(element) != CONFIG_TRUE)
        return false;
    for (int i = 0; i < count; ++i)
        if (config_setting_lookup_int(element, names[i], &values[i]) != CONFIG_TRUE)
            return false;
    return true;
}

// Stops at the first bad element with -EBADMSG, leaving the earlier ones in the table. A missing
// list is an error, but an empty one is valid and maps nothing.
int load_axes(mapper_context *m, const config_t *config)
{
    const config_setting_t *list = config_lookup(config, "mapping.axes");
    if (list == nullptr) {
        MAPPER_LOG(LOG_ERR, "no axis mappings node found");
        return -EBADMSG;
    }
    static const char *const names[] = {"action", "axis", "buttons"};
    for (int i = 0; i < config_setting_length(list); ++i) {
        int v[3];
        if (!read_element(config_setting_get_elem(list, static_cast<unsigned>(i)), names, v, 3)) {
            MAPPER_LOG(LOG_ERR, "bad mapping element %d", i);
            return -EBADMSG;
        }
        const int action = v[0], axis = v[1];
        const uint32_t buttons = static_cast<uint32_t>(v[2]);
        if (action < 0 || action >= MAPPER_AXIS_ACTIONS) {
            MAPPER_LOG(LOG_ERR, "bad axis action %d", action);
            return -EBADMSG;
        }
        if (m->axes[action].kind != MAPPING_NONE) {
            MAPPER_LOG(LOG_WARNING, "axis action %d already bound", action);
            return -EBADMSG;
        }
        // Two actions on the same axis and mask are refused, since mapper_axis_changed runs only
        // the first match and the other could not fire.
        for (const mapping_entry &other : m->axes)
            if (other.kind == MAPPING_AXIS && other.axis == axis && other.buttons == buttons) {
                MAPPER_LOG(LOG_WARNING,
                           "axis+buttons combination %d+0x%08x already mapped to action %zu", axis,
                           buttons, static_cast<size_t>(other.action));
                return -EBADMSG;
            }
        MAPPER_LOG(LOG_INFO, "axis mapping : %d + 0x%08x --> %d", axis, buttons, action);
        mapping_entry &e = m->axes[action];
        // Stored before it is checked, so a refusal has to set the kind back to MAPPING_NONE.
        e = mapping_entry{MAPPING_AXIS, action, buttons, axis, nullptr, nullptr};
        if (!validate(m, &e)) {
            MAPPER_LOG(LOG_WARNING, "axis mapping not valid !");
            e.kind = MAPPING_NONE;
            return -EBADMSG;
        }
    }
    return 0;
}

// Unlike the axes, two actions may share the same mask here; only a second entry for the same
// action is refused.
int load_buttons(mapper_context *m, const config_t *config)
{
    const config_setting_t *list = config_lookup(config, "mapping.buttons");
    if (list == nullptr) {
        MAPPER_LOG(LOG_ERR, "no button mappings node found");
        return -EBADMSG;
    }
    static const char *const names[] = {"action", "buttons"};
    for (int i = 0; i < config_setting_length(list); ++i) {
        int v[2];
        if (!read_element(config_setting_get_elem(list, static_cast<unsigned>(i)), names, v, 2)) {
            MAPPER_LOG(LOG_ERR, "bad mapping element %d", i);
            return -EBADMSG;
        }
        const int action = v[0];
        const uint32_t buttons = static_cast<uint32_t>(v[1]);
        if (action < 0 || action >= MAPPER_BUTTON_ACTIONS) {
            MAPPER_LOG(LOG_WARNING, "bad button action %d", action);
            return -EBADMSG;
        }
        if (m->buttons[action].kind != MAPPING_NONE) {
            MAPPER_LOG(LOG_WARNING, "button action %d already bound", action);
            return -EBADMSG;
        }
        MAPPER_LOG(LOG_INFO, "button mapping : 0x%08x --> %d", buttons, action);
        mapping_entry &e = m->buttons[action];
        e = mapping_entry{MAPPING_BUTTON, action, buttons, 0, nullptr, nullptr};
        if (!validate(m, &e)) {
            MAPPER_LOG(LOG_ERR, "button mapping not valid !");
            e.kind = MAPPING_NONE;
            return -EBADMSG;
        }
    }
    return 0;
}

int load(mapper_context *m, const char *module)
{
    // Needed before reading: the loaders refuse an action whose entry is already in use, so a
    // reload over old entries would fail.
    clear_entries(m);
    config_t config;
    const int read = cfg_read(module, &config);
    if (read < 0) {
        MAPPER_LOG(LOG_ERR, "unable to read config %s: %d(%s)", module, read, strerror(-read));
        // cfg_read leaves nothing to release on failure, so config must not be destroyed on this
        // path.
        return read;
    }
    MAPPER_LOG(LOG_INFO, "loading mapping %s", module);
    // Axes first, so the pure-virtual rule sees the final axis mappings.
    int result = load_axes(m, &config);
    if (result == 0)
        result = load_buttons(m, &config);
    if (result == 0)
        MAPPER_LOG(LOG_INFO, "End of mappings");
    config_destroy(&config);
    return result;
}

// Hex changes only how the number is written, which keeps masks legible in the file; it is read
// back as the same integer.
void add_int(config_setting_t *group, const char *name, int value, bool hex)
{
    config_setting_t *s = config_setting_add(group, name, CONFIG_TYPE_INT);
    config_setting_set_int(s, value);
    if (hex)
        config_setting_set_format(s, CONFIG_FORMAT_HEX);
}

// Writes every live entry, not only the changed one, because the file is replaced whole. Buttons
// come before axes in the file, which does not matter to load, as it looks up each list by path.
int save(const mapper_context *m, const char *module)
{
    config_t config;
    config_init(&config);
    config_setting_t *mapping =
        config_setting_add(config_root_setting(&config), "mapping", CONFIG_TYPE_GROUP);
    config_setting_t *buttons = config_setting_add(mapping, "buttons", CONFIG_TYPE_LIST);
    for (const mapping_entry &e : m->buttons) {
        if (e.kind != MAPPING_BUTTON)
            continue;
        config_setting_t *g = config_setting_add(buttons, nullptr, CONFIG_TYPE_GROUP);
        add_int(g, "action", e.action, false);
        add_int(g, "buttons", static_cast<int>(e.buttons), true);
    }
    config_setting_t *axes = config_setting_add(mapping, "axes", CONFIG_TYPE_LIST);
    for (const mapping_entry &e : m->axes) {
        if (e.kind != MAPPING_AXIS)
            continue;
        config_setting_t *g = config_setting_add(axes, nullptr, CONFIG_TYPE_GROUP);
        add_int(g, "action", e.action, false);
        add_int(g, "buttons", static_cast<int>(e.buttons), true);
        add_int(g, "axis", e.axis, false);
    }
    const int result = cfg_write(module, &config);
    if (result < 0)
        MAPPER_LOG(LOG_ERR, "unable to write config %s: %d(%s)", module, result, strerror(-result));
    config_destroy(&config);
    return result;
}

// The mapper holds one set of tables at a time; the mode only picks the file they are written to.
// An unknown mode writes nothing.
int save_by_mode(const mapper_context *m, int mode)
{
    if (mode == MAPPER_MODE_QUAD)
        return save(m, QUAD_MODULE);
    if (mode == MAPPER_MODE_PLANE)
        return save(m, PLANE_MODULE);
    return -EINVAL;
}

// Reports live entries only, as added; empty actions are not mentioned. The mode is passed on as a
// label and does not select what is sent.
void send_mappings(const mapper_context *m, int mode)
{
    MAPPER_LOG(LOG_INFO, "Send Button mapping");
    for (const mapping_entry &e : m->buttons)
        if (e.kind == MAPPING_BUTTON)
            mapper_send_button_item(m->owner, mode, e.action, e.buttons, MAPPER_ITEM_ADDED);
    MAPPER_LOG(LOG_INFO, "Send Axis mapping");
    for (const mapping_entry &e : m->axes)
        if (e.kind == MAPPING_AXIS)
            mapper_send_axis_item(m->owner, mode, e.action, e.axis, e.buttons, MAPPER_ITEM_ADDED);
}

} // namespace

extern "C" {

const char *mapper_button_name(int button)
{
    return valid_button(button) ? BUTTON_NAMES[button] : "BUTTON_UNKNOWN";
}

// Leaves the candidate list empty even if buttons are held; the next press or release rebuilds it.
int mapper_load(mapper_context *mapper, const char *module)
{
    Lock lock(mapper);
    return load(mapper, module);
}

// Returns 0 even when the mapping cannot be loaded, so success does not mean that anything is
// mapped. On the error returns past the null check *out is null. No lock is taken, since no other
// thread can have the pointer yet.
int mapper_create(mapper_context **out, RC_DriverContext *owner, const char *module)
{
    if (out == nullptr)
        return -EINVAL;
    *out = nullptr;
    auto *m = static_cast<mapper_context *>(calloc(1, sizeof(mapper_context)));
    if (m == nullptr)
        return -ENOMEM;
    if (sup_mutex_init(&m->lock, 0) != 0) {
        free(m);
        return -ENOMEM;
    }
    m->owner = owner;
    const int loaded = load(m, module);
    if (loaded < 0) {
        // An unreadable mapping must not keep the program from starting: the mapper starts
        // empty and the phone's next mapping writes a valid file.
        MAPPER_LOG(LOG_ERR, "%s:%d: %s err=%d(%s)", "mapper_create", __LINE__,
                   "cannot load configuration", -loaded, strerror(-loaded));
        clear_entries(m);
    }
    update_active(m);
    MAPPER_LOG(LOG_INFO, "mapper created");
    *out = m;
    return 0;
}

// The lock is destroyed and not taken, so no other call on this mapper may be running or follow.
// The owner is left untouched.
void mapper_destroy(mapper_context *mapper)
{
    if (mapper == nullptr)
        return;
    sup_mutex_destroy(&mapper->lock);
    free(mapper);
}

// Fires at once only when no other mapping could still be meant. With masks 0x20 and 0x60,
// pressing button 5 leaves two candidates and waits; adding button 6 leaves only 0x60, complete,
// which fires. Releasing button 5 without pressing 6 fires 0x20 from mapper_button_released
// instead.
void mapper_button_pressed(mapper_context *m, int button)
{
    if (m == nullptr || !valid_button(button))
        return;
    Lock lock(m);
    MAPPER_LOG(LOG_DEBUG, "button [%s] pressed", mapper_button_name(button));
    m->button_states[button] = BUTTON_PRESSED;
    update_active(m);
    int count = 0;
    mapping_entry *only = nullptr;
    for (mapping_entry *e = m->active.next; e != &m->active; e = e->next, ++count)
        only = e;
    // No mapping fits the held set with this button in it, so the press is forgotten. The buttons
    // held before keep their candidates, as if the extra one had not been touched.
    if (count == 0) {
        m->button_states[button] = BUTTON_RELEASED;
        update_active(m);
        return;
    }
    // A lone candidate may still lack some of its buttons, or be an axis mapping that waits for
    // movement; neither fires here.
    if (count == 1 && only->kind == MAPPING_BUTTON && (only->buttons & ~pressed_set(m)) == 0)
        apply(m, only, 0);
}

void mapper_button_released(mapper_context *m, int button)
{
    if (m == nullptr || !valid_button(button))
        return;
    Lock lock(m);
    MAPPER_LOG(LOG_DEBUG, "button [%s] released", mapper_button_name(button));
    // Only a press that has not yet taken part in a mapping can fire on release. The state is
    // still pressed at this point, so the set below includes the button being released.
    if (m->button_states[button] == BUTTON_PRESSED) {
        const uint32_t pressed = pressed_set(m);
        // The match must be exact, so longer combinations that were never completed stay silent.
        // Actions sharing this mask all fire, from the end of the list. The set was taken before
        // the loop, and apply changes states but not the links being walked.
        for (mapping_entry *e = m->active.prev; e != &m->active; e = e->prev)
            if (e->kind == MAPPING_BUTTON && e->buttons == pressed)
                apply(m, e, 0);
    }
    m->button_states[button] = BUTTON_RELEASED;
    update_active(m);
}

void mapper_axis_changed(mapper_context *m, int axis, int value)
{
    if (m == nullptr)
        return;
    Lock lock(m);
    const uint32_t pressed = pressed_set(m);
    // A mapping whose modifiers are exactly the held buttons wins over the plain one. With button
    // 5 held, axis 0 with mask 0x20 is chosen before axis 0 with mask 0.
    for (mapping_entry *e = m->active.prev; e != &m->active; e = e->prev)
        if (e->kind == MAPPING_AXIS && e->axis == axis && e->buttons == pressed) {
            apply(m, e, value);
            return;
        }
    // Plain mappings are looked up in the table because an empty mask never makes the candidate
    // list. They also serve when the held buttons have no mapping for this axis, so an unrelated
    // held button does not block piloting.
    for (const mapping_entry &e : m->axes)
        if (e.kind == MAPPING_AXIS && e.axis == axis && e.buttons == 0) {
            apply(m, &e, value);
            return;
        }
}

void mapper_clear_buttons(mapper_context *m)
{
    if (m == nullptr)
        return;
    Lock lock(m);
    // Relies on BUTTON_RELEASED being zero, as the calloc in mapper_create does. No action fires
    // for the buttons forgotten here.
    memset(m->button_states, 0, sizeof m->button_states);
}

// A mask of 0 deletes the action's mapping. An invalid mask deletes it as well, because the old
// entry has already been overwritten; the caller learns this from the removed item, since the
// return value only reflects the save. The change in memory stays even if saving fails.
int mapper_set_button_mapping(mapper_context *m, int mode, int action, uint32_t buttons)
{
    if (m == nullptr || action < 0 || action >= MAPPER_BUTTON_ACTIONS)
        return -EINVAL;
    Lock lock(m);
    mapping_entry &e = m->buttons[action];
    if (buttons != 0) {
        e.kind = MAPPING_BUTTON;
        e.action = action;
        e.buttons = buttons;
        e.axis = MAPPER_AXIS_COUNT;
        if (validate(m, &e)) {
            MAPPER_LOG(LOG_INFO, "Add button mapping: action %d is now mapped to buttons %d",
                       action, static_cast<int>(buttons));
            mapper_send_button_item(m->owner, mode, action, buttons, MAPPER_ITEM_ADDED);
            update_active(m);
            return save_by_mode(m, mode);
        }
        MAPPER_LOG(LOG_WARNING,
                   "Invalid button mapping: action %d mapped to buttons %d will be removed", action,
                   static_cast<int>(buttons));
        e.kind = MAPPING_NONE;
        mapper_send_button_item(m->owner, mode, action, buttons, MAPPER_ITEM_REMOVED);
    } else {
        // Only the kind is cleared, so the entry still holds the old mask for the log and the
        // removed item.
        e.kind = MAPPING_NONE;
        MAPPER_LOG(LOG_INFO, "delete previous mapping for action: action %d, button %d", e.action,
                   static_cast<int>(e.buttons));
        mapper_send_button_item(m->owner, mode, e.action, e.buttons, MAPPER_ITEM_REMOVED);
    }
    update_active(m);
    return save_by_mode(m, mode);
}

// A negative axis deletes the action's mapping, while one past the last is refused without any
// change. An invalid combination also loses the previous mapping and is reported as removed, with
// the save result as return value.
int mapper_set_axis_mapping(mapper_context *m, int mode, int action, int axis, uint32_t buttons)
{
    if (m == nullptr || action < 0 || action >= MAPPER_AXIS_ACTIONS || axis >= MAPPER_AXIS_COUNT)
        return -EINVAL;
    Lock lock(m);
    mapping_entry &e = m->axes[action];
    if (axis < 0) {
        e.kind = MAPPING_NONE;
        mapper_send_axis_item(m->owner, mode, e.action, e.axis, e.buttons, MAPPER_ITEM_REMOVED);
    } else {
        // This wipes the entry's list links. Nothing walks the list until update_active rebuilds
        // it below, and the lock is held all the while.
        e = mapping_entry{MAPPING_AXIS, action, buttons, axis, nullptr, nullptr};
        if (!validate(m, &e)) {
            MAPPER_LOG(LOG_WARNING, "axis mapping not validate: action %d, axis %d, button %d",
                       action, axis, static_cast<int>(buttons));
            e.kind = MAPPING_NONE;
            mapper_send_axis_item(m->owner, mode, action, axis, buttons, MAPPER_ITEM_REMOVED);
        } else {
            // The newest mapping wins: another action with the same axis and mask is dropped and
            // reported as a conflict, which keeps the combination unique, as load_axes demands
            // when the saved file is read back.
            for (mapping_entry &other : m->axes)
                if (other.kind != MAPPING_NONE && other.action != action && other.axis == axis &&
                    other.buttons == buttons) {
                    MAPPER_LOG(LOG_WARNING,
                               "conflicting axis mapping found: action %d, axis %d, button %d",
                               other.action, other.axis, static_cast<int>(other.buttons));
                    other.kind = MAPPING_NONE;
                    mapper_send_axis_item(m->owner, mode, other.action, other.axis, other.buttons,
                                          MAPPER_ITEM_CONFLICT);
                }
            // Mapping an axis can invalidate button mappings made only of virtual buttons. A
            // button entry with mask 0x800 was valid while axis 0 was free and is removed once
            // axis 0 is mapped; saved as it was, it would make the next load fail.
            for (mapping_entry &b : m->buttons)
                if (b.kind != MAPPING_NONE && !validate(m, &b)) {
                    MAPPER_LOG(LOG_WARNING, "conflicting mapping found: action %d, button %d",
                               b.action, static_cast<int>(b.buttons));
                    b.kind = MAPPING_NONE;
                    mapper_send_button_item(m->owner, mode, b.action, b.buttons,
                                            MAPPER_ITEM_REMOVED);
                }
            MAPPER_LOG(LOG_INFO, "Add axis mapping: action %d, axis %d, button %d", action, axis,
                       static_cast<int>(buttons));
            mapper_send_axis_item(m->owner, mode, action, axis, buttons, MAPPER_ITEM_ADDED);
        }
    }
    update_active(m);
    return save_by_mode(m, mode);
}

void mapper_send_mappings(mapper_context *m, int mode)
{
    if (m == nullptr)
        return;
    Lock lock(m);
    send_mappings(m, mode);
}

// Reloads the mode's saved file, so earlier saved edits survive; the default is used only if that
// file does not exist. An unknown mode keeps the current tables, and they are still sent.
void mapper_reset(mapper_context *m, int mode)
{
    if (m == nullptr)
        return;
    Lock lock(m);
    if (mode == MAPPER_MODE_QUAD || mode == MAPPER_MODE_PLANE) {
        const int loaded = load(m, mode == MAPPER_MODE_QUAD ? QUAD_MODULE : PLANE_MODULE);
        if (loaded < 0)
            MAPPER_LOG(LOG_ERR, "%s:%d: %s err=%d(%s)", "mapper_reset", __LINE__,
                       "cannot reload configuration", -loaded, strerror(-loaded));
    } else {
        MAPPER_LOG(LOG_ERR, "Unknow mapper");
        MAPPER_LOG(LOG_ERR, "%s:%d: %s err=%d(%s)", "mapper_reset", __LINE__,
                   "cannot reload configuration", EPERM, strerror(EPERM));
    }
    // Loading has emptied the list, so it is rebuilt for the buttons that are still held.
    update_active(m);
    send_mappings(m, mode);
}
}
