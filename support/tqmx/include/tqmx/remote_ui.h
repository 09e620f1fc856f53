/* The remote user interface: dialogs drawn by the host tool at the other end of the trace link.
 * Device code describes a dialog with the calls below, which turn into dialog frames; the host
 * reports user actions on dispatch id 6. A local mirror keeps every control's value and text,
 * and each user action reaches the dialog's procedure on the module "RemoteUI".
 * Control ids are 0 (none) or 100 to 1000; containers are numbered 1 to 255 per dialog, and
 * leaf controls name their parent by that number (0 = the dialog itself). */
#ifndef TQMX_REMOTE_UI_H
#define TQMX_REMOTE_UI_H

#include <stdint.h>
#include <stdio.h>

#include "ozl/sup_mutex.h"
#include "tqmx/tqmx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Control kinds (type bits of a mirror entry). */
#define RUI_UNTYPED 0x1u
/* Each kind is a single bit, so that a mask can accept several at once: RUI_TEXTEDIT | RUI_COMBO
   is 0x280. A new kind needs a bit of its own. */
#define RUI_STATIC 0x2u
#define RUI_BUTTON 0x4u
#define RUI_NOTEBOOK 0x8u
#define RUI_CHECKBOX 0x10u
#define RUI_RADIO 0x20u
#define RUI_LIST 0x40u
#define RUI_TEXTEDIT 0x80u
#define RUI_SLIDER 0x100u
#define RUI_COMBO 0x200u
#define RUI_PROGRESS 0x400u
/* Bit 0x800 is skipped; no kind in this list uses it. */
#define RUI_TREE 0x1000u
#define RUI_SPIN 0x2000u
#define RUI_RADIOBOX 0x4000u
#define RUI_CHECKLIST 0x8000u
/* Same number as RUI_STYLE_TOGGLE, but this is a type bit and the other a style bit; the two sets
   must not be mixed. */
#define RUI_CLICKLABEL 0x10000u

/* Dialog style bit: always create a new dialog, even for a known name. */
#define RUI_STYLE_NEW_DIALOG 0x8000u
/* Button and label styles that give them a mirror entry. */
#define RUI_STYLE_TOGGLE 0x10000u
/* Needs more than 16 bits, so styles have to stay uint32_t on their whole way. */
#define RUI_STYLE_CLICKABLE 0x20000u

/* Messages of the dialog procedure besides the host opcodes. */
#define RUI_MSG_CLOSED 7u
/* These share the msg argument with the host opcodes, so a new number must not equal an opcode
   that can reach the procedure. */
#define RUI_MSG_TEXT 15u
#define RUI_MSG_REFRESH 63u

/* Mirror entry of one control, which lets the device read a control's state without a round trip
   to the host. */
typedef struct SupRemoteUIControl {
    uint32_t id;
    /* One of the RUI_ type bits above, not a style. */
    uint32_t type;
    /* Its meaning follows the type: a position for a slider, one bit per item for a check list,
       two packed 16-bit halves for a click position. */
    int32_t value;
    uint32_t count;
    char *text;
    uint8_t asked;
} SupRemoteUIControl;

/* Declared ahead because the procedure type takes a dialog and the dialog stores such a procedure. */
typedef struct SupRemoteUIDialog SupRemoteUIDialog;
/* Called on the module "RemoteUI", so data it shares with other threads needs its own protection. */
typedef void (*SupRemoteUIDlgProc)(SupRemoteUIDialog *dlg, uint32_t msg, uint32_t ctrl_id);

struct SupRemoteUIDialog {
    /* Chains the records into the list that starts at supRemoteUIDialogs. */
    SupRemoteUIDialog *next;
    uint16_t id;
    /* Eight bits match the container numbers 1 to 255. One step past 255 would wrap to 0, which as
       a parent means the dialog itself. */
    uint8_t lastCtrl;
    /* Entries are read and changed under the mutex below; a pointer to one should not be used
       after the lock is given up. */
    SupRemoteUIControl *controls;
    uint32_t nbControls;
    uint32_t maxControls;
    /* Because it is recursive, a thread that already holds it can call another function that takes
       it. */
    sup_mutex mutex; /* recursive; guards the control table */
    SupRemoteUIDlgProc dlgProc;
    /* A bare pointer with neither size nor release function, so the lifetime of what it points to
       is the concern of whoever sets it. */
    void *userData;
    char *dlgIdStr;
};

/* Head of the dialog list. A dialog's mutex guards its own control table, not this list. */
TQMX_API extern SupRemoteUIDialog *supRemoteUIDialogs;
TQMX_API extern uint16_t supRemoteUINextDlgId;
/* Counted apart from the dialog ids, so a dialog and an image may bear the same number. Both
   counters are 16 bits wide and wrap after 65535. */
TQMX_API extern uint16_t supRemoteUINextIconId;

/* Module, ids and records. */
TQMX_API void sup_remoteUI_InitEx(int32_t priority);
/* The form without a choice of priority; sup_remoteUI_InitEx takes one. */
TQMX_API void sup_remoteUI_Init(void);
TQMX_API void sup_remoteUI_uiThread(uint32_t msg, uint32_t param);
TQMX_API uint16_t sup_remoteUI_AllocDlgId(void);
TQMX_API uint16_t sup_remoteUI_AllocImageId(void);
/* The id is handed in, not returned; sup_remoteUI_AllocDlgId supplies a fresh one. */
TQMX_API SupRemoteUIDialog *sup_remoteUI_InitDialog(uint16_t id, const char *name,
                                                    SupRemoteUIDlgProc dlgProc);
/* Here type is the one kind of the new entry, whereas the value functions below take a mask of
   kinds. */
TQMX_API SupRemoteUIControl *sup_remoteUI_InitControl(SupRemoteUIDialog *dlg, uint32_t type,
                                                      uint32_t id, int32_t value, const char *text);
/* Works on the entry itself and gets no dialog, so it has no mutex to take from its arguments: the
   caller should hold the dialog's. */
TQMX_API void sup_remoteUI_SetControlText(SupRemoteUIControl *ctrl, const char *text,
                                          int32_t length);
/* The mask names the kinds the caller accepts under this id, so a slider call need not touch a
   control of another kind. */
TQMX_API void sup_remoteUI_SetControlValue(SupRemoteUIDialog *dlg, uint32_t mask, uint32_t id,
                                           int32_t value);
/* The result is the plain value with no separate error channel, so a failure cannot be told from a
   control that holds the same number. */
TQMX_API int32_t sup_remoteUI_GetControlValue(SupRemoteUIDialog *dlg, uint32_t mask, uint32_t id);
TQMX_API void *sup_remoteUI_SetDlgData(SupRemoteUIDialog *dlg, void *data);
TQMX_API void *sup_remoteUI_GetDlgData(SupRemoteUIDialog *dlg);

/* Generic frame senders (payload forms C, CB, CI, CT, K, L). */
TQMX_API int sup_remoteUI_SendCtrl(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id);
/* The function fixes the payload form and the opcode tells the host what it is for, so the two
   must belong together: an opcode sent through another form gives the host a payload it would
   misread. */
TQMX_API int sup_remoteUI_SendCtrlBool(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id,
                                       uint8_t flag);
TQMX_API int sup_remoteUI_SendCtrlInt(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id,
                                      int32_t value);
TQMX_API int sup_remoteUI_SendCtrlStr(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t id,
                                      const char *text);
/* The new container index. */
TQMX_API int sup_remoteUI_AddControlParent(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t parent,
                                           uint32_t style, uint32_t id, const char *label);
/* For leaves, with the same arguments as sup_remoteUI_AddControlParent. The result is that of the
   send, not a container index, and must not be passed on as a parent. */
TQMX_API int sup_remoteUI_AddControl(uint8_t opcode, SupRemoteUIDialog *dlg, uint32_t parent,
                                     uint32_t style, uint32_t id, const char *label);

/* Dialogs. */
TQMX_API SupRemoteUIDialog *sup_remoteUI_CreateDlgEx(uint32_t style, const char *title,
                                                     const char *name, SupRemoteUIDlgProc dlgProc);
/* Identifies the dialog by a number where sup_remoteUI_CreateDlgEx takes a name. */
TQMX_API SupRemoteUIDialog *sup_remoteUI_CreateDlg(uint32_t style, const char *title,
                                                   int32_t number, SupRemoteUIDlgProc dlgProc);
/* XRC is the XML resource format of wxWidgets: the layout comes from a named resource instead of a
   series of Add calls. sup_remoteUI_SendXRC carries such data to the host. */
TQMX_API SupRemoteUIDialog *sup_remoteUI_CreateDlgFromXRC(uint32_t style, const char *name,
                                                          SupRemoteUIDlgProc dlgProc);
/* The page is a dialog record of its own with its own procedure, so its container numbers are
   separate from the owner's. */
TQMX_API SupRemoteUIDialog *sup_remoteUI_AddNotebookPageFromXRC(SupRemoteUIDialog *owner,
                                                                uint8_t position, const char *name,
                                                                SupRemoteUIDlgProc dlgProc,
                                                                uint8_t flag);
/* Takes no dialog, since the resources are not tied to one. */
TQMX_API int sup_remoteUI_SendXRC(const void *data, uint32_t length);
TQMX_API int sup_remoteUI_ShowDialog(SupRemoteUIDialog *dlg, uint8_t flag);
TQMX_API int sup_remoteUI_ShowBusyCursor(SupRemoteUIDialog *dlg, uint8_t flag);
/* The attribute makes the compiler check the arguments against the format. Text that may contain
   '%' has to go through "%s". */
TQMX_API int sup_remoteUI_ShowPopup(SupRemoteUIDialog *dlg, uint32_t id, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
TQMX_API int sup_remoteUI_AskForRefresh(void);
TQMX_API int sup_remoteUI_AskValue(SupRemoteUIDialog *dlg, uint32_t id);

/* Transfers: a 20-byte header, then chunks of at most 50 bytes. */
TQMX_API int sup_remoteUI_SendData(SupRemoteUIDialog *dlg, uint8_t opcode, uint32_t id,
                                   const void *data, uint32_t length);
/* Reads from a stream the caller has already opened. Split like a memory block: 120 bytes go as
   the header and chunks of 50, 50 and 20. */
TQMX_API int sup_remoteUI_SendFile(SupRemoteUIDialog *dlg, uint8_t opcode, uint32_t id, FILE *fd);
/* The new image id; -1 when the file cannot be opened. */
TQMX_API int sup_remoteUI_SendIcon(SupRemoteUIDialog *dlg, const void *data, uint32_t length);
/* Image ids are 16-bit and returned in an int, so -1 cannot be mistaken for one. */
TQMX_API int sup_remoteUI_SendIconFile(SupRemoteUIDialog *dlg, const char *path);
/* Sends the picture for one control directly; sup_remoteUI_SetIcon instead names an image that was
   sent before. */
TQMX_API int sup_remoteUI_SetImage(SupRemoteUIDialog *dlg, uint32_t id, const void *data,
                                   uint32_t length);
TQMX_API int sup_remoteUI_SetImageFile(SupRemoteUIDialog *dlg, uint32_t id, const char *path);

/* Sinks: a sink of index i shows under control id 100 + i. */
TQMX_API int sup_remoteUI_FindSink(const char *name);
/* Index 5 shows under id 105. With ids ending at 1000, indices 0 to 900 have a valid one. */
TQMX_API int sup_remoteUI_AllocSink(const char *name);

TQMX_API int sup_brawn_init(void);
TQMX_API int sup_brawn_free(void);

/* Layout containers: the new container index. */
TQMX_API int sup_remoteUI_AddSizer(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style);
/* The result serves as the parent of whatever goes inside: a button meant for this group passes
   that index, not the group's control id. */
TQMX_API int sup_remoteUI_AddGroup(SupRemoteUIDialog *dlg, uint32_t parent, const char *label,
                                   uint32_t style, uint32_t id);
TQMX_API int sup_remoteUI_AddTabGroup(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                      uint32_t id);
/* The parent should be the index from sup_remoteUI_AddTabGroup. A tab has no control id, so calls
   that address a control cannot reach it. */
TQMX_API int sup_remoteUI_AddTab(SupRemoteUIDialog *dlg, uint32_t parent, const char *label,
                                 uint32_t style);
TQMX_API int sup_remoteUI_AddSplitter(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style);
/* Belongs inside a splitter, so the parent is the index that sup_remoteUI_AddSplitter returned. */
TQMX_API int sup_remoteUI_AddSplitterPanel(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style);
TQMX_API int sup_remoteUI_AddGridSizer(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                       uint32_t columns);
/* Unlike a tab it has a control id, which sup_remoteUI_SetCurrentPage and the page calls need. */
TQMX_API int sup_remoteUI_AddNotebook(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                      uint32_t id);
TQMX_API int sup_remoteUI_AddSpacer(SupRemoteUIDialog *dlg, uint32_t parent, int32_t size);

/* Leaf controls: 0 (the frame send), -1 for a sink view whose sink cannot be added. */
TQMX_API int sup_remoteUI_AddSeparator(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                       uint32_t id);
/* Id 0 suits a label that is never changed. One with RUI_STYLE_CLICKABLE needs a real id to be
   found in the mirror. */
TQMX_API int sup_remoteUI_AddLabel(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                   uint32_t style, uint32_t id);
/* Has a mirror entry only with RUI_STYLE_TOGGLE; a plain button holds no state to read back. */
TQMX_API int sup_remoteUI_AddButton(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                    uint32_t style, uint32_t id);
TQMX_API int sup_remoteUI_AddCheckBox(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, uint32_t id);
TQMX_API int sup_remoteUI_AddRadioBtn(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, uint32_t id);
TQMX_API int sup_remoteUI_AddTextEdit(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, uint32_t id);
TQMX_API int sup_remoteUI_AddList(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                  uint32_t id);
TQMX_API int sup_remoteUI_AddComboBox(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, uint32_t id);
/* Takes a sink name in place of an id, because the id follows from the sink's index as 100 + i.
   Ids chosen by hand in the same dialog should keep clear of it. */
TQMX_API int sup_remoteUI_AddSinkView(SupRemoteUIDialog *dlg, uint32_t parent, const char *text,
                                      uint32_t style, const char *sink_name);
TQMX_API int sup_remoteUI_AddTree(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                  uint32_t id);
TQMX_API int sup_remoteUI_AddImage(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                   uint32_t id);
TQMX_API int sup_remoteUI_AddCheckList(SupRemoteUIDialog *dlg, uint32_t parent, uint32_t style,
                                       uint32_t id);

/* Ranged controls. */
TQMX_API int sup_remoteUI_AddSlider(SupRemoteUIDialog *dlg, uint32_t parent, int32_t value,
                                    int32_t minimum, int32_t maximum, uint32_t style, uint32_t id);
/* Given a single range here, while sup_remoteUI_SetProgressRange takes both ends. */
TQMX_API int sup_remoteUI_AddProgressBar(SupRemoteUIDialog *dlg, uint32_t parent, int32_t value,
                                         int32_t range, uint32_t style, uint32_t id);
TQMX_API int sup_remoteUI_AddSpinCtrl(SupRemoteUIDialog *dlg, uint32_t parent, int32_t value,
                                      int32_t limit, uint32_t style, uint32_t id);

/* Simple senders. */
TQMX_API int sup_remoteUI_Enable(SupRemoteUIDialog *dlg, uint32_t id, uint8_t flag);
TQMX_API int sup_remoteUI_Show(SupRemoteUIDialog *dlg, uint32_t id, uint8_t flag);
/* There is no flag, so this call can choose a radio button but not clear one. */
TQMX_API int sup_remoteUI_SetRadio(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int sup_remoteUI_SetFocus(SupRemoteUIDialog *dlg, uint32_t id);
/* The image is an id returned by sup_remoteUI_SendIcon or sup_remoteUI_SendIconFile, so the
   picture has to be sent first. */
TQMX_API int sup_remoteUI_SetIcon(SupRemoteUIDialog *dlg, uint32_t id, int32_t image);
TQMX_API int sup_remoteUI_SetToolTip(SupRemoteUIDialog *dlg, uint32_t id, const char *text);
TQMX_API int sup_remoteUI_AddComboItem(SupRemoteUIDialog *dlg, uint32_t id, const char *text);
TQMX_API int sup_remoteUI_ClearShiftGraph(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int sup_remoteUI_ProgressPulse(SupRemoteUIDialog *dlg, uint32_t id);

/* Value setters and getters. */
TQMX_API int sup_remoteUI_SetSliderPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t position);
TQMX_API int sup_remoteUI_SetListPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t position);
TQMX_API int sup_remoteUI_SetComboPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t position);
TQMX_API int sup_remoteUI_SetProgress(SupRemoteUIDialog *dlg, uint32_t id, int32_t value);
TQMX_API int sup_remoteUI_SetSpinValue(SupRemoteUIDialog *dlg, uint32_t id, int32_t value);
TQMX_API int sup_remoteUI_SetRadioBoxPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t position);
TQMX_API int sup_remoteUI_SetCurrentPage(SupRemoteUIDialog *dlg, uint32_t id, int32_t page);
/* This getter and those after it answer from the local mirror: the value is the last one set here
   or reported by the host. */
TQMX_API int32_t sup_remoteUI_GetSliderPos(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int32_t sup_remoteUI_GetListPos(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int32_t sup_remoteUI_GetComboPos(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int32_t sup_remoteUI_GetProgress(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int32_t sup_remoteUI_GetSpinValue(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int32_t sup_remoteUI_GetRadioBoxPos(SupRemoteUIDialog *dlg, uint32_t id);
/* Tree nodes are numbered from 1, so 0 is not a node. */
TQMX_API int32_t sup_remoteUI_GetTreePos(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int32_t sup_remoteUI_GetCurrentPage(SupRemoteUIDialog *dlg, uint32_t id);
/* One bit per item: items 0 and 3 checked give 0x9. Unsigned, because item 31 uses the top bit. */
TQMX_API uint32_t sup_remoteUI_GetCheckListChecked(SupRemoteUIDialog *dlg, uint32_t id);
/* The whole value: x in bits 16 to 31, y in bits 0 to 15. */
TQMX_API int32_t sup_remoteUI_GetClickPos(SupRemoteUIDialog *dlg, uint32_t id, int32_t *x,
                                          int32_t *y);

/* Ranges: the local value is brought into the range first. */
TQMX_API int sup_remoteUI_SetSliderRange(SupRemoteUIDialog *dlg, uint32_t id, int32_t minimum,
                                         int32_t maximum);
/* With a local value of 80, a new range of 0 to 50 first brings it to 50, so mirror and host do
   not disagree about a value outside the range. */
TQMX_API int sup_remoteUI_SetProgressRange(SupRemoteUIDialog *dlg, uint32_t id, int32_t minimum,
                                           int32_t maximum);
TQMX_API int sup_remoteUI_SetSpinRange(SupRemoteUIDialog *dlg, uint32_t id, int32_t minimum,
                                       int32_t maximum);

/* Check boxes and check lists (items 0 to 31 have a bit). */
TQMX_API int sup_remoteUI_SetCheck(SupRemoteUIDialog *dlg, uint32_t id, uint8_t flag);
TQMX_API int sup_remoteUI_IsChecked(SupRemoteUIDialog *dlg, uint32_t id);
/* Items past 31 can be shown but have no bit, so their state cannot be read back from the mask. */
TQMX_API int sup_remoteUI_AddCheckListItem(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                           uint8_t checked);
/* Item 5 is bit 0x20. Shifting a 32-bit value by 32 or more is undefined in C, so larger item
   numbers must be kept away from the mask. */
TQMX_API int sup_remoteUI_SetCheckList(SupRemoteUIDialog *dlg, uint32_t id, int32_t item,
                                       uint8_t checked);
TQMX_API int sup_remoteUI_ClearCheckList(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int sup_remoteUI_IsCheckListChecked(SupRemoteUIDialog *dlg, uint32_t id, int32_t item);

/* Texts (text edits and combo boxes). */
TQMX_API int sup_remoteUI_SetText(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                  int32_t length);
/* The mirror's text has to grow along with the host's, or sup_remoteUI_GetText would return only
   the older part. */
TQMX_API int sup_remoteUI_AppendText(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                     int32_t length);
TQMX_API int sup_remoteUI_GetTextLength(SupRemoteUIDialog *dlg, uint32_t id);
/* Copies into the caller's buffer, so the caller holds no pointer into the mirror that a later
   change of text could leave dangling. */
TQMX_API int sup_remoteUI_GetText(SupRemoteUIDialog *dlg, uint32_t id, char *buffer, int32_t size);

/* Lists. */
TQMX_API int sup_remoteUI_ClearList(SupRemoteUIDialog *dlg, uint32_t id);
TQMX_API int sup_remoteUI_AddListItem(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                      int32_t data);
TQMX_API int sup_remoteUI_AddListColumn(SupRemoteUIDialog *dlg, uint32_t id, const char *text,
                                        int32_t width);
/* Fills one cell, chosen by item and column, where sup_remoteUI_AddListItem adds a row. */
TQMX_API int sup_remoteUI_SetListItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t item,
                                      int32_t column, const char *text, int32_t extra);
TQMX_API int sup_remoteUI_GetListLength(SupRemoteUIDialog *dlg, uint32_t id);

/* Trees: nodes numbered from 1. */
TQMX_API int sup_remoteUI_ClearTree(SupRemoteUIDialog *dlg, uint32_t id);
/* The parent is a node number within the same tree, not a container index as in the Add calls for
   controls. */
TQMX_API int sup_remoteUI_AddTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t parent,
                                      const char *text, int32_t image);
TQMX_API int sup_remoteUI_DeleteTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node);
TQMX_API int sup_remoteUI_SetTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                      const char *text, int32_t image);
/* Changes the image alone; sup_remoteUI_SetTreeItem takes the text and the image together. */
TQMX_API int sup_remoteUI_SetTreeItemIcon(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                          int32_t image);
TQMX_API int sup_remoteUI_SetTreeItemBold(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                          uint8_t flag);
TQMX_API int sup_remoteUI_ExpandTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                         uint8_t flag);
TQMX_API int sup_remoteUI_CollapseTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node,
                                           uint8_t flag);
TQMX_API int sup_remoteUI_SelectTreeItem(SupRemoteUIDialog *dlg, uint32_t id, int32_t node);

/* Combo boxes and notebooks. */
TQMX_API int sup_remoteUI_ClearCombo(SupRemoteUIDialog *dlg, uint32_t id);
/* Adds a page by title and creates no dialog record, unlike sup_remoteUI_AddNotebookPageFromXRC. */
TQMX_API int sup_remoteUI_AddNotebookPage(SupRemoteUIDialog *dlg, uint32_t id, const char *title,
                                          int32_t extra);
TQMX_API int sup_remoteUI_DeleteNotebookPage(SupRemoteUIDialog *dlg, uint32_t id, int32_t page);

/* Shift graphs: at most 25 samples at start, 27 per update. */
TQMX_API int sup_remoteUI_InitShiftGraph(SupRemoteUIDialog *dlg, uint32_t id, int32_t first,
                                         int32_t second, uint32_t count, const int32_t *samples,
                                         uint8_t style);
/* A longer series needs several calls: 60 samples go as 25 at the start, then 27, then 8. The
   start call carries two further 32-bit values, which brings its 25 samples to the same 27 words. */
TQMX_API int sup_remoteUI_UpdateShiftGraph(SupRemoteUIDialog *dlg, uint32_t id, uint32_t count,
                                           const int32_t *samples);

#ifdef __cplusplus
}
#endif

#endif
