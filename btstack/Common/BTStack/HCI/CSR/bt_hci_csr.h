/* The CSR controller driver: its init-information record, the BCCMD and HQ messages of the
 * vendor command 0xFC00, the start-up steps and the vendor event handler. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_init.h"
#include "ozl/sup_mutex.h"

/* Message channels. */
#define CSR_DESC_BCCMD 0xC2u
#define CSR_DESC_HQ 0xC3u

/* BCCMD message types. */
#define CSR_BCCMD_GETREQ 0u
#define CSR_BCCMD_GETRESP 1u
#define CSR_BCCMD_SETREQ 2u

/* HQ answer statuses. */
#define CSR_HQ_STATUS_OK 0u
#define CSR_HQ_STATUS_BAD_REQ 4u

#define CSR_FIRWMARE_A04 0x1AA1u
#define CSR_FIRWMARE_A06 0x1D86u
#define CSR_FIRWMARE_A08 0x2031u

#define CSR_CHIP_8310 0u
#define CSR_CHIP_8311 1u
#define CSR_CHIP_8810 2u
#define CSR_CHIP_8811 3u

/* Flags of the record. */
#define CSR_INIT_SET_BDADDR 0x1u
#define CSR_INIT_LOAD_PATCH 0x2u
#define CSR_INIT_CHANGE_BAUDRATE 0x4u

/* Variables. */
#define CSR_VARID_BUILD_ID 0x2819u
#define CSR_VARID_PS 0x7003u
#define CSR_VARID_WARM_RESET 0x4002u
#define CSR_VARID_RADIO_TEST 0x5004u
#define CSR_VARID_DSP_PATCH 0x101Cu

#define CSR_HEADER_BYTES 10u /* type, length, sequence, variable, status */
#define CSR_MIN_MESSAGE 18u
#define CSR_MIN_HQ_REQUEST 24u
#define CSR_PS_MAX_WORDS 60u
#define CSR_PS_VALUE_WORDS 50u

/* The driver's step while idle: the short sequence (HCI Reset, Read BD_ADDR). */
#define CSR_STEP_IDLE 18u
#define CSR_STEP_RESTARTED 12u
#define CSR_STEP_AFTER_RESET 15u

/* Audio states. */
#define CSR_AUDIO_IDLE 0u
#define CSR_AUDIO_CONFIGURING 1u
#define CSR_AUDIO_CONFIGURED 4u
#define CSR_SCO_CONNECTED_TO_PCM 6u

/* The application's description of its controller (slot 2); the driver keeps part of its
 * state in it. Fields the application does not fill are zero at first use. */
typedef struct BtHCsrInitInfo {
    uint32_t initialSpeed;
    uint32_t flags;
    const uint16_t *patchData;
    uint32_t patchSize; /* words */
    uint16_t bdAddr[3]; /* the six address bytes, least significant first */
    uint32_t hostSpeed;
    uint32_t controllerBaudRate;
    BtH_ResetCallback resetCallback;
    uint16_t chip;
    uint16_t fwVersion;
    uint16_t lastVarId;
    sup_mutex lock; /* audio, SCO, result word and the DSP cursor */
    uint8_t audioState;
    uint8_t audioStep;
    uint16_t *resultSlot; /* where the awaited audio result goes */
    uint16_t pcmSourceId;
    uint16_t pcmSinkId;
    /* The SCO context, cleared by the audio configuration. */
    uint32_t scoState;      /* CSR_SCO_CONNECTED_TO_PCM once routed to PCM */
    uint8_t scoHandle;      /* 0xFF: none */
    uint16_t scoConnHandle; /* 0xFFFF: none */
    uint32_t scoSlot;
    uint32_t scoWords[8];
    const uint16_t *dspPatchData;
    uint32_t dspPatchBlocks;
    uint16_t wakeUpTicks;
    uint64_t wakeUpPeriodMs;
    uint8_t psValueCount;
    uint16_t psValue[CSR_PS_VALUE_WORDS];
} BtHCsrInitInfo;

static_assert(offsetof(BtHCsrInitInfo, resetCallback) == offsetof(BtH_InitInfoHead, resetCallback),
              "the reset callback sits where the start-up reads it");

extern "C" {
extern BtHCsrInitInfo *BtHCsrInfo;
extern uint32_t BtHCsrInitStep;
extern uint16_t BtHCsrPatchIndex;
extern uint16_t BtHCsrDspLastBlock;
extern uint16_t BtHCsrDspLastOffset;

/* The built-in patches: the chip maker's firmware, not shipped here (size 0). */
extern const uint16_t CSR8810A04PatchData[];
extern const uint16_t CSR8810A04PatchDataSize;
extern const uint16_t CSR8811A06PatchData[];
extern const uint16_t CSR8811A06PatchDataSize;
extern const uint16_t CSR8811A08PatchData[];
extern const uint16_t CSR8811A08PatchDataSize;
extern const uint16_t CSR8311A06PatchData[];
extern const uint16_t CSR8311A06PatchDataSize;
extern const uint16_t CSR8311A08PatchData[];
extern const uint16_t CSR8311A08PatchDataSize;
/* Blocks of {length, words}; the size is the block count. */
extern const uint16_t CSR8311A08DuomaPatchData[];
extern const uint16_t CSR8311A08DuomaPatchDataSize;
extern const uint16_t BtHCsrPlatformPatch[6];

/* The record of slot 2, taken on first use; null when the slot is empty. */
BtHCsrInitInfo *BtHCsrRecord(void);
/* Its lock, made recursive on first use. */
void BtHCsrLock(BtHCsrInitInfo *info);
void BtHCsrUnlock(BtHCsrInitInfo *info);

/* One BCCMD (0xC2) or HQ (0xC3) message in the vendor command 0xFC00. */
void BtHCsrSendMessage(uint8_t descriptor, uint16_t type, uint16_t sequence, uint16_t varId,
                       uint16_t status, const uint16_t *payload, uint16_t wordCount);
/* PS key write (at most 60 words); 1 when sent, 0 when refused. */
int32_t BtHCsrSetPsKey(uint16_t key, const uint16_t *value, uint16_t wordCount);
/* BCCMD SETREQ of the variable. */
void BtHCsrSetVarId(uint16_t varId, const uint16_t *payload, uint16_t wordCount);
/* Chooses the patch for the chip and build; 0 on an unknown one. */
int32_t BtHCsrIdentifyPatch(BtHCsrInitInfo *info);

/* Audio configuration results. */
#define CSR_AUDIO_DONE 0u
#define CSR_AUDIO_IN_PROGRESS 1u
#define CSR_AUDIO_NO_RECORD 2u
uint32_t BtHCsrConfigureAudio(void);

/* SCO audio and the PCM interface. Allocating and connecting a slot do nothing in this stack;
 * disconnecting routes SCO audio to PCM again (BCCMD 0x506A). */
void BtH_CSR_AllocSco(uint16_t slot, uint16_t handle);
void BtH_CSR_ConnectScoToPCM(uint16_t slot, uint16_t handle, uint16_t source, uint16_t sink);
void BtH_CSR_ConnectSlot(uint16_t slot, uint16_t handle);
void BtH_CSR_DisconnectScoFromPCM(void);
void BtH_CSR_DisconnectSlot(void);
/* 1 when that SCO handle is connected to PCM (never in this stack), else 0. */
uint32_t BtH_CSR_IsScoConnectedToPCM(uint8_t scoHandle);

/* Radio tests: BCCMD SETREQ of 0x5004 with the test number and at most three words; each
 * command checks its arguments first and sends nothing on a bad one. */
void BtHCsrRadioTest(uint16_t test, uint16_t parameterCount, uint16_t p1, uint16_t p2, uint16_t p3);
void Bth_CSR_Pause(void);
void BtH_CSR_TXStart(uint16_t lo_freq, uint16_t lvl, uint16_t mod_freq);
void BtH_CSR_RXStart1(uint16_t lo_freq, uint16_t highside, uint16_t attn);
void BtH_CSR_RXStart2(uint16_t lo_freq, uint16_t highside, uint16_t attn);
void BtH_CSR_TXData1(uint16_t lo_freq, uint16_t lvl);
void BtH_CSR_TXData2(uint16_t cc, uint16_t lvl);
void BtH_CSR_TXData3(uint16_t lo_freq, uint16_t lvl);
void BtH_CSR_TXData4(uint16_t lo_freq, uint16_t lvl);
void BtH_CSR_RXdata1(uint16_t lo_freq, uint16_t highside, uint16_t attn);
void BtH_CSR_RXdata2(uint16_t cc, uint16_t highside, uint16_t attn);
void Bth_CSR_Deep_Sleep(void);
/* Sends the PCM source and sink it knows (0x486B, 0x486C) before the test. */
void BtH_CSR_PCM_LB(uint16_t pcm_mode);
void Bth_CSR_VCOTrim(uint16_t cc);
void BtH_CSR_BER1(uint16_t lo_freq, uint16_t highside, uint16_t attn);
void BtH_CSR_BER2(uint16_t cc, uint16_t highside, uint16_t attn);
void BtH_CSR_Loop_Back(uint16_t lo_freq, uint16_t lvl);
/* lbs_off is checked, not sent. */
void Bth_CSR_Config_Freq(uint16_t txrx_freq, uint16_t lbs_off, uint16_t report_freq);
void Bth_CSR_Config_Packet(uint16_t pkt_type, uint16_t pkt_size);
void Bth_CSR_Config_Bit_Err(uint32_t bits_count, uint16_t reset);
void BtH_CSR_RX_Loop_Back(uint16_t lo_freq, uint16_t lvl);
void BtH_CSR_BER_Loop_Back(uint16_t lo_freq, uint16_t lvl);
void Bth_CSR_Config_UAP_LAP(uint16_t uap, uint32_t lap);
void Bth_CSR_Radio_Status_Array(void);
void Bth_CSR_PCM_Tone(uint16_t freq, uint16_t ampl, uint16_t dc);
}
