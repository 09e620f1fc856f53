// The PCM audio configuration of the start-up: SCO streams on, the PCM source and sink found
// and set up as 256 kHz master, short sync, one slot, 8 kHz, then SCO mapped to PCM.
#include "azurn_log.h"
#include "bt_hci_csr.h"

namespace
{

constexpr uint16_t kEnableSco = 0x4876;
constexpr uint16_t kPcmSource = 0x505A;
constexpr uint16_t kPcmSink = 0x505B;
constexpr uint16_t kPcmConfig = 0x505C;
constexpr uint16_t kMapScoPcm = 0x506A;
constexpr uint8_t kLastStep = 15;

// Tells which of the two stream ids found in steps 2 and 3 a setting is sent to.
enum class Stream { Source, Sink };

struct ConfigStep {
    const char *log;
    Stream stream;
    uint16_t key;
    // Needs 32 bits and travels as two words, high word first: 256000 (0x3E800) goes out as
    // 0x0003, 0xE800.
    uint32_t value;
};

// Audio steps 4 to 14: one stream setting each.
const ConfigStep kConfig[] = {
    {"CSR : Config PCM source master clock rate to 256kHz", Stream::Source, 0x0101, 256000},
    {"CSR : Config PCM sink master clock rate to 256kHz", Stream::Sink, 0x0101, 256000},
    {"CSR : Config PCM source master mode to master", Stream::Source, 0x0102, 1},
    {"CSR : Config PCM source short sync mode enabled", Stream::Source, 0x0105, 1},
    {"CSR : Config PCM sink short sync mode enabled", Stream::Sink, 0x0105, 1},
    {"CSR : Config PCM source slot count to 1", Stream::Source, 0x0103, 1},
    {"CSR : Config PCM sink slot count to 1", Stream::Sink, 0x0103, 1},
    {"CSR : Config PCM source sync to 8kHz", Stream::Source, 0x0100, 8000},
    {"CSR : Config PCM sink sync to 8kHz", Stream::Sink, 0x0100, 8000},
    {"CSR : Config PCM source sample format to %d", Stream::Source, 0x0114, 0},
    {"CSR : Config PCM sink sample format to %d", Stream::Sink, 0x0114, 0},
};

// Resets the audio and SCO state before the first step; the caller holds the record's lock. 0xFFFF
// marks a stream id that has not been found yet.
void start(BtHCsrInitInfo *info)
{
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Start configuring audio");
    info->audioState = CSR_AUDIO_CONFIGURING;
    info->audioStep = 1;
    info->pcmSourceId = 0xFFFF;
    info->pcmSinkId = 0xFFFF;
    info->resultSlot = nullptr;
    info->scoState = 0;
    info->scoHandle = 0xFF;
    info->scoConnHandle = 0xFFFF;
    info->scoSlot = 0;
    for (uint32_t &w : info->scoWords)
        w = 0;
}

// Sends the message of the current audio step (the record's lock held).
void send_step(BtHCsrInitInfo *info)
{
    const uint8_t step = info->audioStep;
    // Only steps 2 and 3 wait for an id. Clearing the slot keeps the answer to any other step from
    // being stored over one of them.
    info->resultSlot = nullptr;
    if (step == 1) {
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Config enable SCO streams");
        const uint16_t on = 1;
        BtHCsrSetVarId(kEnableSco, &on, 1);
        return;
    }
    if (step == 2 || step == 3) {
        // The source id logged here is the answer to step 2, so that answer has to arrive before
        // step 3 is sent.
        if (step == 3)
            OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Config get PCM source ID 0x%04X",
                    info->pcmSourceId);
        const uint16_t payload[3] = {1, static_cast<uint16_t>(info->chip == CSR_CHIP_8311 ? 1 : 0),
                                     0};
        // The slot is set before the message goes out, so the answer already has its destination.
        info->resultSlot = step == 2 ? &info->pcmSourceId : &info->pcmSinkId;
        BtHCsrSetVarId(step == 2 ? kPcmSource : kPcmSink, payload, 3);
        return;
    }
    // Must be handled before the table lookup: kConfig has 11 entries for steps 4 to 14, and step
    // 15 would index one past its end.
    if (step == kLastStep) {
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Config Map SCO audio to PCM");
        const uint16_t payload[2] = {info->pcmSourceId, info->pcmSinkId};
        BtHCsrSetVarId(kMapScoPcm, payload, 2);
        return;
    }
    if (step == 4)
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Config get PCM sink ID 0x%04X", info->pcmSinkId);
    const ConfigStep &c = kConfig[step - 4];
    OZL_LOG(BT_CSR, SUP_LOG_INFO, c.log, static_cast<int>(c.value));
    const uint16_t stream = c.stream == Stream::Source ? info->pcmSourceId : info->pcmSinkId;
    const uint16_t payload[4] = {stream, c.key, static_cast<uint16_t>(c.value >> 16),
                                 static_cast<uint16_t>(c.value)};
    BtHCsrSetVarId(kPcmConfig, payload, 4);
}

} // namespace

// Sends at most one message per call and is meant to be called again for each further step. The
// first call both starts the configuration and sends step 1, the fifteenth sends step 15 and still
// returns in progress, and the sixteenth sends nothing and returns done. Later calls return done
// at once.
extern "C" uint32_t BtHCsrConfigureAudio(void)
{
    BtHCsrInitInfo *info = BtHCsrRecord();
    if (info == nullptr)
        return CSR_AUDIO_NO_RECORD;
    BtHCsrLock(info);
    uint32_t result = CSR_AUDIO_IN_PROGRESS;
    if (info->audioState == CSR_AUDIO_IDLE)
        start(info);
    if (info->audioState == CSR_AUDIO_CONFIGURING) {
        // After the last step the counter is 19, which is simply above kLastStep, so the next call
        // falls into the branch that closes the configuration.
        if (info->audioStep <= kLastStep) {
            send_step(info);
            // Steps 1 to 14 lead to the next one, the last to the end.
            info->audioStep =
                static_cast<uint8_t>(info->audioStep == kLastStep ? 19 : info->audioStep + 1);
        } else {
            info->audioState = CSR_AUDIO_CONFIGURED;
            result = CSR_AUDIO_DONE;
        }
    } else {
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : Audio configured");
        result = CSR_AUDIO_DONE;
    }
    BtHCsrUnlock(info);
    return result;
}

extern "C" {

void BtH_CSR_AllocSco(uint16_t, uint16_t) {}

void BtH_CSR_ConnectScoToPCM(uint16_t, uint16_t, uint16_t, uint16_t) {}

void BtH_CSR_ConnectSlot(uint16_t slot, uint16_t handle)
{
    BtH_CSR_AllocSco(slot, handle);
    BtH_CSR_ConnectScoToPCM(slot, handle, 0, 0);
}

// Repeats the mapping message of audio step 15 with the stream ids in the record, so a disconnect
// leaves SCO audio routed to PCM. Without a record nothing is sent.
void BtH_CSR_DisconnectScoFromPCM(void)
{
    BtHCsrInitInfo *info = BtHCsrRecord();
    if (info == nullptr)
        return;
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : MAP SCO audio");
    const uint16_t payload[2] = {info->pcmSourceId, info->pcmSinkId};
    BtHCsrSetVarId(kMapScoPcm, payload, 2);
}

void BtH_CSR_DisconnectSlot(void)
{
    BtH_CSR_DisconnectScoFromPCM();
}

uint32_t BtH_CSR_IsScoConnectedToPCM(uint8_t scoHandle)
{
    BtHCsrInitInfo *info = BtHCsrRecord();
    if (info == nullptr)
        return 0;
    BtHCsrLock(info);
    // The handle alone is not enough: 0xFF stands for none, so asking about 0xFF after a fresh
    // configuration matches the handle, and only the state check makes the answer 0.
    const bool connected =
        info->scoHandle == scoHandle && info->scoState == CSR_SCO_CONNECTED_TO_PCM;
    BtHCsrUnlock(info);
    return connected ? 1 : 0;
}

} // extern "C"
