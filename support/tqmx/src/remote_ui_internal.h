/* What the parts of the remote UI share inside the library: the dialog payload builder, the
 * contract checks and the control mirror's lookup. */
#ifndef TQMX_REMOTE_UI_INTERNAL_H
#define TQMX_REMOTE_UI_INTERNAL_H

#include "tqmx/remote_ui.h"
#include "tqmx/trace_link.h"

#include <stdint.h>

namespace tqmx::rui
{

// A dialog payload, numbers big-endian; anything past 120 bytes is a caller's fault.
class Payload
{
  public:
    Payload &u8(uint32_t v);
    Payload &u16(uint32_t v);
    Payload &u32(uint32_t v);
    Payload &zeros(uint32_t n);
    // At most max bytes of the text, without terminator; nothing for a null text.
    Payload &text(const char *s, uint32_t max);
    Payload &bytes(const void *data, uint32_t n);
    Payload &dialog(const SupRemoteUIDialog *dlg) { return u16(dlg->id); }
    uint32_t size() const { return n_; }
    int post(uint8_t opcode) const { return RT_Post_Dialog(opcode, buf_, n_); }

  private:
    void room(uint32_t n) const;
    uint8_t buf_[TQMX_DIALOG_MAX];
    uint32_t n_ = 0;
};

// Contract checks: each fails its platform assertion.
void check_dialog(const SupRemoteUIDialog *dlg);
void check_id(uint32_t id);
void check_id_or_zero(uint32_t id);
void check_parent(const SupRemoteUIDialog *dlg, uint32_t parent);

// Holds a dialog's (recursive) mutex for a scope.
class DialogLock
{
  public:
    explicit DialogLock(SupRemoteUIDialog *dlg);
    ~DialogLock();
    DialogLock(const DialogLock &) = delete;
    DialogLock &operator=(const DialogLock &) = delete;

  private:
    SupRemoteUIDialog *dlg_;
};

// With the dialog's mutex held: the entry of the control id, an untyped one appended when
// there is none; null for id 0.
SupRemoteUIControl *lookup(SupRemoteUIDialog *dlg, uint32_t id);
// The entry of the control id, or null; nothing appended.
SupRemoteUIControl *find(SupRemoteUIDialog *dlg, uint32_t id);
// Whether the entry is untyped or has a bit of the mask; logs otherwise ("wrong type", or
// "<operation>: wrong control type" when an operation name is given).
bool passes(const SupRemoteUIControl *ctrl, uint32_t mask, const char *operation = nullptr);
// Replaces the entry's text by exactly n bytes.
void set_text_bytes(SupRemoteUIControl *ctrl, const char *text, uint32_t n);
// Appends n bytes to the entry's text; a failed growth leaves it unchanged.
void append_text_bytes(SupRemoteUIControl *ctrl, const char *text, uint32_t n);
// Frees every entry's text and the table, with the dialog's mutex held.
void clear_controls(SupRemoteUIDialog *dlg);

// The dialog list is changed under the UI mutex and walked without it by any thread: its links
// are stored and loaded atomically. A closed dialog is never freed, so a walker standing on one
// goes on safely. The first dialog, and the one after dlg; null at the end.
inline SupRemoteUIDialog *first_dialog()
{
    return __atomic_load_n(&supRemoteUIDialogs, __ATOMIC_ACQUIRE);
}
inline SupRemoteUIDialog *next_dialog(const SupRemoteUIDialog *dlg)
{
    return __atomic_load_n(&dlg->next, __ATOMIC_ACQUIRE);
}
// The dialog of an id in the list, or null.
SupRemoteUIDialog *find_dialog(uint32_t id);
// The remote-UI mutex (error-checking).
sup_mutex &ui_mutex();
// The module "RemoteUI", -1 before its start.
int32_t module_id();
// The dispatch id 6 handler.
void receive_frame(uint8_t *frame);

} // namespace tqmx::rui

#endif
