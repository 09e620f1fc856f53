// The fake controller's Broadcom personality: manufacturer 15; each Broadcom vendor command
// answered by a Command Complete with no returns. With the legacy download, the mini-driver
// request (0xFC2E) is followed by "41", each mini-driver line (from ':') by '.', each patch
// line (from '@') by three acknowledgement bytes.
#pragma once

#include "fake_controller.h"

namespace azurn_testing
{

struct BroadcomOptions {
    bool legacy = false;
    uint8_t patchAck = '1'; // the third acknowledgement byte of a patch line
};

// Gives the fake that personality (the fake keeps it for its life).
void become_broadcom(FakeController &fake, BroadcomOptions options = {});

} // namespace azurn_testing
