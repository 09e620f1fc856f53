/* Application registration and notifications: every public event the stack announces reaches
 * each registered application; announcements that need an acknowledgement wait (or run their
 * completion) until every application has acknowledged. Legacy listeners hear everything
 * first and never acknowledge. */
#pragma once

#include <stdint.h>

#define BLT_PUM_APP_INVALID_HANDLE 0xFFFFu
#define BLT_PUM_APP_MAX_APPS 10u
#define BLT_PUM_APP_MAX_NOTIFS 100u
#define BLT_PUM_APP_MAX_LISTENERS 0x7FFFFFFFu

/* The parameter is pointer-sized: one announcement carries a table's address. */
typedef uintptr_t BLT_PUM_PARAM;

/* notifHandle 0xFFFF and needsAck 0 for an announcement without acknowledgement. */
typedef void (*BLT_PUM_APP_CALLBACK)(uint32_t appHandle, uint32_t notifHandle, uint32_t msgId,
                                     BLT_PUM_PARAM param, void *userData, uint32_t needsAck);
typedef void (*BLT_PUM_APP_COMPLETION)(uint32_t data);
typedef void (*BLT_PUM_LISTENER)(uint32_t msgId, BLT_PUM_PARAM param, uint32_t data);

#if defined(__arm__)
static_assert(sizeof(BLT_PUM_PARAM) == 4, "32-bit parameter on the board");
#endif

extern "C" {
/* Creates the locks and lists on the first call only. */
void BLT_PUM_APP_Init(void);
void BLT_PUM_APP_Destroy(void);
/* Calls back at once with MBPUM_EVT_AZURN_INIT_DONE (1 when the stack is up); the handle, or
 * 0xFFFF for a null callback or ten applications already. */
uint32_t BLT_PUM_APP_RegisterApplication(BLT_PUM_APP_CALLBACK callback, void *userData);
/* 1 removed, 0 unknown. Safe from inside a callback, for itself or another application. */
uint32_t BLT_PUM_APP_UnRegisterApplication(uint32_t appHandle);
/* 1 when the notification was pending; the last acknowledgement completes it. */
uint32_t BLT_PUM_APP_AcknowledgeNotification(uint32_t appHandle, uint32_t notifHandle);
void BLT_PUM_Notify(uint32_t msgId, BLT_PUM_PARAM param);
/* With a completion returns at once (the last acknowledgement runs it); without one waits for
 * every acknowledgement. The handle, or 0xFFFF when 100 are pending already. */
uint32_t BLT_PUM_NotifyAndAcknowledge(uint32_t msgId, BLT_PUM_PARAM param,
                                      BLT_PUM_APP_COMPLETION completion, uint32_t completionData);
/* Calls the listener at once with MBPUM_EVT_AZURN_INIT_DONE; 1, or 0. */
uint32_t BLT_PUM_RegisterCallbackNotification(BLT_PUM_LISTENER listener, uint32_t data);
/* 1 when the first record of that listener was removed. */
uint32_t BLT_PUM_UnRegisterCallbackNotification(BLT_PUM_LISTENER listener);
}
