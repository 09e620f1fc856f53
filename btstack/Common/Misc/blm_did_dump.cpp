// One device entry and its behaviour written to the log, a line per field.
#include "azurn_log.h"
#include "blm_did.h"
#include "blm_did_keywords.h"

// The indent is joined to the format by literal concatenation, so the first argument must be a
// string literal, not a variable.
#define DUMP(...) OZL_LOG(BT_DID, SUP_LOG_INFO, "          " __VA_ARGS__)

namespace
{

// Keeps null pointers away from %s, which must not be given one.
const char *text_or_empty(const char *text)
{
    return text != nullptr ? text : "EMPTY";
}

// The text form of a flag for %s lines; bit() below gives the same test as 0 or 1 for %d lines.
const char *yes_no(uint8_t flags, uint8_t bit)
{
    return (flags & bit) ? "YES" : "NO";
}

int bit(uint8_t flags, uint8_t b)
{
    return (flags & b) ? 1 : 0;
}

// Each label is followed by a blank and the text.
const char *const kSyncmlLabels[BLM_DID_SYNCML_TEXTS] = {
    "SyncML server name",
    "SyncML local pb name",
    "SyncML local pb name",
    "SyncML pb db datatype name",
    "SyncML local calendar db name",
    "SyncML remote calendar db name",
    "SyncML calendar db datatype name",
    "SyncML local tesk db name",
    "SyncML remote tesk db name",
    "SyncML task db datatype name",
    "SyncML local note db name",
    "SyncML remote note db name",
    "SyncML note db datatype name",
};

// Settings that have keyword names, written as those names so that the log can be compared with
// the database text.
void dump_methods(const BLM_DID_BEHAVIOR_T &b)
{
    // Shared by the lookups below: each line is logged before the next lookup may overwrite it.
    // BLM_DID_KeywordName needs the full 64 bytes.
    char n[64];
    DUMP("Dial method: %s", BLM_DID_KeywordName(cBLMDIDDialMethods, b.dialMethod, n));
    // The sniff numbers are logged only along with a handler; the standard behaviour has none, so
    // its 0xFFFF values do not appear.
    if (b.sniffHandler != nullptr) {
        if (b.sniffHandler == BLM_DID_DisableSniffMode)
            DUMP("SniffFunction: BLM_DID_DisableSniffMode");
        else
            DUMP("SniffFunction: %08tx", reinterpret_cast<ptrdiff_t>(b.sniffHandler));
        DUMP("Sniff params: maxperiod=0x%04x attempt=0x%04X timeout=0x%04X", b.sniffPeriod,
             b.sniffAttempt, b.sniffTimeout);
        // Whole seconds from 1000 ms up, the rest dropped: 1500 shows as 1 sec, 999 as 999 msec.
        if (b.sniffTimer >= 1000)
            DUMP(" timer=%d sec", b.sniffTimer / 1000);
        else
            DUMP(" timer=%d msec", b.sniffTimer);
    }
    DUMP("Tel method: %s", BLM_DID_KeywordName(cBLMDIDTelMethods, b.telMethod, n));
    DUMP("Sync method: %s", BLM_DID_KeywordName(cBLMDIDSyncMethods, b.syncMethod, n));
    // Call history and SIM share the sync method table, so 28 shows as DEFAULT and 12 as PBAP in
    // all three lines.
    DUMP("Call History Method: %s",
         BLM_DID_KeywordName(cBLMDIDSyncMethods, b.callHistoryMethod, n));
    DUMP("SIM Method: %s\n", BLM_DID_KeywordName(cBLMDIDSyncMethods, b.simMethod, n));
    // For the standard flagsA of 0x0C this line and the next say NO, then SMS Sync and SyncML say
    // YES.
    DUMP("Call history retry on abort : %s", yes_no(b.flagsA, 0x01));
    DUMP("Call history switched : %s", yes_no(b.flagsA, 0x02));
    DUMP("SMS Sync : %s", yes_no(b.flagsA, 0x04));
    DUMP("SyncML : %s", yes_no(b.flagsA, 0x08));
    // The standard flagsD of 0x18 sets this bit and the next one, 0x08 and 0x10.
    DUMP("Image double sync : %s", yes_no(b.flagsD, 0x08));
    DUMP("PBAP single image sync : %s", yes_no(b.flagsD, 0x10));
    DUMP("Forbid PBAP in single sync : %s", yes_no(b.flagsD, 0x20));
    DUMP("Bypass charset selection during AT sync : %s", yes_no(b.flagsD, 0x40));
    // The field has 32 bits but the lookup takes 16, so the upper half is dropped: 0x10001 would
    // be shown as AVRCP_ONLY, like 1.
    DUMP("AVHFP: %s", BLM_DID_KeywordName(cBLMDIDAvHfpMethods, uint16_t(b.avhfpMethod), n));
    DUMP("DTMF: %s", BLM_DID_KeywordName(cBLMDIDDtmfMethods, uint16_t(b.dtmfMethod), n));
    // The table has a single named row, FALSE with 1; the usual 0 matches no row and is logged as
    // "0".
    DUMP("Signal: %s", BLM_DID_KeywordName(cBLMDIDSignals, uint16_t(b.signal), n));
    DUMP("Disallow Chup for Incoming call: %s", yes_no(b.flagsD, 0x04));
    DUMP("Force AT+CHUP to hangup active call: %s", yes_no(b.flagsE, 0x01));
    DUMP("Disallow AT+CHLD=0 for waiting call: %s", yes_no(b.flagsE, 0x02));
    DUMP("Refuse WBS, force CVSD codec on sco: %s", yes_no(b.flagsE, 0x10));
}

// The remaining fields, mostly as raw numbers; unset SyncML texts and a zero task request are left
// out.
void dump_details(const BLM_DID_BEHAVIOR_T &b)
{
    // The index ties each text to its label, so kSyncmlLabels must keep the order of the syncml
    // array.
    for (uint32_t k = 0; k < BLM_DID_SYNCML_TEXTS; k++)
        if (b.syncml[k] != nullptr)
            DUMP("%s %s", kSyncmlLabels[k], b.syncml[k]);
    if (b.syncmlTaskRequest != 0)
        DUMP("SyncML specific request for task db access %d", b.syncmlTaskRequest);
    // The same bit that dump_methods logs as call history retry; here it adds a line only when
    // set, hence the constant 1.
    if (b.flagsA & 0x01)
        DUMP("iPhone specific case where we have retry CH download on previous abort %d", 1);
    DUMP("ATSYNC force charset %s", yes_no(b.flagsA, 0x10));
    // Logged as the stored number, not the keyword: 7 stands for AT_UTF8 in cBLMDIDAtCharsets.
    DUMP("ATSYNC charset value %d", b.atCharset);
    DUMP("Cancel extendedIdentify %d", bit(b.flagsA, 0x20));
    DUMP("Role switch needed %d", bit(b.flagsA, 0x40));
    DUMP("Role be slave for A2DP %d", bit(b.flagsA, 0x80));
    DUMP("force use CSQ cmd %d", bit(b.flagsB, 0x01));
    DUMP("force use CBC cmd %d", bit(b.flagsB, 0x02));
    DUMP("force COD for OPP %d", bit(b.flagsB, 0x04));
    // Logged even when the force flag above is 0. The unset value 0xFFFFFFFF shows as -1 where
    // ptrdiff_t has 32 bits and as 4294967295 where it has 64.
    DUMP("COD for OPP ( if forced )%td", static_cast<ptrdiff_t>(b.codForOpp));
    DUMP("force AT sync step request 1 %d", bit(b.flagsB, 0x08));
    DUMP("CHLD=1 Error No Switch %d", bit(b.flagsB, 0x10));
    DUMP("Internal call hist %d", bit(b.flagsB, 0x20));
    DUMP("Avoid MP3 codec %d", bit(b.flagsB, 0x40));
    // 255 here means that no charset was named; it is the end value of cBLMDIDDefaultCharsets.
    DUMP("Default Charset %d", b.defaultCharset);
    DUMP("NO CHLD response %d", bit(b.flagsB, 0x80));
    DUMP("Skip CPBR_Size Rsp %d", bit(b.flagsC, 0x01));
    DUMP("SCO DTMF needed %d", bit(b.flagsC, 0x02));
    // Hexadecimal without a prefix: a mask of 0x40 is logged as 40.
    DUMP("Forbidden ESCO packet type mask %x", b.forbiddenEscoMask);
    DUMP("Bad audio gain from phone %d", bit(b.flagsC, 0x04));
    DUMP("Sniff mode needs to be forced %d", bit(b.flagsC, 0x08));
    DUMP("Quick SCO opening needs to be forced %d", bit(b.flagsC, 0x10));
    DUMP("Sniff Mode should not be asked %d", bit(b.flagsC, 0x20));
    DUMP("Vantor ringtone must always be played %d", bit(b.flagsC, 0x40));
    DUMP("Force SCO at call transfer %d", bit(b.flagsC, 0x80));
    // The stored setting, not the decision: with 0, BLM_DID_ShouldOpenA2DPsignalingOnly goes by
    // the remote's features and may still answer 1.
    DUMP("Open only signaling channel when connection A2DP %d",
         static_cast<int>(b.a2dpSignalingOnly));
    DUMP("Force AVRCP metadata polling %d", b.avrcpPolling);
    // 0 means no limit; BLM_DID_Get_MaxObexMTU turns it into 0xFFFF for its callers.
    DUMP("Maximum obex MTU %d", b.maxObexMtu);
    DUMP("Connect avrcp before a2dp %d", bit(b.flagsD, 0x01));
    DUMP("decode phonenumber during CH ATsync %d", bit(b.flagsD, 0x02));
    DUMP("SBC minimum bitpool %d", b.sbcMinBitpool);
    DUMP("Forbid AVRCP browsing %s", yes_no(b.flagsD, 0x80));
    DUMP("MAP: No MIME for MMS %d", bit(b.flagsE, 0x04));
    DUMP("MAP: No MIME for EMAIL %d", bit(b.flagsE, 0x08));
    DUMP("MAP: Msg Type Filter 0x%x", b.mapMsgTypeFilter);
    DUMP("Delay AVRCP1.3 init %s", yes_no(b.flagsE, 0x20));
    DUMP("HFP: Read Extra Cops Response after OK: %s", yes_no(b.flagsE, 0x40));
}

} // namespace

// device must not be null, as it is read at once. The four Device ID numbers of the entry are not
// logged.
extern "C" void Device_Id_Dump(const BLM_DID_DEVICE_T *device)
{
    OZL_LOG(BT_DID, SUP_LOG_INFO, "%s",
            "=============================================================================");
    // The built-in default entry gives ID 1 with EMPTY for all three texts.
    OZL_LOG(BT_DID, SUP_LOG_INFO, "ID: %d Vendor: '%s' Model: '%s' Version: '%s'", device->modelId,
            text_or_empty(device->vendor), text_or_empty(device->model),
            text_or_empty(device->version));
    // Both dump functions take a reference, so an entry without behaviour has to stop here.
    if (device->behavior == nullptr) {
        OZL_LOG(BT_DID, SUP_LOG_INFO, "  NO BEHAVIOUR");
        return;
    }
    dump_methods(*device->behavior);
    dump_details(*device->behavior);
}
