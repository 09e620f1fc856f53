/* Soft assertions: a failed check is logged (after the HCI capture is flushed, so that the
 * last packets are on record) and the caller goes on with its own error value. */
#pragma once

extern "C" {
/* Nothing for a non-zero condition; otherwise flush the capture and log one critical line. */
void azurn_soft_assert(int condition, const char *function, int line, const char *text);
}

/* Checks cond, reports text when it fails, and gives cond back for the caller's own handling.
 * text is the checked expression as the stack reports it. */
#define AZURN_CHECK(cond, text) azurn_check(static_cast<bool>(cond), __func__, __LINE__, text)

/* Checks that a platform call returned 0, reporting "<call>==0"; the call is made once. */
#define AZURN_CHECK_CALL(call) AZURN_CHECK((call) == 0, #call "==0")

inline bool azurn_check(bool ok, const char *function, int line, const char *text)
{
    if (!ok)
        azurn_soft_assert(0, function, line, text);
    return ok;
}
