// LE GAP advertising: the relay's advertising sequence, the data builders' edge cases, the
// configuration's refusals and the advertising state machine.
#include "le_bench.h"

namespace
{

using le_bench::Bytes;

// The helpers build objects that claim to be partly filled, so that a case can start a builder at
// an exact number of used bytes.
class Advertising : public le_bench::LeBench
{
  protected:
    // The length is set after the init and the bytes below it are not filled in: a builder sees
    // only that they are taken. The cases below pass kind 0 for advertising data and kind 1 for a
    // scan response.
    static BLE_GAP_ADV_OBJECT object(uint8_t used, uint32_t kind = 0)
    {
        BLE_GAP_ADV_OBJECT o;
        BLE_GAP_AdvObjectInit(&o, kind);
        o.length = used;
        return o;
    }
    // Copies the used part alone, so a comparison also checks the length and ignores what lies
    // behind it.
    static Bytes bytes(const BLE_GAP_ADV_OBJECT &o) { return Bytes(o.data, o.data + o.length); }
};

TEST_F(Advertising, TheRelaysSequenceSendsItsAdvertisingData)
{
    BLE_GAP_SetDeviceName("Quadlinkrelay");
    BLE_GAP_SetAppearance(128);
    ASSERT_EQ(BLE_GAP_IsAdvertising(), 0u);
    le_bench::relay_advertising();

    // The command carries a length byte and then 31 bytes whatever the length. Flags take 3 bytes,
    // manufacturer data 10 and the name 15 (length 0x0E counts the type and 13 characters): 28
    // used, then three zeros of padding.
    const Bytes expected = {28,   0x02, 0x01, 0x06, 0x09, 0xFF, 0x34, 0x12, 0x78, 0x56, 0x02,
                            0x09, 0x01, 0x00, 0x0E, 0x09, 'Q',  'u',  'a',  'd',  'l',  'i',
                            'n',  'k',  'r',  'e',  'l',  'a',  'y',  0,    0,    0};
    EXPECT_EQ(last(0x2008), expected);
    // Interval 32..256, type 0, own address random (type 1 by default), channels 7, policy 0.
    EXPECT_EQ(last(0x2006), (Bytes{0x20, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0}));
    // Exactly one enable was sent, and the state is still enabling: the confirmation handed in
    // next is what makes it enabled.
    EXPECT_EQ(advertise_enables(), std::vector<uint8_t>{1});
    BLE_GAP_AdvertisingModeChangedCb(0);
    EXPECT_EQ(BLE_GAP_IsAdvertising(), 1u);
    EXPECT_EQ(BLE_GAP_IsNotAdvertising(), 0u);
}

TEST_F(Advertising, TheNameBuilderFitsCutsOrRefuses)
{
    // The maximum bounds the name's characters; the length and type bytes come on top. With 25
    // bytes used, 6 are left, so four characters follow the two header bytes: type 0x08 marks the
    // name as shortened, and the result is 2 although data was appended. A cut made by the maximum
    // alone gives 0. With 30 used, the one byte left cannot hold the header.
    const struct {
        const char *name;
        const char *device;
        uint8_t used, maximum;
        uint32_t result;
        Bytes structure; // what the builder appended
    } cases[] = {
        {"15 characters after flags and manufacturer data fit whole",
         "ABCDEFGHIJKLMNO",
         13,
         15,
         0,
         {16, 0x09, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O'}},
        {"16 characters with maximum 15 give 15 shortened",
         "ABCDEFGHIJKLMNOP",
         13,
         15,
         0,
         {16, 0x08, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O'}},
        {"a name that does not fit fills the object to 31 bytes",
         "ABCDEFGHIJ",
         25,
         20,
         2,
         {5, 0x08, 'A', 'B', 'C', 'D'}},
        {"30 bytes used: nothing", "ABC", 30, 15, 2, {}},
        {"31 bytes used: nothing", "ABC", 31, 15, 2, {}},
        {"an empty name is a complete one", "", 0, 15, 0, {1, 0x09}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BLE_GAP_SetDeviceName(c.device);
        BLE_GAP_ADV_OBJECT o = object(c.used);
        EXPECT_EQ(BLE_GAP_AdvObjectAddLocalName(&o, c.maximum), c.result);
        // For a refused name the structure is empty, so this also demands that the length stays as
        // it was.
        EXPECT_EQ(o.length, c.used + c.structure.size());
        EXPECT_EQ(Bytes(o.data + c.used, o.data + o.length), c.structure);
    }
}

TEST_F(Advertising, TheOtherBuildersKeepToTheirRoom)
{
    // Flags belong in advertising data only: an object of kind 1 refuses them with 3 and stays
    // empty.
    BLE_GAP_ADV_OBJECT response = object(0, 1);
    EXPECT_EQ(BLE_GAP_AdvObjectAddFlags(&response, 6), 3u);
    EXPECT_EQ(response.length, 0);

    // A 16-bit UUID sits in bytes 12 and 13 of the value, low byte first, and goes out in that
    // order. Of the three UUIDs passed in the first call, only the 16-bit one is expected in the
    // object.
    BLP_ATT_UUID uuids[3] = {{BLP_ATT_UUID_16, {}}, {BLP_ATT_UUID_128, {}}, {BLP_ATT_UUID_128, {}}};
    uuids[0].value[12] = 0x0F;
    uuids[0].value[13] = 0x18;
    BLE_GAP_ADV_OBJECT o = object(0);
    EXPECT_EQ(BLE_GAP_AdvObjectAddServiceUUID(&o, uuids, 3, 1), 0u);
    EXPECT_EQ(bytes(o), (Bytes{3, 0x03, 0x0F, 0x18}));
    // Two 128-bit UUIDs need 2 + 32 = 34 bytes. The refusal must leave neither a length nor a
    // half-written header, hence the look at the first two bytes as well.
    BLE_GAP_ADV_OBJECT wide = object(0);
    EXPECT_EQ(BLE_GAP_AdvObjectAddServiceUUID(&wide, uuids + 1, 2, 0), 2u)
        << "the second 128-bit UUID passes byte 31";
    EXPECT_EQ(wide.length, 0);
    EXPECT_EQ(Bytes(wide.data, wide.data + 2), (Bytes{0, 0}));

    // The refused 23 bytes leave the object as it was, so the same object can take 22 next: 3 used
    // + 2 of header + 2 of UUID + 22 of data = 29.
    const uint8_t data[23] = {};
    BLE_GAP_ADV_OBJECT service = object(3);
    EXPECT_EQ(BLE_GAP_AdvObjectAddServiceData(&service, uuids, data, 23), 2u);
    EXPECT_EQ(service.length, 3);
    EXPECT_EQ(BLE_GAP_AdvObjectAddServiceData(&service, uuids, data, 22), 0u);
    EXPECT_EQ(service.length, 29);

    // An interval below 6 is refused, and so is 0xFFFF as the minimum with a maximum of 10, while
    // 0xFFFF passes as the maximum. The final comparison shows that the two refused calls appended
    // nothing.
    BLE_GAP_ADV_OBJECT range = object(0);
    EXPECT_EQ(BLE_GAP_AdvObjectAddSlaveConnectionIntervalRange(&range, 5, 10), 1u);
    EXPECT_EQ(BLE_GAP_AdvObjectAddSlaveConnectionIntervalRange(&range, 0xFFFF, 10), 1u);
    EXPECT_EQ(BLE_GAP_AdvObjectAddSlaveConnectionIntervalRange(&range, 6, 0xFFFF), 0u);
    EXPECT_EQ(bytes(range), (Bytes{5, 0x12, 6, 0, 0xFF, 0xFF}));
}

TEST_F(Advertising, ConfigureRefusesBadParametersAndTheEnabledState)
{
    // Each object is wrong in one way only: no length, the kind of a scan response, or, for the
    // last, advertising data offered where a response belongs.
    BLE_GAP_ADV_OBJECT empty = object(0);
    BLE_GAP_ADV_OBJECT response = object(2, 1);
    BLE_GAP_ADV_OBJECT data = object(3);
    const BLE_GAP_ADDRESS directed = le_bench::public_address(1);
    // The lowest interval depends on the type: 32 (20 ms) for type 0, 160 (100 ms) for types 2 and
    // 3. Directed type 1 ignores the intervals, so even 1 above 0 passes, but needs an address.
    // Channel map 8 has none of the three low bits that select a channel. Non-connectable type 3
    // takes no scan response, so a wrong one there is not looked at.
    const struct {
        const char *name;
        uint32_t type;
        uint16_t min, max;
        uint8_t map, policy;
        const BLE_GAP_ADV_OBJECT *data, *response;
        const BLE_GAP_ADDRESS *directed;
        uint32_t result;
    } cases[] = {
        {"connectable below 32", 0, 31, 256, 7, 0, nullptr, nullptr, nullptr, 1},
        {"scannable below 160", 2, 159, 256, 7, 0, nullptr, nullptr, nullptr, 1},
        {"non-connectable at 160", 3, 160, 256, 7, 0, nullptr, nullptr, nullptr, 0},
        {"minimum above maximum", 0, 300, 256, 7, 0, nullptr, nullptr, nullptr, 1},
        {"maximum above 0x4000", 0, 32, 0x4001, 7, 0, nullptr, nullptr, nullptr, 1},
        {"type 4", 4, 32, 256, 7, 0, nullptr, nullptr, nullptr, 1},
        {"no channel", 0, 32, 256, 8, 0, nullptr, nullptr, nullptr, 1},
        {"filter policy 4", 0, 32, 256, 7, 4, nullptr, nullptr, nullptr, 1},
        {"directed without address", 1, 0, 0, 7, 0, nullptr, nullptr, nullptr, 1},
        {"directed with any intervals", 1, 1, 0, 7, 0, nullptr, nullptr, &directed, 0},
        {"empty advertising data", 0, 32, 256, 7, 0, &empty, nullptr, nullptr, 1},
        {"a scan response as advertising data", 0, 32, 256, 7, 0, &response, nullptr, nullptr, 1},
        {"advertising data as scan response", 0, 32, 256, 7, 0, &data, &data, nullptr, 1},
        {"a scan response with non-connectable is ignored", 3, 160, 256, 7, 0, &data, &data,
         nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BLE_GAP_ConfigureAdvertising(c.type, c.min, c.max, c.map, c.policy, c.data,
                                               c.response, c.directed),
                  c.result);
    }
    // The same valid arguments are used in both states, so the result depends on the state alone:
    // enabled refuses with 4, while disabling already accepts a new configuration.
    BleGapContext.advState = BLE_GAP_ADV_ENABLED;
    EXPECT_EQ(BLE_GAP_ConfigureAdvertising(0, 32, 256, 7, 0, nullptr, nullptr, nullptr), 4u);
    BleGapContext.advState = BLE_GAP_ADV_DISABLING;
    EXPECT_EQ(BLE_GAP_ConfigureAdvertising(0, 32, 256, 7, 0, nullptr, nullptr, nullptr), 0u);
}

TEST_F(Advertising, TheStateMachineFollowsItsTable)
{
    enum Event { Start, Stop, Confirm, Refuse };
    // States 2 and 5 remember a request made while a command awaits its answer. Stop in 1
    // (enabling) gives 2 and sends nothing; the confirmation then sends the disable and gives 4.
    // Start in 4 (disabling) gives 5, whose confirmation sends the enable and gives 1. A refusal
    // returns to what the controller still does: 1 and 2 fall to 0, 4 and 5 to 3. An answer in 0
    // or 3 changes nothing.
    const struct {
        uint32_t from;
        Event event;
        uint32_t to;
        std::vector<uint8_t> enables;
    } cases[] = {
        {0, Start, 1, {1}}, {0, Stop, 0, {}},  {0, Confirm, 0, {}},  {0, Refuse, 0, {}},
        {1, Start, 1, {}},  {1, Stop, 2, {}},  {1, Confirm, 3, {}},  {1, Refuse, 0, {}},
        {2, Start, 1, {}},  {2, Stop, 2, {}},  {2, Confirm, 4, {0}}, {2, Refuse, 0, {}},
        {3, Start, 3, {}},  {3, Stop, 4, {0}}, {3, Confirm, 3, {}},  {3, Refuse, 3, {}},
        {4, Start, 5, {}},  {4, Stop, 4, {}},  {4, Confirm, 0, {}},  {4, Refuse, 3, {}},
        {5, Start, 5, {}},  {5, Stop, 4, {}},  {5, Confirm, 1, {1}}, {5, Refuse, 3, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " event " + std::to_string(c.event));
        // The state is forced and the recorded commands are forgotten, so each row stands alone
        // and sees just the enables its own event sent.
        BleGapContext.advState = c.from;
        clear_advertise_enables();
        switch (c.event) {
        case Start:
            EXPECT_EQ(BLE_GAP_StartManualAdvertising(), 0u);
            break;
        case Stop:
            EXPECT_EQ(BLE_GAP_StopAdvertising(), 0u);
            break;
        case Confirm:
            BLE_GAP_AdvertisingModeChangedCb(0);
            break;
        case Refuse:
            // A non-zero status is a refusal; 0x0C is HCI's command disallowed.
            BLE_GAP_AdvertisingModeChangedCb(0x0C);
            break;
        }
        EXPECT_EQ(BleGapContext.advState, c.to);
        EXPECT_EQ(advertise_enables(), c.enables);
    }
    // Stop during Enabling, then start again before the controller answers: its confirmation
    // gives Enabled without a disable.
    BleGapContext.advState = 0;
    clear_advertise_enables();
    // The states run 0, 1, 2, 1 and, on the confirmation, 3: the second start only cancels the
    // remembered stop, so a single enable goes out.
    BLE_GAP_StartManualAdvertising();
    BLE_GAP_StopAdvertising();
    BLE_GAP_StartManualAdvertising();
    BLE_GAP_AdvertisingModeChangedCb(0);
    EXPECT_EQ(BleGapContext.advState, 3u);
    EXPECT_EQ(advertise_enables(), std::vector<uint8_t>{1});
}

TEST_F(Advertising, LocalAddressTypes)
{
    const uint8_t address[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    BLE_GAP_SetPublicAddress(address);
    BLE_GAP_SetRandomAddress(BLE_GAP_ADDRESS{{1, 2, 3, 4, 5, 0xC6}, 1});
    // Type 0 is the public address as it stands. Type 1 sets its two top bits: 0x66 becomes 0xE6.
    // Type 2 is the random address set above, and type 3 shows that one's 0xC6 with the top bits
    // cleared, 0x06.
    const struct {
        uint32_t type;
        uint8_t last;
        uint32_t addressType;
    } cases[] = {{0, 0x66, 0}, {1, 0xE6, 1}, {2, 0xC6, 1}, {3, 0x06, 1}};
    size_t randoms = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        BLE_GAP_SetLocal_AddressType(c.type);
        BLE_GAP_ADDRESS local;
        BLE_GAP_GetLocal_BDaddress(&local);
        EXPECT_EQ(local.addr[5], c.last);
        EXPECT_EQ(uint32_t{local.type}, c.addressType); // a copy: the packed field is not aligned
        // The public type must send no random address. The exact count in the next round would
        // reveal one, since it allows one command per random type so far.
        if (c.type != 0) {
            ++randoms;
            ASSERT_TRUE(testing_board::eventually([&] { return sent(0x2005).size() == randoms; }));
            EXPECT_EQ(sent(0x2005).back()[5], c.last)
                << "sent to the controller as the random address";
        }
    }
    BLE_GAP_SetLocal_AddressType(1);
    BLE_GAP_ADDRESS local;
    BLE_GAP_GetLocal_BDaddress(&local);
    EXPECT_EQ(Bytes(local.addr, local.addr + 6), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0xE6}));
    // The bytes are stored lowest first but printed highest first.
    EXPECT_STREQ(BLE_GAP_Addr2String(local), "E6:55:44:33:22:11 [RANDOM]");
    // The two top bits tell the kinds of random address apart: 11 static, 01 resolvable, 00
    // non-resolvable, 10 none of these. With type 0 the bits do not count, as the last row shows.
    const struct {
        uint8_t top;
        uint32_t type, kind;
    } kinds[] = {{0xC0, 1, 1}, {0x40, 1, 2}, {0x00, 1, 3}, {0x80, 1, 4}, {0x80, 0, 0}};
    for (const auto &k : kinds)
        EXPECT_EQ(BLE_GAP_ExtractBdAddrType(BLE_GAP_ADDRESS{{0, 0, 0, 0, 0, k.top}, k.type}),
                  k.kind);
}

TEST_F(Advertising, InitTwiceKeepsTheFirstStateAndTheDefaults)
{
    BLE_GAP_SetDeviceName("first");
    // Without a Destroy before it, a second Init must not reset anything; only the Destroy and
    // Init further down bring the defaults back.
    BLE_GAP_Init();
    char name[16];
    BLE_GAP_GetDeviceName(name, sizeof name);
    EXPECT_STREQ(name, "first");
    BLE_GAP_Destroy();
    BLE_GAP_Init();
    BLE_GAP_GetDeviceName(name, sizeof name);
    EXPECT_STREQ(name, "");
    // The default data is the flags followed by a complete name of no characters: the header 1, 9
    // stays even though the name is empty.
    EXPECT_EQ(Bytes(BleGapContext.advData.data,
                    BleGapContext.advData.data + BleGapContext.advData.length),
              (Bytes{2, 1, 6, 1, 9}));
    uint16_t min, max;
    uint8_t map, policy;
    ASSERT_EQ(BLE_GAP_GetAdvertisingParameters(&min, &max, &map, &policy), 0u);
    EXPECT_EQ(min, 32);
    EXPECT_EQ(max, 256);
    EXPECT_EQ(map, 7);
    // A missing output pointer is refused with 1.
    EXPECT_EQ(BLE_GAP_GetAdvertisingParameters(&min, nullptr, &map, &policy), 1u);
}

} // namespace
