// The HCI host running without a controller for the event fuzz targets: the platform threads
// and timers exist, but nothing runs the timers, so every input is handled alone; commands
// wait in the queue; the LE host's users, GAP and Security Manager are initialised, as the
// user manager's start leaves them. Quiet under the given tags. 0, or 1 when the platform did
// not start.
#pragma once

#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "bt_hci_cmd.h"
#include "btk_buf.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

inline int fuzz_host_running(std::initializer_list<const char *> quiet)
{
    for (const char *tag : quiet)
        ozl_log_dyn_set_level(tag, -1);
    if (sup_posix_thread_init() != 0 || sup_posix_alarm_init() != 0)
        return 1;
    sup_init();
    if (sup_init_timers(30) != 0)
        return 1;
    BtK_Buf_Init(nullptr);
    BtH_InitCommandFlow(&BtHHost, 0);
    BtHHost.mainState = BTH_MAINST_READY;
    BLE_User_Init();
    BLE_GAP_Init();
    BLE_SM_Init();
    return 0;
}

// A stack buffer holding the bytes behind that header room; null when the pools are empty.
inline BLM_BUF *fuzz_buffer_of(const uint8_t *bytes, size_t length, uint32_t header)
{
    BLM_BUF *buf = BtK_Buf_TryAllocEx(static_cast<uint32_t>(length), header);
    if (buf == nullptr)
        return nullptr;
    memcpy(buf->b_datap, bytes, length);
    buf->b_datalen = static_cast<uint32_t>(length);
    return buf;
}
