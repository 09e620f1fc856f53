// What the host's user does: the dispatch id 6 handler updates the control mirror and posts
// each action to the module "RemoteUI", whose handler calls the dialog's procedure.
#include "remote_ui_internal.h"

#include "ozl/ozl_assert.h"
#include "ozl/supervis.h"
#include "tqmx_log.h"

#include <cstdlib>

namespace
{

// After the header (opcode, second byte, L): dialog id (2), control id (4), value bytes.
constexpr uint32_t kDialogAt = 3;
constexpr uint32_t kControlAt = 5;
constexpr uint32_t kValueAt = 9;
// Least L of the three forms, counted from the dialog id: 2 + 4 = 6 for dialog and control, 10
// with a 4-byte value, 7 with the flag byte of a text piece.
constexpr uint32_t kControlForm = 6;
constexpr uint32_t kValueForm = 10;
constexpr uint32_t kPieceForm = 7;
// Bits of a piece's flag byte, which is the first value byte: 0x3 is a whole text in one piece,
// 0x0 a middle piece that is just appended.
constexpr uint8_t kPieceReplace = 0x1;
constexpr uint8_t kPieceLast = 0x2;
// A host's text answer comes for clickable labels and for the text edits it was asked for.
constexpr uint32_t kPieceMask = RUI_CLICKLABEL | RUI_TEXTEDIT;

// What an opcode does to the control's entry. None leaves it alone and Unknown is merely logged,
// but both still reach the dialog's procedure.
enum class Effect { None, Toggle, Text, Value, ValueText, Piece, Unknown };

// mask holds the control types the effect may be applied to; min_length is the least L that covers
// the bytes the effect reads.
struct HostOpcode {
    uint8_t opcode;
    uint32_t mask;
    Effect effect;
    uint32_t min_length;
};

const HostOpcode host_opcodes[] = {
    {0, RUI_CHECKBOX, Effect::Toggle, kControlForm},
    {1, RUI_TEXTEDIT, Effect::Text, kControlForm},
    {2, RUI_SLIDER | RUI_SPIN, Effect::Value, kValueForm},
    {3, RUI_LIST, Effect::Value, kValueForm},
    {4, RUI_LIST, Effect::Value, kValueForm},
    {5, RUI_COMBO, Effect::ValueText, kValueForm},
    {6, RUI_PROGRESS, Effect::Value, kValueForm},
    {7, 0, Effect::None, kControlForm},
    {8, 0, Effect::None, kControlForm},
    {9, RUI_TREE, Effect::Value, kValueForm},
    {10, RUI_TREE, Effect::Value, kValueForm},
    {11, RUI_NOTEBOOK, Effect::Value, kValueForm},
    {12, RUI_CLICKLABEL, Effect::Value, kValueForm},
    {13, RUI_RADIOBOX, Effect::Value, kValueForm},
    {14, RUI_CHECKLIST, Effect::Value, kValueForm},
    {15, kPieceMask, Effect::Piece, kPieceForm},
};

// Asks for the 6 bytes of dialog and control too, because receive_frame reads both before it looks
// at the effect.
constexpr HostOpcode kUnknownOpcode = {0, 0, Effect::Unknown, kControlForm};

const HostOpcode &describe(uint8_t opcode)
{
    for (const HostOpcode &op : host_opcodes)
        if (op.opcode == opcode)
            return op;
    return kUnknownOpcode;
}

uint32_t be16(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

uint32_t be32(const uint8_t *p)
{
    return (be16(p) << 16) | be16(p + 2);
}

// Packs both ids into one parameter, which sup_remoteUI_uiThread splits again: dialog 2 and
// control 0x105 give 0x00020105.
void post(uint32_t msg, uint32_t dialog, uint32_t control)
{
    sup_post_message(static_cast<uint32_t>(tqmx::rui::module_id()), msg,
                     (dialog << 16) | (control & 0xFFFFu));
}

// Applies the opcode to the control's entry; whether the action goes on to the module.
bool update_mirror(SupRemoteUIDialog *dlg, const HostOpcode &op, uint8_t opcode,
                   const uint8_t *frame, uint32_t length, uint32_t control)
{
    tqmx::rui::DialogLock lock(dlg);
    SupRemoteUIControl *ctrl = tqmx::rui::lookup(dlg, control);
    if (op.effect == Effect::Unknown) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "dlg=%i ctrl=%i: unknown opcode: %x.",
                static_cast<int>(dlg->id), static_cast<int>(control), opcode);
        return true;
    }
    // A type mismatch leaves the entry as it is, yet the action is still posted. A text piece is
    // dropped instead.
    if (!tqmx::rui::passes(ctrl, op.mask))
        return op.effect != Effect::Piece;
    const uint8_t *value = frame + kValueAt;
    const auto *text = reinterpret_cast<const char *>(frame + kValueAt);
    switch (op.effect) {
    case Effect::Toggle:
        // No state is read from the frame, so the mirror flips its own: 0 becomes 1, and other
        // values become 0.
        ctrl->value = ctrl->value == 0 ? 1 : 0;
        break;
    case Effect::Text:
        // L counts from the dialog id, so the text is what remains after 6 bytes; L = 6 means a
        // text of no bytes.
        tqmx::rui::set_text_bytes(ctrl, text, length - kControlForm);
        break;
    case Effect::Value:
        ctrl->value = static_cast<int32_t>(be32(value));
        break;
    case Effect::ValueText:
        ctrl->value = static_cast<int32_t>(be32(value));
        // The text follows the 4-byte value: L = 15 means 15 - 10 = 5 bytes from frame + 13.
        tqmx::rui::set_text_bytes(ctrl, text + 4, length - kValueForm);
        break;
    case Effect::Piece:
        // The flag byte stands before the text: L = 12 means 12 - 7 = 5 bytes from frame + 10.
        if ((value[0] & kPieceReplace) != 0)
            tqmx::rui::set_text_bytes(ctrl, text + 1, length - kPieceForm);
        else
            tqmx::rui::append_text_bytes(ctrl, text + 1, length - kPieceForm);
        // The module hears of the last piece alone, so the procedure runs once for an answer and
        // finds the text complete.
        return (value[0] & kPieceLast) != 0;
    default:
        break;
    }
    return true;
}

// Unlinks the dialog under the UI mutex, then empties its control table under the dialog's own.
// dlg->next stays as it was, because a walker without the mutex may stand on this dialog and still
// has to reach the rest of the list.
void remove_dialog(SupRemoteUIDialog *dlg)
{
    sup_mutex_lock(&tqmx::rui::ui_mutex());
    for (SupRemoteUIDialog **link = &supRemoteUIDialogs; *link != nullptr; link = &(*link)->next) {
        if (*link == dlg) {
            __atomic_store_n(link, dlg->next, __ATOMIC_RELEASE);
            break;
        }
    }
    sup_mutex_unlock(&tqmx::rui::ui_mutex());
    tqmx::rui::DialogLock lock(dlg);
    tqmx::rui::clear_controls(dlg);
}

} // namespace

namespace tqmx::rui
{

void receive_frame(uint8_t *frame)
{
    const uint8_t opcode = frame[0] & 0x3Fu;
    const uint32_t length = frame[2];
    // A refresh names no dialog, so it is handled before the length check and the reading of the
    // ids.
    if (opcode == RUI_MSG_REFRESH) {
        sup_post_message(static_cast<uint32_t>(module_id()), RUI_MSG_REFRESH, 0);
        return;
    }
    const HostOpcode &op = describe(opcode);
    // Must stay ahead of the reads below. It also keeps the subtractions from L in update_mirror
    // from wrapping below zero.
    if (length < op.min_length) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "opcode %d: malformed frame of %d bytes, dropped.", opcode,
                static_cast<int>(length));
        return;
    }
    const uint32_t dialog = be16(frame + kDialogAt);
    const uint32_t control = be32(frame + kControlAt);
    SupRemoteUIDialog *dlg = find_dialog(dialog);
    if (dlg == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Invalid dialog %i", static_cast<int>(dialog));
        return;
    }
    if (op.effect == Effect::None || update_mirror(dlg, op, opcode, frame, length, control))
        post(opcode, dialog, control);
}

} // namespace tqmx::rui

extern "C" TQMX_API void sup_remoteUI_uiThread(uint32_t msg, uint32_t param)
{
    if (msg == RUI_MSG_REFRESH) {
        sup_remoteUI_AskForRefresh();
        for (SupRemoteUIDialog *dlg = tqmx::rui::first_dialog(); dlg != nullptr;
             dlg = tqmx::rui::next_dialog(dlg))
            if (dlg->dlgProc != nullptr)
                dlg->dlgProc(dlg, RUI_MSG_REFRESH, 0);
        return;
    }
    const uint32_t dialog = param >> 16;
    const uint32_t control = param & 0xFFFFu;
    SupRemoteUIDialog *dlg = tqmx::rui::find_dialog(dialog);
    if (dlg == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Invalid dialog %i", static_cast<int>(dialog));
        return;
    }
    if (dlg->dlgProc == nullptr)
        ozl_assert("dlg->dlgProc", __FILE__, __LINE__, __func__);
    if (msg == RUI_MSG_TEXT) {
        // The answer is in: the procedure may ask again from its call.
        tqmx::rui::DialogLock lock(dlg);
        if (SupRemoteUIControl *ctrl = tqmx::rui::find(dlg, control); ctrl != nullptr)
            ctrl->asked = 0;
    }
    // The lock's scope has ended, so a slow procedure does not hold up update_mirror on the same
    // dialog.
    dlg->dlgProc(dlg, msg, control);
    if (msg == RUI_MSG_TEXT) {
        tqmx::rui::DialogLock lock(dlg);
        if (SupRemoteUIControl *ctrl = tqmx::rui::find(dlg, control); ctrl != nullptr) {
            // The text lasts just for the procedure's call; a procedure that needs it later must
            // copy it. The entry is looked up again because the table may have changed during the
            // call.
            std::free(ctrl->text);
            ctrl->text = nullptr;
        }
    } else if (msg == RUI_MSG_CLOSED) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "!!!! **** dialog closed **** !!!!");
        // Comes after the procedure, which can thus still read the controls when it is told of the
        // closing.
        remove_dialog(dlg);
    }
}
