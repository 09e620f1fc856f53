#include "bt_sdp_hidden_channel.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(BTS_HIDDEN_CHANNEL, BtS_RegisterHiddenChannel, BtS_HiddenChannel)
