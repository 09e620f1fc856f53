/* L2CAP's data model: the link table (one record per HCI connection carrying L2CAP), the
 * connection-oriented channel table, the built-in protocols by PSM, the signalling
 * identifiers in use, and the look-ups every other part of L2CAP works through. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "blm_queue.h"
#include "bt_hci_conn.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"

#define BTL_MAX_CONN 6u
#define BTL_MAX_CO_CH 8u
#define BTL_NO_CONN 6u
#define BTL_INVALID_CH 0xFFu
#define BTL_PSM_ROWS 4u
/* An echo request waiting for an ACL link that does not exist yet. */
#define BTL_CONN_PLACEHOLDER ((BtHConnRec *)~(uintptr_t)0)

/* Channel identifiers. */
#define BTL_CID_SIGNALING 0x0001u
#define BTL_CID_CONNECTIONLESS 0x0002u
#define BTL_CID_AMP_MANAGER 0x0003u
#define BTL_CID_ATT 0x0004u
#define BTL_CID_LE_SIGNALING 0x0005u
#define BTL_CID_SM 0x0006u
#define BTL_CID_AMP_TEST 0x003Fu
#define BTL_CID_DYNAMIC 0x0040u
#define BTL_CID_DYNAMIC_LAST 0x007Fu

/* Pseudo-PSMs of the BR/EDR fixed channels. */
#define BTL_PSM_AMP_MANAGER 0xAC1Du
#define BTL_PSM_CONNECTIONLESS 0xBEADu
#define BTL_PSM_AMP_TEST 0xA1DEu

/* Channel modes. */
#define BTL_MODE_BASIC 0u
#define BTL_MODE_ERTM 3u
#define BTL_MODE_STREAMING 4u
#define BTL_MODE_LECBFC 5u

/* Channel states that this layer tests. */
#define BTL_ST_IDLE 0u
#define BTL_ST_CLOSED 1u
#define BTL_ST_W4_L2CAP_CONNECT_RSP 2u
#define BTL_ST_CONFIG 3u
#define BTL_ST_RECONFIG 4u
#define BTL_ST_OPEN 5u
#define BTL_ST_W4_L2CAP_DISCONNECT_RSP 6u
#define BTL_ST_W4_SECURITY 10u
#define BTL_ST_ABANDONED 16u
#define BTL_ST_W4_CONNECT_RETRY 17u
#define BTL_ST_W4_CLOSE 18u
#define BTL_ST_W4_L2CAP_DISCONNECT_RSP_SETUP 19u

/* Progress of a channel's configuration (CfgSt). */
#define BTL_CFG_NONE 0u
#define BTL_CFG_REM_OK 1u
#define BTL_CFG_LOC_SENT 2u
#define BTL_CFG_LOC_SENT_REM_OK 3u
#define BTL_CFG_LOC_OK 4u
#define BTL_CFG_LOCKSTEP 5u
#define BTL_CFG_LOCKSTEP_REM_OK 6u
#define BTL_CFG_LOCKSTEP_LOC_OK 7u

/* Data interfaces of a PSM row. */
#define BTL_IF_MEMORY 0u
#define BTL_IF_BUFFERS 1u

/* Statistics of a link's fixed channels or of a channel (the layout is the statistics
 * layer's). */
typedef struct BtL_QOS {
    uint32_t words[8];
    uint16_t throughput;
} BtL_QOS;

typedef uint32_t (*BtL_ConnectCB)(uint8_t channel, void **settings, void **ertrSettings);

/* One upper-layer protocol. */
typedef struct BtL_PSMSettings {
    uint16_t psm;
    uint32_t dataInterface;
    uint8_t securityLevel;
    BtL_ConnectCB connectCb;
    uint32_t serviceId;
    uint8_t upperLayerAck;
} BtL_PSMSettings;

typedef struct BtL_ExtFlow {
    uint8_t id;
    uint8_t serviceType;
    uint16_t maxSdu;
    uint32_t interArrival;
    uint32_t accessLatency;
    uint32_t flushTO;
} BtL_ExtFlow;

typedef struct BTL_CONN {
    sup_mutex mutex;
    BtHConnRec *LPConn;
    sup_mutex *TxMutex;
    uint8_t bdAddr[6];
    uint16_t ConnHnd;
    /* The PDU being reassembled. */
    uint16_t rxCid;
    uint16_t rxExpected;
    uint16_t rxReceived;
    /* The unsent rest of a partly transmitted frame; pointer-sized, a word on the board. */
    BLM_BUF *TxRemainder;
    uint8_t TxBlocked;
    uint32_t priority;
    uint16_t MaxTxPackets;
    uint32_t type;
    union {
        struct {
            uint16_t linkTO;
            uint16_t flushTO;
            uint16_t reserved;
            uint16_t exchangeState;
            uint16_t timerId;
            uint16_t pendingRequest;
            uint8_t peerSigId;
            uint8_t localSigId;
            uint8_t ready;
            uint8_t extFeatures;
        } bredr;
        struct {
            BLM_BUF *rxBuf[3]; /* CIDs 4, 5 and 6 */
        } le;
        struct {
            /* Of the AMP logical link, for the channels it carries. */
            BtL_ExtFlow txFlow;
            BtL_ExtFlow rxFlow;
        } amp;
    } u;
    BtL_QOS qos;
} BTL_CONN;

/* The sender's mark that a link's controller buffers are full for this pass: the sender clears
 * it each pass while sends from other threads set it, so it is only read and written here. */
static inline uint8_t BtL_TxBlocked(const BTL_CONN *c)
{
    return __atomic_load_n(&c->TxBlocked, __ATOMIC_RELAXED);
}

static inline void BtL_SetTxBlocked(BTL_CONN *c, uint8_t blocked)
{
    __atomic_store_n(&c->TxBlocked, blocked, __ATOMIC_RELAXED);
}

typedef struct BtL_ConfigOpt {
    uint16_t mtu;
    uint16_t flushTO;
    uint16_t reserved;
    uint8_t fcs;
    uint8_t extFlow;
} BtL_ConfigOpt;

typedef struct BtL_RfcOpt {
    uint8_t txWindow;
    uint8_t maxTransmit;
    uint16_t retransTO;
    uint16_t monitorTO;
    uint16_t mps;
    uint8_t mode;
} BtL_RfcOpt;

typedef void (*BtL_DisconnectCB)(uint8_t channel, uint32_t reason, uint32_t blob);
typedef void (*BtL_OpeningResultCB)(uint8_t channel, uint32_t result, uint32_t blob);
typedef void (*BtL_DataReadyCB)(uint8_t channel, uint32_t error, uint32_t length, uint32_t blob);
typedef void (*BtL_DataSentCB)(uint8_t channel, uint32_t blob);
typedef void (*BtL_MoveCB)(uint8_t channel, uint32_t result, uint32_t blob);
typedef void (*BtL_SecurityCB)(uint8_t channel, uint32_t result, BtHConnRec *link);

struct BTL_ERTR;
struct BTL_LECBFC;

/* What a move between controllers would rest on: who leads it, the traffic announced and
 * carried per direction (0 incoming, 1 outgoing), and ten one-second rate samples. */
#define BTL_AMP_HISTORY 10u
typedef struct BtL_AmpSlot {
    uint16_t user;
    uint32_t state;
    uint32_t requirement[2];
    uint32_t second[2];
    uint32_t total[2];
    uint32_t rateRequirement[2];
    uint32_t historyIn[BTL_AMP_HISTORY];
    uint32_t historyOut[BTL_AMP_HISTORY];
    uint32_t average[2];
    int32_t countdown;
} BtL_AmpSlot;

typedef struct BTL_COCH {
    sup_mutex mutex;
    BTL_CONN *Conn;
    BTL_CONN *ampConn;
    uint8_t ctrlType;
    uint8_t bdAddr[6];
    uint16_t UserHandle;
    uint16_t localCid;
    uint16_t remoteCid;
    uint16_t psm;
    uint16_t reserved100;
    const BtL_PSMSettings *psmSettings;
    uint32_t state;
    uint16_t CfgSt;
    uint8_t optsReceived;
    uint8_t lastRejectedOpt;
    uint8_t optsToAdd;
    uint16_t timerKind;
    uint16_t pendingRequest;
    uint8_t peerSigId;
    uint8_t localSigId;
    /* A memory area, or the address of a buffer-chain pointer, by the PSM's data interface. */
    void *readDest;
    uint16_t role;
    BtL_QOS qos;
    uint16_t connAttempts;
    uint8_t autoFlush;
    uint8_t continuation;
    BtL_ConfigOpt remCfg;
    BtL_ConfigOpt locCfg;
    BtL_RfcOpt remRfc;
    BtL_RfcOpt locRfc;
    BtL_ExtFlow RemExtFlow;
    BtL_ExtFlow LocExtFlow;
    uint8_t modeRequired;
    uint8_t modeForced;
    BtL_DisconnectCB DisconnectCB;
    BtL_OpeningResultCB OpeningResultCB;
    BtL_DataReadyCB DataReadyCB;
    BtL_DataSentCB DataSentCB;
    BtL_MoveCB MoveCB;
    BtL_SecurityCB securityCb;
    uint32_t blob;
    uint16_t LinkTO;
    struct BTL_ERTR *ERTR;
    uint32_t TxPolicy;
    BLM_QUEUE waiting;
    uint8_t queueDepth;
    sup_flag event;
    struct BTL_LECBFC *leCredit;
    BtL_AmpSlot amp;
} BTL_COCH;

extern "C" {
extern BTL_CONN BtLConn[BTL_MAX_CONN];
extern BTL_COCH BtLCOCh[BTL_MAX_CO_CH];
extern BtL_PSMSettings BtL_PSMsettings[BTL_PSM_ROWS];
extern uint16_t BtLUsedSigIds[16];
extern uint32_t BtLExtFeatures;

/* Every table reset; the sender started on the first call. */
void BtL_Init(void);
/* Whether BtL_Init ran. */
uint32_t BtL_IsInitialised(void);

/* Links. */
BTL_CONN *BtL_FindConn(const uint8_t *address, uint32_t type);
BTL_CONN *BtL_Alloc_Conn(BtHConnRec *link);
/* The link rebound to the HCI connection (a BtHConnRec), or allocated for it: 1, or 0 when
 * the table is full. */
uint32_t BtL_Update_Conn(void *link);
void BtL_Remove_Conn(const uint8_t *address, uint32_t type);
void BtL_SetLinkPriority(const uint8_t *address, uint32_t priority);
/* The link carrying that HCI connection handle; null when none. */
BTL_CONN *BtL_FindConnByHandle(uint16_t handle);

/* Channels: the index, or 0xFF when the table is full. */
uint8_t BtL_Alloc_CO_Ch(const uint8_t *address, uint16_t psm, uint8_t ctrlType,
                        const BtL_PSMSettings *settings);

/* Look-ups: 0xFF (or null) when nothing matches. */
BTL_COCH *BtL_Idx2Ptr(uint8_t channel);
uint8_t BtL_CID2Idx_connhnd(uint16_t cid, uint16_t handle);
uint8_t BtL_Find_CO_Ch(const uint8_t *address, uint16_t psm);
/* local non-zero: the local CID is compared, else the remote one. */
uint8_t BtL_Find_CO_Ch_lcid(uint16_t handle, uint16_t cid, uint32_t local);
uint8_t BtL_Find_CO_Ch_connhnd(uint16_t handle);
uint8_t BtL_Find_CO_Ch_PSM(uint16_t handle, uint16_t psm);
uint16_t BtL_CO_Ch_Psm(uint8_t channel);
uint16_t BtL_GetCidxFromConn(const BTL_CONN *conn);
uint16_t BtL_GetCidxFromConnIdx(uint16_t connIdx);
uint16_t BtL_Get_ConnIdx(uint8_t channel);
uint32_t BtL_IsFixedChannel(uint8_t channel);
/* The sender reads a channel's state outside the K7 mutex under which it changes: every
 * change is an atomic store, the sender's read an atomic load. */
uint32_t BtL_IsCOChInOpenState(uint8_t channel);
void BtL_Set_CO_Ch_State(BTL_COCH *ch, uint32_t state);
uint32_t BtL_AreChannelsActiveForUser(uint16_t user);
/* The link that carries a channel: its AMP link when on AMP, else its link. */
BTL_CONN *BtL_ChannelLink(const BTL_COCH *ch);

/* Our configuration request sent when the progress calls for it (none while the peer's
 * request is still arriving in parts). */
void BtL_SendConfigRequestIfNeeded(uint8_t channel);

/* Signalling identifiers 1 to 255. */
uint8_t BtL_GetSigId(void);

/* The ACL packet quota of every link, after any change of the links. */
void BtL_ComputeAclShares(void);
}
