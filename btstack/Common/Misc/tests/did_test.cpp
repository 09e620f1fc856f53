/*
 * Checks how a behaviour XML becomes a linked list of devices, and how users are then matched to
 * its entries and served by them. Tests write a small XML text, encipher and load it, then look
 * devices up by model id, feed in device id pairs as SDP gives them, or ask the per-user queries.
 * The list hangs on the global cBLMDIDPhoneExceptions and includes a built-in default entry.
 * Users, links and SDP readers are reached through registered records, so a test can put recording
 * ones in their place. The BuiltIn tests cover the shipped database and its digest.
 */
#include "blm_did.h"
#include "blm_did_links.h"
#include "blm_did_sdp_readers.h"
#include "blm_fmgt.h"
#include "blm_user_flash.h"
#include "blt_pum_did_users.h"
#include "blt_pum_user_policy.h"
#include "board_tree.h"
#include "bt_hci_interface.h"
#include "bt_sdp_parser.h"
#include "bt_sdp_readers.h"
#include "ram_users.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "user_policy_tap.h"

#include "crypto/cipher.h"
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Both settings are hex text. parse_string_or_binary turns each into 32 bytes: the key of the
// built-in database and the SHA-256 digest of its plain text.
extern "C" const char cBLMDIDKeySetting[];
extern "C" const char cBLMDIDDigestSetting[];

namespace
{

// The key that load() and encipher() share by default; a text loads only if both sides use the
// same 32 bytes.
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Builds what the loader takes: a 16-byte header that starts with "AES", then the enciphered text.
// A text of 17 bytes is padded to 32, so the result has 48 bytes.
std::vector<uint8_t> encipher(const std::string &text, const uint8_t *key = kKey)
{
    std::vector<uint8_t> plain(text.begin(), text.end());
    // The cipher works on whole 16-byte blocks, so the text is filled up with zeros. A length that
    // is already a multiple of 16 gets no padding.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    std::vector<uint8_t> stored(16 + plain.size(), 0);
    memcpy(stored.data(), "AES", 3);
    crypto_cipher *aes = cipher_aes_new();
    // A fixed start vector makes the same text and key give the same bytes every time, which the
    // comparison with the built-in database depends on.
    const uint8_t iv[16] = {};
    aes->setkey(aes, key, 32);
    aes->set_iv(aes, iv);
    aes->encrypt(aes, stored.data() + 16, plain.data(), static_cast<int>(plain.size()));
    return stored;
}

// Returns the loader's own result: 1 when the document was taken, 0 when it was refused.
int32_t load(const std::string &text)
{
    const auto stored = encipher(text);
    return BLM_Device_Id_XML_Parse_Enciphered(stored.data(), uint32_t(stored.size()), kKey);
}

std::string list(const std::string &body)
{
    return "<?xml version=\"1.0\"?>\n<BEHAVIOR_LIST>" + body + "</BEHAVIOR_LIST>";
}

// BLM_DID_ModelToDevice answers an unknown model with the default entry, not with null, so the
// model id is compared to tell a real hit from that fallback.
const BLM_DID_DEVICE_T *device(uint16_t model)
{
    const BLM_DID_DEVICE_T *d = BLM_DID_ModelToDevice(model);
    return d->modelId == model ? d : nullptr;
}

// Walks the global list to its null end; the default entry is counted too, so a list without
// loaded devices has length 1.
uint32_t list_length()
{
    uint32_t n = 0;
    for (const BLM_DID_DEVICE_T *d = cBLMDIDPhoneExceptions; d != nullptr; d = d->next)
        n++;
    return n;
}

// Member initialisers run before the constructor body, so users_ is registered first and the log
// is cleared after it. SetUp then resets the users before each test body.
class Did : public ::testing::Test
{
  protected:
    // The platform starts (with its own board tree) before a test's tree takes over.
    Did() { azurn_testing::log_clear(); }
    void SetUp() override { azurn_testing::users_reset(); }
    static bool logged(const std::string &text) { return azurn_testing::logged("BT_DID", text); }

    // The users as the start registers them.
    azurn_testing::ScopedRecord<BLM_DID_USERS> users_{BLM_DID_RegisterUsers, BLM_DID_Users,
                                                      BLT_PUM_DidUsers()};
};

TEST_F(Did, AnEmptyListLoadsAndBehavioursWithoutDeviceFail)
{
    EXPECT_EQ(load(list("")), 1);
    EXPECT_EQ(list_length(), 1u) << "the built-in default entry alone";
    // A behaviour that no device takes makes the load return 0. It is freed, and the list is left
    // with the default entry.
    EXPECT_EQ(load(list("<BEHAVIOR NAME=\"b\" AVRCPFIRST=\"YES\"/>")), 0);
    EXPECT_TRUE(logged("FREEING BEHAVIOR b\n"));
    EXPECT_EQ(list_length(), 1u);
}

TEST_F(Did, ADeviceWithModelId0FailsTheWholeLoad)
{
    // A missing ID attribute and an explicit 0 must end the same way, since both leave the model
    // id at 0.
    for (const char *id : {"", " ID=\"0\""}) {
        SCOPED_TRACE(id);
        azurn_testing::log_clear();
        // The valid device 7 comes first on purpose: it is already parsed when the bad one fails,
        // and it must be freed as well instead of staying in the list.
        EXPECT_EQ(load(list("<DEVICE ID=\"7\" VENDOR=\"v1\" MODEL=\"ok\"/>"
                            "<DEVICE VENDOR=\"v\" MODEL=\"m\"" +
                            std::string(id) + "/>")),
                  0);
        EXPECT_TRUE(logged("Missing ID for v/m"));
        EXPECT_TRUE(logged("FREEING v1-ok\n"));
        EXPECT_EQ(device(7), nullptr);
    }
}

TEST_F(Did, ASharedBehaviourGivesEachDeviceItsOwnCopy)
{
    // Device 10 writes the name with a capital S and still finds the behaviour, so the lookup
    // ignores case. Device 11 also nests a BEHAVIOR, which changes its copy.
    ASSERT_EQ(load(list("<BEHAVIOR NAME=\"shared\" MAXOBEXMTU=\"512\" TEL=\"HF_1.0\"/>"
                        "<DEVICE ID=\"10\" BEHAVIOR=\"Shared\"/>"
                        "<DEVICE ID=\"11\" BEHAVIOR=\"shared\">"
                        "<BEHAVIOR DTMF=\"NO_DTMF\"/></DEVICE>")),
              1);
    const BLM_DID_DEVICE_T *a = device(10), *b = device(11);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Separate copies are what let device 11 set its DTMF method to 2 while device 10 keeps 0;
    // MAXOBEXMTU and TEL come from the shared one.
    EXPECT_NE(a->behavior, b->behavior);
    EXPECT_STREQ(a->behavior->name, "shared (copy)");
    EXPECT_STREQ(b->behavior->name, "shared (copy)") << "the nested one starts from the copy";
    EXPECT_EQ(a->behavior->maxObexMtu, 512);
    EXPECT_EQ(b->behavior->telMethod, 4);
    EXPECT_EQ(b->behavior->dtmfMethod, 2u);
    EXPECT_EQ(a->behavior->dtmfMethod, 0u);
    EXPECT_EQ(cBLMDIDPhoneExceptions, a) << "loaded devices come first, in document order";
    EXPECT_EQ(a->next, b);
}

TEST_F(Did, SniffDefaultsAndTimerUnits)
{
    // Expected sniffTimer in milliseconds. A number without a unit counts as seconds, so "3" gives
    // 3000. The field has 16 bits: 70 s is 70000, and 70000 - 65536 leaves 4464. A negative or
    // unreadable time gives 0xFFFF, and no TIMER at all gives 1000.
    struct Case {
        const char *timer;
        uint16_t ms;
    } cases[] = {{nullptr, 1000}, {"2s", 2000}, {"500ms", 500},  {"500Msec", 500},
                 {"70s", 4464},   {"3", 3000},  {"-1s", 0xFFFF}, {"x", 0xFFFF}};
    // Each case gets its own model id, so an entry left from an earlier case cannot answer for it.
    uint16_t id = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timer != nullptr ? c.timer : "none");
        const std::string sniff =
            c.timer != nullptr ? "<SNIFF TIMER=\"" + std::string(c.timer) + "\"/>" : "<SNIFF/>";
        ASSERT_EQ(load(list("<DEVICE ID=\"" + std::to_string(id) + "\"><BEHAVIOR>" + sniff +
                            "</BEHAVIOR></DEVICE>")),
                  1);
        // Reads the device just loaded and then moves the id on for the next case. The pointer is
        // used directly: device() would return null had the load not stored the id.
        const BLM_DID_BEHAVIOR_T *b = device(id++)->behavior;
        EXPECT_EQ(b->sniffHandler, BLM_DID_DisableSniffMode);
        EXPECT_EQ(b->sniffPeriod, 0x0800);
        EXPECT_EQ(b->sniffAttempt, 4);
        EXPECT_EQ(b->sniffTimeout, 1);
        EXPECT_EQ(b->sniffTimer, c.ms);
    }
}

TEST_F(Did, BehaviourAttributesByKind)
{
    // One device carries one attribute of each kind: yes/no words in mixed case, named values, a
    // number and a name the parser does not know.
    ASSERT_EQ(
        load(list("<DEVICE ID=\"30\"><BEHAVIOR NAME=\"k\" SNIFF=\"false\" CHARSETVALUE=\"AT_UCS2\" "
                  "FORCELAPTOPCODFOROPP=\"on\" A2DPSIGONLY=\"maybe\" SIGNAL=\"FALSE\" "
                  "SMSSYNC=\"NO\" DEFAULTCHARSET=\"nonsense\" MAP_MSG_TYPE_FILTER=\"258\" "
                  "ISA=\"x\" FOO=\"1\"/></DEVICE>")),
        1);
    const BLM_DID_BEHAVIOR_T *b = device(30)->behavior;
    EXPECT_STREQ(b->name, "k");
    EXPECT_EQ(b->sniffHandler, BLM_DID_DisableSniffMode);
    EXPECT_EQ(b->atCharset, 6);
    EXPECT_EQ(b->flagsA, 0x08 | 0x10) << "SMS sync cleared, charset forced";
    EXPECT_EQ(b->flagsB, 0x04);
    EXPECT_EQ(b->codForOpp, 769u);
    // A word that is neither true nor false, here "maybe", is stored as 2, apart from the 1 that a
    // plain FALSE gives SIGNAL below.
    EXPECT_EQ(b->a2dpSignalingOnly, 2u);
    EXPECT_EQ(b->signal, 1u);
    // An unknown charset name does not fail the load; the field gets 255.
    EXPECT_EQ(b->defaultCharset, 255);
    // The filter is kept in 8 bits: 258 - 256 = 2.
    EXPECT_EQ(b->mapMsgTypeFilter, 2);
    // An unknown attribute is logged and skipped, unlike the attribute without a value below,
    // which fails the whole load.
    EXPECT_TRUE(logged("Incorrect attribute name FOO. Ignore it\n"));

    EXPECT_EQ(load(list("<DEVICE ID=\"31\"><BEHAVIOR AVRCPFIRST/></DEVICE>")), 0);
    EXPECT_TRUE(logged("Missing value for attribute \"AVRCPFIRST\"\n"));
    EXPECT_EQ(device(31), nullptr);
}

TEST_F(Did, SixteenNestingLevelsOverflow)
{
    // Builds n nested elements inside the list. X is a tag the parser does not know, so this also
    // shows that skipped elements take up levels of the state stack.
    auto nested = [](int n) {
        std::string open, close;
        for (int k = 0; k < n; k++) {
            open += "<X>";
            close = "</X>" + close;
        }
        return list(open + close);
    };
    EXPECT_EQ(load(nested(14)), 1) << "the list and fourteen more: fifteen";
    EXPECT_FALSE(logged("ERROR!!! state stack overflow\n"));
    // The list and fifteen inner elements make sixteen levels, one more than the stack takes, so
    // the load returns 0.
    EXPECT_EQ(load(nested(15)), 0);
    EXPECT_TRUE(logged("ERROR!!! state stack overflow\n"));
}

TEST_F(Did, UnknownAndMisplacedElementsAreSkipped)
{
    // The DEVICE inside JUNK is reported as unknown although the tag is valid elsewhere: what
    // counts is the parent element. Device 41, after the closing tag, shows that parsing picks up
    // again at list level.
    ASSERT_EQ(load(list("<JUNK><DEVICE ID=\"40\"/><BEHAVIOR NAME=\"hidden\"/></JUNK>"
                        "<DEVICE ID=\"41\"/>")),
              1);
    EXPECT_TRUE(logged("Unknown tag: JUNK\n"));
    EXPECT_TRUE(logged("Unknown tag: DEVICE\n"));
    EXPECT_EQ(device(40), nullptr);
    EXPECT_NE(device(41), nullptr);
    EXPECT_EQ(load("<?xml?><DEVICE ID=\"42\"/>"), 1) << "outside the list: skipped";
    EXPECT_EQ(device(42), nullptr);
}

TEST_F(Did, AFirstChunkWithoutTheDeclarationIsSkipped)
{
    // 64 bytes that hold a device of their own, then a whole document.
    std::string first = "<DEVICE ID=\"50\"/>";
    // The device text is 17 characters long, so 47 spaces bring it to exactly 64 and the XML
    // declaration opens the second chunk. With another length the declaration would start inside a
    // chunk.
    first.resize(64, ' ');
    ASSERT_EQ(load(first + list("<DEVICE ID=\"51\"/>")), 1);
    EXPECT_EQ(device(50), nullptr);
    EXPECT_NE(device(51), nullptr);
    // The declaration is also recognised in mixed case.
    ASSERT_EQ(load("<?XmL version=\"1.0\"?><BEHAVIOR_LIST><DEVICE ID=\"52\"/></BEHAVIOR_LIST>"), 1);
    EXPECT_NE(device(52), nullptr);
}

TEST_F(Did, ABadHeaderOrKeyLoadsNothing)
{
    auto stored = encipher(list("<DEVICE ID=\"60\"/>"));
    // Only the first header byte changes, so the refusal comes from the header check and not from
    // the text behind it.
    stored[0] = 'X';
    EXPECT_EQ(BLM_Device_Id_XML_Parse_Enciphered(stored.data(), uint32_t(stored.size()), kKey), 0);
    EXPECT_TRUE(logged("bad behavior header"));
    stored[0] = 'A';
    uint8_t other[32] = {};
    // The return value is left unchecked here: the header is valid again, and what counts is that
    // the garbled text yields no device 60.
    BLM_Device_Id_XML_Parse_Enciphered(stored.data(), uint32_t(stored.size()), other);
    EXPECT_EQ(device(60), nullptr) << "another key deciphers no device";
}

TEST_F(Did, InsertPutsMergedDevicesFirst)
{
    // Insert takes plain XML text, without the header and the cipher that load() needs.
    EXPECT_EQ(BLM_Device_Id_XML_InsertBehavior(list("<DEVICE ID=\"70\" VENDOR=\"a\"/>").c_str()),
              1);
    EXPECT_EQ(BLM_Device_Id_XML_InsertBehavior(list("<DEVICE ID=\"70\" VENDOR=\"b\"/>").c_str()),
              1);
    // Both inserts use model id 70. The later one is found, because it was put in front of the
    // earlier one.
    EXPECT_STREQ(device(70)->vendor, "b");
    // An empty list gives 0 here, while loading one gives 1: there was nothing to insert.
    EXPECT_EQ(BLM_Device_Id_XML_InsertBehavior(list("").c_str()), 0);
    // Two bytes hold one character and the terminator, so the vendor "b" just fits.
    char name[2];
    BLM_DID_GetVendorNameFromId(70, name, sizeof name);
    EXPECT_STREQ(name, "b");
    // Filling with 'x' makes visible which bytes the next call writes. A caller must not take the
    // buffer for an empty string when the device has no model name.
    memset(name, 'x', sizeof name);
    BLM_DID_GetModelNameFromId(70, name, sizeof name);
    EXPECT_EQ(name[0], 'x') << "no model name: only the last byte";
    EXPECT_EQ(name[1], 0);
    EXPECT_EQ(BLM_DID_ModelToDevice(999)->modelId, BLM_DID_STANDARD_MODEL);
}

TEST_F(Did, DeviceIdMatching)
{
    // Device 80 names no version and device 81 no product; a number that is left out matches any
    // value. Model 1630 is there for the computer case.
    ASSERT_EQ(load(list("<DEVICE ID=\"80\" DI_BT_VENDOR_NUMBER=\"100\" DI_PRODUCTID_NUMBER=\"5\"/>"
                        "<DEVICE ID=\"81\" DI_USB_VENDOR_NUMBER=\"200\" DI_VERSION_NUMBER=\"3\"/>"
                        "<DEVICE ID=\"1630\" DI_USB_VENDOR_NUMBER=\"300\"/>")),
              1);
    // Each row is what a remote device reports, with the model expected for it. Where model is 0,
    // the user must end with the standard model and identified at 0.
    struct Case {
        uint16_t source, vendor, product, version;
        uint8_t computer;
        uint16_t model; // 0: nothing stored
    } cases[] = {
        {1, 0, 0, 0, 0, 1},      // the built-in default entry
        {1, 100, 5, 9, 0, 80},   // any version
        {1, 100, 6, 9, 0, 0},    // another product
        {2, 100, 5, 9, 0, 0},    // the USB source does not read the Bluetooth number
        {2, 200, 1, 3, 0, 81},   // any product
        {2, 0xFFFF, 1, 3, 0, 0}, // an unset vendor number never matches
        {3, 100, 5, 9, 0, 0},    // unknown source
        {2, 300, 1, 1, 1, 0},    // a computer of model 1630 stores nothing
        {2, 300, 1, 1, 0, 1630}, // the same for a phone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        // Cleared for each row, so the computer message further down can only come from this row's
        // call.
        azurn_testing::log_clear();
        BltUser *user = azurn_testing::load_ram_user(2);
        // Attribute id and value pairs as the Device ID record numbers them: 0x0205 vendor id
        // source, 0x0201 vendor, 0x0202 product, 0x0203 version. The pair with id 0 ends the list.
        const BLM_USER_PNP_INFO pnp[] = {{0x0205, c.source},
                                         {0x0201, c.vendor},
                                         {0x0202, c.product},
                                         {0x0203, c.version},
                                         {0, 0}};
        BLM_DID_SDP_ProcessPNPinfos(2, pnp, c.computer);
        EXPECT_EQ(user->didModel, c.model != 0 ? c.model : BLM_DID_STANDARD_MODEL);
        EXPECT_EQ(user->identified, c.model != 0 ? 1 : 0);
        if (c.model != 0) {
            // The user points at the behaviour of the list entry itself, not at a copy of it.
            EXPECT_EQ(user->behaviour, BLM_DID_ModelToDevice(c.model)->behavior);
        }
        if (c.computer) {
            EXPECT_TRUE(logged("DID: Apple computer detected"));
        }
    }
    BltUser *user = azurn_testing::load_ram_user(3);
    // Vendor 100 and product 5 would match device 80, but without the source nothing says which
    // numbering the vendor belongs to, so the user stays unidentified.
    const BLM_USER_PNP_INFO no_source[] = {{0x0201, 100}, {0x0202, 5}, {0, 0}};
    BLM_DID_SDP_ProcessPNPinfos(3, no_source, 0);
    EXPECT_EQ(user->identified, 0);
}

// Copies of what the callback was given, kept in global storage because the callback is a plain
// function without a context.
std::vector<BLM_DID_SDP_INFO_T> told;
void tell(uint16_t, const BLM_DID_SDP_INFO_T *info)
{
    told.push_back(*info);
}

// SDP's attribute readers, as SDP's start registers them.
const BLM_DID_SDP_READERS kSdpReaders = {
    .pnp_value = BtS_API_ExtractPNPAttidValue,
    .client_executable_url = BtS_API_ParseClientExecutableURLServiceSearchAttributeResponse,
    .documentation_url = BtS_API_ParseDocumentationURLServiceSearchAttributeResponse,
    .service_description = BtS_API_ParseServiceDescriptionServiceSearchAttributeResponse,
};

TEST_F(Did, DeviceIdAttributesFillTheUsersPairs)
{
    BltUser *user = azurn_testing::load_ram_user(1);
    // A leftover pair from an earlier query. The specification id 0x0200 has to wipe it before it
    // is stored in the first place itself.
    user->pnpInfo[0] = {0x0999, 1};
    BLM_DID_RegisterSDPCallBack(tell);
    const azurn_testing::ScopedRecord<BLM_DID_SDP_READERS> sdp(BLM_DID_RegisterSDPReaders,
                                                               BLM_DID_SDPReaders, &kSdpReaders);
    // Attribute lists as the SDP client delivers them; the URL in a search-attribute answer.
    const uint8_t spec[] = {0x35, 0x06, 0x09, 0x02, 0x00, 0x09, 0x01, 0x03};
    const uint8_t vendor[] = {0x35, 0x06, 0x09, 0x02, 0x01, 0x09, 0x00, 0x64};
    // 0x1A marks a 32-bit UUID where a 16-bit number is expected, so the value cannot be read: it
    // is logged, not stored and not passed to the callback.
    const uint8_t bad[] = {0x35, 0x08, 0x09, 0x02, 0x02, 0x1A, 0x00, 0x00, 0x00, 0x01};
    // Two sequences deep: the outer holds 11 bytes, the inner 9. 0x45 is a URL with a one-byte
    // length, here 4.
    const uint8_t url[] = {0x35, 0x0B, 0x35, 0x09, 0x09, 0x00, 0x0A,
                           0x45, 0x04, 'h',  't',  't',  'p'};
    BLM_DID_SDP_ProcessSDPPNPInformation(1, 0x0200, spec, sizeof spec);
    BLM_DID_SDP_ProcessSDPPNPInformation(1, 0x0201, vendor, sizeof vendor);
    BLM_DID_SDP_ProcessSDPPNPInformation(1, 0x0202, bad, sizeof bad);
    BLM_DID_SDP_ProcessSDPPNPInformation(1, 0x000A, url, sizeof url);
    // Taken back before the checks, since a failing ASSERT leaves the test at once and would leave
    // tell registered.
    BLM_DID_RegisterSDPCallBack(nullptr);
    EXPECT_EQ(user->pnpInfo[0].attributeId, 0x0200) << "the specification id clears the pairs";
    EXPECT_EQ(user->pnpInfo[0].value, 0x0103);
    EXPECT_EQ(user->pnpInfo[1].attributeId, 0x0201);
    EXPECT_EQ(user->pnpInfo[1].value, 100);
    EXPECT_EQ(user->pnpInfo[2].attributeId, 0);
    EXPECT_TRUE(logged("Device ID unknown attributeID 0x202"));
    EXPECT_TRUE(logged("Device ID 0xa | http (len=4)"));
    // Four attributes went in and three came out; the unreadable one is missing. Kind 0 carries a
    // number, and kind 1 carries the length of a text.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[1].valueOrLength, 100u);
    EXPECT_EQ(told[2].kind, 1u);
    EXPECT_EQ(told[2].valueOrLength, 4u);
}

// Readers in SDP's place: each question kept in order; every number reads 0x0042 and every
// text is "t".
std::vector<std::string> read_calls;
// Notes the question, then answers it at once through the caller's callback, handing the context
// back unchanged.
void give_text(const char *reader, BLM_DID_SDP_TEXT_CB cb, uint32_t context)
{
    read_calls.push_back(reader);
    cb(0, reinterpret_cast<const uint8_t *>("t"), 1, context);
}
// The lambdas capture nothing, so that they convert to the plain function pointers of the record;
// this is why the calls are kept in a global.
const BLM_DID_SDP_READERS kRecordingReaders = {
    .pnp_value =
        [](const uint8_t *, uint16_t attributeId) {
            read_calls.push_back("value " + std::to_string(attributeId));
            return static_cast<uint16_t>(0x0042);
        },
    .client_executable_url =
        [](const uint8_t *, uint32_t, BLM_DID_SDP_TEXT_CB cb, uint32_t context) {
            give_text("client executable url", cb, context);
        },
    .documentation_url = [](const uint8_t *, uint32_t, BLM_DID_SDP_TEXT_CB cb,
                            uint32_t context) { give_text("documentation url", cb, context); },
    .service_description = [](const uint8_t *, uint32_t, BLM_DID_SDP_TEXT_CB cb,
                              uint32_t context) { give_text("service description", cb, context); },
};

TEST_F(Did, DeviceIdReadsThroughTheSdpReadersInForce)
{
    // calls lists the questions in the order asked. "value 513" is attribute 0x0201 in decimal.
    struct Case {
        const char *name;
        const BLM_DID_SDP_READERS *readers;
        std::vector<std::string> calls;
        std::vector<uint32_t> told_kinds;
        uint16_t vendor;
    } cases[] = {
        {"registered readers",
         &kRecordingReaders,
         {"value 513", "client executable url", "documentation url", "service description"},
         {0, 1, 1, 1},
         0x0042},
        {"none registered: numbers unknown, no text", nullptr, {}, {}, 0},
    };
    // An empty sequence: it holds no value, so whatever reaches the user or the callback must come
    // from the readers.
    const uint8_t list[] = {0x35, 0x00};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::users_reset();
        BltUser *user = azurn_testing::load_ram_user(1);
        read_calls.clear();
        told.clear();
        BLM_DID_RegisterSDPCallBack(tell);
        const azurn_testing::ScopedRecord<BLM_DID_SDP_READERS> sdp(BLM_DID_RegisterSDPReaders,
                                                                   BLM_DID_SDPReaders, c.readers);
        // One number, then the three texts: 0x000B client executable URL, 0x000A documentation
        // URL, 0x0101 service description. This order fixes the order of calls.
        for (const uint16_t attribute : {0x0201, 0x000B, 0x000A, 0x0101})
            BLM_DID_SDP_ProcessSDPPNPInformation(1, attribute, list, sizeof list);
        BLM_DID_RegisterSDPCallBack(nullptr);
        EXPECT_EQ(read_calls, c.calls);
        std::vector<uint32_t> kinds;
        for (const BLM_DID_SDP_INFO_T &info : told)
            kinds.push_back(info.kind);
        EXPECT_EQ(kinds, c.told_kinds);
        EXPECT_EQ(user->pnpInfo[0].value, c.vendor);
    }
    // Comes from the row without readers, since the recording reader gives a valid number for this
    // attribute.
    EXPECT_TRUE(logged("Device ID unknown attributeID 0x201"));
}

TEST_F(Did, PerUserQueries)
{
    // A user that is not loaded gets neutral answers: no limit for the MTU, 255 for the filter, 0
    // for the yes/no questions.
    EXPECT_EQ(BLM_DID_Get_MaxObexMTU(5), 0xFFFF) << "unknown user";
    EXPECT_EQ(BLM_DID_MAP_MsgTypeFilter(5), 255);
    EXPECT_EQ(BLM_DID_ShouldOpenA2DPsignalingOnly(5), 0);
    BltUser *user = azurn_testing::load_ram_user(5);
    user->behaviour = &cBLMDIDStandardBehaviour;
    EXPECT_EQ(BLM_DID_Get_MaxObexMTU(5), 0xFFFF) << "no limit";
    EXPECT_EQ(BLM_DID_Get_Default_Charset(5), 255);
    // The standard behaviour leaves the choice open, so the user's aux bits decide: 0x01 turns
    // signalling only on, and 0x20 on top of it turns it off again.
    user->aux = 0x01;
    EXPECT_EQ(BLM_DID_ShouldOpenA2DPsignalingOnly(5), 1);
    user->aux = 0x21;
    EXPECT_EQ(BLM_DID_ShouldOpenA2DPsignalingOnly(5), 0);
    ASSERT_EQ(load(list("<DEVICE ID=\"90\"><BEHAVIOR MAXOBEXMTU=\"700\" A2DPSIGONLY=\"yes\" "
                        "AVRCPFIRST=\"1\" FORBIDAVRCPBROWSING=\"TRUE\" MAP_EMAIL_NOMIME=\"YES\" "
                        "ROLE_BESLAVE_FORA2DP=\"YES\" AVHFP=\"STOP_STREAMING\" "
                        "SBC_MINBITPOOL=\"30\"/></DEVICE>")),
              1);
    BLM_DID_StoreBehavior(user, BLM_DID_ModelToDevice(90));
    EXPECT_EQ(BLM_DID_Get_MaxObexMTU(5), 700);
    // The behaviour's own "yes" gives 1, although the test last set aux to 0x21, which gave 0
    // under the standard behaviour.
    EXPECT_EQ(BLM_DID_ShouldOpenA2DPsignalingOnly(5), 1);
    EXPECT_EQ(BLM_DID_ShouldConnectAVRCPbeforeA2DP(5), 0) << "\"1\" is not a true word";
    EXPECT_EQ(BLM_DID_IsAVRCPbrowsingForbidden(5), 1);
    EXPECT_EQ(BLM_DID_MAP_EmailNoMIME(5), 1);
    EXPECT_EQ(BLM_DID_MAP_MmsNoMIME(5), 0);
    EXPECT_EQ(BLM_DID_RoleBeSlaveForA2DP(5), 1);
    EXPECT_EQ(BLM_DID_Get_AVHFP_Behaviour(5), 2u);
    EXPECT_EQ(BLM_DID_GetSBCminBitpool(5), 30);
    EXPECT_EQ(BLM_DID_IsAtSyncStepRequestForced(5), 0);
}

// HCI's connection manager, as HCI's boot registers it.
const BLM_DID_LINKS kHciLinks = {.enable_sniff_mode = BtK_CM_EnableSniffMode};

// Follows the whole path: the handler asks the registered link function, which finds the user by
// address and sets bit 0x800 in that user's mask. The address must therefore be set before the
// call.
TEST_F(Did, DisablingSniffSetsItsBitInTheUsersMask)
{
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    azurn_testing::load_ram_user(3);
    azurn_testing::set_user_address(3, address);
    // HCI finds the user's mask through the user manager, as after the stack's start.
    azurn_testing::ScopedUserPolicy users(BLT_PUM_UserPolicy());
    const azurn_testing::ScopedRecord<BLM_DID_LINKS> links(BLM_DID_RegisterLinks, BLM_DID_Links,
                                                           &kHciLinks);
    BLM_DID_DisableSniffMode(address);
    EXPECT_EQ(*BLM_USER_GetSniffDisableBits(3), 0x800u);
}

// The links in HCI's place: each question kept as "<first address byte> <enable> <bits>".
std::vector<std::string> sniff_calls;
// Stands in for the link function and writes its arguments down as one string, so order and values
// are checked together.
const BLM_DID_LINKS kRecordingLinks = {
    .enable_sniff_mode = [](const uint8_t *address, uint8_t enable, uint32_t bits) {
        sniff_calls.push_back(std::to_string(address[0]) + " " + std::to_string(enable) + " " +
                              std::to_string(bits));
    }};

TEST_F(Did, TheSniffHandlerAsksTheLinksInForce)
{
    const uint8_t address[6] = {7, 2, 3, 4, 5, 6};
    struct Case {
        const char *name;
        const BLM_DID_LINKS *links;
        std::vector<std::string> calls;
    } cases[] = {
        {"registered links", &kRecordingLinks, {"7 0 2048"}},
        {"none registered", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sniff_calls.clear();
        const azurn_testing::ScopedRecord<BLM_DID_LINKS> links(BLM_DID_RegisterLinks, BLM_DID_Links,
                                                               c.links);
        BLM_DID_DisableSniffMode(address);
        EXPECT_EQ(sniff_calls, c.calls);
    }
}

TEST_F(Did, HexSettings)
{
    uint8_t buffer[4];
    // Seven characters, of which five are digits after "0x": 0a, FF and a single 1, which becomes
    // a byte of its own, 0x01. The result is the number of bytes, and the rest of the buffer is
    // zeroed.
    EXPECT_EQ(parse_string_or_binary("0x0aFF1", buffer, sizeof buffer), 3u);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(buffer[2], 0x01);
    EXPECT_EQ(buffer[3], 0x00);
    // Five bytes are given and four fit; the surplus is dropped and the count stays within the
    // buffer.
    EXPECT_EQ(parse_string_or_binary("0x0102030405", buffer, sizeof buffer), 4u);
    // Without the "0x" prefix the text is copied as a string, cut to three characters and a
    // terminator, and the result is 0. Callers can tell the two forms apart by it.
    EXPECT_EQ(parse_string_or_binary("plain", buffer, sizeof buffer), 0u);
    EXPECT_STREQ(reinterpret_cast<char *>(buffer), "pla");
}

class BuiltIn : public Did
{
  protected:
    // Built after the base class part, so the platform has started and the log is clear before
    // this tree takes over, and it is torn down before users_.
    testing_board::BoardTree tree;
};

// Reads in binary mode, so the bytes reach the cipher and the digest unchanged. A file that cannot
// be opened gives an empty string, which the caller has to check.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(BuiltIn, TheDatabaseIsItsTextUnderTheKeyWithItsDigest)
{
    const std::string text = read_file(AZURN_DID_XML);
    ASSERT_FALSE(text.empty());
    uint8_t key[64];
    ASSERT_EQ(parse_string_or_binary(cBLMDIDKeySetting, key, sizeof key), 32u);
    // Enciphers the text again with the real key and compares all bytes, header included. Any edit
    // to the XML needs a new database array.
    EXPECT_EQ(encipher(text, key),
              std::vector<uint8_t>(encrypted_behaviors_xml,
                                   encrypted_behaviors_xml + encrypted_behaviors_xml_len))
        << "regenerate blm_did_database.cpp with tools/did_encipher";
    uint8_t digest[32], setting[32];
    const uint8_t *parts[] = {reinterpret_cast<const uint8_t *>(text.data())};
    const size_t lengths[] = {text.size()};
    // The digest covers the plain text at its real length, without the zero padding of the cipher.
    sha256_vector(1, parts, lengths, digest);
    ASSERT_EQ(parse_string_or_binary(cBLMDIDDigestSetting, setting, sizeof setting), 32u);
    EXPECT_EQ(memcmp(digest, setting, 32), 0) << "the digest setting must follow the text";
}

TEST_F(BuiltIn, AMissingHashIsWrittenAndStoredUsersLoseTheirIdentification)
{
    ASSERT_EQ(quendo_init(nullptr), 1);
    // A stored user that counts as identified, beside a loaded one in RAM; the change of the XML
    // has to reach both.
    BLM_USER_FLASH_RECORD r{};
    r.identified = 1;
    r.identifiedCompanion = 1;
    r.modelId = 2;
    ASSERT_EQ(user_create(0, &r), 1);
    BltUser *ram = azurn_testing::load_ram_user(0, 0);
    ram->identified = 1;

    // The new tree holds no Behavior.hash, which counts as a change: the entries are loaded, the
    // users lose their identified marks and the digest is written.
    ASSERT_EQ(BLM_Device_Id_XML_Init(), 1);
    EXPECT_TRUE(logged("behavior XML change detected"));
    BLM_USER_FLASH_RECORD back;
    ASSERT_EQ(user_get(0, &back), 1);
    EXPECT_EQ(back.identified, 0);
    EXPECT_EQ(back.identifiedCompanion, 0);
    EXPECT_EQ(back.modelId, 2) << "the model id stays";
    EXPECT_EQ(ram->identified, 0);
    char path[255];
    ASSERT_NE(BLM_FMGT_makeAzurnPath(path, sizeof path, BLM_FMGT_TYPE_RWFS, "%s", "Behavior.hash"),
              nullptr);
    uint8_t digest[32];
    parse_string_or_binary(cBLMDIDDigestSetting, digest, sizeof digest);
    // The file holds the 32 raw bytes, not hex text. The length is given because a digest byte may
    // be zero and would otherwise end the string.
    EXPECT_EQ(tree.read(path), std::string(reinterpret_cast<char *>(digest), 32));
    EXPECT_STREQ(BLM_DID_ModelToDevice(2)->model, "Handset A");
    EXPECT_EQ(BLM_DID_ModelToDevice(3)->behavior->sniffTimer, 2000);
    EXPECT_STREQ(BLM_DID_ModelToDevice(3)->behavior->name, "SlowLink (copy)");

    azurn_testing::log_clear();
    // The first start cleared this mark, so it is set again to see whether the second start, which
    // now finds the matching hash, leaves it alone.
    ram->identified = 1;
    EXPECT_EQ(BLM_Device_Id_XML_Init(), 1);
    EXPECT_EQ(ram->identified, 1) << "same digest: no change";
}

} // namespace

namespace
{

TEST_F(Did, TheDumpShowsTheEntryAndItsBehaviour)
{
    ASSERT_EQ(
        load(list("<DEVICE ID=\"95\" VENDOR=\"v\"><BEHAVIOR DIAL=\"P800\"><SNIFF TIMER=\"3s\"/>"
                  "<SYNCML MYNAME=\"srv\"/></BEHAVIOR></DEVICE>")),
        1);
    // Fields without a text show as EMPTY, and the timer is stored as 3000 ms but printed as 3
    // sec.
    Device_Id_Dump(device(95));
    EXPECT_TRUE(logged("ID: 95 Vendor: 'v' Model: 'EMPTY' Version: 'EMPTY'"));
    EXPECT_TRUE(logged("          Dial method: P800"));
    EXPECT_TRUE(logged("          SniffFunction: BLM_DID_DisableSniffMode"));
    EXPECT_TRUE(logged("           timer=3 sec"));
    EXPECT_TRUE(logged("          SyncML server name srv"));
    // An entry with no behaviour at all: the dump has to cope with the null pointer.
    BLM_DID_DEVICE_T bare{};
    Device_Id_Dump(&bare);
    EXPECT_TRUE(logged("  NO BEHAVIOUR"));
}

} // namespace
