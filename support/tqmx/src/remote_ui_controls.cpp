// The remote UI's controls: each operation updates the control mirror when it has to, sends
// one dialog frame and reads its result from the mirror.
#include "remote_ui_internal.h"

#include "ozl/ozl_assert.h"
#include "tqmx_log.h"

#include <cstring>

namespace
{

using tqmx::rui::DialogLock;
using tqmx::rui::lookup;
using tqmx::rui::passes;
using tqmx::rui::Payload;

// Each text limit plus the fixed fields between the control id and the text comes to 84 bytes, so
// the frames share one greatest length. A flag byte leaves 83, one word leaves 80, two words leave
// 76 and three words leave 72. A new field in one of these frames has to lower its limit by the
// same amount.
constexpr uint32_t kTextMax = 84;
constexpr uint32_t kCheckListTextMax = 83;
constexpr uint32_t kListTextMax = 80;
constexpr uint32_t kItemTextMax = 72;
constexpr uint32_t kPageTextMax = 76;
// The check states of a list are the bits of its entry's 32-bit value, so this follows the width
// of that field.
constexpr int32_t kCheckListBits = 32;

// A container (form K) with its mirror entry (type 0: none).
int container(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style, uint32_t id,
              const char *label, uint32_t type)
{
    tqmx::rui::check_parent(dlg, parent);
    // The entry exists before the frame goes out. Containers start with value 0 and no text, which
    // for a notebook means page 0 is current.
    if (type != 0)
        sup_remoteUI_InitControl(dlg, type, id, 0, nullptr);
    return sup_remoteUI_AddControlParent(opcode, dlg, parent, style, id, label);
}

// A leaf control (form L), its mirror entry created first (type 0: none).
int leaf(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style, uint32_t id,
         const char *label, uint32_t type, int32_t value = 0, const char *text = nullptr)
{
    tqmx::rui::check_parent(dlg, parent);
    if (type != 0)
        sup_remoteUI_InitControl(dlg, type, id, value, text);
    return sup_remoteUI_AddControl(opcode, dlg, parent, style, id, label);
}

// The slider, progress bar and spin control: value, then the third word.
int ranged(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style, uint32_t id,
           uint32_t type, int32_t value, int32_t third, const int32_t *fourth)
{
    tqmx::rui::check_parent(dlg, parent);
    tqmx::rui::check_id_or_zero(id);
    // Only the mirror uses this starting value; the frame below carries value unchanged. A
    // positive value is taken as it is, otherwise the third word is taken when negative, else 0.
    // So 30 starts at 30, 0 with a third word of 100 starts at 0, and 0 with a third word of -10
    // starts at -10.
    sup_remoteUI_InitControl(dlg, type, id, value > 0 ? value : (third < 0 ? third : 0), nullptr);
    Payload p;
    p.dialog(dlg).u8(parent).u8(0).u32(style).u32(id);
    p.u32(static_cast<uint32_t>(value)).u32(static_cast<uint32_t>(third));
    // A pointer tells "no fourth word" apart from a fourth word of 0. Only the slider passes one,
    // its maximum, so progress bar and spin frames are four bytes shorter.
    if (fourth != nullptr)
        p.u32(static_cast<uint32_t>(*fourth));
    return p.post(opcode);
}

// Mirror first, then the frame with the same value. The outcome of the mirror update is not looked
// at, so the result is that of the send alone.
int set_value(uint8_t opcode, uint32_t mask, SupRemoteUIDialog *dlg, uint32_t id, int32_t value)
{
    sup_remoteUI_SetControlValue(dlg, mask, id, value);
    return sup_remoteUI_SendCtrlInt(opcode, dlg, id, value);
}

// Pulls the mirrored value into the new range before the range is sent: a value of 80 becomes 50
// when the range is set to 0 to 50, and a value of 20 stays. The limits themselves are not kept in
// the entry, so a later set_value is not held to them here.
int set_range(uint8_t opcode, uint32_t mask, SupRemoteUIDialog *dlg, uint32_t id, int32_t minimum,
              int32_t maximum)
{
    {
        // The inner block ends the lock before the frame is built and posted; only the look-up and
        // the clamping need the mutex.
        DialogLock lock(dlg);
        SupRemoteUIControl *ctrl = lookup(dlg, id);
        if (passes(ctrl, mask)) {
            if (ctrl->value < minimum)
                ctrl->value = minimum;
            else if (ctrl->value > maximum)
                ctrl->value = maximum;
        }
    }
    return Payload()
        .dialog(dlg)
        .u32(id)
        .u32(static_cast<uint32_t>(minimum))
        .u32(static_cast<uint32_t>(maximum))
        .post(opcode);
}

// Dialog id, control id and a node, then an optional flag.
int tree_item(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id, int32_t node)
{
    // Nothing about the node is mirrored. Notebook page deletion uses the same layout, with the
    // page number in the node's place.
    return Payload().dialog(dlg).u32(id).u32(static_cast<uint32_t>(node)).post(opcode);
}

int tree_item_flag(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id, int32_t node, uint8_t flag)
{
    return Payload().dialog(dlg).u32(id).u32(static_cast<uint32_t>(node)).u8(flag).post(opcode);
}

// Runs change on the entry when it passes the mask; with the dialog's mutex held.
template <typename Change>
bool change(SupRemoteUIDialog *dlg, uint32_t id, uint32_t mask, Change apply)
{
    // The dialog is checked before the lock is taken, because the lock already works on it.
    tqmx::rui::check_dialog(dlg);
    DialogLock lock(dlg);
    SupRemoteUIControl *ctrl = lookup(dlg, id);
    // False means that apply did not run and the entry is unchanged. Adding a list or check list
    // item stops on it, while several other callers ignore it and still send their frame.
    if (!passes(ctrl, mask))
        return false;
    apply(ctrl);
    return true;
}

uint32_t item_bit(int32_t item)
{
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined in C++, so such
    // items get an empty mask, which sets, clears and tests nothing. Item 5 gives 0x20, item 31
    // gives 0x80000000 and item 32 gives 0. The unsigned 1u is needed for item 31.
    return item >= 0 && item < kCheckListBits ? 1u << item : 0u;
}

} // namespace

extern "C" {

TQMX_API int sup_remoteUI_AddSizer(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style)
{
    // Sizers go out with id 0 and get no mirror entry, so the operations that take a control id
    // cannot address them.
    return container(11, dlg, parent, style, 0, nullptr, 0);
}

TQMX_API int sup_remoteUI_AddGroup(SupRemoteUIDialog *dlg, uint32_t parent, const char *label,
                                   uint32_t style, uint32_t id)
{
    return container(12, dlg, parent, style, id, label, 0);
}

TQMX_API int sup_remoteUI_AddTabGroup(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                      uint32_t id)
{
    // The entry has the same type as that of a notebook, which lets the current-page and page
    // operations work on either kind.
    return container(13, dlg, parent, style, id, nullptr, RUI_NOTEBOOK);
}

TQMX_API int sup_remoteUI_AddTab(SupRemoteUIDialog *dlg, uint32_t parent, const char *label,
                                 uint32_t style)
{
    return container(14, dlg, parent, style, 0, label, 0);
}

TQMX_API int sup_remoteUI_AddSplitter(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style)
{
    return container(45, dlg, parent, style, 0, nullptr, 0);
}

TQMX_API int sup_remoteUI_AddSplitterPanel(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style)
{
    return container(46, dlg, parent, style, 0, nullptr, 0);
}

TQMX_API int sup_remoteUI_AddGridSizer(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                       uint32_t columns)
{
    // The id field carries the column count plus 100, so three columns go out as 103. No entry is
    // created under that number.
    return container(47, dlg, parent, style, columns + 100, nullptr, 0);
}

TQMX_API int sup_remoteUI_AddNotebook(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                      uint32_t id)
{
    return container(61, dlg, parent, style, id, nullptr, RUI_NOTEBOOK);
}

TQMX_API int sup_remoteUI_AddSpacer(SupRemoteUIDialog *dlg, uint32_t parent, int32_t size)
{
    tqmx::rui::check_parent(dlg, parent);
    // The nine zero bytes stand where the other frames have a zero byte, the style word and the id
    // word (1 + 4 + 4), which puts the size at the offset where a slider has its value.
    return Payload().dialog(dlg).u8(parent).zeros(9).u32(static_cast<uint32_t>(size)).post(15);
}

TQMX_API int sup_remoteUI_AddSeparator(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                       uint32_t id)
{
    return leaf(16, dlg, parent, style, id, nullptr, 0);
}

TQMX_API int sup_remoteUI_AddLabel(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                   uint32_t style, uint32_t id)
{
    // Only a clickable label has state to keep: its entry holds the last click position for
    // sup_remoteUI_GetClickPos. A plain label is sent without an entry.
    return leaf(17, dlg, parent, style, id, text,
                (style & RUI_STYLE_CLICKABLE) != 0 ? RUI_CLICKLABEL : 0);
}

TQMX_API int sup_remoteUI_AddButton(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                    uint32_t style, uint32_t id)
{
    // A toggle button is mirrored as a check box, so sup_remoteUI_SetCheck and
    // sup_remoteUI_IsChecked work on it too. A plain button has no state and gets no entry.
    return leaf(18, dlg, parent, style, id, text,
                (style & RUI_STYLE_TOGGLE) != 0 ? RUI_CHECKBOX : 0);
}

TQMX_API int sup_remoteUI_AddCheckBox(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, uint32_t id)
{
    return leaf(19, dlg, parent, style, id, text, RUI_CHECKBOX);
}

TQMX_API int sup_remoteUI_AddRadioBtn(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, uint32_t id)
{
    // Radio buttons are not mirrored; sup_remoteUI_SetRadio only sends a frame, and the state
    // cannot be read back through this id.
    return leaf(20, dlg, parent, style, id, text, 0);
}

TQMX_API int sup_remoteUI_AddTextEdit(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, uint32_t id)
{
    // The text is used twice, as the label in the frame and as the entry's first text, so that
    // reading the text does not need the host.
    return leaf(22, dlg, parent, style, id, text, RUI_TEXTEDIT, 0, text);
}

TQMX_API int sup_remoteUI_AddList(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                  uint32_t id)
{
    // The value of a list is its selected position, and -1 stands for no selection. Position 0 is
    // the first item, so 0 could not serve for that.
    return leaf(23, dlg, parent, style, id, nullptr, RUI_LIST, -1);
}

TQMX_API int sup_remoteUI_AddComboBox(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, uint32_t id)
{
    return leaf(24, dlg, parent, style, id, text, RUI_COMBO, -1, text);
}

TQMX_API int sup_remoteUI_AddSinkView(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, const char *sink_name)
{
    // Views that name the same sink share its index; a sink is allocated only when the name is not
    // found.
    int index = sup_remoteUI_FindSink(sink_name);
    if (index < 0)
        index = sup_remoteUI_AllocSink(sink_name);
    // Without a sink there is no id to send, so the call ends here with -1 and no frame.
    if (index < 0)
        return -1;
    // The id field carries the sink index plus 100: index 2 goes out as 102.
    return leaf(48, dlg, parent, style, 100u + static_cast<uint32_t>(index), text, 0);
}

TQMX_API int sup_remoteUI_AddTree(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                  uint32_t id)
{
    return leaf(52, dlg, parent, style, id, nullptr, RUI_TREE, -1);
}

TQMX_API int sup_remoteUI_AddImage(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                   uint32_t id)
{
    return leaf(59, dlg, parent, style, id, nullptr, 0);
}

TQMX_API int sup_remoteUI_AddCheckList(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                       uint32_t id)
{
    // The value is the mask of checked items, bit 0 for item 0, so a new list starts with nothing
    // checked.
    return leaf(77, dlg, parent, style, id, nullptr, RUI_CHECKLIST, 0);
}

TQMX_API int sup_remoteUI_AddSlider(SupRemoteUIDialog *dlg, uint32_t parent, int32_t value,
                                    int32_t minimum, int32_t maximum, uint32_t style, uint32_t id)
{
    // The third word is the minimum here, while for the progress bar and the spin control it is
    // the range or limit. A negative minimum therefore also affects the starting value that ranged
    // puts in the mirror.
    return ranged(21, dlg, parent, style, id, RUI_SLIDER, value, minimum, &maximum);
}

TQMX_API int sup_remoteUI_AddProgressBar(SupRemoteUIDialog *dlg, uint32_t parent, int32_t value,
                                         int32_t range, uint32_t style, uint32_t id)
{
    return ranged(25, dlg, parent, style, id, RUI_PROGRESS, value, range, nullptr);
}

TQMX_API int sup_remoteUI_AddSpinCtrl(SupRemoteUIDialog *dlg, uint32_t parent, int32_t value,
                                      int32_t limit, uint32_t style, uint32_t id)
{
    return ranged(69, dlg, parent, style, id, RUI_SPIN, value, limit, nullptr);
}

TQMX_API int sup_remoteUI_Enable(SupRemoteUIDialog *dlg, uint32_t id, uint8_t flag)
{
    // Enabling and showing are sent only. The mirror does not record them, so there is no getter
    // to match.
    return sup_remoteUI_SendCtrlBool(27, dlg, id, flag);
}

TQMX_API int sup_remoteUI_Show(SupRemoteUIDialog *dlg, uint32_t id, uint8_t flag)
{
    return sup_remoteUI_SendCtrlBool(28, dlg, id, flag);
}

TQMX_API int sup_remoteUI_SetRadio(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_SendCtrl(30, dlg, id);
}

TQMX_API int sup_remoteUI_SetFocus(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_SendCtrl(74, dlg, id);
}

TQMX_API int sup_remoteUI_SetIcon(SupRemoteUIDialog *dlg, uint32_t id, int32_t image)
{
    return sup_remoteUI_SendCtrlInt(49, dlg, id, image);
}

TQMX_API int sup_remoteUI_SetToolTip(SupRemoteUIDialog *dlg, uint32_t id, const char *text)
{
    return sup_remoteUI_SendCtrlStr(65, dlg, id, text);
}

TQMX_API int sup_remoteUI_AddComboItem(SupRemoteUIDialog *dlg, uint32_t id, const char *text)
{
    // Combo items are not counted in the mirror, unlike list items, so the caller has to keep
    // track of the positions itself.
    return sup_remoteUI_SendCtrlStr(37, dlg, id, text);
}

TQMX_API int sup_remoteUI_ClearShiftGraph(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_SendCtrl(83, dlg, id);
}

TQMX_API int sup_remoteUI_ProgressPulse(SupRemoteUIDialog *dlg, uint32_t id)
{
    // A pulse carries no number and leaves the mirrored progress value as it was.
    return Payload().dialog(dlg).u32(id).post(68);
}

TQMX_API int sup_remoteUI_SetSliderPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t position)
{
    // The position is not compared with the slider's range here; only a range change clamps the
    // mirrored value.
    return set_value(31, RUI_SLIDER, dlg, id, position);
}

TQMX_API int sup_remoteUI_SetListPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t position)
{
    return set_value(35, RUI_LIST, dlg, id, position);
}

TQMX_API int sup_remoteUI_SetComboPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t position)
{
    return set_value(38, RUI_COMBO, dlg, id, position);
}

TQMX_API int sup_remoteUI_SetProgress(SupRemoteUIDialog *dlg, uint32_t id, int32_t value)
{
    return set_value(39, RUI_PROGRESS, dlg, id, value);
}

TQMX_API int sup_remoteUI_SetSpinValue(SupRemoteUIDialog *dlg, uint32_t id, int32_t value)
{
    return set_value(70, RUI_SPIN, dlg, id, value);
}

TQMX_API int sup_remoteUI_SetRadioBoxPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t position)
{
    return set_value(73, RUI_RADIOBOX, dlg, id, position);
}

TQMX_API int sup_remoteUI_SetCurrentPage(SupRemoteUIDialog *dlg, uint32_t id, int32_t page)
{
    // The page is kept as the entry's value, which sup_remoteUI_DeleteNotebookPage later adjusts
    // when an earlier page goes away.
    sup_remoteUI_SetControlValue(dlg, RUI_NOTEBOOK, id, page);
    return Payload().dialog(dlg).u32(id).u32(static_cast<uint32_t>(page)).post(64);
}

TQMX_API int32_t sup_remoteUI_GetSliderPos(SupRemoteUIDialog *dlg, uint32_t id)
{
    // The getters answer from the mirror and send no request, so they do not wait for the host.
    return sup_remoteUI_GetControlValue(dlg, RUI_SLIDER, id);
}

TQMX_API int32_t sup_remoteUI_GetListPos(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_GetControlValue(dlg, RUI_LIST, id);
}

TQMX_API int32_t sup_remoteUI_GetComboPos(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_GetControlValue(dlg, RUI_COMBO, id);
}

TQMX_API int32_t sup_remoteUI_GetProgress(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_GetControlValue(dlg, RUI_PROGRESS, id);
}

TQMX_API int32_t sup_remoteUI_GetSpinValue(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_GetControlValue(dlg, RUI_SPIN, id);
}

TQMX_API int32_t sup_remoteUI_GetRadioBoxPos(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_GetControlValue(dlg, RUI_RADIOBOX, id);
}

TQMX_API int32_t sup_remoteUI_GetTreePos(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_GetControlValue(dlg, RUI_TREE, id);
}

TQMX_API int32_t sup_remoteUI_GetCurrentPage(SupRemoteUIDialog *dlg, uint32_t id)
{
    return sup_remoteUI_GetControlValue(dlg, RUI_NOTEBOOK, id);
}

TQMX_API uint32_t sup_remoteUI_GetCheckListChecked(SupRemoteUIDialog *dlg, uint32_t id)
{
    // Bit n belongs to item n: a result of 5 means that items 0 and 2 are checked.
    return static_cast<uint32_t>(sup_remoteUI_GetControlValue(dlg, RUI_CHECKLIST, id));
}

TQMX_API int32_t sup_remoteUI_GetClickPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t *x,
                                          int32_t *y)
{
    // The entry packs both coordinates in one word, x in the upper 16 bits and y in the lower 16.
    // For 0x00140032, x is 20 and y is 50, and the packed word itself is the result.
    const int32_t value = sup_remoteUI_GetControlValue(dlg, RUI_CLICKLABEL, id);
    // Either pointer may be null when the caller does not need that coordinate. The unsigned shift
    // keeps an x of 0x8000 or more from turning negative.
    if (x != nullptr)
        *x = static_cast<int32_t>(static_cast<uint32_t>(value) >> 16);
    if (y != nullptr)
        *y = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFFu);
    return value;
}

TQMX_API int sup_remoteUI_SetSliderRange(SupRemoteUIDialog *dlg, uint32_t id, int32_t minimum,
                                         int32_t maximum)
{
    tqmx::rui::check_dialog(dlg);
    // The ids are checked here because set_range does not do it, and before the mirror is touched.
    tqmx::rui::check_id(id);
    return set_range(40, RUI_SLIDER, dlg, id, minimum, maximum);
}

TQMX_API int sup_remoteUI_SetProgressRange(SupRemoteUIDialog *dlg, uint32_t id, int32_t minimum,
                                           int32_t maximum)
{
    tqmx::rui::check_dialog(dlg);
    tqmx::rui::check_id(id);
    return set_range(41, RUI_PROGRESS, dlg, id, minimum, maximum);
}

TQMX_API int sup_remoteUI_SetSpinRange(SupRemoteUIDialog *dlg, uint32_t id, int32_t minimum,
                                       int32_t maximum)
{
    tqmx::rui::check_dialog(dlg);
    return set_range(71, RUI_SPIN, dlg, id, minimum, maximum);
}

TQMX_API int sup_remoteUI_SetCheck(SupRemoteUIDialog *dlg, uint32_t id, uint8_t flag)
{
    tqmx::rui::check_dialog(dlg);
    DialogLock lock(dlg);
    SupRemoteUIControl *ctrl = lookup(dlg, id);
    // For an entry that is not a check box or toggle button, nothing is stored and no frame goes
    // out, unlike the value setters above.
    if (!passes(ctrl, RUI_CHECKBOX))
        return 0;
    ctrl->value = flag;
    // The frame is sent with the dialog's lock still held, so when two threads set the same box,
    // the frames leave in the order of the mirror updates.
    return sup_remoteUI_SendCtrlBool(29, dlg, id, flag);
}

TQMX_API int sup_remoteUI_IsChecked(SupRemoteUIDialog *dlg, uint32_t id)
{
    // The entry stores the flag as given, so any non-zero value is brought down to 1 here.
    return sup_remoteUI_GetControlValue(dlg, RUI_CHECKBOX, id) != 0 ? 1 : 0;
}

TQMX_API int sup_remoteUI_AddCheckListItem(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                           uint8_t checked)
{
    if (text == nullptr)
        ozl_assert("text", __FILE__, __LINE__, __func__);
    // Stays -1 unless the entry passes, and so is also the failure result.
    int32_t item = -1;
    // The old count becomes the index, so the first item is 0. Items from 32 on are still counted
    // and sent, but their check state has no place in the mirror and is only reported in the log.
    const bool added = change(dlg, id, RUI_CHECKLIST, [&](SupRemoteUIControl *ctrl) {
        item = static_cast<int32_t>(ctrl->count++);
        // Only items 0 to 31 have a bit in the 32-bit mask.
        if (item >= kCheckListBits)
            OZL_LOG(rt_post, SUP_LOG_ERR,
                    "packages/TQMX/tqmx/src/RemoteUI:%d: %s: too much items in checklist", __LINE__,
                    "sup_remoteUI_AddCheckListItem");
        else if (checked != 0)
            ctrl->value = static_cast<int32_t>(static_cast<uint32_t>(ctrl->value) | item_bit(item));
    });
    if (!added)
        return -1;
    tqmx::rui::check_id(id);
    // The frame does not contain the index, and the result of the post is dropped: the caller gets
    // the index even if the frame could not be sent.
    Payload().dialog(dlg).u32(id).u8(checked).text(text, kCheckListTextMax).post(78);
    return item;
}

TQMX_API int sup_remoteUI_SetCheckList(SupRemoteUIDialog *dlg, uint32_t id, int32_t item,
                                       uint8_t checked)
{
    tqmx::rui::check_dialog(dlg);
    // The lock lasts until the function returns, so the mask change and its frame stay together
    // with respect to other threads using this dialog.
    DialogLock lock(dlg);
    SupRemoteUIControl *ctrl = lookup(dlg, id);
    if (passes(ctrl, RUI_CHECKLIST, __func__)) {
        auto mask = static_cast<uint32_t>(ctrl->value);
        // Item -1 addresses the whole list and sets or clears all 32 bits, whatever the number of
        // items added. For one item only its bit changes: with mask 5, checking item 1 gives 7,
        // and unchecking item 0 then gives 6. An item outside 0 to 31 leaves the mask alone.
        if (item == -1)
            mask = checked != 0 ? 0xFFFFFFFFu : 0u;
        else if (checked != 0)
            mask |= item_bit(item);
        else
            mask &= ~item_bit(item);
        ctrl->value = static_cast<int32_t>(mask);
    }
    // This is outside the test above, so the frame is sent with the caller's item even when the
    // entry did not pass.
    return Payload().dialog(dlg).u32(id).u32(static_cast<uint32_t>(item)).u8(checked).post(79);
}

TQMX_API int sup_remoteUI_ClearCheckList(SupRemoteUIDialog *dlg, uint32_t id)
{
    // With the count at 0 the next item gets index 0 again, and clearing the mask keeps it from
    // inheriting the check of an old item with the same index.
    change(dlg, id, RUI_CHECKLIST, [](SupRemoteUIControl *ctrl) {
        ctrl->count = 0;
        ctrl->value = 0;
    });
    return sup_remoteUI_SendCtrl(80, dlg, id);
}

TQMX_API int sup_remoteUI_IsCheckListChecked(SupRemoteUIDialog *dlg, uint32_t id, int32_t item)
{
    // An item outside 0 to 31, including -1, has an empty mask and reads as not checked.
    return (sup_remoteUI_GetCheckListChecked(dlg, id) & item_bit(item)) != 0 ? 1 : 0;
}

TQMX_API int sup_remoteUI_SetText(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                  int32_t length)
{
    // Text edits and combo boxes are the two kinds created with a text, so both are accepted here
    // and in the two text getters.
    change(dlg, id, RUI_TEXTEDIT | RUI_COMBO,
           [&](SupRemoteUIControl *ctrl) { sup_remoteUI_SetControlText(ctrl, text, length); });
    return sup_remoteUI_SendCtrlStr(32, dlg, id, text);
}

TQMX_API int sup_remoteUI_AppendText(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                     int32_t length)
{
    // The length is an upper limit, and 0 or a negative one means the whole text. For "hello", 3
    // gives 3 bytes, while 0, -1 and 9 give 5. It never passes the terminator, and a null text
    // counts as empty.
    const size_t whole = text != nullptr ? std::strlen(text) : 0;
    const auto n = static_cast<uint32_t>(
        length > 0 && static_cast<size_t>(length) < whole ? static_cast<size_t>(length) : whole);
    change(dlg, id, RUI_TEXTEDIT,
           [&](SupRemoteUIControl *ctrl) { tqmx::rui::append_text_bytes(ctrl, text, n); });
    // The entry takes all n bytes, but one frame carries no more than kTextMax of them, so a
    // longer text has to be appended in several calls to reach the host whole.
    return Payload().dialog(dlg).u32(id).bytes(text, n < kTextMax ? n : kTextMax).post(72);
}

TQMX_API int sup_remoteUI_GetTextLength(SupRemoteUIDialog *dlg, uint32_t id)
{
    int length = 0;
    change(dlg, id, RUI_TEXTEDIT | RUI_COMBO, [&](SupRemoteUIControl *ctrl) {
        // An entry without text and an entry of another kind both give 0.
        length = ctrl->text != nullptr ? static_cast<int>(std::strlen(ctrl->text)) : 0;
    });
    return length;
}

TQMX_API int sup_remoteUI_GetText(SupRemoteUIDialog *dlg, uint32_t id, char *buffer, int32_t size)
{
    // At least one byte is needed for the terminator; this also keeps size - 1 below from going
    // negative and becoming huge as a size_t.
    if (buffer == nullptr || size < 1)
        return 0;
    int copied = 0;
    // Copies as much as fits and terminates it: "controller" into 8 bytes gives 7 characters and a
    // result of 7. If the entry does not pass, the buffer is not written at all, so the caller
    // must not read it as a string on a result of 0 without setting it first.
    change(dlg, id, RUI_TEXTEDIT | RUI_COMBO, [&](SupRemoteUIControl *ctrl) {
        const size_t length = ctrl->text != nullptr ? std::strlen(ctrl->text) : 0;
        const size_t n =
            length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
        // With no bytes to copy the entry's text may be null, which memcpy must not be given even
        // for length 0.
        if (n != 0)
            std::memcpy(buffer, ctrl->text, n);
        buffer[n] = '\0';
        copied = static_cast<int>(n);
    });
    return copied;
}

TQMX_API int sup_remoteUI_ClearList(SupRemoteUIDialog *dlg, uint32_t id)
{
    // Resets numbering and selection together: the next item is 0, and no old position stays
    // selected.
    change(dlg, id, RUI_LIST, [](SupRemoteUIControl *ctrl) {
        ctrl->count = 0;
        ctrl->value = -1;
    });
    return sup_remoteUI_SendCtrl(33, dlg, id);
}

TQMX_API int sup_remoteUI_AddListItem(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                      int32_t data)
{
    if (text == nullptr)
        ozl_assert("text", __FILE__, __LINE__, __func__);
    int32_t item = -1;
    // The index is the count before the increment, taken under the lock so that two threads cannot
    // get the same one. If the entry is not a list, the call ends with -1 and sends nothing.
    if (!change(dlg, id, RUI_LIST,
                [&](SupRemoteUIControl *ctrl) { item = static_cast<int32_t>(ctrl->count++); }))
        return -1;
    tqmx::rui::check_id(id);
    // The item's data word goes to the host only; the mirror keeps just the number of items.
    Payload()
        .dialog(dlg)
        .u32(id)
        .u32(static_cast<uint32_t>(data))
        .text(text, kListTextMax)
        .post(34);
    return item;
}

TQMX_API int sup_remoteUI_AddListColumn(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                        int32_t width)
{
    tqmx::rui::check_dialog(dlg);
    tqmx::rui::check_id(id);
    if (text == nullptr)
        ozl_assert("text", __FILE__, __LINE__, __func__);
    return Payload()
        .dialog(dlg)
        .u32(id)
        .u32(static_cast<uint32_t>(width))
        .text(text, kListTextMax)
        .post(42);
}

TQMX_API int sup_remoteUI_SetListItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t item,
                                      int32_t column, const char *text, int32_t extra)
{
    tqmx::rui::check_dialog(dlg);
    tqmx::rui::check_id(id);
    if (text == nullptr)
        ozl_assert("text", __FILE__, __LINE__, __func__);
    // Item, column and extra take three words ahead of the text, hence the shortest text limit.
    // The cell is not mirrored, and the list's length does not change.
    return Payload()
        .dialog(dlg)
        .u32(id)
        .u32(static_cast<uint32_t>(item))
        .u32(static_cast<uint32_t>(column))
        .u32(static_cast<uint32_t>(extra))
        .text(text, kItemTextMax)
        .post(43);
}

TQMX_API int sup_remoteUI_GetListLength(SupRemoteUIDialog *dlg, uint32_t id)
{
    // -1 tells a failed look-up apart from an empty list, which gives 0.
    int length = -1;
    change(dlg, id, RUI_LIST,
           [&](SupRemoteUIControl *ctrl) { length = static_cast<int>(ctrl->count); });
    return length;
}

TQMX_API int sup_remoteUI_ClearTree(SupRemoteUIDialog *dlg, uint32_t id)
{
    {
        DialogLock lock(dlg);
        SupRemoteUIControl *ctrl = tqmx::rui::find(dlg, id);
        // The result of find is tested for null here, so a tree without an entry only skips the
        // reset; the clear frame is sent either way.
        if (ctrl != nullptr && passes(ctrl, RUI_TREE)) {
            ctrl->count = 0;
            ctrl->value = -1;
        }
    }
    return sup_remoteUI_SendCtrl(53, dlg, id);
}

TQMX_API int sup_remoteUI_AddTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t parent,
                                      const char *text, int32_t image)
{
    int32_t node = 0;
    // Nodes are numbered from 1, because the count is raised before it is read. That leaves 0
    // free: it goes out as the parent when the caller passes a negative one, and a node still at 0
    // afterwards means that the entry did not pass.
    change(dlg, id, RUI_TREE,
           [&](SupRemoteUIControl *ctrl) { node = static_cast<int32_t>(++ctrl->count); });
    if (node <= 0)
        ozl_assert("node>0", __FILE__, __LINE__, __func__);
    // Unlike a list item, the node's number is part of the frame, since later frames name the node
    // by it.
    Payload()
        .dialog(dlg)
        .u32(id)
        .u32(static_cast<uint32_t>(parent < 0 ? 0 : parent))
        .u32(static_cast<uint32_t>(node))
        .u32(static_cast<uint32_t>(image))
        .text(text, kItemTextMax)
        .post(54);
    return node;
}

TQMX_API int sup_remoteUI_DeleteTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node)
{
    // The count is not lowered, so the number of a deleted node is not given out again until the
    // tree is cleared.
    return tree_item(55, dlg, id, node);
}

TQMX_API int sup_remoteUI_SetTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                      const char *text, int32_t image)
{
    // Changes text and image of an existing node. With one word fewer than in the add frame, the
    // text may be four bytes longer.
    return Payload()
        .dialog(dlg)
        .u32(id)
        .u32(static_cast<uint32_t>(node))
        .u32(static_cast<uint32_t>(image))
        .text(text, kPageTextMax)
        .post(56);
}

TQMX_API int sup_remoteUI_SetTreeItemIcon(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                          int32_t image)
{
    return Payload()
        .dialog(dlg)
        .u32(id)
        .u32(static_cast<uint32_t>(node))
        .u32(static_cast<uint32_t>(image))
        .post(85);
}

TQMX_API int sup_remoteUI_SetTreeItemBold(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                          uint8_t flag)
{
    return tree_item_flag(86, dlg, id, node, flag);
}

TQMX_API int sup_remoteUI_ExpandTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                         uint8_t flag)
{
    return tree_item_flag(57, dlg, id, node, flag);
}

TQMX_API int sup_remoteUI_CollapseTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                           uint8_t flag)
{
    return tree_item_flag(58, dlg, id, node, flag);
}

TQMX_API int sup_remoteUI_SelectTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node)
{
    // Sends the selection only; the value that sup_remoteUI_GetTreePos returns is not written
    // here.
    return tree_item(75, dlg, id, node);
}

TQMX_API int sup_remoteUI_ClearCombo(SupRemoteUIDialog *dlg, uint32_t id)
{
    // Only the selection is reset. The entry's text stays, so sup_remoteUI_GetText still returns
    // it after the clear.
    change(dlg, id, RUI_COMBO, [](SupRemoteUIControl *ctrl) { ctrl->value = -1; });
    return sup_remoteUI_SendCtrl(36, dlg, id);
}

TQMX_API int sup_remoteUI_AddNotebookPage(SupRemoteUIDialog *dlg, uint32_t id, const char *title,
                                          int32_t extra)
{
    // The empty change alters nothing; it is called for the dialog check and for the test that the
    // id belongs to a notebook.
    change(dlg, id, RUI_NOTEBOOK, [](SupRemoteUIControl *) {});
    return Payload()
        .dialog(dlg)
        .u32(id)
        .u32(0xFFFFFFFFu)
        .u32(static_cast<uint32_t>(extra))
        .text(title, kPageTextMax)
        .post(62);
}

TQMX_API int sup_remoteUI_DeleteNotebookPage(SupRemoteUIDialog *dlg, uint32_t id, int32_t page)
{
    change(dlg, id, RUI_NOTEBOOK, [&](SupRemoteUIControl *ctrl) {
        // Removing a page ahead of the current one moves the current one down by one. With page 3
        // current, deleting page 1 makes it 2, while deleting page 3 or 4 leaves it at 3. A
        // negative page changes nothing in the mirror.
        if (page >= 0 && page < ctrl->value)
            --ctrl->value;
    });
    return tree_item(63, dlg, id, page);
}

TQMX_API int sup_remoteUI_InitShiftGraph(SupRemoteUIDialog *dlg, uint32_t id, int32_t first,
                                         int32_t second, uint32_t count, const int32_t *samples,
                                         uint8_t style)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", __func__);
    Payload p;
    p.dialog(dlg).u32(id).u32(static_cast<uint32_t>(first)).u32(static_cast<uint32_t>(second));
    p.u32(count);
    // Each sample takes four bytes, and a dialog payload holds at most TQMX_DIALOG_MAX (120), so
    // 30 samples alone would fill it and count has to stay below that. The array must hold count
    // values; it is not read when count is 0.
    for (uint32_t i = 0; i < count; ++i)
        p.u32(static_cast<uint32_t>(samples[i]));
    // The style byte follows the samples, so its offset depends on count.
    return p.u8(style).post(81);
}

TQMX_API int sup_remoteUI_UpdateShiftGraph(SupRemoteUIDialog *dlg, uint32_t id, uint32_t count,
                                           const int32_t *samples)
{
    Payload p;
    // Repeats neither the two leading words nor the style of the first frame, which leaves room
    // for a few more samples under the same payload limit. The samples are not mirrored.
    p.dialog(dlg).u32(id).u32(count);
    for (uint32_t i = 0; i < count; ++i)
        p.u32(static_cast<uint32_t>(samples[i]));
    return p.post(82);
}

} // extern "C"
