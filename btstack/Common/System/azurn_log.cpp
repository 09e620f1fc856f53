#include "azurn_log.h"

#include "ozl/sup_time.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>

OZL_LOG_DYN_DEFINE(BT)
OZL_LOG_DYN_DEFINE(BT_A2MP)
OZL_LOG_DYN_DEFINE(BT_AT)
OZL_LOG_DYN_DEFINE(BT_ATT)
OZL_LOG_DYN_DEFINE(BT_BLE_GAP)
OZL_LOG_DYN_DEFINE(BT_AZURN)
OZL_LOG_DYN_DEFINE(BT_BMEM)
OZL_LOG_DYN_DEFINE(BT_BUF)
OZL_LOG_DYN_DEFINE(BT_BUFFER)
OZL_LOG_DYN_DEFINE(BT_CSR)
OZL_LOG_DYN_DEFINE(BT_DB)
OZL_LOG_DYN_DEFINE(BT_DID)
OZL_LOG_DYN_DEFINE(BT_FILE)
OZL_LOG_DYN_DEFINE(BT_FMGT)
OZL_LOG_DYN_DEFINE(BT_GATT)
OZL_LOG_DYN_DEFINE(BT_HCI)
OZL_LOG_DYN_DEFINE(BT_HCIDUMP)
OZL_LOG_DYN_DEFINE(BT_HCI_4_0)
OZL_LOG_DYN_DEFINE(BT_L2CAP)
OZL_LOG_DYN_DEFINE(BT_LE_L2CAP_SIGN)
OZL_LOG_DYN_DEFINE(BT_LE_USER)
OZL_LOG_DYN_DEFINE(BT_LOG)
OZL_LOG_DYN_DEFINE(BT_MIME)
OZL_LOG_DYN_DEFINE(BT_OBEX)
OZL_LOG_DYN_DEFINE(BT_OBEXXML)
OZL_LOG_DYN_DEFINE(BT_OBJMNGT)
OZL_LOG_DYN_DEFINE(BT_OPPSERVER)
OZL_LOG_DYN_DEFINE(BT_RFCOMM)
OZL_LOG_DYN_DEFINE(BT_SAP)
OZL_LOG_DYN_DEFINE(BT_SDP)
OZL_LOG_DYN_DEFINE(BT_SM)
OZL_LOG_DYN_DEFINE(BT_SMS)
OZL_LOG_DYN_DEFINE(BT_USERMNGT)
OZL_LOG_DYN_DEFINE(rt_post)

namespace
{

// A line written within its window, and how often it came again since.
struct SeenLine {
    const char *tag; // null: a free record
    int32_t level;
    uint32_t color;
    int64_t since_ms;
    uint64_t used; // when last written or counted, in lines of the stack
    uint32_t repeats;
    char text[SUP_LOG_TEXT_MAX];
};

// The lines a flood interleaves are few; past this many, the window of the line least recently
// seen ends early.
constexpr size_t kSeenLines = 32;
// The quoted line of a count leaves room for the count itself.
constexpr int kQuotedMax = SUP_LOG_TEXT_MAX - 40;

std::mutex seen_lines_lock;
SeenLine seen_lines[kSeenLines];
uint64_t lines_seen;

bool same_line(const SeenLine &s, const char *tag, int32_t level, const char *text)
{
    return s.level == level && strcmp(s.text, text) == 0 && strcmp(s.tag, tag) == 0;
}

// The window ends: its count, when there is one, follows the line.
void end_window(SeenLine &s)
{
    if (s.repeats != 0) {
        int shown = static_cast<int>(strlen(s.text));
        if (shown > 0 && s.text[shown - 1] == '\n')
            --shown;
        sup_log_msg_raw(s.tag, s.level, s.color, "\"%.*s\" repeated %u times",
                        std::min(shown, kQuotedMax), s.text, s.repeats);
    }
    s.tag = nullptr;
}

void write_bounded(const char *tag, int32_t level, uint32_t color, const char *text)
{
    const int64_t now = sup_time_current();
    const std::lock_guard<std::mutex> guard(seen_lines_lock);
    SeenLine *slot = nullptr, *least = nullptr;
    ++lines_seen;
    for (SeenLine &s : seen_lines) {
        // A source of time registered later may start behind the clock the window began on.
        if (s.tag != nullptr &&
            (now - s.since_ms >= AZURN_LOG_REPEAT_WINDOW_MS || now < s.since_ms))
            end_window(s);
        if (s.tag == nullptr) {
            slot = slot != nullptr ? slot : &s;
        } else if (same_line(s, tag, level, text)) {
            ++s.repeats;
            s.used = lines_seen;
            return;
        } else if (least == nullptr || s.used < least->used) {
            least = &s;
        }
    }
    if (slot == nullptr) {
        end_window(*least);
        slot = least;
    }
    sup_log_msg_raw(tag, level, color, "%s", text);
    *slot = SeenLine{tag, level, color, now, lines_seen, 0, {}};
    strcpy(slot->text, text);
}

} // namespace

extern "C" void azurn_log_msg(const char *tag, int32_t level, uint32_t color, const char *format,
                              ...)
{
    const int saved_errno = errno;
    char text[SUP_LOG_TEXT_MAX];
    va_list args;
    va_start(args, format);
    if (vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = '\0';
    va_end(args);
    if (level > SUP_LOG_INFO)
        sup_log_msg_raw(tag, level, color, "%s", text);
    else
        write_bounded(tag, level, color, text);
    errno = saved_errno;
}

extern "C" void azurn_log_flush_repeats(void)
{
    const std::lock_guard<std::mutex> guard(seen_lines_lock);
    for (SeenLine &s : seen_lines)
        if (s.tag != nullptr)
            end_window(s);
}
