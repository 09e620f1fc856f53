// AMP switch bookkeeping: the slot of each channel, its counters and the periodic rates.
#include "bt_l2cap_amp.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_users.h"
#include "bt_l2cap_service.h"
#include "ozl/sup_timer.h"

#include <cstring>

namespace
{

// Keeps a traffic account for each L2CAP channel and notes who would lead a move of it between
// controllers. The account is the amp slot inside the channel's BtLCOCh entry, so the channel
// index finds it and nothing is allocated. A start clears the slot and picks the leader, traffic
// notifications feed its byte counters, and a close clears it again. Once BtL_AmpSwitch_Init has
// set the timer, every tick turns the bytes counted since the last tick into a rate sample and an
// average, for channels that have a link. Move requests are judged against the recorded leader.
constexpr uint32_t kTickMs = 1000;
constexpr int32_t kCountdown = 5;
constexpr uint32_t kKilo = 1000;
// Also the answer for a channel out of range, so a start refuses it, and anything above, as a
// controller.
constexpr uint32_t kNoController = 0xFF;

bool init_done;

// Null for an index outside the table, after the check has reported it; callers turn that into
// BTL_AMP_BAD_CHANNEL or return.
BtL_AmpSlot *slot_of(uint8_t channel)
{
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH, "FALSE"))
        return nullptr;
    return &BtLCOCh[channel].amp;
}

// 0xFFFF stands for no user, since zero could be mistaken for a handle;
// BtL_AmpSwitch_Ind_ChangeNotify rejects the same value.
void clear(BtL_AmpSlot &s)
{
    memset(&s, 0, sizeof s);
    s.user = 0xFFFF;
    s.state = BTL_AMP_NOT_CONNECTED;
}

const char *const kUnderscores =
    "____________________________________________________________________________";

} // namespace

extern "C" {

int32_t BTL_AMPSWITCH_TimerHandle = -1;

uint32_t BtL_AmpSwitch_Init(void)
{
    if (init_done)
        return 0;
    init_done = true;
    if (sup_set_timer(BtL_AmpSwitchTimer_Callback, kTickMs, 0, &BTL_AMPSWITCH_TimerHandle, 1) !=
        0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "AMPSWITCH: Failed to set up timer");
        return 1;
    }
    return 0;
}

uint32_t BtL_AmpSwitch_Destroy(void)
{
    // Timer ids count from 0, so the test is for a negative value and not for zero.
    if (BTL_AMPSWITCH_TimerHandle >= 0)
        sup_clear_timer(BTL_AMPSWITCH_TimerHandle);
    BTL_AMPSWITCH_TimerHandle = -1;
    return 0;
}

// Success here is BTL_AMP_DONE (1), as for the start and close notifications, while the traffic
// and move calls report success as BTL_AMP_OK (0). Callers cannot test them all the same way.
uint32_t BtL_AmpSwitch_InitSlot(uint8_t channel)
{
    BtL_AmpSlot *s = slot_of(channel);
    if (s == nullptr)
        return BTL_AMP_BAD_CHANNEL;
    clear(*s);
    return BTL_AMP_DONE;
}

uint32_t BtL_AmpSwitch_Ind_StartingConnectionChannel(uint8_t channel, uint32_t source,
                                                     uint32_t controller)
{
    BtL_AmpSlot *s = slot_of(channel);
    if (s == nullptr)
        return BTL_AMP_BAD_CHANNEL;
    if (source > BTL_AMP_BITRATE || controller >= kNoController)
        return BTL_AMP_BAD_ARGUMENT;
    // Counters and history of the channel that used this entry before must not run on into the new
    // one.
    clear(*s);
    // The user is looked up by address, so bdAddr must be filled in before the start is notified.
    s->user = BtH_Users()->userFromAddress(BtLCOCh[channel].bdAddr);
    if (source == BTL_AMP_BITRATE) {
        // The bitrate source can ask for a move but not start a channel; the slot then stays in
        // the not connected state set by the clear.
        AZURN_CHECK(false, "FALSE");
    } else if (controller != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO,
                source == BTL_AMP_LOCAL ? "AMPSWITCH: Local wants to Create on AMP"
                                        : "AMPSWITCH: Remote wants to Create on AMP");
        s->state = source == BTL_AMP_LOCAL ? BTL_AMP_LOCAL_LEADS : BTL_AMP_REMOTE_LEADS;
    } else {
        OZL_LOG(rt_post, SUP_LOG_INFO,
                source == BTL_AMP_LOCAL ? "AMPSWITCH: Local wants to Create on BR/EDR"
                                        : "AMPSWITCH: Remote wants to Create on BR/EDR");
        // On controller 0 neither side has asked for AMP, so the bitrate leads whichever side
        // opened the channel.
        s->state = BTL_AMP_BITRATE_LEADS;
    }
    return BTL_AMP_DONE;
}

uint32_t BtL_AmpSwitch_Ind_ClosingConnectionChannel(uint8_t channel)
{
    return BtL_AmpSwitch_InitSlot(channel);
}

uint32_t BtL_AmpSwitch_Ind_DataTraffic(uint8_t channel, uint32_t direction, uint32_t bytes)
{
    BtL_AmpSlot *s = slot_of(channel);
    if (s == nullptr || direction > 1)
        return BTL_AMP_BAD_CHANNEL;
    // What was carried is taken off what was announced, stopping at zero because the counter is
    // unsigned: with 300 bytes announced and 500 carried, 300 are subtracted and 0 remain. The
    // full 500 still go into second and total.
    s->requirement[direction] -=
        s->requirement[direction] < bytes ? s->requirement[direction] : bytes;
    s->second[direction] += bytes;
    s->total[direction] += bytes;
    return BTL_AMP_OK;
}

uint32_t BtL_AmpSwitch_Ind_DataTrafficRequirements(uint8_t channel, uint32_t direction,
                                                   uint32_t bytes)
{
    BtL_AmpSlot *s = slot_of(channel);
    if (s == nullptr || direction > 1)
        return BTL_AMP_BAD_CHANNEL;
    s->requirement[direction] += bytes;
    return BTL_AMP_OK;
}

uint32_t BtL_AmpSwitch_Ind_ClearDataTrafficRequirements(uint8_t channel, uint32_t direction)
{
    BtL_AmpSlot *s = slot_of(channel);
    if (s == nullptr || direction > 1)
        return BTL_AMP_BAD_CHANNEL;
    s->requirement[direction] = 0;
    return BTL_AMP_OK;
}

uint32_t BtL_AmpSwitch_Ind_ChangeNotify(uint16_t user)
{
    if (!AZURN_CHECK(user != 0xFFFF, "FALSE"))
        return BTL_AMP_BAD_CHANNEL;
    // A user may own several channels, so the whole table is walked; slots in any state but
    // BTL_AMP_WAIT_CHANGE keep their leader.
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
        if (BtL_SP_GetUserHandle(i) == user && BtLCOCh[i].amp.state == BTL_AMP_WAIT_CHANGE)
            BtLCOCh[i].amp.state = BTL_AMP_BITRATE_LEADS;
    return BTL_AMP_OK;
}

// The remote side may move any connected slot and takes the lead. The local side may do so unless
// the remote leads, and the bitrate only while it already leads, so a slot led by the remote turns
// down both others.
uint32_t BtL_AmpSwitch_Req_MoveConnectionChannel(uint8_t channel, uint32_t source)
{
    BtL_AmpSlot *s = slot_of(channel);
    if (s == nullptr)
        return BTL_AMP_BAD_CHANNEL;
    s->countdown = 0;
    if (s->state == BTL_AMP_NOT_CONNECTED) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "AMPSWITCH: Invalid state");
        AZURN_CHECK(false, "FALSE");
        return BTL_AMP_NOT_CONNECTED_SLOT;
    }
    if (source == BTL_AMP_REMOTE) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "AMPSWITCH: Remote wants to MOVE");
        BtL_AmpSwitchDebug_DisplaySlotData(channel);
        s->state = BTL_AMP_REMOTE_LEADS;
        return BTL_AMP_OK;
    }
    if (source == BTL_AMP_LOCAL && s->state != BTL_AMP_REMOTE_LEADS) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "AMPSWITCH: Local wants to MOVE");
        s->state = BTL_AMP_LOCAL_LEADS;
        return BTL_AMP_OK;
    }
    if (source == BTL_AMP_BITRATE && s->state == BTL_AMP_BITRATE_LEADS) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "AMPSWITCH: Bitrate wants to MOVE");
        return BTL_AMP_OK;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "AMPSWITCH: Source %d may not move in state %d",
            static_cast<int>(source), static_cast<int>(s->state));
    return BTL_AMP_NOT_ALLOWED;
}

uint32_t BtL_AmpSwitchHelper_CalculateDataRate(BtL_AmpSlot *slot, uint32_t direction)
{
    if (slot == nullptr)
        return BTL_AMP_NO_SLOT;
    if (direction > 1)
        return BTL_AMP_BAD_ARGUMENT;
    // Index 0 holds the newest sample. The nine newer entries shift up by one and the oldest drops
    // out; the ranges overlap, which memmove allows and memcpy does not.
    uint32_t *history = direction == 0 ? slot->historyIn : slot->historyOut;
    memmove(history + 1, history, (BTL_AMP_HISTORY - 1) * sizeof *history);
    history[0] = slot->second[direction];
    // Restarts the count, so that each sample holds only the bytes since the previous tick.
    slot->second[direction] = 0;
    // Ten 32-bit samples can add up to more than 32 bits hold.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < BTL_AMP_HISTORY; ++i)
        sum += history[i];
    // The divisor is ten from the first tick on, so the average climbs slowly: 1000 bytes in the
    // first second and nothing before give 100.
    slot->average[direction] = static_cast<uint32_t>(sum / BTL_AMP_HISTORY);
    return BTL_AMP_OK;
}

void BtL_AmpSwitchTimer_ProcessCOCH(uint8_t channel)
{
    BtL_AmpSlot *s = slot_of(channel);
    if (s == nullptr)
        return;
    // Each direction is sampled once per tick; a second call within the same tick would push a
    // zero sample and age the history too fast.
    if (BtL_AmpSwitchHelper_CalculateDataRate(s, 0) != BTL_AMP_OK) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "AMPSWITCH: Error calculating incoming DataRate");
    } else if (BtL_AmpSwitchHelper_CalculateDataRate(s, 1) != BTL_AMP_OK) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "AMPSWITCH: Error calculating incoming DataRate");
    } else if (--s->countdown < 1) {
        s->countdown = kCountdown;
    }
    BtL_AmpSwitchHelper_ConsiderSwitch(channel);
}

void BtL_AmpSwitchTimer_Callback(uint32_t, uint32_t)
{
    // Entries without a link are passed over, so their history stands still.
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
        if (BtLCOCh[i].Conn != nullptr)
            BtL_AmpSwitchTimer_ProcessCOCH(i);
}

uint32_t BtL_AmpSwitchHelper_ConsiderSwitch(uint8_t)
{
    return 0;
}

uint32_t BtL_AmpSwitchHelper_MoveChannel(uint8_t)
{
    return 1;
}

uint8_t BtL_AmpSwitchHelper_GetController(uint8_t channel)
{
    if (channel >= BTL_MAX_CO_CH)
        return kNoController;
    BTL_COCH &ch = BtLCOCh[channel];
    // The controller type is read under the channel's mutex, which BtL_Free_CO_Ch also holds while
    // it takes the entry apart.
    sup_mutex_lock(&ch.mutex);
    const uint8_t type = ch.ctrlType;
    sup_mutex_unlock(&ch.mutex);
    return type;
}

uint32_t BtL_AmpSwitchHelper_GetTotalDataRate(uint32_t direction)
{
    uint32_t total = 0;
    for (const BTL_COCH &ch : BtLCOCh) {
        if (ch.Conn == nullptr)
            continue;
        const uint32_t newest = direction == 0 ? ch.amp.historyIn[0] : ch.amp.historyOut[0];
        // Bytes per second become kbit/s as times 8 over 1024, which is a division by 128: 128000
        // bytes give 1000. The mask keeps the low 29 bits, the same result as multiplying by 8 in
        // 32 bits first. Each channel is rounded down before it is added.
        total += (newest & ((1u << 29) - 1)) / 128;
    }
    return total;
}

const char *BtL_AmpSwitchDebugGetStateString(uint32_t state)
{
    switch (state) {
    case BTL_AMP_NOT_CONNECTED:
        return "NOT CONNECTED STATE";
    case BTL_AMP_BITRATE_LEADS:
        return "BITRATE LEADS STATE";
    case BTL_AMP_LOCAL_LEADS:
        return "LOCAL LEADS STATE";
    case BTL_AMP_REMOTE_LEADS:
        return "REMOTE LEADS STATE";
    default:
        return "UNKNOWN STATE";
    }
}

uint32_t BtL_AmpSwitchDebug_DisplaySlotData(uint8_t channel)
{
    const BtL_AmpSlot *s = slot_of(channel);
    if (s == nullptr)
        return BTL_AMP_BAD_CHANNEL;
    // Idle channels are left out of the log. The averages are whole numbers, so fewer than ten
    // bytes over the ten samples also count as idle.
    if (s->average[0] == 0 && s->average[1] == 0)
        return BTL_AMP_OK;
    // Thousands of bytes, rounded down, so 999 prints as 0; the cast matches the %d in the
    // formats.
    auto kb = [](uint32_t v) { return static_cast<int>(v / kKilo); };
    OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP - idx %2d - state %s", channel,
            BtL_AmpSwitchDebugGetStateString(s->state));
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", kUnderscores);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Total Transfered:      in:%8d KB       out:%8d KB",
            kb(s->total[0]), kb(s->total[1]));
    OZL_LOG(rt_post, SUP_LOG_INFO, "Traffic Requirements : in:%8d KB       out:%8d KB",
            kb(s->requirement[0]), kb(s->requirement[1]));
    OZL_LOG(rt_post, SUP_LOG_INFO, "Rate Requirements :    in:%8d KB/s     out:%8d KB/s",
            kb(s->rateRequirement[0]), kb(s->rateRequirement[1]));
    OZL_LOG(rt_post, SUP_LOG_INFO, "Time Average :         in:%8d KB/s     out:%8d KB/s",
            kb(s->average[0]), kb(s->average[1]));
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", kUnderscores);
    for (uint32_t i = 0; i < BTL_AMP_HISTORY; ++i)
        OZL_LOG(rt_post, SUP_LOG_INFO, "Rate [%02d] :        in:%8d KB/s     out:%8d KB/s",
                static_cast<int>(i), kb(s->historyIn[i]), kb(s->historyOut[i]));
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", kUnderscores);
    return BTL_AMP_OK;
}

} // extern "C"
