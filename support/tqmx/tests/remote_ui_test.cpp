/*
 * Exercises the remote dialog library from both ends: cases call its functions as device code
 * would, check the frames that come out of the link and send host actions back in. Device frames
 * arrive in the order sent, so a case reads even those it has no interest in before it can check a
 * later one. Host actions are handled on another thread; record notes the calls of a dialog's
 * procedure, and wait_calls holds the case back until they have happened. The fixture resets the
 * dialog list and the number counters before each case.
 */
#include "tqmx/remote_ui.h"

#include "host_link.h"

#include "ozl/ozl_log_dyn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using namespace tqmx_test;

// The text is a copy because the control's own text may be gone once the procedure returns, as
// TextPiecesAreDeliveredOnceWhole checks.
struct Call {
    SupRemoteUIDialog *dlg;
    uint32_t msg;
    uint32_t ctrl;
    std::string text; // the control's text during the call
};

std::mutex calls_lock;
std::condition_variable calls_changed;
std::vector<Call> calls;

// The procedure given to the dialogs under test. It looks up the control's text before taking
// calls_lock, and leaves it empty when the control has no entry or no text.
void record(SupRemoteUIDialog *dlg, uint32_t msg, uint32_t ctrl)
{
    std::string text;
    for (uint32_t i = 0; i < dlg->nbControls; ++i)
        if (dlg->controls[i].id == ctrl && dlg->controls[i].text != nullptr)
            text = dlg->controls[i].text;
    std::lock_guard<std::mutex> guard(calls_lock);
    calls.push_back({dlg, msg, ctrl, text});
    calls_changed.notify_all();
}

bool wait_calls(size_t n)
{
    std::unique_lock<std::mutex> guard(calls_lock);
    return calls_changed.wait_for(guard, 10s, [&] { return calls.size() >= n; });
}

Call call_at(size_t i)
{
    std::lock_guard<std::mutex> guard(calls_lock);
    // A missing index throws instead of reading past the end, so a case calls wait_calls for
    // enough calls first.
    return calls.at(i);
}

Bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A host action: dispatch id 6 with the opcode in the low six bits.
Bytes action(uint8_t opcode, uint16_t dialog, uint32_t ctrl, const Bytes &values = {})
{
    // The payload starts with six bytes, dialog then control, both big-endian. Opcode 2 for dialog
    // 0, control 140 and value 9 becomes h0 = 0x82 and payload 0, 0, 0, 0, 0, 140, 0, 0, 0, 9.
    // Without values the length is 6, which ShortHostFramesAreDropped relies on.
    Bytes payload = {static_cast<uint8_t>(dialog >> 8), static_cast<uint8_t>(dialog)};
    const Bytes id = be32(ctrl);
    payload.insert(payload.end(), id.begin(), id.end());
    payload.insert(payload.end(), values.begin(), values.end());
    return host_frame(static_cast<uint8_t>(0x80 | opcode), 0x01, payload);
}

class RemoteUI : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        link_ = std::make_unique<HostLink>();
        sup_remoteUI_InitEx(24);
        start_empty();
    }
    // The module starts once per process: a case starts from its start's empty list and first
    // numbers, with no call recorded. The dialogs of earlier cases stay alive, out of the list,
    // as no call frees one.
    static void start_empty()
    {
        // Kept past the process's exit, where the leak check looks.
        static auto *earlier = new std::vector<SupRemoteUIDialog *>;
        if (supRemoteUIDialogs != nullptr)
            earlier->push_back(supRemoteUIDialogs);
        supRemoteUIDialogs = nullptr;
        supRemoteUINextDlgId = 0;
        // 38 is the first image number that DialogsAndImagesAreNumbered expects from
        // sup_remoteUI_SendIcon.
        supRemoteUINextIconId = 38;
        std::lock_guard<std::mutex> guard(calls_lock);
        calls.clear();
    }
    // The payload of the device's next frame, which must be a dialog frame of that opcode.
    Bytes dialog_frame(uint8_t opcode)
    {
        // Seven bytes are the least: start pair, kind 0x23, opcode, length and end pair. The
        // length byte at 4 must therefore be the frame size less 7, and the payload begins at 5.
        const Bytes f = link_->next_frame();
        EXPECT_GE(f.size(), 7u);
        if (f.size() < 7)
            return {};
        EXPECT_EQ(f[2], 0x23);
        EXPECT_EQ(f[3], opcode);
        EXPECT_EQ(f[4], f.size() - 7);
        return Bytes(f.begin() + 5, f.end() - 2);
    }
    SupRemoteUIDialog *dialog(const char *name = "test")
    {
        // The creation frame is read here so that the next dialog_frame call in a case sees what
        // the case itself caused.
        SupRemoteUIDialog *dlg = sup_remoteUI_CreateDlgEx(0, "Title", name, record);
        dialog_frame(44);
        return dlg;
    }
    std::unique_ptr<HostLink> link_;
};

TEST_F(RemoteUI, DialogsAndImagesAreNumbered)
{
    SupRemoteUIDialog *first = sup_remoteUI_CreateDlgEx(0x12, "Title", "one", record);
    EXPECT_EQ(first->id, 0);
    // The payload is the dialog id in two bytes, the style 0x12 in four, the name's length 3, the
    // name and then the title, which needs no length as it runs to the end.
    EXPECT_EQ(dialog_frame(44),
              (Bytes{0, 0, 0, 0, 0, 0x12, 3, 'o', 'n', 'e', 'T', 'i', 't', 'l', 'e'}));
    SupRemoteUIDialog *second = dialog("two");
    EXPECT_EQ(second->id, 1);

    // Reused by name unless the new-dialog style is given.
    sup_remoteUI_InitControl(first, RUI_SLIDER, 100, 5, nullptr);
    // A value other than 0 is planted, and a control added above, so that the checks below can
    // show that reuse by name resets both.
    first->lastCtrl = 4;
    EXPECT_EQ(sup_remoteUI_CreateDlgEx(0, "T", "one", record), first);
    EXPECT_EQ(first->lastCtrl, 0);
    EXPECT_EQ(first->nbControls, 0u);
    dialog_frame(44);
    SupRemoteUIDialog *third = sup_remoteUI_CreateDlgEx(RUI_STYLE_NEW_DIALOG, "T", "one", record);
    EXPECT_NE(third, first);
    EXPECT_EQ(third->id, 2);
    dialog_frame(44);

    const uint8_t icon[] = {1, 2};
    EXPECT_EQ(sup_remoteUI_SendIcon(first, icon, 2), 38);
    // The header frame of a transfer carries image number 38 at bytes 2 to 5 and the total size 2
    // in the last four. The icon's bytes follow in a second frame of the same opcode.
    EXPECT_EQ(dialog_frame(51),
              (Bytes{0, 0, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    dialog_frame(51);
    EXPECT_EQ(sup_remoteUI_AllocImageId(), 39);
}

TEST_F(RemoteUI, ContainersAreNumberedAndParentsChecked)
{
    SupRemoteUIDialog *dlg = dialog();
    // Sizers and grid sizers draw from one number sequence per dialog: 1 and 2 here, then 3 for
    // the grid.
    EXPECT_EQ(sup_remoteUI_AddSizer(dlg, 0, 7), 1);
    EXPECT_EQ(dialog_frame(11), (Bytes{0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0}));
    EXPECT_EQ(sup_remoteUI_AddSizer(dlg, 1, 0), 2);
    // Container 3 does not exist yet, so naming it as parent must end the process. The death test
    // runs the call in a child process, which leaves this process's dialog as it was.
    EXPECT_DEATH(sup_remoteUI_AddCheckBox(dlg, 3, "x", 0, 100), "");
    EXPECT_EQ(sup_remoteUI_AddGridSizer(dlg, 0, 0, 3), 3);
    // This is still the second sizer's frame, unread until now; the grid's own two frames can only
    // be checked after it.
    dialog_frame(11);
    EXPECT_EQ(dialog_frame(47), (Bytes{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 103}));
}

TEST_F(RemoteUI, TransfersComeInNumberedChunks)
{
    SupRemoteUIDialog *dlg = dialog();
    Bytes data(120, 0x33);
    sup_remoteUI_SendData(dlg, 60, 200, data.data(), 100);
    Bytes header = dialog_frame(60);
    // The header has the control id at bytes 2 to 5, a zero chunk number at 10 to 13, a zero
    // length at 14 and 15 and the total of 100 at the end.
    EXPECT_EQ(header, (Bytes{0, 0, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}));
    for (uint8_t number : {1, 2}) {
        SCOPED_TRACE(number);
        const Bytes chunk = dialog_frame(60);
        // A full chunk is 16 header bytes and 50 data bytes. 100 bytes make two full chunks,
        // numbered 1 and 2, with no closing mark on the second.
        ASSERT_EQ(chunk.size(), 66u);
        EXPECT_EQ(Bytes(chunk.begin() + 6, chunk.begin() + 16),
                  (Bytes{0, 0, 0, 0, 0, 0, 0, number, 0, 50}));
    }
    sup_remoteUI_SendData(nullptr, 66, 0, data.data(), 120);
    dialog_frame(66);
    dialog_frame(66);
    dialog_frame(66);
    const Bytes last = dialog_frame(66);
    // 120 bytes go out as 50, 50 and 20. The short last chunk is 16 + 20 = 36 bytes long and
    // carries number -1 instead of 3.
    ASSERT_EQ(last.size(), 36u);
    EXPECT_EQ(Bytes(last.begin(), last.begin() + 16),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 20}));

    // These two bytes are the end pair of a frame. The chunk must come out with a 0 between them,
    // while its length field still says 2, the count before the insertion.
    const uint8_t pair[] = {0xE5, 0xF6};
    sup_remoteUI_SetImage(dlg, 100, pair, 2);
    dialog_frame(60);
    const Bytes escaped = dialog_frame(60);
    EXPECT_EQ(Bytes(escaped.begin() + 14, escaped.end()), (Bytes{0, 2, 0xE5, 0x00, 0xF6}));
}

TEST_F(RemoteUI, HostToggleCreatesAnUntypedEntry)
{
    SupRemoteUIDialog *dlg = dialog();
    // Control 150 was never added, so the toggle itself has to create the entry that
    // sup_remoteUI_IsChecked then finds checked.
    link_->send(action(0, dlg->id, 150));
    ASSERT_TRUE(wait_calls(1));
    const Call c = call_at(0);
    EXPECT_EQ(c.dlg, dlg);
    EXPECT_EQ(c.msg, 0u);
    EXPECT_EQ(c.ctrl, 150u);
    EXPECT_EQ(sup_remoteUI_IsChecked(dlg, 150), 1);
}

TEST_F(RemoteUI, TextPiecesAreDeliveredOnceWhole)
{
    SupRemoteUIDialog *dlg = dialog();
    sup_remoteUI_AddLabel(dlg, 0, "label", RUI_STYLE_CLICKABLE, 120);
    dialog_frame(17);
    // The first value byte marks the piece: 1 opens the text, 0 continues it, 2 closes it. The
    // procedure may run only at the closing piece, with all five letters.
    link_->send(action(15, dlg->id, 120, {1, 'a', 'b'}));
    link_->send(action(15, dlg->id, 120, {0, 'c'}));
    link_->send(action(15, dlg->id, 120, {2, 'd', 'e'}));
    ASSERT_TRUE(wait_calls(1));
    // A second, different action makes a surplus call visible: had a piece been delivered on its
    // own, call 1 would not be opcode 8.
    link_->send(action(8, dlg->id, 120));
    ASSERT_TRUE(wait_calls(2));
    EXPECT_EQ(call_at(0).msg, 15u);
    EXPECT_EQ(call_at(0).text, "abcde");
    EXPECT_EQ(call_at(1).msg, 8u);
    // The text lived only for the procedure's call.
    EXPECT_EQ(sup_remoteUI_GetControlValue(dlg, RUI_CLICKLABEL, 120), 0);
    EXPECT_EQ(dlg->controls[0].text, nullptr);
}

TEST_F(RemoteUI, AskedTextEditReceivesItsAnswer)
{
    SupRemoteUIDialog *dlg = dialog();
    sup_remoteUI_AddTextEdit(dlg, 0, "old", 0, 130);
    dialog_frame(22);
    sup_remoteUI_AskValue(dlg, 130);
    EXPECT_EQ(dialog_frame(88), (Bytes{0, 0, 0, 0, 0, 130}));
    sup_remoteUI_AskValue(dlg, 130); // still pending: not asked again
    // Mark 3 combines the opening 1 and the closing 2, so this single piece is the whole text. It
    // also settles the pending question, after which the next ask may go out again.
    link_->send(action(15, dlg->id, 130, {3, 'n', 'e', 'w'}));
    ASSERT_TRUE(wait_calls(1));
    EXPECT_EQ(call_at(0).text, "new");
    sup_remoteUI_AskValue(dlg, 130);
    EXPECT_EQ(dialog_frame(88), (Bytes{0, 0, 0, 0, 0, 130}));
}

// Device code may keep a closed dialog's record: the library never frees it.
SupRemoteUIDialog *volatile kept_dialog;

TEST_F(RemoteUI, ClosedDialogReceivesNoMore)
{
    SupRemoteUIDialog *dlg = dialog();
    // The closed dialog leaves the library's list, so this global is what still points at its
    // record.
    kept_dialog = dlg;
    link_->send(action(7, dlg->id, 0));
    ASSERT_TRUE(wait_calls(1));
    EXPECT_EQ(call_at(0).msg, 7u);
    ASSERT_TRUE(wait_logged("rt_post", "!!!! **** dialog closed **** !!!!"));
    // Sent only after the closed line was logged, so the action meets a dialog that is no longer
    // listed. dlg->id can still be read because the record lives on.
    link_->send(action(0, dlg->id, 150));
    EXPECT_TRUE(wait_logged("rt_post", "Invalid dialog 0"));
    // Read once the UI thread has logged past the removal, which follows the closed line.
    EXPECT_EQ(supRemoteUIDialogs, nullptr);
}

TEST_F(RemoteUI, ShortHostFramesAreDropped)
{
    SupRemoteUIDialog *dlg = dialog();
    sup_remoteUI_AddSlider(dlg, 0, 1, 0, 10, 0, 140);
    dialog_frame(21);
    // Opcode 2 carries a value: six bytes are too few. Opcode 5 with L = 6 would copy L - 10.
    Bytes short2 = action(2, dlg->id, 140);
    link_->send(short2);
    link_->send(action(5, dlg->id, 140));
    // 0x8F is 0x80 with opcode 15, and two payload bytes do not even hold the dialog and control.
    link_->send(host_frame(0x8F, 0x01, {0, 0}));
    // This well-formed action is the marker: host frames are handled in order, so once its call is
    // recorded the three before it have been dealt with. It must be the first call, which shows
    // that none of them reached the procedure.
    link_->send(action(2, dlg->id, 140, be32(9)));
    ASSERT_TRUE(wait_calls(1));
    EXPECT_EQ(call_at(0).msg, 2u);
    EXPECT_EQ(sup_remoteUI_GetSliderPos(dlg, 140), 9);
    EXPECT_TRUE(was_logged("rt_post", "opcode 2: malformed frame of 6 bytes, dropped."));
    EXPECT_TRUE(was_logged("rt_post", "opcode 5: malformed frame of 6 bytes, dropped."));
    EXPECT_TRUE(was_logged("rt_post", "opcode 15: malformed frame of 2 bytes, dropped."));
}

TEST_F(RemoteUI, HostValuesReachTheMirror)
{
    SupRemoteUIDialog *dlg = dialog();
    sup_remoteUI_AddComboBox(dlg, 0, "c", 0, 150);
    dialog_frame(24);
    // Four bytes of position, here 2, come before the text. The payload is 12 bytes, so the text
    // is 12 - 10 = 2 characters.
    link_->send(action(5, dlg->id, 150, {0, 0, 0, 2, 'x', 'y'}));
    link_->send(action(1, dlg->id, 150)); // a text edit's opcode on a combo box: wrong type
    // Opcode 40 is logged in hexadecimal as 28. Neither the wrong type nor the unknown opcode
    // keeps the procedure from being called, hence three calls.
    link_->send(action(40, dlg->id, 150));
    ASSERT_TRUE(wait_calls(3));
    EXPECT_EQ(sup_remoteUI_GetComboPos(dlg, 150), 2);
    char text[8];
    EXPECT_EQ(sup_remoteUI_GetText(dlg, 150, text, sizeof text), 2);
    EXPECT_STREQ(text, "xy");
    EXPECT_TRUE(was_logged("rt_post", "wrong type"));
    EXPECT_TRUE(was_logged("rt_post", "dlg=0 ctrl=150: unknown opcode: 28."));
    EXPECT_EQ(call_at(2).msg, 40u);
}

TEST_F(RemoteUI, SliderStartsInsideItsRange)
{
    SupRemoteUIDialog *dlg = dialog();
    sup_remoteUI_AddSlider(dlg, 0, 0, -5, 10, 0, 100);
    // The limits close the payload as signed big-endian numbers, so -5 appears as FF FF FF FB.
    EXPECT_EQ(dialog_frame(21), (Bytes{0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 100,
                                       0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0, 10}));
    EXPECT_EQ(sup_remoteUI_GetSliderPos(dlg, 100), -5);
    sup_remoteUI_AddSlider(dlg, 0, 0, 10, 20, 0, 101);
    // A range of 10 to 20 starts at 0, while the one from -5 started at its lower limit.
    // sup_remoteUI_SetSliderRange with 20 to 30 then raises the 0 to 20.
    EXPECT_EQ(sup_remoteUI_GetSliderPos(dlg, 101), 0);
    sup_remoteUI_SetSliderRange(dlg, 101, 20, 30);
    EXPECT_EQ(sup_remoteUI_GetSliderPos(dlg, 101), 20);
    dialog_frame(21);
    EXPECT_EQ(dialog_frame(40), (Bytes{0, 0, 0, 0, 0, 101, 0, 0, 0, 20, 0, 0, 0, 30}));
}

TEST_F(RemoteUI, ListsTreesAndTexts)
{
    SupRemoteUIDialog *dlg = dialog();
    sup_remoteUI_AddList(dlg, 0, 0, 100);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sup_remoteUI_AddListItem(dlg, 100, "item", i), i);
    EXPECT_EQ(sup_remoteUI_GetListLength(dlg, 100), 3);
    sup_remoteUI_ClearList(dlg, 100);
    EXPECT_EQ(sup_remoteUI_GetListLength(dlg, 100), 0);
    EXPECT_EQ(sup_remoteUI_GetListPos(dlg, 100), -1);

    sup_remoteUI_AddTree(dlg, 0, 0, 101);
    // Tree items are numbered from 1, unlike list items, which start at 0. Parent -1 puts an item
    // at the root; the leaf names item 1 as its parent.
    EXPECT_EQ(sup_remoteUI_AddTreeItem(dlg, 101, -1, "root", 0), 1);
    EXPECT_EQ(sup_remoteUI_AddTreeItem(dlg, 101, 1, "leaf", 0), 2);

    sup_remoteUI_AddTextEdit(dlg, 0, "abcdef", 0, 102);
    char text[4];
    // A buffer of four holds three characters and the terminator, and the result counts the
    // characters only.
    EXPECT_EQ(sup_remoteUI_GetText(dlg, 102, text, 4), 3);
    EXPECT_STREQ(text, "abc");
    // Only two of the four characters are appended, so the length becomes 6 + 2 = 8.
    sup_remoteUI_AppendText(dlg, 102, "ghij", 2);
    EXPECT_EQ(sup_remoteUI_GetTextLength(dlg, 102), 8);
    // Control 102 is a text edit, and asking it for a list length gives -1 rather than 0.
    EXPECT_EQ(sup_remoteUI_GetListLength(dlg, 102), -1);

    // Everything above queued its frames; they are now read in the order of the calls. The getters
    // leave no frame in between.
    dialog_frame(23);
    for (int i = 0; i < 3; ++i)
        dialog_frame(34);
    dialog_frame(33);
    dialog_frame(52);
    EXPECT_EQ(dialog_frame(54),
              (Bytes{0, 0, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 'r', 'o', 'o', 't'}));
    dialog_frame(54);
    dialog_frame(22);
    EXPECT_EQ(dialog_frame(72), (Bytes{0, 0, 0, 0, 0, 102, 'g', 'h'}));
}

TEST_F(RemoteUI, CheckListsHaveThirtyTwoBits)
{
    SupRemoteUIDialog *dlg = dialog();
    sup_remoteUI_AddCheckList(dlg, 0, 0, 100);
    dialog_frame(77);
    // Index -1 addresses all items at once, so the mask becomes all ones although no item was
    // added.
    sup_remoteUI_SetCheckList(dlg, 100, -1, 1);
    EXPECT_EQ(sup_remoteUI_GetCheckListChecked(dlg, 100), 0xFFFFFFFFu);
    dialog_frame(79);
    sup_remoteUI_SetCheckList(dlg, 100, -1, 0);
    dialog_frame(79);
    // Index 40 has no bit in a 32-bit mask: the mask stays 0, yet the frame still goes to the
    // host.
    sup_remoteUI_SetCheckList(dlg, 100, 40, 1);
    EXPECT_EQ(sup_remoteUI_GetCheckListChecked(dlg, 100), 0u);
    EXPECT_EQ(dialog_frame(79), (Bytes{0, 0, 0, 0, 0, 100, 0, 0, 0, 40, 1}));

    // The 33rd item gets index 32 and its frame like the others, but there is no bit left to
    // remember its check, so it reads as unchecked and a message is logged.
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(sup_remoteUI_AddCheckListItem(dlg, 100, "i", 1), i);
    EXPECT_EQ(sup_remoteUI_GetCheckListChecked(dlg, 100), 0xFFFFFFFFu);
    EXPECT_EQ(sup_remoteUI_IsCheckListChecked(dlg, 100, 32), 0);
    for (int i = 0; i < 33; ++i)
        dialog_frame(78);
    EXPECT_TRUE(logged_containing("rt_post", "sup_remoteUI_AddCheckListItem: too much items in "
                                             "checklist"));
}

} // namespace

namespace
{

TEST_F(RemoteUI, DialogLevelFrames)
{
    SupRemoteUIDialog *dlg = dialog("main");
    sup_remoteUI_ShowDialog(dlg, 1);
    EXPECT_EQ(dialog_frame(26), (Bytes{0, 0, 1}));
    sup_remoteUI_ShowBusyCursor(dlg, 0);
    EXPECT_EQ(dialog_frame(76), (Bytes{0, 0, 0}));
    // The text is formatted on the device, so the host receives "n=5".
    sup_remoteUI_ShowPopup(dlg, 100, "n=%d", 5);
    EXPECT_EQ(dialog_frame(50), (Bytes{0, 0, 0, 0, 0, 100, 'n', '=', '5'}));
    SupRemoteUIDialog *xrc = sup_remoteUI_CreateDlgFromXRC(3, "xrc", record);
    EXPECT_EQ(dialog_frame(67), (Bytes{0, 1, 0, 0, 0, 3, 'x', 'r', 'c'}));
    SupRemoteUIDialog *page = sup_remoteUI_AddNotebookPageFromXRC(xrc, 2, "pg", record, 1);
    EXPECT_EQ(page->id, 2);
    // The parent dialog is 1 and the new page is dialog 2, numbered in the same sequence as the
    // dialogs before it. That makes three dialogs, the count in the refresh frame below.
    EXPECT_EQ(dialog_frame(84), (Bytes{0, 1, 2, 0, 2, 1, 'p', 'g'}));
    sup_remoteUI_AskForRefresh();
    EXPECT_EQ(dialog_frame(87), (Bytes{0, 3}));

    // The host's refresh request: the count again, then every dialog's procedure.
    link_->send(host_frame(0x80 | 63, 0x01, {}));
    EXPECT_EQ(dialog_frame(87), (Bytes{0, 3}));
    ASSERT_TRUE(wait_calls(3));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(call_at(i).msg, 63u);
}

TEST_F(RemoteUI, FileTransferCoversTheRestOfTheFile)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const Bytes content(60, 0x44);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    // The transfer starts at the current position, so 60 - 5 = 55 bytes remain. The header
    // announces 55, chunk 1 has 50 and the last chunk, numbered -1, has 5.
    std::fseek(file, 5, SEEK_SET);
    sup_remoteUI_SendFile(nullptr, 66, 0, file);
    // The file may be closed before the frames are read, because its content has been read by the
    // time sup_remoteUI_SendFile returns.
    std::fclose(file);
    EXPECT_EQ(dialog_frame(66),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 55}));
    const Bytes first = dialog_frame(66);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 16),
              (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 50}));
    const Bytes last = dialog_frame(66);
    EXPECT_EQ(last, (Bytes{0xFF, 0xFF, 0,    0, 0, 0,    0,    0,    0,    0,   0xFF,
                           0xFF, 0xFF, 0xFF, 0, 5, 0x44, 0x44, 0x44, 0x44, 0x44}));
}

TEST(RemoteUILog, TagsAreRegisteredAtLoad)
{
    EXPECT_EQ(ozl_log_dyn_get_level("rt_post"), 3);
    EXPECT_EQ(ozl_log_dyn_get_level("POS"), 3);
}

} // namespace
