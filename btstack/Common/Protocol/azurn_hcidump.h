/* HCI capture files, as the rest of the stack calls them. */
#pragma once

extern "C" {
/* Flushes the capture to storage; 0. */
int Azurn_HciDump_Flush(void);
}
