/* The records of the channel modes beyond basic: the one enhanced-retransmission and streaming
 * record, and the eight LE credit-based records. A channel points to its record while it is
 * in that mode; the receive path and the sender work on it under the record's mutex. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "blm_pool.h"
#include "blm_queue.h"
#include "ozl/sup_mutex.h"

#define BTL_ERTR_SEQ_COUNT 64u
#define BTL_ERTR_LIST_MAX 18u
#define BTL_ERTR_QUEUE_MAX 20u
#define BTL_ERTR_NO_SEQ 0xFFu
#define BTL_LECBFC_RECORDS 8u
#define BTL_LECBFC_STOCK_MAX 15u

/* An entry of the SREJ and retransmission-request lists. */
typedef struct BtL_ERTR_SeqElement {
    BLM_PNODE node;
    uint8_t TxSeq;
} BtL_ERTR_SeqElement;

/* A list of TxSeq values with the pool of its 18 entries. */
typedef struct BtL_ERTR_SeqList {
    BLM_QUEUE queue;
    BLM_POOL pool;
    alignas(8) uint8_t
        memory[sizeof(BLM_PZONE) + BTL_ERTR_LIST_MAX * ((sizeof(BtL_ERTR_SeqElement) + 7) & ~7u)];
} BtL_ERTR_SeqList;

typedef struct BTL_ERTR {
    uint8_t InUse;
    uint8_t NextStockSeq;
    uint8_t NextTxSeq;
    uint8_t ExpectedAckSeq;
    uint8_t ExpectedTxSeq;
    uint8_t BufferSeq;
    uint8_t RemoteBusy;
    uint8_t LocalBusy;
    uint8_t UnackedFrames;
    uint8_t UnackedList[BTL_ERTR_SEQ_COUNT];
    uint8_t PendingFrames;
    uint8_t RetryCount;
    uint8_t RetryIframes[BTL_ERTR_SEQ_COUNT];
    uint8_t RNRsent;
    uint8_t RejActioned;
    uint8_t BufferSeqSrej;
    uint8_t IframesSent;
    uint8_t FPending;
    uint32_t RxState;
    uint32_t TxState;
    uint32_t RetransTimer;
    uint32_t MonitorTimer;
    uint32_t AckTimer;
    BtL_ERTR_SeqList SrejList;
    uint8_t SrejActioned;
    uint8_t SrejSaveReqSeq;
    uint16_t RxControl;
    BLM_QUEUE Stock;
    BLM_BUF *RxFrame;
    uint16_t SDUlength;
    uint16_t SDUreceived;
    BLM_QUEUE SrejSaved;
    uint8_t SendF;
    uint8_t LastAckSent;
    uint16_t AckTimeout;
    uint8_t RetransmitFrom;
    uint8_t Segmenting;
    BtL_ERTR_SeqList RetransRequests;
    sup_mutex mutex; /* recursive */
} BTL_ERTR;

typedef struct BTL_LECBFC {
    uint8_t InUse;
    uint8_t KframesReady;
    BLM_QUEUE Stock;
    BLM_BUF *RxPdu;
    uint16_t RxPduFragments;
    uint16_t RxPduBytes;
    uint16_t SDUlength;
    uint16_t SDUdelivered;
    BLM_BUF *SDUchain;
    uint16_t SDUbuffers;
    uint16_t SDUbytes;
    uint8_t Segmenting;
    uint16_t TxCredits;
    uint16_t RxCredits;
    uint16_t InitialRxCredits;
    uint8_t WaitingSecurity;
    sup_mutex mutex; /* recursive */
} BTL_LECBFC;

extern "C" {
extern BTL_ERTR BtLERTR;
extern BTL_LECBFC BtLLECBFC[BTL_LECBFC_RECORDS];

/* Once per process: the mutexes of the records. */
void BtL_ERTR_Init(void);
void BtL_LECBFC_Init(void);
}
