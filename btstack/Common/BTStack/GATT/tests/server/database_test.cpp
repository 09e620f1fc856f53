// Registration and the attribute database through the server's API, without a link.
#include "blp_gatt_server.h"
#include "blp_gatt_server_state.h"
#include "platform_threads.h"
#include "server_bench.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using azurn_testing::Bytes;
using server_bench::fixed;
using server_bench::uuid16;
using server_bench::variable;

// Fixture for tests that work on the global BlpGATTServer. Handles are given out in order of
// registration, so the helpers below depend on the order of calls: a characteristic or descriptor
// belongs to whatever was registered before it. The helpers report a failed registration but do
// not stop the test.
class Registration : public server_bench::FreshServer
{
  protected:
    // Gives the live entry and not a copy, or null when no attribute has that handle, so callers
    // check it before use.
    static BLP_GATT_ATTRIBUTE *at(uint16_t handle)
    {
        return BLP_GATT_Database_SearchAttributeByHandle(&BlpGATTServer.database, handle);
    }
    static uint16_t service(uint16_t uuid)
    {
        uint16_t h = 0;
        EXPECT_EQ(BLP_GATT_API_Server_RegisterService(&h, 1, uuid16(uuid)), 0u);
        return h;
    }
    // Returns the handle of the value; the declaration sits one below it. The value is variable, 4
    // bytes long now and at most 20, limits that several tests count on.
    static uint16_t characteristic(uint16_t uuid, uint8_t properties = 0x02)
    {
        uint16_t h = 0;
        const BLP_GATT_ATTRIBUTE_VALUE v = variable(20, 4);
        EXPECT_EQ(
            BLP_GATT_API_Server_RegisterCharacteristic(&h, properties, uuid16(uuid), nullptr, &v),
            0u);
        return h;
    }
    // Follows the list from its head, so comparing the result checks the order of the entries as
    // well as which ones are left.
    static std::vector<uint16_t> handles()
    {
        std::vector<uint16_t> out;
        for (BLP_GATT_ATTRIBUTE *e = BlpGATTServer.database.head; e != nullptr; e = e->next)
            out.push_back(e->handle);
        return out;
    }
    // The handle the next registration starts from, not the last one given out.
    static uint16_t current() { return BLP_GATT_API_Server_GetCurrentHandle(); }
};

TEST_F(Registration, ServicesStartAtOneThenOnMultiplesOfSixteen)
{
    EXPECT_EQ(service(0x1800), 1);
    EXPECT_EQ(characteristic(0x2A00), 3);
    uint16_t ccc = 0;
    EXPECT_EQ(BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(&ccc, nullptr, nullptr),
              0u);
    EXPECT_EQ(ccc, 4);
    // Handles 1 to 4 are taken, so the next free one is 5 and gets rounded up to 16.
    EXPECT_EQ(service(0x1801), 16);
    BLP_GATT_API_Server_SetCurrentHandle(32);
    // 32 is a multiple of 16 already and is used as it is, not moved on to 48.
    EXPECT_EQ(service(0x180A), 32);
    BLP_GATT_API_Server_SetCurrentHandle(0xFFF5);
    // Rounding 0xFFF5 up would give 0x10000, beyond 16 bits, so the service takes the current
    // handle unrounded.
    EXPECT_EQ(service(0x180F), 0xFFF5);
    // Without the counting a service takes the next handle.
    BLP_GATT_API_Server_SetCurrentHandle(40);
    BLP_GATT_API_Server_ActivateSpecialServiceCounting(0);
    // With the counting on, 40 would have become 48.
    EXPECT_EQ(service(0x1810), 40);
    // The declaration: properties, value handle, UUID.
    const BLP_GATT_ATTRIBUTE *d = at(2);
    // Handle 2 lies between the service at 1 and the value at 3. Its five bytes are properties
    // 0x02, value handle 3 and UUID 0x2A00, both low byte first.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Bytes(d->value.data, d->value.data + d->value.length),
              (Bytes{0x02, 3, 0, 0x00, 0x2A}));
}

TEST_F(Registration, OrderRulesRefuseLateIncludesAndSecondDescriptors)
{
    service(0x1800);
    // Accepted only because nothing but the service declaration comes before it; the same call
    // after a characteristic gives 18.
    EXPECT_EQ(BLP_GATT_API_Server_RegisterInclude(uuid16(0x1801), 1), 0u);
    characteristic(0x2A00, 0x12);
    const uint16_t before = current();
    EXPECT_EQ(BLP_GATT_API_Server_RegisterInclude(uuid16(0x1801), 1), 18u);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "Try to include service not a the start of a service declaration"));
    EXPECT_EQ(
        BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(nullptr, nullptr, nullptr),
        0u);
    EXPECT_EQ(
        BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(nullptr, nullptr, nullptr),
        18u);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "Try to put too much client configuration in that characteristic"));
    // Three registrations were tried since before was taken and only one succeeded, so the refused
    // include and the refused second descriptor used up no handle.
    EXPECT_EQ(current(), before + 1);
    // A new characteristic starts the count of configuration descriptors afresh.
    characteristic(0x2A01, 0x12);
    EXPECT_EQ(
        BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(nullptr, nullptr, nullptr),
        0u);
    // A configuration descriptor's write pair must allow writing.
    const BLP_GATT_ATTRIBUTE_PERMISSIONS noWrite{{1, 7}, {0, 7}, {0, 7}, {0, 7}};
    characteristic(0x2A02, 0x12);
    EXPECT_EQ(
        BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(nullptr, nullptr, &noWrite),
        16u);
}

TEST_F(Registration, ValuesAboveTheirLimitsAreRefusedWithNoHandleAssigned)
{
    service(0x1800);
    const uint16_t before = current();
    struct Case {
        const char *name;
        BLP_GATT_ATTRIBUTE_VALUE value;
    };
    const Case cases[] = {{"513 bytes", variable(512, 512)},
                          {"variable 21 of 20", variable(20, 21)}};
    // Taken by value, since the array is const and the first case still has to be changed.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first case matches: it is built as a valid 512 and raised to 513 here, one
        // above the limit for any value. The second keeps its length of 21 against a maximum of
        // 20.
        if (c.value.length == 512)
            c.value.length = 513;
        uint16_t h = 0;
        EXPECT_EQ(
            BLP_GATT_API_Server_RegisterCharacteristic(&h, 0x02, uuid16(0x2A00), nullptr, &c.value),
            20u);
        // On failure the output is overwritten with 0xFFFF, so the 0 set above does not survive as
        // a handle that looks usable.
        EXPECT_EQ(h, 0xFFFF);
        EXPECT_EQ(current(), before);
        // A characteristic takes two entries, declaration and value. Only the service is left, so
        // no declaration stays behind without its value.
        EXPECT_EQ(BlpGATTServer.database.count, 1u);
    }
    // Replacing a value: a variable one longer than its maximum changes nothing.
    const uint16_t h = characteristic(0x2A00);
    const BLP_GATT_ATTRIBUTE_VALUE longer = variable(20, 21);
    EXPECT_EQ(BLP_GATT_Server_SetCharacteristicValue(h, &longer, 0), 20u);
    EXPECT_EQ(at(h)->value.length, 4);
    // Content: a fixed value keeps its length, a variable one its maximum.
    const uint8_t bytes[21] = {};
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicValueContent(h, bytes, 21, 0), 20u);
    // Exactly the maximum is accepted, and the value grows from 4 to 20 bytes. The next check
    // needs that length.
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicValueContent(h, bytes, 20, 0), 0u);
    uint8_t small[4];
    uint16_t length = sizeof small;
    // The buffer of 4 is too small for 20 bytes: the call fails and reports the length needed,
    // with which a caller can try again.
    EXPECT_EQ(BLP_GATT_API_Server_GetCharacteristicValueContent(h, small, &length), 20u);
    EXPECT_EQ(length, 20);
    uint16_t f = 0;
    const BLP_GATT_ATTRIBUTE_VALUE four = fixed(4);
    ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristic(&f, 0x02, uuid16(0x2A01), nullptr, &four),
              0u);
    // Even a shorter content is refused for a fixed value, and with 21 rather than the 20 used for
    // one that is too long.
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicValueContent(f, bytes, 3, 0), 21u);
    // A fixed value takes a shorter one and keeps its buffer; a longer one is refused.
    const BLP_GATT_ATTRIBUTE_VALUE two = fixed(2), five = fixed(5);
    // Works on the value below the API, where the rule is looser: 2 bytes go into the buffer made
    // for 4, but 5 do not.
    EXPECT_EQ(BLP_GATT_CreateOrFillValue(&at(f)->value, &two), 0u);
    EXPECT_EQ(at(f)->value.length, 2);
    EXPECT_EQ(BLP_GATT_CreateOrFillValue(&at(f)->value, &five), 16u);
}

TEST_F(Registration, TheDatabaseHoldsFiveHundredTwelveEntries)
{
    const BLP_GATT_ATTRIBUTE_VALUE one = fixed(1);
    const BLP_GATT_ATTRIBUTE_PERMISSIONS perm{{1, 7}, {0, 7}, {0, 7}, {0, 7}};
    service(0x1800);
    // Starts at 1 because the service already fills one entry: 1 + 511 = 512. ASSERT stops at the
    // first failure and prints its index.
    for (int i = 1; i < 512; ++i)
        ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristicDescriptor(uuid16(0x2999), &one, &perm),
                  0u)
            << i;
    const uint16_t before = current();
    EXPECT_EQ(BLP_GATT_API_Server_RegisterCharacteristicDescriptor(uuid16(0x2999), &one, &perm),
              19u);
    // The same full database is reported differently by this call, as 65535 and not 19.
    EXPECT_EQ(BLP_GATT_API_Server_RegisterCharacteristicUserDescription(nullptr, 1, one.data),
              65535u);
    uint16_t h = 0;
    EXPECT_EQ(BLP_GATT_API_Server_RegisterService(&h, 1, uuid16(0x1801)), 19u);
    EXPECT_EQ(h, 0xFFFF);
    EXPECT_EQ(BlpGATTServer.database.count, 512u);
    // Refused registrations must not move the current handle, or each attempt would leave a gap.
    EXPECT_EQ(current(), before);
    // A configuration descriptor is only ever built with its slots.
    EXPECT_EQ(BLP_GATT_API_Server_RegisterCharacteristicDescriptor(uuid16(0x2902), &one, &perm),
              16u);
}

TEST_F(Registration, IncludesAreResolvedAndAnUnknownOneIsRemoved)
{
    const uint16_t battery = service(0x180F);
    characteristic(0x2A19);
    // A 128-bit UUID, chosen because an include of such a service is stored without its UUID.
    const BLP_ATT_UUID own = azurn_testing::relay_uuid(0xFA00);
    uint16_t relay = 0;
    ASSERT_EQ(BLP_GATT_API_Server_RegisterService(&relay, 1, own), 0u);
    characteristic(0x2A00);
    const uint16_t main = service(0x1800);
    ASSERT_EQ(BLP_GATT_API_Server_RegisterInclude(uuid16(0x180F), 1), 0u);
    ASSERT_EQ(BLP_GATT_API_Server_RegisterInclude(own, 1), 0u);
    // Registering an include of a service that does not exist succeeds; it is only looked up when
    // the database is finalized.
    ASSERT_EQ(BLP_GATT_API_Server_RegisterInclude(uuid16(0x1234), 1), 0u);
    characteristic(0x2A01);
    // Still returns 0 with one include unresolved: that entry is logged and removed, the others
    // are filled in.
    ASSERT_EQ(BLP_GATT_API_Server_FinalizeDatabase(), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", "Included service not found : "));
    const BLP_GATT_ATTRIBUTE *a = at(main + 1), *b = at(main + 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Start handle, end handle and UUID of the included service. With battery at 1 and its value
    // at 3 the bytes are 01 00 03 00 0F 18; the casts to one byte hold because the handles are
    // below 256.
    EXPECT_EQ(Bytes(a->value.data, a->value.data + a->value.length),
              (Bytes{static_cast<uint8_t>(battery), 0, static_cast<uint8_t>(battery + 2), 0, 0x0F,
                     0x18}));
    EXPECT_EQ(Bytes(b->value.data, b->value.data + b->value.length),
              (Bytes{static_cast<uint8_t>(relay), 0, static_cast<uint8_t>(relay + 2), 0}));
    // The removed include leaves a hole at its handle; the entries after it are not renumbered.
    // Three entries for each included service and five for the main one make the 11.
    EXPECT_EQ(at(main + 3), nullptr);
    EXPECT_EQ(handles().size(), 11u);
}

TEST_F(Registration, RangesAreRemovedFromAnExistingStartHandle)
{
    const BLP_GATT_ATTRIBUTE_VALUE one = fixed(1);
    const BLP_GATT_ATTRIBUTE_PERMISSIONS perm{{1, 7}, {0, 7}, {0, 7}, {0, 7}};
    // Setting the handle before each registration leaves a gap at 7 and 8, which the ranges below
    // start in or span.
    for (uint16_t h : {5, 6, 9, 10}) {
        BLP_GATT_API_Server_SetCurrentHandle(h);
        ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristicDescriptor(uuid16(0x2999), &one, &perm),
                  0u);
    }
    EXPECT_EQ(BLP_GATT_Database_RemoveAttributeRange(&BlpGATTServer.database, 5, 0xFFFF), 34u);
    EXPECT_EQ(BLP_GATT_Database_RemoveAttributeRange(&BlpGATTServer.database, 7, 9), 34u);
    // Both refusals must come before anything is unlinked, so the list is still complete.
    EXPECT_EQ(handles(), (std::vector<uint16_t>{5, 6, 9, 10}));
    // Both ends are included and the gap between them does no harm: 5, 6 and 9 go, 10 stays.
    EXPECT_EQ(BLP_GATT_Database_RemoveAttributeRange(&BlpGATTServer.database, 5, 9), 0u);
    EXPECT_EQ(handles(), std::vector<uint16_t>{10});
    // The last service removed gives its handles back.
    const uint16_t first = service(0x1800);
    characteristic(0x2A00);
    // current() is one past the last value, so the range ends on a handle that has no attribute,
    // and this call still accepts it.
    EXPECT_EQ(BLP_GATT_API_Server_RemoveAttributeRange(first, current()), 0u);
    // The handle goes back only because the removed range was the last one; a later service would
    // otherwise collide with handles still in use.
    EXPECT_EQ(current(), first);
    EXPECT_EQ(handles(), std::vector<uint16_t>{10});
}

TEST_F(Registration, AccessorsKeepToTheirAttributes)
{
    service(0x1800);
    const uint16_t value = characteristic(0x2A00, 0x12);
    uint16_t ccc = 0;
    ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(&ccc, nullptr, nullptr),
              0u);
    // Connection index 2 with user handle 42. The setters below take the user handle, while the
    // slot is found by the index.
    BLP_GATT_Server_ConnectCb(2, 42, 3, 23);
    // Only a configuration descriptor has slots.
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicClientConfiguration(value, 42, 1), 16u);
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicClientConfiguration(0x0999, 42, 1), 34u);
    // No user 43 is connected, so there is no slot to write to.
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicClientConfiguration(ccc, 43, 1), 65535u);
    // Notification and indication together, 1 | 2 = 3, are not accepted.
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicClientConfiguration(ccc, 42, 3), 16u);
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicClientConfiguration(ccc, 42, 1), 0u);
    const BLP_GATT_CCC_VALUE *slots = blp_gatt_ccc(at(ccc));
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots->slot[2].userHandle, 42);
    EXPECT_EQ(slots->slot[2].configuration, 1);
    // Properties are those of the value's declaration.
    uint8_t properties = 0;
    // Takes the value's handle and changes the declaration one below it. Passing the declaration's
    // own handle, value - 1, is refused with 64 further down.
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicDeclarationProperties(value, 0x1A), 0u);
    EXPECT_EQ(BLP_GATT_API_Server_GetCharacteristicDeclarationProperties(value, &properties), 0u);
    EXPECT_EQ(properties, 0x1A);
    EXPECT_EQ(BLP_GATT_API_Server_GetCharacteristicDeclarationProperties(value - 1, &properties),
              64u);
    // A copy of the value always has a new buffer.
    BLP_GATT_ATTRIBUTE_VALUE copy{};
    ASSERT_EQ(BLP_GATT_Server_GetCharacteristicValue(value, &copy), 0u);
    EXPECT_NE(copy.data, at(value)->value.data);
    EXPECT_EQ(copy.length, 4);
    // The copy's buffer belongs to the caller and has to be released here; the database keeps its
    // own.
    BLP_GATT_Server_FreeAttributeValue(&copy);
    // No presentation format before the next characteristic.
    characteristic(0x2A01);
    EXPECT_EQ(BLP_GATT_API_Server_SetCharacteristicPresentationFormat(value, 1, 0, 0x2700, 1, 0),
              64u);
}

// Global because the dump's callback takes no context. It has to be cleared before each dump, or
// the indices below would be shifted by older lines.
std::vector<std::string> dumped;
void keep_line(const char *line, uint16_t length)
{
    // Uses the given length and does not count on a terminating zero.
    dumped.emplace_back(line, length);
}

TEST_F(Registration, TheDumpShowsEachAttribute)
{
    service(0x1800);
    const uint16_t value = characteristic(0x2A00);
    uint16_t ccc = 0;
    ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(&ccc, nullptr, nullptr),
              0u);
    BLP_GATT_Server_ConnectCb(1, 41, 3, 23);
    // Gives the descriptor a slot in use, so that the dump has a user line to print: user 41 with
    // 0x0002.
    ASSERT_EQ(BLP_GATT_API_Server_SetCharacteristicClientConfiguration(ccc, 41, 2), 0u);
    dumped.clear();
    BLP_GATT_ServerGetBaseContentByRange(1, 1, keep_line);
    ASSERT_EQ(dumped.size(), 4u);
    EXPECT_EQ(dumped[0], std::string(60, '#'));
    EXPECT_TRUE(dumped[1].starts_with("[0001] -- ")) << dumped[1];
    EXPECT_EQ(dumped[2], ">   R YES [7] - W NO[7] - N NO[7] - I NO[7] - type DUAL");
    dumped.clear();
    BLP_GATT_ServerGetBaseContentByRange(value, ccc, keep_line);
    // The first four lines belong to the value and the last three to the configuration descriptor,
    // whose slots are printed by user.
    const std::vector<std::string> expected = {
        ">   R YES [7] - W YES [7] - N NO[7] - I NO[7] - type DUAL",
        ">   value -- 4 bytes",
        ">   00 01 02 03 0...",
        "",
        ">   value -- 2 bytes",
        ">     user 41 : 0x0002",
        " "};
    ASSERT_EQ(dumped.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(dumped.begin() + 1, dumped.begin() + 5),
              std::vector<std::string>(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(std::vector<std::string>(dumped.begin() + 7, dumped.end()),
              std::vector<std::string>(expected.begin() + 4, expected.end()));
}

} // namespace
