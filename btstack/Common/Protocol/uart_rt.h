/* The trace and debug channel: protocol events out as binary trace frames (first byte the
 * frame type, at most 200 bytes, logged under the protocol's tag while its level is above
 * warning), and the debug command frames of the trace link in. */
#pragma once

#include <stdint.h>

#include "ozl/sup_mutex.h"

#define RT_TX_HEAP_SIZE 200u
#define RT_AT_HEAP_SIZE 32u

extern "C" {
/* callback(payload length, payload, received frame) for command 0x3000. */
typedef void (*UARTRT_APPL_CBACK)(uint8_t length, uint8_t *payload, uint8_t *frame);
/* callback(suite id, test case): the test's result. */
typedef uint32_t (*BTTESTSUITE_APPL_CBACK)(uint8_t suite, uint16_t testCase);

extern uint8_t rt_tx_heap_azurn[RT_TX_HEAP_SIZE];
extern sup_mutex UARTRT_Tx_Mutex;
extern sup_mutex *pUARTRT_Tx_Mutex; /* null until the first frame */
extern UARTRT_APPL_CBACK UARTRT_APPLcback;
extern BTTESTSUITE_APPL_CBACK BTTestSuite_APPLcback;
extern uint8_t BtTSBDAddr[6];
extern uint8_t rt_at_heap[RT_AT_HEAP_SIZE];

/* Frame builders; an address is six bytes or null where it is optional. */
void RT_Post_HCI_Event(uint8_t code);
/* a and b are left out when 0xFFFF. */
void RT_Post_HCI_Event_2p(uint8_t code, uint16_t a, uint16_t b);
void RT_Post_HCI_Event_2pw_Ctrlr(uint8_t c0, uint8_t c1, uint16_t a, uint16_t b);
void RT_Post_HCI_Event_2pw_Addx(uint8_t code, uint16_t a, uint16_t b, const uint8_t *address);
void RT_Post_HCI_Event_4p(uint8_t code, uint16_t a, uint16_t b, uint8_t c, uint8_t d);
void RT_Post_HCI_Event_4pw_Ctrlr(uint8_t c0, uint8_t c1, uint16_t a, uint16_t b, uint8_t c,
                                 uint8_t d);
void RT_Post_HCI_Event_4p_Addx(uint8_t code, uint16_t a, uint8_t b, uint8_t c, uint8_t d,
                               const uint8_t *address);
void RT_Post_HCI_Data(void);
void RT_Post_HCI_Manufacturer(uint8_t a, uint8_t b, uint16_t c);
void RT_Post_L2CAP_Control(uint8_t a, uint16_t b, uint16_t c);
void RT_Post_L2CAP_Sig(uint8_t direction, uint8_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e);
void RT_Post_L2CAP_ChDump(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint8_t f);
void RT_Post_A2MP_Sig(uint8_t direction, uint8_t a, uint16_t b, uint16_t c, uint16_t d);
void RT_Post_RFCOMM_Sig(uint8_t a, uint8_t b, uint8_t c);
void RT_Post_RFCOMM_Sig_Xp(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
/* Cut to 200 bytes; the length fields keep the uncut values. */
void RT_Post_SDP_ReqPDU(uint8_t direction, uint8_t transaction, const uint8_t *parameters,
                        uint16_t parameterLength, const uint8_t *continuation,
                        uint16_t continuationLength);
void RT_Post_SDP_RspPDU(uint8_t direction, uint8_t transaction, const uint16_t *values,
                        uint16_t count, uint16_t d);
void RT_Post_Knl_SCN(const uint16_t *values, uint8_t n);
void RT_Post_OBEX_ReqPDU(uint8_t a, const uint8_t *data, uint16_t length);
void RT_Post_OBEX_RspPDU(uint8_t a, uint8_t b, const uint8_t *data, uint16_t length);
void RT_Post_SAP_Message(const uint8_t *data, uint16_t length, uint8_t as16Bit);
void RT_Post_BLUserList(void);
void RT_Post_RegUserList(void);
void RT_Post_Exti_Message(uint8_t id, const uint8_t *data, uint16_t length);
void RT_Post_Exti_MessageU16(uint8_t id, const uint16_t *values, uint16_t count);
void RT_Post_TestSuiteStatus(uint16_t testCase, uint8_t result);
void RT_Post_ExtCmds(uint8_t a, uint8_t b);
void RT_Post_APPL(const uint8_t *data, uint16_t length);

/* The trace link's default frame handler: h0, h1 (the command, h0 low), length, payload. */
void uart_rt_rx_cback(uint8_t *frame);
/* count one-byte slots to count bytes in place, and back. */
void uart_rt_PackData(uint16_t *slots, uint32_t count);
void uart_rt_UnPackData(const uint8_t *bytes, uint16_t *slots, uint32_t count);
void UARTRT_InitAPPLcback(UARTRT_APPL_CBACK callback);
void UARTRT_InitBTTestSuiteAPPLcback(BTTESTSUITE_APPL_CBACK callback);
/* Runs a test through the test-suite callback (4 without callback or test case) and reports
 * its result; the parameters are not used. */
void Bt_TestSuite_Start(const uint8_t *address, uint8_t suite, uint16_t testCase,
                        const uint32_t *parameters);

/* Remote-UI and test stubs: nothing in this stack. */
void BLM_RUI_PTD_Init(void);
void BLM_RUI_PTD_Destroy(void);
void BLM_RUI_PTD_Log(void);
void BTEST_runtests(void);
}
