/* What a failed check flushes before it logs: the HCI capture registers one record as it makes
 * its lock, and a failed check flushes through the record in force. With none registered there
 * is no capture yet, and nothing to flush. */
#pragma once

extern "C" {

typedef struct AZURN_ASSERT_CAPTURE {
    /* () forces what the capture holds to storage; 0. */
    int (*flush)(void);
} AZURN_ASSERT_CAPTURE;

void Azurn_RegisterAssertCapture(const AZURN_ASSERT_CAPTURE *capture); /* NULL removes */
const AZURN_ASSERT_CAPTURE *Azurn_AssertCapture(void);                 /* in force, NULL if none */
}
