// The remote UI's dialog model: records, ids, the control mirror, the generic frame senders
// and the dialog-level operations.
#include "remote_ui_internal.h"

#include "ozl/ozl_assert.h"
#include "ozl/supervis.h"
#include "tqmx_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
// Head of a singly linked list with the newest dialog first. sup_remoteUI_InitDialog adds records
// at the front under ui_mutex(), while searches walk it without that lock, so a published record
// must stay linked and allocated.
TQMX_API SupRemoteUIDialog *supRemoteUIDialogs = nullptr;
TQMX_API uint16_t supRemoteUINextDlgId = 0;
TQMX_API uint16_t supRemoteUINextIconId = 38;
}

namespace
{

constexpr uint32_t kTableGrowth = 10;
constexpr uint32_t kSinkGrowth = 16;
constexpr uint32_t kLabelMax = 78;
constexpr uint32_t kDialogTextMax = 84;
// Shared by the name and the title in sup_remoteUI_CreateDlgEx: whatever the name uses is taken
// from the title.
constexpr uint32_t kDialogNameRoom = 83;
constexpr uint32_t kPopupMax = 82;

// Stays -1 until sup_remoteUI_InitEx has started the module and stored its id.
std::atomic<int32_t> remote_ui_module{-1};

// Names are only ever added, so a sink's position in this array serves as its lasting index.
char **sinks;
uint32_t sink_count;
uint32_t sink_capacity;

// Finds the dialog by name or makes a new one (see sup_remoteUI_CreateDlgEx).
SupRemoteUIDialog *dialog_for(uint32_t style, const char *name, SupRemoteUIDlgProc dlgProc)
{
    // The newest record comes first, so if several dialogs share a name, the latest one is found.
    // The name must not be null, because it goes straight to strcmp.
    SupRemoteUIDialog *dlg = tqmx::rui::first_dialog();
    while (dlg != nullptr && std::strcmp(dlg->dlgIdStr, name) != 0)
        dlg = tqmx::rui::next_dialog(dlg);
    // RUI_STYLE_NEW_DIALOG forces a new record even when the name exists. Otherwise the old record
    // is reused with its id, dlgProc and userData unchanged, and the dlgProc passed in is not
    // applied.
    if (dlg == nullptr || (style & RUI_STYLE_NEW_DIALOG) != 0)
        return sup_remoteUI_InitDialog(sup_remoteUI_AllocDlgId(), name, dlgProc);
    tqmx::rui::DialogLock lock(dlg);
    // Restarts control numbering, so the next sup_remoteUI_AddControlParent on this dialog gives
    // index 1 again.
    dlg->lastCtrl = 0;
    tqmx::rui::clear_controls(dlg);
    return dlg;
}

// The counter's value, which then advances; a wrap to 0 is fatal.
uint16_t take_id(uint16_t &counter, const char *wrap_assertion)
{
    sup_mutex_lock(&tqmx::rui::ui_mutex());
    // The increment and the wrap test share one lock, so two threads cannot get the same id.
    // Taking 65535 moves the 16-bit counter to 0 and trips the assertion, before ids could start
    // repeating.
    const uint16_t id = counter++;
    if (counter == 0)
        ozl_assert(wrap_assertion, __FILE__, __LINE__, __func__);
    sup_mutex_unlock(&tqmx::rui::ui_mutex());
    return id;
}

} // namespace

namespace tqmx::rui
{

// Every append ends up here through u8, zeros or bytes before it touches the buffer, so a new
// writer must call it as well.
void Payload::room(uint32_t n) const
{
    if (n_ + n > sizeof buf_)
        ozl_assert("len <= 120", __FILE__, __LINE__, "RT_Post_Dialog");
}

Payload &Payload::u8(uint32_t v)
{
    room(1);
    buf_[n_++] = static_cast<uint8_t>(v);
    return *this;
}

Payload &Payload::u16(uint32_t v)
{
    // High byte first, and u8 keeps only the low eight bits: 0x1234 becomes 0x12, 0x34. u32 builds
    // on this, so 300 goes out as 00 00 01 2C.
    return u8(v >> 8).u8(v);
}

Payload &Payload::u32(uint32_t v)
{
    return u16(v >> 16).u16(v);
}

Payload &Payload::zeros(uint32_t n)
{
    room(n);
    std::memset(buf_ + n_, 0, n);
    n_ += n;
    return *this;
}

// Adds at most max bytes and silently drops the rest; null adds nothing. Neither a terminator nor
// a length is written, so a text followed by other fields needs its length sent ahead of it.
Payload &Payload::text(const char *s, uint32_t max)
{
    return s == nullptr ? *this : bytes(s, static_cast<uint32_t>(strnlen(s, max)));
}

Payload &Payload::bytes(const void *data, uint32_t n)
{
    room(n);
    // A null data pointer is allowed with n of 0, but memcpy must not be given one even for zero
    // bytes.
    if (n != 0)
        std::memcpy(buf_ + n_, data, n);
    n_ += n;
    return *this;
}

void check_dialog(const SupRemoteUIDialog *dlg)
{
    if (dlg == nullptr)
        ozl_assert("dlg", __FILE__, __LINE__, __func__);
}

// Both bounds are included: 100 and 1000 pass, 99 and 1001 assert.
void check_id(uint32_t id)
{
    if (id < 100 || id > 1000)
        ozl_assert("id>=100 && id<=1000", __FILE__, __LINE__, __func__);
}

void check_id_or_zero(uint32_t id)
{
    if (id != 0 && (id < 100 || id > 1000))
        ozl_assert("id == 0 || (id>=100 && id<=1000)", __FILE__, __LINE__, __func__);
}

// Parent 0 passes on any dialog. Other values must be an index already handed out by
// sup_remoteUI_AddControlParent: with lastCtrl at 3, parent 3 passes and 4 asserts.
void check_parent(const SupRemoteUIDialog *dlg, uint32_t parent)
{
    if (dlg == nullptr || parent > dlg->lastCtrl)
        ozl_assert("dlg && parent <= dlg->lastCtrl", __FILE__, __LINE__, __func__);
}

DialogLock::DialogLock(SupRemoteUIDialog *dlg) : dlg_(dlg)
{
    sup_mutex_lock(&dlg_->mutex);
}

DialogLock::~DialogLock()
{
    sup_mutex_unlock(&dlg_->mutex);
}

// The pointer leads into the controls array, which moves when it grows and is freed by
// clear_controls. Use it only while holding the dialog lock and before adding another control.
SupRemoteUIControl *find(SupRemoteUIDialog *dlg, uint32_t id)
{
    for (uint32_t i = 0; i < dlg->nbControls; ++i)
        if (dlg->controls[i].id == id)
            return &dlg->controls[i];
    return nullptr;
}

// A control that was never registered gets an untyped record with value 0, so a value can be
// stored before the type is known. The result is null for id 0, since sup_remoteUI_InitControl
// refuses it; passes() handles that case.
SupRemoteUIControl *lookup(SupRemoteUIDialog *dlg, uint32_t id)
{
    SupRemoteUIControl *ctrl = find(dlg, id);
    return ctrl != nullptr ? ctrl : sup_remoteUI_InitControl(dlg, RUI_UNTYPED, id, 0, nullptr);
}

bool passes(const SupRemoteUIControl *ctrl, uint32_t mask, const char *operation)
{
    if (ctrl == nullptr)
        return false;
    // An untyped record matches any mask, because there is no type to contradict it yet.
    if (ctrl->type == RUI_UNTYPED || (ctrl->type & mask) != 0)
        return true;
    if (operation != nullptr)
        OZL_LOG(rt_post, SUP_LOG_INFO, "%s: wrong control type", operation);
    else
        OZL_LOG(rt_post, SUP_LOG_INFO, "wrong type");
    return false;
}

void set_text_bytes(SupRemoteUIControl *ctrl, const char *text, uint32_t n)
{
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy == nullptr)
        ozl_assert("ctrl->text", __FILE__, __LINE__, __func__);
    // The old text is freed only after the copy, so text may point into the control's current
    // string. The source needs no terminator, but n bytes must be readable.
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    std::free(ctrl->text);
    ctrl->text = copy;
}

void append_text_bytes(SupRemoteUIControl *ctrl, const char *text, uint32_t n)
{
    const size_t old = ctrl->text != nullptr ? std::strlen(ctrl->text) : 0;
    // On failure realloc leaves the old block alone, so the control keeps its previous text and
    // the addition is dropped. Here text must not point into ctrl->text, because realloc may move
    // that block.
    char *grown = static_cast<char *>(std::realloc(ctrl->text, old + n + 1));
    if (grown == nullptr)
        return;
    std::memcpy(grown + old, text, n);
    grown[old + n] = '\0';
    ctrl->text = grown;
}

// Takes no lock itself; dialog_for holds the dialog's lock around the call. Each record owns its
// text, so the strings go before the array. Resetting maxControls to 0 makes the next added
// control allocate a new table.
void clear_controls(SupRemoteUIDialog *dlg)
{
    for (uint32_t i = 0; i < dlg->nbControls; ++i)
        std::free(dlg->controls[i].text);
    std::free(dlg->controls);
    dlg->controls = nullptr;
    dlg->nbControls = 0;
    dlg->maxControls = 0;
}

SupRemoteUIDialog *find_dialog(uint32_t id)
{
    for (SupRemoteUIDialog *dlg = first_dialog(); dlg != nullptr; dlg = next_dialog(dlg))
        if (dlg->id == id)
            return dlg;
    return nullptr;
}

sup_mutex &ui_mutex()
{
    static sup_mutex mutex;
    // The once flag lets whichever thread arrives first initialise the mutex, so callers need no
    // set-up call before using it.
    static std::once_flag once;
    std::call_once(once, [] { sup_mutex_init(&mutex, 0); });
    return mutex;
}

int32_t module_id()
{
    return remote_ui_module.load();
}

} // namespace tqmx::rui

using tqmx::rui::DialogLock;
using tqmx::rui::Payload;

extern "C" {

TQMX_API void sup_remoteUI_InitEx(int32_t priority)
{
    static std::once_flag once;
    // Only the first call has any effect; the priority given in later calls is ignored.
    std::call_once(once, [&] {
        // Creates the mutex before the UI thread starts.
        tqmx::rui::ui_mutex();
        uint32_t id = 0;
        sup_start_module_stack(priority, sup_remoteUI_uiThread, MODULE_MODE_THREAD, &id, "RemoteUI",
                               nullptr, 0);
        remote_ui_module.store(static_cast<int32_t>(id));
        // Registered last, so the module id is already stored when frames begin to be dispatched
        // to receive_frame.
        UARTRT_Dispatch_Register(TQMX_DISPATCH_REMOTE_UI, tqmx::rui::receive_frame, "RemoteUI");
    });
}

TQMX_API void sup_remoteUI_Init(void)
{
    sup_remoteUI_InitEx(24);
}

TQMX_API uint16_t sup_remoteUI_AllocDlgId(void)
{
    return take_id(supRemoteUINextDlgId, "supRemoteUINextDlgId != 0");
}

TQMX_API uint16_t sup_remoteUI_AllocImageId(void)
{
    return take_id(supRemoteUINextIconId, "supRemoteUINextIconId != 0");
}

TQMX_API SupRemoteUIDialog *sup_remoteUI_InitDialog(uint16_t id, const char *name,
                                                    SupRemoteUIDlgProc dlgProc)
{
    auto *dlg = static_cast<SupRemoteUIDialog *>(std::calloc(1, sizeof(SupRemoteUIDialog)));
    if (dlg == nullptr)
        ozl_assert("dlg", __FILE__, __LINE__, __func__);
    dlg->id = id;
    dlg->dlgProc = dlgProc;
    // A null name is stored as an empty string, so dialog_for can compare every dlgIdStr with
    // strcmp.
    dlg->dlgIdStr = strdup(name != nullptr ? name : "");
    // This mutex must allow nested locking by one thread: sup_remoteUI_SetControlValue holds it
    // while lookup() calls sup_remoteUI_InitControl, which locks it again.
    sup_mutex_init(&dlg->mutex, 1);
    // Readers walk the list without a lock: the record is complete before it is the head.
    sup_mutex_lock(&tqmx::rui::ui_mutex());
    dlg->next = supRemoteUIDialogs;
    __atomic_store_n(&supRemoteUIDialogs, dlg, __ATOMIC_RELEASE);
    sup_mutex_unlock(&tqmx::rui::ui_mutex());
    return dlg;
}

TQMX_API SupRemoteUIControl *sup_remoteUI_InitControl(SupRemoteUIDialog *dlg, uint32_t type,
                                                      uint32_t id, int32_t value, const char *text)
{
    // Statics, buttons, radios and controls with id 0 are not mirrored. Null is therefore a normal
    // result here, not an allocation failure.
    if (type == RUI_STATIC || type == RUI_BUTTON || type == RUI_RADIO || id == 0)
        return nullptr;
    DialogLock lock(dlg);
    // The table grows in steps of 10: the first control allocates 10 slots and the eleventh
    // extends it to 20. Growth can move the array, which invalidates control pointers obtained
    // earlier.
    if (dlg->nbControls == dlg->maxControls) {
        auto *grown = static_cast<SupRemoteUIControl *>(std::realloc(
            dlg->controls, (dlg->maxControls + kTableGrowth) * sizeof(SupRemoteUIControl)));
        if (grown == nullptr)
            ozl_assert("dlg->controls", __FILE__, __LINE__, __func__);
        dlg->controls = grown;
        dlg->maxControls += kTableGrowth;
    }
    if (dlg->nbControls >= dlg->maxControls)
        ozl_assert("dlg->nbControls < dlg->maxControls", __FILE__, __LINE__, __func__);
    // There is no check for an existing id. If one is added twice, find() keeps returning the
    // earlier record.
    SupRemoteUIControl *ctrl = &dlg->controls[dlg->nbControls++];
    *ctrl = SupRemoteUIControl{id, type, value, 0, nullptr, 0};
    if (text != nullptr)
        tqmx::rui::set_text_bytes(ctrl, text, static_cast<uint32_t>(std::strlen(text)));
    return ctrl;
}

// Takes no dialog and so cannot lock; the caller must keep ctrl valid during the call. Null text
// removes the stored string.
TQMX_API void sup_remoteUI_SetControlText(SupRemoteUIControl *ctrl, const char *text,
                                          int32_t length)
{
    if (text == ctrl->text)
        return;
    if (text == nullptr) {
        std::free(ctrl->text);
        ctrl->text = nullptr;
        return;
    }
    // A length below 1 means text is null-terminated and used whole, so 0 does not clear it. With
    // "abcdef" and length 3, "abc" is stored.
    const uint32_t n =
        length < 1 ? static_cast<uint32_t>(std::strlen(text)) : static_cast<uint32_t>(length);
    tqmx::rui::set_text_bytes(ctrl, text, n);
}

TQMX_API void sup_remoteUI_SetControlValue(SupRemoteUIDialog *dlg, uint32_t mask, uint32_t id,
                                           int32_t value)
{
    tqmx::rui::check_dialog(dlg);
    DialogLock lock(dlg);
    SupRemoteUIControl *ctrl = tqmx::rui::lookup(dlg, id);
    if (tqmx::rui::passes(ctrl, mask, __func__))
        ctrl->value = value;
}

// Returns 0 for an unknown control, for id 0 and for a type outside the mask, so a caller cannot
// tell these from a stored 0. Asking about an unknown id also adds an untyped record.
TQMX_API int32_t sup_remoteUI_GetControlValue(SupRemoteUIDialog *dlg, uint32_t mask, uint32_t id)
{
    tqmx::rui::check_dialog(dlg);
    DialogLock lock(dlg);
    SupRemoteUIControl *ctrl = tqmx::rui::lookup(dlg, id);
    return tqmx::rui::passes(ctrl, mask, __func__) ? ctrl->value : 0;
}

TQMX_API void *sup_remoteUI_SetDlgData(SupRemoteUIDialog *dlg, void *data)
{
    tqmx::rui::check_dialog(dlg);
    // The dialog only holds this pointer and never frees it here. Handing back the previous one
    // lets the caller dispose of it.
    void *previous = dlg->userData;
    dlg->userData = data;
    return previous;
}

TQMX_API void *sup_remoteUI_GetDlgData(SupRemoteUIDialog *dlg)
{
    tqmx::rui::check_dialog(dlg);
    return dlg->userData;
}

TQMX_API int sup_remoteUI_SendCtrl(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id)
{
    tqmx::rui::check_dialog(dlg);
    tqmx::rui::check_id(id);
    return Payload().dialog(dlg).u32(id).post(opcode);
}

TQMX_API int sup_remoteUI_SendCtrlBool(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id,
                                       uint8_t flag)
{
    tqmx::rui::check_dialog(dlg);
    tqmx::rui::check_id(id);
    return Payload().dialog(dlg).u32(id).u8(flag).post(opcode);
}

TQMX_API int sup_remoteUI_SendCtrlInt(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id,
                                      int32_t value)
{
    tqmx::rui::check_dialog(dlg);
    tqmx::rui::check_id_or_zero(id);
    // The cast keeps the bit pattern, so -1 is sent as four 0xFF bytes.
    return Payload().dialog(dlg).u32(id).u32(static_cast<uint32_t>(value)).post(opcode);
}

TQMX_API int sup_remoteUI_SendCtrlStr(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id,
                                      const char *text)
{
    tqmx::rui::check_dialog(dlg);
    return Payload().dialog(dlg).u32(id).text(text, kDialogTextMax).post(opcode);
}

// For controls that can themselves be parents. The returned index, not the id, is what later calls
// pass as parent; the result of the post is not reported.
TQMX_API int sup_remoteUI_AddControlParent(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t parent,
                                           uint32_t style, uint32_t id, const char *label)
{
    tqmx::rui::check_parent(dlg, parent);
    tqmx::rui::check_id_or_zero(id);
    uint8_t index;
    {
        DialogLock lock(dlg);
        // The index travels in one byte, so 255 is the last usable value. Incrementing first makes
        // the first index 1, leaving 0 free to mean no index.
        if (dlg->lastCtrl >= 255)
            ozl_assert("dlg->lastCtrl < 255", __FILE__, __LINE__, __func__);
        index = ++dlg->lastCtrl;
    }
    Payload()
        .dialog(dlg)
        .u8(parent)
        .u8(index)
        .u32(style)
        .u32(id)
        .text(label, kLabelMax)
        .post(opcode);
    return index;
}

TQMX_API int sup_remoteUI_AddControl(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t parent,
                                     uint32_t style, uint32_t id, const char *label)
{
    tqmx::rui::check_parent(dlg, parent);
    tqmx::rui::check_id_or_zero(id);
    return Payload()
        .dialog(dlg)
        .u8(parent)
        .u8(0)
        .u32(style)
        .u32(id)
        .text(label, kLabelMax)
        .post(opcode);
}

TQMX_API SupRemoteUIDialog *sup_remoteUI_CreateDlgEx(uint32_t style, const char *title,
                                                     const char *name, SupRemoteUIDlgProc dlgProc)
{
    const size_t size = std::strlen(name);
    // The longest accepted name is 82 bytes, which leaves at least one byte for the title. The
    // check comes before dialog_for, so an oversized name asserts before any record is created or
    // reset.
    if (size >= kDialogNameRoom) {
        sup_log_msg_nocolor_raw("OZL_ASSERT", SUP_LOG_CRIT,
                                "dlgIdStr is too large, does not fit in packet");
        ozl_assert("size < sizeof(buffer)", __FILE__, __LINE__, __func__);
    }
    SupRemoteUIDialog *dlg = dialog_for(style, name, dlgProc);
    const uint32_t n = static_cast<uint32_t>(size);
    // The length byte separates the name from the title, as neither has a terminator. A 10-byte
    // name leaves 73 bytes for the title, and anything longer is cut.
    Payload().dialog(dlg).u32(style).u8(n).bytes(name, n).text(title, kDialogNameRoom - n).post(44);
    return dlg;
}

TQMX_API SupRemoteUIDialog *sup_remoteUI_CreateDlg(uint32_t style, const char *title,
                                                   int32_t number, SupRemoteUIDlgProc dlgProc)
{
    char name[16];
    // The number becomes the dialog's name, so a second call with the same number reuses the first
    // dialog unless the style asks for a new one. Even "-2147483648" takes only 12 bytes with its
    // terminator.
    std::snprintf(name, sizeof name, "%d", static_cast<int>(number));
    return sup_remoteUI_CreateDlgEx(style, title, name, dlgProc);
}

TQMX_API SupRemoteUIDialog *sup_remoteUI_CreateDlgFromXRC(uint32_t style, const char *name,
                                                          SupRemoteUIDlgProc dlgProc)
{
    SupRemoteUIDialog *dlg = dialog_for(style, name, dlgProc);
    Payload().dialog(dlg).u32(style).text(name, kDialogTextMax).post(67);
    return dlg;
}

TQMX_API SupRemoteUIDialog *sup_remoteUI_AddNotebookPageFromXRC(SupRemoteUIDialog *owner,
                                                                uint8_t position, const char *name,
                                                                SupRemoteUIDlgProc dlgProc,
                                                                uint8_t flag)
{
    tqmx::rui::check_dialog(owner);
    // Does not search by name, so each call makes a new page record with its own id, even for a
    // repeated name.
    SupRemoteUIDialog *page = sup_remoteUI_InitDialog(sup_remoteUI_AllocDlgId(), name, dlgProc);
    Payload().dialog(owner).u8(position).dialog(page).u8(flag).text(name, kDialogTextMax).post(84);
    return page;
}

TQMX_API int sup_remoteUI_ShowDialog(SupRemoteUIDialog *dlg, uint8_t flag)
{
    tqmx::rui::check_dialog(dlg);
    return Payload().dialog(dlg).u8(flag).post(26);
}

TQMX_API int sup_remoteUI_ShowBusyCursor(SupRemoteUIDialog *dlg, uint8_t flag)
{
    tqmx::rui::check_dialog(dlg);
    return Payload().dialog(dlg).u8(flag).post(76);
}

TQMX_API int sup_remoteUI_ShowPopup(SupRemoteUIDialog *dlg, uint32_t id, const char *format, ...)
{
    tqmx::rui::check_dialog(dlg);
    char text[kPopupMax + 1];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 82 characters. A negative result means formatting failed; the
    // text is then emptied and the popup frame is still sent.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR,
                "packages/TQMX/tqmx/src/RemoteUI:%d: %s: RUI show popup: bad format", __LINE__,
                __func__);
        text[0] = '\0';
    }
    return Payload().dialog(dlg).u32(id).text(text, kPopupMax).post(50);
}

TQMX_API int sup_remoteUI_AskForRefresh(void)
{
    uint32_t count = 0;
    for (SupRemoteUIDialog *dlg = tqmx::rui::first_dialog(); dlg != nullptr;
         dlg = tqmx::rui::next_dialog(dlg))
        ++count;
    return Payload().u16(count).post(87);
}

TQMX_API int sup_remoteUI_AskValue(SupRemoteUIDialog *dlg, uint32_t id)
{
    tqmx::rui::check_dialog(dlg);
    {
        DialogLock lock(dlg);
        SupRemoteUIControl *ctrl = tqmx::rui::lookup(dlg, id);
        // The asked flag allows one request per control at a time: while it is set, further calls
        // return 0 and send nothing.
        if (!tqmx::rui::passes(ctrl, RUI_TEXTEDIT) || ctrl->asked != 0)
            return 0;
        ctrl->asked = 1;
    }
    // Sent after the inner scope ends, so the dialog lock is not held while the frame is posted.
    return sup_remoteUI_SendCtrl(88, dlg, id);
}

TQMX_API int sup_remoteUI_FindSink(const char *name)
{
    for (uint32_t i = 0; i < sink_count; ++i)
        if (std::strcmp(sinks[i], name) == 0)
            return static_cast<int>(i);
    return -1;
}

// Returns the new index, or -1 if memory runs out. Existing names are not looked for, so adding
// one twice gives two indexes and sup_remoteUI_FindSink reports the lower.
TQMX_API int sup_remoteUI_AllocSink(const char *name)
{
    sup_mutex_lock(&tqmx::rui::ui_mutex());
    int index = -1;
    if (sink_count == sink_capacity) {
        auto *grown = static_cast<char **>(
            std::realloc(sinks, (sink_capacity + kSinkGrowth) * sizeof(char *)));
        if (grown != nullptr) {
            sinks = grown;
            sink_capacity += kSinkGrowth;
        }
    }
    // If growing failed, the table is still full and nothing is copied. The count rises only once
    // the copy exists, so every slot below sink_count holds a valid string.
    char *copy = sink_count < sink_capacity ? strdup(name) : nullptr;
    if (copy != nullptr) {
        sinks[sink_count] = copy;
        index = static_cast<int>(sink_count++);
    }
    sup_mutex_unlock(&tqmx::rui::ui_mutex());
    return index;
}

TQMX_API int sup_brawn_init(void)
{
    return 0;
}

TQMX_API int sup_brawn_free(void)
{
    return 0;
}

} // extern "C"
