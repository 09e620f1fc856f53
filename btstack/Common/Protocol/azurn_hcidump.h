/* HCI capture files: every packet crossing the controller link recorded in the btsnoop format,
 * with text tags between packets. Results are stack result codes. */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "blm_buf.h"

#define HCIDUMP_DIR_SENT 0u
#define HCIDUMP_DIR_RECEIVED 1u

extern "C" {
/* Creates the capture lock once; 0. */
int Azurn_HciDump_AzurnInit(void);
int Azurn_HciDump_AzurnDestroy(void);
int Azurn_HciDump_AzurnStart(void);
int Azurn_HciDump_AzurnStop(void);
/* Transport 0 only (else 5); 10 when capturing; 13 when the file cannot be created. A null
 * path captures to the default "hcidump.log". */
int Azurn_HciDump_Start(uint32_t transportId, const char *path);
/* 5 for transports 3 to 5, 4 for other non-zero ones, 11 when not capturing. */
int Azurn_HciDump_Stop(uint32_t transportId);
int Azurn_HciDump_isStarted(uint32_t transportId);
/* Records one packet (type byte first); direction 1 received, else sent; 0. */
int Azurn_HciDump_Data(uint32_t direction, BLM_BUF *buf);
/* Forces the capture to storage; 0. */
int Azurn_HciDump_Flush(void);
/* A "t:" record; 6 without memory. */
int Azurn_HciDump_AddTag(const char *text);
/* 4 when the format cannot be measured, 3 without memory for the text. */
int Azurn_HciDump_PrintTag(const char *format, ...) __attribute__((format(printf, 1, 2)));
int Azurn_HciDump_vPrintTag(const char *format, va_list args);
}
