/*
 * Turns dialog calls into byte frames for the trace link and pairs each question with its answer.
 * ask posts a frame and waits on a flag, while tell only posts; both hold the same mutex, so one
 * question is open at a time. BLM_Debug_DialogRes stores an incoming answer and raises the flag,
 * and BLM_Debug_DialogInd leads a button event to its panel's callback through the slot table. The
 * mutex and the flag need BLM_Debug_DialogInit first, so the sending paths call it themselves.
 */
#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_debug.h"
#include "tqmx/trace_link.h"

#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_time.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
uint8_t BLMDebugDialogInitialized;
sup_mutex BLMDebugDialogCommMutex;
sup_flag BLMDebugDialogResultAvail;
uint16_t BLMDebugDialogResult[BLM_DEBUG_RESULT_WORDS];
}

namespace
{

const uint32_t answer_bit = 0x1;
const int64_t answer_wait_ms = 1000;
// With the style byte in front this makes a frame of at most 90 bytes; a panel's text of 86 after
// its four reference bytes comes to the same.
const uint32_t message_box_text_max = 89;
const uint32_t panel_text_max = 86;
const uint32_t item_text_max = 80;
// The kind values are used both in the answer to read_item and in the frame of write_item.
const uint8_t kind_text = 1;
const uint8_t kind_integer = 2;

// The values 1 to 5 go out as the frame type, so the order of the names is part of the protocol.
enum Request : uint8_t { message_box = 1, open_panel, close_panel, read_item, write_item };

// Tested by the incoming calls; it is set last in the initialization, so true means that the mutex
// and the flag have been set up.
std::atomic<bool> initialized{false};
// Guards the result buffer between the answer's copy and the requester's reading.
std::mutex result_lock;

// Open panels by reference: the reference is the slot number and a serial, so a reference the
// remote UI sends back resolves to a panel this process opened, or to nothing.
const uint32_t panel_slots = 16;
// Refers to the caller's own record. Later lookups read its magicKey to see whether the slot is in
// use, so the record has to stay in place while the table points to it.
struct Slot {
    BLM_DEBUG_BTNPANEL *panel;
    uint32_t reference;
};
Slot slots[panel_slots];
uint32_t serial;
std::mutex slots_lock;

uint32_t reference_for(BLM_DEBUG_BTNPANEL *panel)
{
    std::lock_guard<std::mutex> guard(slots_lock);
    Slot *free_slot = nullptr;
    for (Slot &s : slots) {
        // A panel that is already in the table keeps its reference. The free slot is taken only
        // after the whole table has been searched, as the panel may sit behind it.
        if (s.panel == panel)
            return s.reference;
        if (free_slot == nullptr &&
            (s.panel == nullptr || s.panel->magicKey != BLM_DEBUG_BTNPANEL_MAGICKEY))
            free_slot = &s;
    }
    if (free_slot == nullptr)
        return 0;
    // The serial keeps 24 bits and the slot number, counted from 1, fills the top byte: the third
    // slot with serial 5 gives 0x03000005. A reference is thus never 0, which is left to mean a
    // full table.
    serial = (serial + 1) & 0xFFFFFF;
    free_slot->panel = panel;
    free_slot->reference = static_cast<uint32_t>(free_slot - slots + 1) << 24 | serial;
    return free_slot->reference;
}

BLM_DEBUG_BTNPANEL *panel_of(uint32_t reference)
{
    std::lock_guard<std::mutex> guard(slots_lock);
    // The serial makes an old reference fail once its slot has been given to another panel.
    for (const Slot &s : slots)
        if (s.panel != nullptr && s.reference == reference &&
            s.panel->magicKey == BLM_DEBUG_BTNPANEL_MAGICKEY)
            return s.panel;
    return nullptr;
}

void put32(uint8_t *out, uint32_t v)
{
    // Most significant byte first, the order that word32 reads back.
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// Four answer words, most significant first, one byte each.
uint32_t word32(const uint16_t *words)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | (words[i] & 0xFF);
    return v;
}

// Sends a request and waits for its answer, copied into answer; false on time-out.
bool ask(uint8_t type, const uint8_t *data, uint32_t length, uint16_t *answer)
{
    BLM_Debug_DialogInit();
    sup_mutex_lock(&BLMDebugDialogCommMutex);
    // Drops the flag of an answer that came after an earlier question had timed out. It has to
    // happen before the post, or a quick answer to this question would be wiped.
    sup_flag_clear(&BLMDebugDialogResultAvail, 0xFFFFFFFFu);
    RT_Post_Dialog(type, data, length);
    const uint64_t deadline = static_cast<uint64_t>(sup_time_current() + answer_wait_ms);
    const bool answered = sup_flag_timedwait(&BLMDebugDialogResultAvail, answer_bit,
                                             SUP_FLAG_ANY | SUP_FLAG_CLEAR, deadline) != 0;
    if (answered) {
        std::lock_guard<std::mutex> guard(result_lock);
        // Copies the full buffer whatever the answer's length, so answer needs room for
        // BLM_DEBUG_RESULT_WORDS units.
        std::memcpy(answer, BLMDebugDialogResult, sizeof BLMDebugDialogResult);
    } else {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Update TQMX to support dialogs !");
    }
    sup_mutex_unlock(&BLMDebugDialogCommMutex);
    return answered;
}

void tell(uint8_t type, const uint8_t *data, uint32_t length)
{
    BLM_Debug_DialogInit();
    // Shared with ask, so the frame goes out only after a pending question has been answered or
    // has timed out.
    sup_mutex_lock(&BLMDebugDialogCommMutex);
    RT_Post_Dialog(type, data, length);
    sup_mutex_unlock(&BLMDebugDialogCommMutex);
}

// The dialog id and item of an item request; a zero id or a bad item is reported and sent.
uint32_t item_header(uint8_t *out, const BLM_DEBUG_BTNPANEL *panel, int32_t item)
{
    AZURN_CHECK(panel->dlgId != 0, "panel->dlgId");
    AZURN_CHECK(item >= 0 && item < 0xff, "item >=0 && item < 0xff");
    put32(out, panel->dlgId);
    out[4] = static_cast<uint8_t>(item);
    // Four bytes of dialog id and one of item; the caller's fields follow from index 5.
    return 5;
}

} // namespace

extern "C" {

void BLM_Debug_DialogInit(void)
{
    static std::once_flag once;
    // A thread that comes in during the first call waits here until the objects are ready.
    std::call_once(once, [] {
        AZURN_CHECK_CALL(sup_mutex_init(&BLMDebugDialogCommMutex, 0));
        AZURN_CHECK_CALL(sup_flag_init(&BLMDebugDialogResultAvail));
        BLMDebugDialogInitialized = 1;
        initialized.store(true);
    });
}

uint32_t BLM_Debug_MessageBox(const char *text, uint8_t style)
{
    if (!AZURN_CHECK(text != nullptr, "msg != NULL"))
        return 0;
    uint8_t frame[1 + message_box_text_max];
    // The text goes without a terminator; its length follows from the frame's length.
    const uint32_t n = static_cast<uint32_t>(strnlen(text, message_box_text_max));
    frame[0] = style;
    std::memcpy(frame + 1, text, n);
    uint16_t answer[BLM_DEBUG_RESULT_WORDS];
    return ask(message_box, frame, n + 1, answer) ? answer[0] : 0;
}

uint32_t BLM_Debug_InitButtonPanel(BLM_DEBUG_BTNPANEL *panel, const char *buttons,
                                   BLM_DEBUG_BTNPANEL_CB callback, uint32_t user)
{
    if (!AZURN_CHECK(panel != nullptr, "panel != NULL") ||
        !AZURN_CHECK(callback != nullptr, "callback != NULL") ||
        !AZURN_CHECK(buttons != nullptr, "btndef != NULL"))
        return 0;
    const uint32_t reference = reference_for(panel);
    if (reference == 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Too many open panels");
        return 0;
    }
    uint8_t frame[4 + panel_text_max];
    const uint32_t n = static_cast<uint32_t>(strnlen(buttons, panel_text_max));
    put32(frame, reference);
    std::memcpy(frame + 4, buttons, n);
    uint16_t answer[BLM_DEBUG_RESULT_WORDS];
    if (!ask(open_panel, frame, n + 4, answer)) {
        // Without an answer there is no dialog, and the id of an earlier opening must not remain.
        panel->dlgId = 0;
        return 0;
    }
    // The remote UI's own id, used in later requests; button events carry the reference from the
    // slot table instead.
    panel->dlgId = word32(answer);
    panel->callback = callback;
    panel->user = user;
    // panel_of resolves a panel only with this key in place, so it is written after the callback
    // and the user value.
    panel->magicKey = BLM_DEBUG_BTNPANEL_MAGICKEY;
    return panel->dlgId != 0 ? 1 : 0;
}

void BLM_Debug_CloseButtonPanel(BLM_DEBUG_BTNPANEL *panel)
{
    if (!AZURN_CHECK(panel != nullptr, "panel != NULL"))
        return;
    AZURN_CHECK(panel->magicKey == BLM_DEBUG_BTNPANEL_MAGICKEY,
                "panel->magickey == BLM_DEBUG_BTNPANEL_MAGICKEY");
    uint8_t frame[4];
    put32(frame, panel->dlgId);
    BLM_Debug_DialogInit();
    // Posted without the mutex, so closing does not wait for a pending question.
    RT_Post_Dialog(close_panel, frame, sizeof frame);
}

uint32_t BLM_Debug_GetDlgItemStr(BLM_DEBUG_BTNPANEL *panel, int32_t item, char *buffer,
                                 uint32_t size)
{
    if (!AZURN_CHECK(panel != nullptr, "panel != NULL") ||
        !AZURN_CHECK(buffer != nullptr && size >= 1, "value != NULL"))
        return 0;
    uint8_t frame[5];
    uint16_t answer[BLM_DEBUG_RESULT_WORDS];
    // item_header fills the frame and gives its length; as an argument it is evaluated before ask
    // reads the frame.
    if (!ask(read_item, frame, item_header(frame, panel, item), answer))
        return 0;
    if (answer[0] != kind_text) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Field is not a string !");
        return 0;
    }
    // The answer holds the kind, the length and then one unit per character, which leaves room for
    // 98. A length of 20 with size 8 gives 7 characters and the terminator.
    const uint32_t n = std::min<uint32_t>({answer[1], size - 1, BLM_DEBUG_RESULT_WORDS - 2});
    for (uint32_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char>(answer[2 + i]);
    buffer[n] = 0;
    return 1;
}

uint32_t BLM_Debug_GetDlgItemInt(BLM_DEBUG_BTNPANEL *panel, int32_t item, uint32_t *value)
{
    if (!AZURN_CHECK(panel != nullptr, "panel != NULL") ||
        !AZURN_CHECK(value != nullptr, "value != NULL"))
        return 0;
    uint8_t frame[5];
    uint16_t answer[BLM_DEBUG_RESULT_WORDS];
    if (!ask(read_item, frame, item_header(frame, panel, item), answer))
        return 0;
    switch (answer[0]) {
    // The value follows the kind directly as four units of one byte each.
    case kind_integer:
        *value = word32(answer + 1);
        return 1;
    case kind_text:
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Field is a string !");
        return 0;
    case 0:
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Invalid field !");
        return 0;
    default:
        return 0;
    }
}

void BLM_Debug_SetDlgItemInt(BLM_DEBUG_BTNPANEL *panel, int32_t item, int32_t value)
{
    if (!AZURN_CHECK(panel != nullptr, "panel != NULL"))
        return;
    // Five header bytes, the kind and four bytes of value.
    uint8_t frame[10];
    item_header(frame, panel, item);
    frame[5] = kind_integer;
    put32(frame + 6, static_cast<uint32_t>(value));
    tell(write_item, frame, sizeof frame);
}

void BLM_Debug_SetDlgItemStr(BLM_DEBUG_BTNPANEL *panel, int32_t item, const char *text,
                             int32_t length)
{
    if (!AZURN_CHECK(panel != nullptr, "panel != NULL") ||
        !AZURN_CHECK(text != nullptr, "msg != NULL"))
        return;
    const uint32_t wanted =
        length < 0 ? static_cast<uint32_t>(std::strlen(text)) : static_cast<uint32_t>(length);
    // A terminator before the given length ends the text early. The limit of 80 also lets the
    // length fit the single byte in the frame.
    const uint32_t n = static_cast<uint32_t>(strnlen(text, std::min(wanted, item_text_max)));
    uint8_t frame[7 + item_text_max];
    item_header(frame, panel, item);
    frame[5] = kind_text;
    frame[6] = static_cast<uint8_t>(n);
    std::memcpy(frame + 7, text, n);
    tell(write_item, frame, n + 7);
}

void BLM_Debug_DialogRes(const uint16_t *words, uint16_t count)
{
    if (!initialized.load())
        return;
    {
        // The block releases the lock before the flag is raised, so the requester wakes to a
        // finished copy.
        std::lock_guard<std::mutex> guard(result_lock);
        std::memcpy(BLMDebugDialogResult, words,
                    std::min<uint32_t>(count, BLM_DEBUG_RESULT_WORDS) * sizeof(uint16_t));
    }
    sup_flag_set(&BLMDebugDialogResultAvail, answer_bit);
}

void BLM_Debug_DialogInd(const uint16_t *words, uint16_t count)
{
    // An event is the word 1, four words of reference and four of value, nine in all; others are
    // dropped.
    if (!initialized.load() || count < 9 || words[0] != 1)
        return;
    BLM_DEBUG_BTNPANEL *panel = panel_of(word32(words + 1));
    if (panel == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Invalid dialog !");
        return;
    }
    // Runs on the thread that delivered the event, after slots_lock has been released, so the
    // callback can enter the slot table again.
    panel->callback(word32(words + 5), panel);
}

} // extern "C"
