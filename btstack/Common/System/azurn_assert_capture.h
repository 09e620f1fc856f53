/* What a failed check flushes before it logs: the HCI capture registers one record as it makes
 * its lock, and a failed check flushes through the record in force, the idle one before there
 * is a capture. */
#pragma once

extern "C" {

typedef struct AZURN_ASSERT_CAPTURE {
    /* () forces what the capture holds to storage; 0 (idle: nothing to flush, 0). */
    int (*flush)(void);
} AZURN_ASSERT_CAPTURE;

void Azurn_RegisterAssertCapture(const AZURN_ASSERT_CAPTURE *capture); /* NULL removes */
/* In force; Azurn_IdleAssertCapture when none is. */
const AZURN_ASSERT_CAPTURE *Azurn_AssertCapture(void);
extern const AZURN_ASSERT_CAPTURE Azurn_IdleAssertCapture;
}
