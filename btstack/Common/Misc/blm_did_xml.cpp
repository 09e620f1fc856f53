// The behaviour database: devices and behaviours in XML, parsed by the stack's XML parser into
// records that live until the process ends; a failed load or merge keeps nothing.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_did.h"
#include "blm_did_keywords.h"
#include "blm_did_users.h"
#include "blm_fmgt.h"
#include "xml_parser.h"
#include "azurn_fs.h"

#include "crypto/cipher.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <iterator>

// Builds linked device and behaviour records from XML and hands the finished devices to the global
// list that SDP matching walks. The parser calls element, attribute and tag_end; these drive a
// stack of states in the Context kept in the parser's userData, where opening an element appends a
// record and attributes fill the one at the tail. After the last input, judge either publishes the
// records or releases them. Initialisation first compares a stored digest to notice a changed
// database, then decrypts and parses the built-in one; further XML can be merged later through the
// same callbacks.
extern "C" const char cBLMDIDKeySetting[];
extern "C" const char cBLMDIDDigestSetting[];

namespace
{

constexpr uint32_t kStackSlots = 16;
// A multiple of the 16-byte AES block, as is the header, so chunk boundaries fall on block
// boundaries.
constexpr uint32_t kChunk = 64;
constexpr uint32_t kHeader = 16;

// The entries of the state stack, one per open element. kClose is never pushed: as a transition's
// target it tells move() to pop.
enum State : uint32_t {
    kDocument = 0,
    kDeclaration = 1,
    kList = 2,
    kDevice = 3,
    kBehavior = 4,
    kSniff = 5,
    kSyncml = 6,
    kSkipped = 9,
    kClose = 0xFF,
};

// Flag bits joined to the element keyword, so one number describes a tag event. kEnd with no
// keyword is an end reported by tag_end, which passes no name. Keywords must stay below 0x1000 to
// keep clear of both bits.
constexpr uint32_t kEnd = 0x2000;
constexpr uint32_t kInstruction = 0x1000;

// Texts made by one load, so that a failure frees each exactly once whatever shares it.
struct Text {
    Text *next;
    char data[1];
};

// Lives inside the parser object, so it is gone after xml_parser_destroy. Nothing here sets its
// fields up: the code counts on it starting as zeros, which means state kDocument at depth 0 and
// empty lists.
struct Context {
    uint32_t stack[kStackSlots];
    uint32_t depth;
    BLM_DID_DEVICE_T *deviceHead, *deviceTail;
    BLM_DID_BEHAVIOR_T *behaviorHead, *behaviorTail;
    const BLM_DID_BEHAVIOR_T **slot; // behaviour field of the device being built
    Text *texts;
};

Context *context_of(XML_PARSER *p)
{
    return static_cast<Context *>(p->userData);
}

const char *shown(const char *text)
{
    return text != nullptr ? text : "";
}

char *copy_text(Context *c, const char *text, const char *suffix = "")
{
    const size_t n = strlen(text), m = strlen(suffix);
    // sizeof(Text) already contains one byte of data, which covers the terminator. "ab" with "
    // (copy)" needs 2 + 7 further bytes.
    auto *t = static_cast<Text *>(malloc(sizeof(Text) + n + m));
    if (t == nullptr)
        return nullptr;
    memcpy(t->data, text, n);
    memcpy(t->data + n, suffix, m + 1);
    // The text belongs to the Context, not to the record that will point to it, so records must
    // not free their strings.
    t->next = c->texts;
    c->texts = t;
    return t->data;
}

uint16_t decimal16(const char *text)
{
    // Text that does not start with a number gives 0, and only the low 16 bits are kept: "65537"
    // gives 1.
    return static_cast<uint16_t>(strtoul(text, nullptr, 10));
}

bool yes(const char *word)
{
    return BLM_DID_Keyword(cBLMDIDBooleans, word) != 0;
}

// --- actions of the element table; each returns false to fail the load

bool device_start(Context *c)
{
    auto *d = static_cast<BLM_DID_DEVICE_T *>(calloc(1, sizeof(BLM_DID_DEVICE_T)));
    if (!AZURN_CHECK(d != nullptr, "new_device!=NULL"))
        return false;
    // A device that names no behaviour keeps the standard one, so the pointer is never null and
    // behavior_start can copy through it.
    d->behavior = &cBLMDIDStandardBehaviour;
    // In the SDP match, a missing product or version number accepts whatever the remote has, while
    // a missing vendor number rejects.
    d->diProductId = d->diVersion = d->diBtVendor = d->diUsbVendor = BLM_DID_NO_NUMBER;
    // The device joins the list before its attributes are read, so release() finds it even if one
    // of them fails the load.
    if (c->deviceTail != nullptr)
        c->deviceTail->next = d;
    else
        c->deviceHead = d;
    c->deviceTail = d;
    // From here until its behaviour element or the device itself closes, a behaviour that is
    // referenced or opened is attached to this device.
    c->slot = &d->behavior;
    return true;
}

bool device_end(Context *c)
{
    const BLM_DID_DEVICE_T *d = c->deviceTail;
    // Cleared so that a behaviour opened later at list level starts from the standard one and does
    // not attach to this device.
    c->slot = nullptr;
    // One device without a usable id fails the entire load, not just this entry.
    if (d->modelId == BLM_DID_UNKNOWN_MODEL) {
        OZL_LOG(BT_DID, SUP_LOG_ERR, "Missing ID for %s/%s", shown(d->vendor), shown(d->model));
        return false;
    }
    return true;
}

void append_behavior(Context *c, BLM_DID_BEHAVIOR_T *b)
{
    if (c->behaviorTail != nullptr)
        c->behaviorTail->next = b;
    else
        c->behaviorHead = b;
    // The tail is also the record being filled: the behaviour, sniff and SyncML attribute handlers
    // write to it.
    c->behaviorTail = b;
}

BLM_DID_BEHAVIOR_T *new_behavior(const BLM_DID_BEHAVIOR_T &base)
{
    auto *b = static_cast<BLM_DID_BEHAVIOR_T *>(malloc(sizeof(BLM_DID_BEHAVIOR_T)));
    if (!AZURN_CHECK(b != nullptr, "new_behavior!=NULL"))
        return nullptr;
    *b = base;
    // The base may itself be linked into a list, so its copied link must be cut. The other
    // pointers, such as the name, stay shared with the base.
    b->next = nullptr;
    return b;
}

bool behavior_start(Context *c)
{
    // Inside a device the base is what the device has so far, the standard behaviour or the copy
    // made by a behaviour reference. A nested element therefore only needs to state its
    // differences.
    BLM_DID_BEHAVIOR_T *b = new_behavior(c->slot != nullptr ? **c->slot : cBLMDIDStandardBehaviour);
    if (b == nullptr)
        return false;
    append_behavior(c, b);
    if (c->slot != nullptr)
        *c->slot = b;
    return true;
}

bool behavior_end(Context *c)
{
    // The device's behaviour is settled now. Another behaviour element in the same device would
    // start from the standard one and stay unattached.
    c->slot = nullptr;
    return true;
}

bool sniff_start(Context *c)
{
    BLM_DID_BEHAVIOR_T *b = c->behaviorTail;
    // An inherited handler is kept; only an empty one, as SNIFF="yes" leaves it, is filled in. The
    // values below are defaults that the element's own attributes then overwrite one by one.
    if (b->sniffHandler == nullptr)
        b->sniffHandler = BLM_DID_DisableSniffMode;
    b->sniffPeriod = 0x0800;
    b->sniffAttempt = 4;
    b->sniffTimeout = 1;
    b->sniffTimer = 1000;
    return true;
}

struct Transition {
    uint32_t state;
    uint32_t event;
    uint32_t next;
    bool (*action)(Context *);
};

// Each row reads: in this state, on exactly this event, go there after running the action. End
// rows with an action are needed in both forms, with and without the keyword, or the action would
// be missed; for the others the fallback in element() pops just the same.
constexpr Transition kTransitions[] = {
    {kDocument, kInstruction | BLM_DID_EL_XML, kDeclaration, nullptr},
    {kDeclaration, kInstruction, kClose, nullptr},
    {kDocument, BLM_DID_EL_BEHAVIOR_LIST, kList, nullptr},
    {kList, kEnd | BLM_DID_EL_BEHAVIOR_LIST, kClose, nullptr},
    {kList, BLM_DID_EL_BEHAVIOR, kBehavior, behavior_start},
    {kList, BLM_DID_EL_DEVICE, kDevice, device_start},
    {kDevice, kEnd, kClose, device_end},
    {kDevice, kEnd | BLM_DID_EL_DEVICE, kClose, device_end},
    {kDevice, BLM_DID_EL_BEHAVIOR, kBehavior, behavior_start},
    {kBehavior, kEnd, kClose, behavior_end},
    {kBehavior, kEnd | BLM_DID_EL_BEHAVIOR, kClose, behavior_end},
    {kBehavior, BLM_DID_EL_SNIFF, kSniff, sniff_start},
    {kSniff, kEnd, kClose, nullptr},
    {kBehavior, BLM_DID_EL_SYNCML, kSyncml, nullptr},
    {kSyncml, kEnd, kClose, nullptr},
};

bool move(Context *c, uint32_t next)
{
    if (next == kClose) {
        if (c->depth == 0) {
            OZL_LOG(BT_DID, SUP_LOG_ERR, "ERROR!!! state stack underflow\n");
            return false;
        }
        c->depth--;
        return true;
    }
    // Slot 0 belongs to the document, so 15 elements can be open at once; opening a sixteenth
    // fails the load.
    if (c->depth + 1 >= kStackSlots) {
        OZL_LOG(BT_DID, SUP_LOG_ERR, "ERROR!!! state stack overflow\n");
        return false;
    }
    c->stack[++c->depth] = next;
    return true;
}

int element(XML_PARSER *p, const char *name)
{
    Context *c = context_of(p);
    uint32_t event = name != nullptr ? BLM_DID_Keyword(cBLMDIDElements, name) : 0;
    if (p->closing)
        event |= kEnd;
    if (p->processingInstruction)
        event |= kInstruction;
    // The end of an ordinary opening tag carries no keyword and no flag, and must not disturb the
    // stack.
    if (event == 0)
        return 0;
    const uint32_t state = c->stack[c->depth];
    for (const Transition &t : kTransitions)
        if (t.state == state && t.event == event) {
            // The action runs before the state changes. A nonzero return stops the parse, and
            // judge() then discards what was built.
            if (t.action != nullptr && !t.action(c))
                return 1;
            return move(c, t.next) ? 0 : 1;
        }
    // An end without a row, such as a named end of a sniff element, still has to pop its level.
    if (event & kEnd)
        return move(c, kClose) ? 0 : 1;
    OZL_LOG(BT_DID, SUP_LOG_ERR, "Unknown tag: %s\n", shown(name));
    // The element is pushed, not dropped, so that its end pops the right level. No row starts from
    // kSkipped, so elements nested in it are skipped too, even known ones such as a device.
    return move(c, kSkipped) ? 0 : 1;
}

int tag_end(XML_PARSER *p)
{
    return element(p, nullptr);
}

int text(XML_PARSER *, const char *)
{
    return 0;
}

void ignore_attribute(const char *name)
{
    OZL_LOG(BT_DID, SUP_LOG_WARN, "Incorrect attribute name %s. Ignore it\n", name);
}

// --- device attributes

bool set_text(Context *c, const char **field, const char *value)
{
    // A text replaced here is not freed, as another record may share it; it stays on the Context's
    // list.
    char *t = copy_text(c, value);
    if (!AZURN_CHECK(t != nullptr, "text!=NULL"))
        return false;
    *field = t;
    return true;
}

bool reference_behavior(Context *c, const char *value)
{
    // Only behaviours of the current parse are searched, ignoring case. The referenced behaviour
    // must therefore come earlier in the same document; those kept from previous loads are not
    // found.
    const BLM_DID_BEHAVIOR_T *found = c->behaviorHead;
    while (found != nullptr && (found->name == nullptr || strcasecmp(found->name, value) != 0))
        found = found->next;
    if (found == nullptr) {
        OZL_LOG(BT_DID, SUP_LOG_ERR, "Unknown behavior '%s'\n", value);
        // An unknown name is logged but does not fail the load: the device keeps the behaviour it
        // had.
        return true;
    }
    if (c->slot == nullptr) {
        OZL_LOG(BT_DID, SUP_LOG_ERR, "Duplicate behavior reference\n");
        return true;
    }
    BLM_DID_BEHAVIOR_T *b = new_behavior(*found);
    if (b == nullptr)
        return false;
    b->name = copy_text(c, found->name, " (copy)");
    if (!AZURN_CHECK(b->name != nullptr, "new_behavior!=NULL")) {
        // The record is not on the list yet, so release() would miss it and it must be freed here.
        free(b);
        return false;
    }
    *c->slot = b;
    append_behavior(c, b);
    return true;
}

bool device_attribute(Context *c, const char *name, const char *value)
{
    BLM_DID_DEVICE_T *d = c->deviceTail;
    switch (BLM_DID_Keyword(cBLMDIDDeviceReferences, name)) {
    case BLM_DID_REF_ID: {
        if (value == nullptr) {
            OZL_LOG(BT_DID, SUP_LOG_ERR, "ID with no value\n");
            return true;
        }
        const char *digits = value;
        // Leading non-digits are skipped, so an id written as "model12" gives 12.
        while (*digits != '\0' && (*digits < '0' || *digits > '9'))
            digits++;
        const uint16_t id = decimal16(digits);
        if (id == BLM_DID_UNKNOWN_MODEL)
            OZL_LOG(BT_DID, SUP_LOG_ERR,
                    "Trying to set reserved UNKNOWN model id for model %s/%s\n", shown(d->vendor),
                    shown(d->model));
        else if (d->modelId != BLM_DID_UNKNOWN_MODEL && d->modelId != id)
            OZL_LOG(BT_DID, SUP_LOG_ERR,
                    "Device model %s/%s is being redefined from id %d to id %d\n", shown(d->vendor),
                    shown(d->model), d->modelId, id);
        // The id is stored even after the messages above. The reserved one then makes device_end
        // fail the load, unless a later ID attribute replaces it.
        d->modelId = id;
        return true;
    }
    case BLM_DID_REF_BEHAVIOR:
        return value == nullptr || reference_behavior(c, value);
    default:
        break;
    }
    const uint16_t which = BLM_DID_Keyword(cBLMDIDDeviceAttributes, name);
    if (which == BLM_DID_DEV_UNKNOWN) {
        ignore_attribute(name);
        return true;
    }
    if (value == nullptr)
        return true;
    switch (which) {
    case BLM_DID_DEV_VENDOR:
        return set_text(c, &d->vendor, value);
    case BLM_DID_DEV_MODEL:
        return set_text(c, &d->model, value);
    case BLM_DID_DEV_VERSION:
        return set_text(c, &d->version, value);
    case BLM_DID_DEV_BT_VENDOR:
        d->diBtVendor = decimal16(value);
        break;
    case BLM_DID_DEV_USB_VENDOR:
        d->diUsbVendor = decimal16(value);
        break;
    case BLM_DID_DEV_PRODUCT:
        d->diProductId = decimal16(value);
        break;
    default:
        // The default case takes whichever known keyword has no case of its own, so a keyword
        // added to the table needs a case, or it would overwrite the version number.
        d->diVersion = decimal16(value);
        break;
    }
    return true;
}

// --- behaviour attributes

enum class Kind : uint8_t {
    Name,
    Flag,
    Sniff,
    Charset,
    CodForOpp,
    A2dp,
    Signal,
    Table8,
    Table16,
    Table32,
    Number8,
    Number16,
    Ignored,
};

// One row per attribute name. The kind must agree with the width of the field at the offset,
// because store() writes raw bytes there and nothing else checks it.
struct BehaviorAttribute {
    const char *name;
    Kind kind;
    size_t offset; // field, or the flags byte
    uint8_t bit;   // Flag
    const BLM_DID_KEYWORD_T *table;
};

#define FIELD(f) offsetof(BLM_DID_BEHAVIOR_T, f)
#define FLAG(n, f, b)                                                                              \
    {                                                                                              \
        n, Kind::Flag, FIELD(f), b, nullptr                                                        \
    }
#define TABLE(n, k, f, t)                                                                          \
    {                                                                                              \
        n, k, FIELD(f), 0, t                                                                       \
    }
#define NUMBER(n, k, f)                                                                            \
    {                                                                                              \
        n, k, FIELD(f), 0, nullptr                                                                 \
    }
#define OTHER(n, k)                                                                                \
    {                                                                                              \
        n, k, 0, 0, nullptr                                                                        \
    }

constexpr BehaviorAttribute kBehaviorAttributes[] = {
    OTHER("NAME", Kind::Name),
    FLAG("CALLHISTRETRYONABORT", flagsA, 0x01),
    FLAG("CALLHISTORYSWITCHED", flagsA, 0x02),
    FLAG("SMSSYNC", flagsA, 0x04),
    FLAG("SYNCML", flagsA, 0x08),
    FLAG("CANCELINITEXTDONE", flagsA, 0x20),
    FLAG("ROLESWITCHNEEDED", flagsA, 0x40),
    FLAG("ROLE_BESLAVE_FORA2DP", flagsA, 0x80),
    FLAG("FORCECSQCMD", flagsB, 0x01),
    FLAG("FORCECBCCMD", flagsB, 0x02),
    {"FORCELAPTOPCODFOROPP", Kind::CodForOpp, FIELD(flagsB), 0x04, nullptr},
    FLAG("FORCEATSYNCSTEPREQ", flagsB, 0x08),
    FLAG("CHLD1ERRORNOSW", flagsB, 0x10),
    FLAG("ISINTCALLHIST", flagsB, 0x20),
    FLAG("AVOIDMP3", flagsB, 0x40),
    FLAG("NOCHLDRESPONSE", flagsB, 0x80),
    FLAG("SKIPCPBRSZRESP", flagsC, 0x01),
    FLAG("DTMFSCONOTSUPP", flagsC, 0x02),
    FLAG("BADAUDIOFROMPHONE", flagsC, 0x04),
    FLAG("FORCESNIFFMODE", flagsC, 0x08),
    FLAG("QUICKSCO", flagsC, 0x10),
    FLAG("SNIFFNOTASKED", flagsC, 0x20),
    FLAG("NORINGTONE", flagsC, 0x40),
    FLAG("FORCESCOATCALLTRANSFER", flagsC, 0x80),
    FLAG("AVRCPFIRST", flagsD, 0x01),
    FLAG("DECODNUMCHATSYNC", flagsD, 0x02),
    FLAG("DONTCHUPINCOMING", flagsD, 0x04),
    FLAG("IMGDOUBLESYNC", flagsD, 0x08),
    FLAG("PBAPIMGSINGLESYNC", flagsD, 0x10),
    FLAG("FORBIDPBAPINSINGLESYNC", flagsD, 0x20),
    FLAG("BYPASSATSYNCCHARSETSELECTION", flagsD, 0x40),
    FLAG("FORBIDAVRCPBROWSING", flagsD, 0x80),
    FLAG("FORCEATCHUPONACTIVE", flagsE, 0x01),
    FLAG("DONTENDWAITING", flagsE, 0x02),
    FLAG("MAP_MMS_NOMIME", flagsE, 0x04),
    FLAG("MAP_EMAIL_NOMIME", flagsE, 0x08),
    FLAG("REFUSE_WBS", flagsE, 0x10),
    FLAG("DELAY_AVRCP13_INIT", flagsE, 0x20),
    FLAG("READ_EXTRA_COPS", flagsE, 0x40),
    OTHER("SNIFF", Kind::Sniff),
    TABLE("CHARSETVALUE", Kind::Charset, atCharset, cBLMDIDAtCharsets),
    OTHER("A2DPSIGONLY", Kind::A2dp),
    TABLE("SIGNAL", Kind::Signal, signal, cBLMDIDSignals),
    TABLE("DIAL", Kind::Table16, dialMethod, cBLMDIDDialMethods),
    TABLE("TEL", Kind::Table8, telMethod, cBLMDIDTelMethods),
    TABLE("SYNC", Kind::Table8, syncMethod, cBLMDIDSyncMethods),
    TABLE("CALLHISTORY", Kind::Table8, callHistoryMethod, cBLMDIDSyncMethods),
    TABLE("SIMSYNC", Kind::Table8, simMethod, cBLMDIDSyncMethods),
    TABLE("AVHFP", Kind::Table32, avhfpMethod, cBLMDIDAvHfpMethods),
    TABLE("DTMF", Kind::Table32, dtmfMethod, cBLMDIDDtmfMethods),
    TABLE("DEFAULTCHARSET", Kind::Table8, defaultCharset, cBLMDIDDefaultCharsets),
    NUMBER("FORBIDDENESCOPACKETMASK", Kind::Number16, forbiddenEscoMask),
    NUMBER("FORCEAVRCPPOLLING", Kind::Number8, avrcpPolling),
    NUMBER("MAXOBEXMTU", Kind::Number16, maxObexMtu),
    NUMBER("SBC_MINBITPOOL", Kind::Number8, sbcMinBitpool),
    NUMBER("MAP_MSG_TYPE_FILTER", Kind::Number8, mapMsgTypeFilter),
    OTHER("ISA", Kind::Ignored),
    OTHER("BASE", Kind::Ignored),
    OTHER("CLASSOFDEVICE", Kind::Ignored),
    OTHER("COD", Kind::Ignored),
    OTHER("MAJORSERVICECLASS", Kind::Ignored),
    OTHER("MSC", Kind::Ignored),
    OTHER("NEWPAIRING", Kind::Ignored),
};

#undef FIELD
#undef FLAG
#undef TABLE
#undef NUMBER
#undef OTHER

void store(BLM_DID_BEHAVIOR_T *b, size_t offset, Kind kind, uint32_t value)
{
    auto *field = reinterpret_cast<uint8_t *>(b) + offset;
    if (kind == Kind::Table8 || kind == Kind::Number8) {
        *field = static_cast<uint8_t>(value);
    } else if (kind == Kind::Table16 || kind == Kind::Number16 || kind == Kind::Charset) {
        const auto v = static_cast<uint16_t>(value);
        // The field is reached through a byte pointer, so memcpy avoids an access of the wrong
        // type or alignment. Values are cut to the field's width: "300" in an 8-bit number is
        // stored as 44.
        memcpy(field, &v, sizeof v);
    } else {
        // Signal and Table32 end up here, so their fields must be four bytes wide.
        memcpy(field, &value, sizeof value);
    }
}

bool behavior_attribute(Context *c, const char *name, const char *value)
{
    BLM_DID_BEHAVIOR_T *b = c->behaviorTail;
    if (!AZURN_CHECK(b != nullptr, "beh!=NULL"))
        return false;
    // Stricter than the other attribute handlers, which tolerate a missing value: here it fails
    // the load.
    if (value == nullptr) {
        OZL_LOG(BT_DID, SUP_LOG_ERR, "Missing value for attribute \"%s\"\n", name);
        return false;
    }
    const BehaviorAttribute *a = std::begin(kBehaviorAttributes);
    while (a != std::end(kBehaviorAttributes) && strcasecmp(a->name, name) != 0)
        a++;
    if (a == std::end(kBehaviorAttributes)) {
        ignore_attribute(name);
        return true;
    }
    auto *flags = reinterpret_cast<uint8_t *>(b) + a->offset;
    switch (a->kind) {
    case Kind::Name:
        // The first name stays. A behaviour copied from a named one already carries that name, so
        // its own NAME is logged and ignored.
        if (b->name != nullptr) {
            OZL_LOG(BT_DID, SUP_LOG_ERR, "duplicate name '%s' was '%s'\n", value, b->name);
            return true;
        }
        return set_text(c, &b->name, value);
    case Kind::Flag:
    // A yes sets only the row's bit and a no clears it, leaving the neighbours alone: AVOIDMP3
    // turns a flagsB of 0x01 into 0x41, and back. The clearing matters because the bit may be
    // inherited from the base.
    case Kind::CodForOpp:
        *flags = yes(value) ? *flags | a->bit : *flags & ~a->bit;
        // Only a yes touches codForOpp; a no clears the bit but leaves the inherited class value
        // in place.
        if (a->kind == Kind::CodForOpp && (*flags & a->bit))
            b->codForOpp = BLM_DID_LAPTOP_COD;
        return true;
    case Kind::Sniff:
        b->sniffHandler = yes(value) ? nullptr : BLM_DID_DisableSniffMode;
        return true;
    case Kind::Charset:
        // The flag records that a character set was stated, in addition to which one.
        b->flagsA |= BLM_DID_A_CHARSET_FORCED;
        store(b, a->offset, a->kind, BLM_DID_Keyword(a->table, value));
        return true;
    case Kind::A2dp:
        b->a2dpSignalingOnly = yes(value) ? 1 : 2;
        return true;
    case Kind::Signal:
    case Kind::Table8:
    case Kind::Table16:
    case Kind::Table32:
        store(b, a->offset, a->kind, BLM_DID_Keyword(a->table, value));
        return true;
    case Kind::Number8:
    case Kind::Number16:
        store(b, a->offset, a->kind, static_cast<uint32_t>(strtoul(value, nullptr, 10)));
        return true;
    case Kind::Ignored:
        // Known names without effect are accepted silently, whereas names missing from the table
        // are logged.
        return true;
    }
    return true;
}

// --- sniff and SyncML attributes

uint16_t hex16(const char *value)
{
    // The lower-case "0x" prefix is required: "0x0800" gives 2048, while "0800" gives 0xFFFF.
    unsigned v;
    return sscanf(value, "0x%X", &v) == 1 ? static_cast<uint16_t>(v) : 0xFFFF;
}

// A number and a unit: "M..." milliseconds, anything else (or none) seconds.
uint16_t timer_ms(const char *value)
{
    int n = 0;
    char unit[3] = {};
    // The unit may follow directly or after blanks: "500MS" gives 500, "2" and "2s" both give
    // 2000. Two characters of unit and the terminator fill the array.
    const int read = sscanf(value, "%d%2s", &n, unit);
    if (read < 1 || n <= 0)
        return 0xFFFF;
    const bool ms = read == 2 && (unit[0] == 'M' || unit[0] == 'm');
    // The result has 16 bits, so a time in seconds must not exceed 65.
    return static_cast<uint16_t>(ms ? uint32_t(n) : uint32_t(n) * 1000u);
}

bool sniff_attribute(Context *c, const char *name, const char *value)
{
    BLM_DID_BEHAVIOR_T *b = c->behaviorTail;
    const uint16_t which = BLM_DID_Keyword(cBLMDIDSniffAttributes, name);
    // The test relies on the timer being the last valid keyword, and the default case below on it
    // being the only one left.
    if (which > BLM_DID_SNIFF_TIMER) {
        ignore_attribute(name);
        return true;
    }
    if (value == nullptr)
        return true;
    switch (which) {
    case BLM_DID_SNIFF_PERIOD:
        b->sniffPeriod = hex16(value);
        break;
    case BLM_DID_SNIFF_ATTEMPT:
        b->sniffAttempt = hex16(value);
        break;
    case BLM_DID_SNIFF_TIMEOUT:
        b->sniffTimeout = hex16(value);
        break;
    default:
        b->sniffTimer = timer_ms(value);
        break;
    }
    return true;
}

bool syncml_attribute(Context *c, const char *name, const char *value)
{
    BLM_DID_BEHAVIOR_T *b = c->behaviorTail;
    const uint16_t which = BLM_DID_Keyword(cBLMDIDSyncmlAttributes, name);
    if (which == BLM_DID_SYNCML_DISABLE) {
        // The attribute says disable, so the flag is inverted: yes, or no value at all, clears it.
        if (value == nullptr || yes(value))
            b->flagsA &= ~BLM_DID_A_SYNCML;
        else
            b->flagsA |= BLM_DID_A_SYNCML;
        return true;
    }
    if (which > BLM_DID_SYNCML_TASK_REQUEST) {
        ignore_attribute(name);
        return true;
    }
    if (value == nullptr)
        return true;
    if (which == BLM_DID_SYNCML_TASK_REQUEST) {
        unsigned v;
        if (sscanf(value, "0x%X", &v) == 1)
            b->syncmlTaskRequest = static_cast<uint16_t>(v);
        return true;
    }
    // The keywords between disable and task request are texts, numbered from 1: keyword 1 goes to
    // element 0. The array and the keyword order must be changed together.
    return set_text(c, &b->syncml[which - 1], value);
}

int attribute(XML_PARSER *p, const char *name, const char *value)
{
    Context *c = context_of(p);
    bool ok = true;
    // The top of the stack decides who gets the attribute, so element() must have pushed the state
    // before the element's attributes arrive.
    switch (c->stack[c->depth]) {
    case kDeclaration:
    case kList:
        break;
    case kDevice:
        ok = device_attribute(c, name, value);
        break;
    case kBehavior:
        ok = behavior_attribute(c, name, value);
        break;
    case kSniff:
        ok = sniff_attribute(c, name, value);
        break;
    case kSyncml:
        ok = syncml_attribute(c, name, value);
        break;
    case kSkipped:
        OZL_LOG(BT_DID, SUP_LOG_ERR, "Shadowed XML attribute: %s=\"%s\"\n", name, shown(value));
        break;
    default:
        OZL_LOG(BT_DID, SUP_LOG_ERR, "Unhandled XML attribute: %s=\"%s\"\n", name, shown(value));
        break;
    }
    return ok ? 0 : 1;
}

XML_PARSER *init_parser()
{
    // The caller owns the parser and must call judge() before destroying it, since the records
    // built are reachable only through its Context.
    XML_PARSER *p = xml_parser_new(sizeof(Context));
    if (!AZURN_CHECK(p != nullptr, "parser!=NULL"))
        return nullptr;
    p->elementName = element;
    p->tagEnd = tag_end;
    p->attribute = attribute;
    p->text = text;
    return p;
}

void release(Context *c)
{
    // A device does not own its behaviour, which is on the behaviour list or is the standard one,
    // so only the device itself is freed.
    for (BLM_DID_DEVICE_T *d = c->deviceHead; d != nullptr;) {
        OZL_LOG(BT_DID, SUP_LOG_INFO, "FREEING %s-%s\n", shown(d->vendor), shown(d->model));
        BLM_DID_DEVICE_T *next = d->next;
        free(d);
        d = next;
    }
    for (BLM_DID_BEHAVIOR_T *b = c->behaviorHead; b != nullptr;) {
        OZL_LOG(BT_DID, SUP_LOG_INFO, "FREEING BEHAVIOR %s\n", shown(b->name));
        BLM_DID_BEHAVIOR_T *next = b->next;
        free(b);
        b = next;
    }
    // Texts go last, because the messages above still print names stored in them.
    for (Text *t = c->texts; t != nullptr;) {
        Text *next = t->next;
        free(t);
        t = next;
    }
    *c = {};
}

// What successful loads keep: the devices' behaviour records and texts live until the process
// ends, among them bases that only copies refer to.
BLM_DID_BEHAVIOR_T *kept_behaviors;
Text *kept_texts;

void keep(Context *c)
{
    if (c->behaviorTail != nullptr) {
        // The tail lets the whole list be put in front of the kept one in one step. Texts have no
        // tail pointer and are moved one by one.
        c->behaviorTail->next = kept_behaviors;
        kept_behaviors = c->behaviorHead;
    }
    for (Text *t = c->texts; t != nullptr;) {
        Text *next = t->next;
        t->next = kept_texts;
        kept_texts = t;
        t = next;
    }
    *c = {};
}

// Keeps what a parse built when it is whole, else releases it: 1 kept (or nothing built).
// *added tells whether devices joined the list.
int32_t judge(XML_PARSER *p, int result, bool *added)
{
    Context *c = context_of(p);
    *added = false;
    // Depth 0 means that each opened element was closed, so input cut off in the middle is
    // rejected even if the parser reported no error.
    if (result == 0 && c->depth == 0) {
        if (c->deviceHead != nullptr) {
            // New devices go in front of the present list, so they win over older entries when
            // several match. The tail is linked first, or the old list would be lost.
            c->deviceTail->next = cBLMDIDPhoneExceptions;
            cBLMDIDPhoneExceptions = c->deviceHead;
            *added = true;
            keep(c);
            return 1;
        }
        // An empty document counts as success. Behaviours without a device do not: with nothing to
        // use them they are released and the result is 0.
        if (c->behaviorHead == nullptr)
            return 1;
    }
    release(c);
    return 0;
}

bool is_declaration(const char *chunk)
{
    // The tests run from left to right and stop at a terminator, so a very short chunk is not read
    // past its end.
    return chunk[0] == '<' && chunk[1] == '?' && strncasecmp(chunk + 2, "xml", 3) == 0;
}

bool loaded = false;

} // namespace

extern "C" {

uint32_t parse_string_or_binary(const char *text, uint8_t *buffer, uint32_t size)
{
    const bool ok = AZURN_CHECK(text != nullptr, "str!=NULL");
    if (!AZURN_CHECK(buffer != nullptr, "buffer!=NULL") || !ok || size == 0)
        return 0;
    // The return value distinguishes the two forms: plain text is copied, cut to size - 1
    // characters and gives 0, while hexadecimal gives the number of bytes written.
    if (strncmp(text, "0x", 2) != 0) {
        strncpy(reinterpret_cast<char *>(buffer), text, size - 1);
        buffer[size - 1] = 0;
        return 0;
    }
    memset(buffer, 0, size);
    uint32_t n = 0;
    // An odd last digit makes a byte of its own: "0xA1B2C" gives A1, B2, 0C and the result 3.
    // Input stops at the first pair that does not begin with a hexadecimal number, and the rest of
    // the buffer stays zero.
    for (const char *at = text + 2; *at != '\0' && n < size; at += at[1] != '\0' ? 2 : 1) {
        unsigned byte;
        char pair[3] = {at[0], at[1], 0};
        if (sscanf(pair, "%2X", &byte) != 1)
            break;
        buffer[n++] = static_cast<uint8_t>(byte);
    }
    return n;
}

int32_t BLM_Device_Id_XML_Test_Updated(void)
{
    uint8_t digest[BLM_DID_HASH_LENGTH];
    const uint32_t length = parse_string_or_binary(cBLMDIDDigestSetting, digest, sizeof digest);
    AZURN_CHECK(length == BLM_DID_HASH_LENGTH, "hashLength==HASH_LENGTH");
    char path[255];
    if (BLM_FMGT_makeAzurnPath(path, sizeof path, BLM_FMGT_TYPE_RWFS, "%s", "Behavior.hash") ==
        nullptr)
        return 1;
    if (FILE *f = azurn_fs_fopen(path, "rb")) {
        uint8_t stored[BLM_DID_HASH_LENGTH];
        // A file that is too short counts as different, just like a missing one.
        const bool same = fread(stored, 1, sizeof stored, f) == sizeof stored &&
                          memcmp(stored, digest, sizeof digest) == 0;
        fclose(f);
        if (same)
            return 0;
    }
    // The new digest is written at once, so a change is reported a single time; if the file cannot
    // be written, the next call reports it again.
    if (FILE *f = azurn_fs_fopen(path, "wb")) {
        fwrite(digest, 1, sizeof digest, f);
        BLM_FMGT_SyncCloseFile(f);
    }
    return 1;
}

int32_t BLM_Device_Id_XML_Parse_Enciphered(const uint8_t *data, uint32_t length, const uint8_t *key)
{
    // The length is tested first so that the comparison stays within the data. Only the first
    // three header bytes are examined; decryption begins after all 16.
    if (length < kHeader || memcmp(data, "AES", 3) != 0) {
        OZL_LOG(BT_DID, SUP_LOG_ERR, "bad behavior header");
        return 0;
    }
    XML_PARSER *p = init_parser();
    if (p == nullptr)
        return 0;
    crypto_cipher *cipher = cipher_aes_new();
    if (cipher == nullptr) {
        xml_parser_destroy(p);
        return 0;
    }
    AZURN_CHECK(cipher->setkey(cipher, key, BLM_DID_KEY_LENGTH) == 0, "res==0");
    uint8_t iv[64] = {};
    AZURN_CHECK(cipher->set_iv(cipher, iv) == 0, "res==0");
    int result = 0;
    bool first = true;
    // With a length of 176 the chunks start at 16, 80 and 144 and hold 64, 64 and 32 bytes. A
    // parser error ends the loop early.
    for (uint32_t at = kHeader; at < length && result == 0; at += kChunk) {
        const uint32_t n = length - at < kChunk ? length - at : kChunk;
        char chunk[kChunk + 1];
        cipher->decrypt(cipher, reinterpret_cast<uint8_t *>(chunk), data + at, static_cast<int>(n));
        // The parser takes a terminated string, hence the extra byte in the buffer.
        chunk[n] = '\0';
        if (first && !is_declaration(chunk)) {
            first = false;
            continue;
        }
        first = false;
        result = xml_parser_process(p, chunk);
    }
    bool added;
    const int32_t kept = judge(p, result, &added);
    if (cipher->release != nullptr)
        cipher->release(cipher);
    xml_parser_destroy(p);
    return kept;
}

int32_t BLM_Device_Id_XML_Parse_File(void)
{
    if (loaded) {
        OZL_LOG(BT_DID, SUP_LOG_DEBUG, "behavior XML already parsed");
        return 1;
    }
    uint8_t key[64];
    parse_string_or_binary(cBLMDIDKeySetting, key, sizeof key);
    const int32_t result = BLM_Device_Id_XML_Parse_Enciphered(encrypted_behaviors_xml,
                                                              encrypted_behaviors_xml_len, key);
    // Set only on success, so a failed load can be tried again, while a second successful one
    // would list the devices twice.
    loaded = result == 1;
    return result;
}

int32_t BLM_Device_Id_XML_Init(void)
{
    if (BLM_Device_Id_XML_Test_Updated()) {
        OZL_LOG(BT_DID, SUP_LOG_INFO, "behavior XML change detected");
        // Identities found with the previous database may no longer fit, so users are marked for
        // identification before the new one is loaded.
        if (const BLM_DID_USERS *users = BLM_DID_Users())
            users->forget_identities();
    }
    return BLM_Device_Id_XML_Parse_File();
}

int32_t BLM_Device_Id_XML_InsertBehavior(const char *text)
{
    XML_PARSER *p = init_parser();
    if (p == nullptr)
        return 0;
    bool added;
    // The text must be a complete document. judge() also accepts an empty one, so its result is
    // ignored and only added devices count as success.
    judge(p, xml_parser_process(p, text), &added);
    xml_parser_destroy(p);
    return added ? 1 : 0;
}
}
