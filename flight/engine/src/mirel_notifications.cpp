/*
 * Turns what a step left in the run-time data into application messages, sent only on a change.
 * compute calls both notify methods once per step, after the managers have run: one maps the
 * controller state to a notification code through a table, the other sends the battery percentage
 * and then the alerts packed in one word. The values to compare with at the next step stay in the
 * Manager.
 */
#include "mirel_manager.h"

#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "notification_codes.h"
#include "singleton.h"

#include <atomic>
#include <cmath>

namespace Mirel
{

namespace
{

struct StateCode {
    uint32_t state;
    NotificationCode code;
};

// Several states share a code: 3, 4, 20 and 31 all report a take-off. A number absent here, such
// as 8, gets NOTIFY_UNKNOWN_STATE.
constexpr StateCode stateCodes[] = {
    {1, NOTIFY_EMERGENCY},
    {2, NOTIFY_LANDED},
    {3, NOTIFY_TAKING_OFF},
    {4, NOTIFY_TAKING_OFF},
    {5, NOTIFY_LANDING},
    {6, NOTIFY_HOVERING},
    {7, NOTIFY_FLYING},
    {9, NOTIFY_LANDING},
    {10, NOTIFY_FLYING},
    {11, NOTIFY_FLYING},
    {12, NOTIFY_INITIALISING},
    {13, NOTIFY_WAITING_THROWN_TAKEOFF},
    {14, NOTIFY_FLYING},
    {15, NOTIFY_ROLLING},
    {20, NOTIFY_TAKING_OFF},
    {28, NOTIFY_DISCONNECTION},
    {29, NOTIFY_EMERGENCY_LANDING},
    {30, NOTIFY_LANDED},
    {31, NOTIFY_TAKING_OFF},
    {32, NOTIFY_FLYING},
};

int32_t codeOfState(uint32_t state)
{
    for (const StateCode &entry : stateCodes)
        if (entry.state == state)
            return entry.code;
    NIMBRAL_LOG(LOG_INFO, "[Nimbral] Unknown State");
    return NOTIFY_UNKNOWN_STATE;
}

// Truncated toward zero; what has no percentage (negative, NaN) gives 0.
uint32_t wholePercent(float percentage)
{
    // Negated because ordered comparisons with NaN are false: this way NaN returns here instead of
    // reaching the cast, where it is undefined.
    if (!(percentage > 0.0f))
        return 0;
    // 4294967040 is the largest float below 2^32; from there up the result saturates, since
    // casting 2^32 or more is undefined. 57.9 gives 57.
    if (percentage >= 4294967040.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(percentage);
}

struct AlertBit {
    int32_t bit;
    uint32_t AlertMessages::*word;
    uint32_t value;
    const char *text;
};

// In the order of the alert-state line.
constexpr AlertBit alertBits[] = {
    {64, &AlertMessages::eventAlerts, ALERT_FLYAWAY, " FLYAWAY"},
    {32, &AlertMessages::eventAlerts, ALERT_CUT_OUT, " CUT_OUT"},
    {16, &AlertMessages::eventAlerts, ALERT_TOO_MUCH_ANGLE, " TOO_MUCH_ANGLE"},
    {8, &AlertMessages::eventAlerts, ALERT_USER_EMERGENCY, " USER_EMERGENCY"},
    {4, &AlertMessages::batteryAlerts, ALERT_BATTERY_SHUTDOWN, " BATTERY_SHUTDOWN"},
    {2, &AlertMessages::batteryAlerts, ALERT_BATTERY_CRITICAL, " BATTERY_CRITICAL"},
    {1, &AlertMessages::batteryAlerts, ALERT_BATTERY_LOW, " BATTERY_LOW"},
};

} // namespace

void Manager::notifyControlState()
{
    uint32_t state = Singleton<DataImpl>::get()->controller_current_state;
    if (state == lastStateSeen)
        return;
    int32_t code = codeOfState(state);
    // Going from state 3 to 4 keeps the same code, so nothing is sent, yet the state is remembered
    // and the table search is not repeated.
    if (code != lastStateCode)
        notify(static_cast<uint32_t>(code), nullptr, 0);
    lastStateSeen = state;
    lastStateCode = code;
}

// Battery low with a user emergency gives 1 | 8 = 9; no alert gives 0.
int32_t Manager::alertWord(const AlertMessages &alerts)
{
    int32_t word = 0;
    for (const AlertBit &alert : alertBits)
        if ((alerts.*alert.word & alert.value) != 0)
            word |= alert.bit;
    return word;
}

void Manager::notifyAlerts()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    uint32_t percent = wholePercent(data.estimator_battery_voltage_percentage);
    if (percent != lastBatterySent) {
        // The payload is a local variable, so the pointer is valid only during the call.
        notify(NOTIFY_BATTERY_PERCENTAGE, &percent, sizeof percent);
        lastBatterySent = percent;
    }

    // Application threads write both words without a lock.
    AlertMessages alerts{
        std::atomic_ref(data.mAlertMessages.batteryAlerts).load(std::memory_order_relaxed),
        std::atomic_ref(data.mAlertMessages.eventAlerts).load(std::memory_order_relaxed)};
    int32_t word = alertWord(alerts);
    // A return to 0 is a change too, so the application also learns that the alerts have cleared.
    if (word == lastAlertSent)
        return;
    const char *texts[std::size(alertBits)];
    for (size_t i = 0; i < std::size(alertBits); i++)
        texts[i] = (word & alertBits[i].bit) != 0 ? alertBits[i].text : "";
    // The format has one %s for each row of alertBits; a new row needs another %s and argument.
    NIMBRAL_LOG(LOG_WARNING, "Alert state:%s%s%s%s%s%s%s (%d)", texts[0], texts[1], texts[2],
                texts[3], texts[4], texts[5], texts[6], word);
    notify(NOTIFY_ALERT_STATE, &word, sizeof word);
    lastAlertSent = word;
}

} // namespace Mirel
