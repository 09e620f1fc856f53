// The qualification test databases, registered through the server's public interface.
#include "blp_gatt_qualif.h"

#include "blm_gatt_services.h"
#include "blp_gatt_server.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using Perm = BLP_GATT_ATTRIBUTE_PERMISSIONS;

// Registers fixed GATT databases through a long series of calls whose order is what gives them
// structure: a registration names no parent, so a characteristic belongs to the service before it
// and a descriptor to the characteristic before it. Each public function makes a Builder from a
// set of stub callbacks and a static array for value handles, then adds its services one by one;
// the database functions finalise at the end. Builder turns byte vectors into attribute values and
// passes them to the server, while small helpers make texts and bytes of exact lengths.
uint32_t read_unchanged(uint16_t, uint16_t, uint8_t *, uint16_t *)
{
    return 0;
}
uint32_t write_accepted(uint16_t, uint16_t, const uint8_t *, uint16_t)
{
    return 0;
}
uint32_t authorize_granted(uint16_t, uint16_t)
{
    return 1;
}
uint32_t authorize_refused(uint16_t, uint16_t)
{
    return 0;
}

// The stub callbacks a database gives its values.
struct Callbacks {
    BLP_GATT_AUTHORIZE_CB authorize;
    BLP_GATT_WRITE_CB configuration;
};
// On LE links the permission check asks the authorize callback only for a pair with the
// authorization flag, so kRefusing blocks just those accesses and kGranting lets them through. The
// configuration callback is meant for client configurations and is null in kGranting.
const Callbacks kGranting{authorize_granted, nullptr};
const Callbacks kRefusing{authorize_refused, write_accepted};

// Notify and indicate get flags 0 and key size 7 in whatever is made here; perm(9, 9, 16, 16)
// raises only the read and write key sizes to 16.
Perm perm(uint8_t read, uint8_t write, uint8_t readKey = 7, uint8_t writeKey = 7)
{
    return Perm{{read, readKey}, {write, writeKey}, {0, 7}, {0, 7}};
}

BLP_ATT_UUID u16(uint16_t value)
{
    BLP_ATT_UUID u{};
    BLP_GATT_API_CreateUUID16(&u, value);
    return u;
}

// 0000NNNN-0000-0000-0123-456789ABCDEF.
BLP_ATT_UUID u128(uint16_t value)
{
    const uint16_t groups[8] = {0x0000, value, 0x0000, 0x0000, 0x0123, 0x4567, 0x89AB, 0xCDEF};
    BLP_ATT_UUID u{};
    BLP_GATT_API_CreateUUID128FromU16Array(&u, groups);
    return u;
}

using Value = std::vector<uint8_t>;

Value text(const std::string &s)
{
    return Value(s.begin(), s.end());
}

const std::string kP = "11111222223333344444555556666677777888889999900000";

// n characters of the digits' text repeated, from its character k.
Value p(size_t n, size_t k)
{
    std::string out;
    // The index wraps after 50 characters: p(22, 5) is 2222233333444445555566, while p(45, 10)
    // runs to the end of the digits and closes with 11111 from the start.
    for (size_t i = 0; i < n; ++i)
        out += kP[(k + i) % kP.size()];
    return text(out);
}

Value p512()
{
    // Ten copies of 50 characters and 12 more make 512, the longest attribute value ATT allows.
    std::string out;
    for (int i = 0; i < 10; ++i)
        out += kP;
    return text(out + "123456789012");
}

const Value kH45 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0x12, 0x34,
                    0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78,
                    0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                    0x77, 0x88, 0x99, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

Value h(size_t n)
{
    // n may be at most 45, the number of bytes in kH45, or the end iterator passes the vector.
    return Value(kH45.begin(), kH45.begin() + static_cast<long>(n));
}

// h21, h22, h23: H's first 20 bytes, then its tail's first n - 20.
Value h_short(size_t n)
{
    Value out(n);
    std::copy_n(kH45.begin(), 20, out.begin());
    // n must lie between 20 and 35: below, n - 20 wraps to a huge count; above, the copy reads
    // past the 45 bytes. h_short(22) ends in the bytes at index 30 and 31, 0x11 and 0x22.
    std::copy_n(kH45.begin() + 30, n - 20, out.begin() + 20);
    return out;
}

const Value kDeviceName = text("Test Database");
const Value kAppearance = {0x11, 0x00};
// The same four numbers as kPreferredValue, which holds them as little-endian bytes: 2000 is
// 0x07D0, stored as D0 07. Change both together.
const uint16_t kPreferred[4] = {100, 200, 0, 2000};
const Value kPreferredValue = {0x64, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xD0, 0x07};
const Value kServiceChanged = {0x01, 0x00, 0xFF, 0xFF};
const Value kUserDescription = text("ABCDEFGHIJKLMNOPQRSTUVWXYZ");

// One database's registrations, its characteristics' value handles kept in order.
class Builder
{
  public:
    // Keeps a reference and a pointer, so the callbacks and the array must outlive the builder,
    // and the array needs a slot for each characteristic registered through it.
    Builder(const Callbacks &callbacks, uint16_t *handles) : cb_(callbacks), handles_(handles) {}

    void primary(const BLP_ATT_UUID &uuid)
    {
        BLP_GATT_API_Server_RegisterService(nullptr, 1, uuid);
    }
    void secondary(const BLP_ATT_UUID &uuid)
    {
        BLP_GATT_API_Server_RegisterService(nullptr, 0, uuid);
    }
    void include(const BLP_ATT_UUID &uuid, uint8_t occurrence)
    {
        // Names the included service by UUID and occurrence instead of by handle: database 2
        // registers u128(0xA00C) twice and includes the second as occurrence 2.
        BLP_GATT_API_Server_RegisterInclude(uuid, occurrence);
    }

    // A fixed value with the database's callbacks; permissions null: the default.
    uint16_t characteristic(uint8_t properties, const BLP_ATT_UUID &uuid, const Perm *permissions,
                            Value value, bool authorize = true)
    {
        // A fixed value's maximum is its own length. With authorize false this one characteristic
        // goes without the database's authorization callback.
        return add(properties, uuid, permissions, value, 0, static_cast<uint16_t>(value.size()),
                   authorize);
    }
    uint16_t variable(uint8_t properties, const BLP_ATT_UUID &uuid, const Perm *permissions,
                      Value value)
    {
        return add(properties, uuid, permissions, value, 1, BLP_GATT_MAX_VALUE, true);
    }
    void descriptor(const BLP_ATT_UUID &uuid, Value value, const Perm &permissions,
                    BLP_GATT_AUTHORIZE_CB authorize = nullptr)
    {
        BLP_GATT_ATTRIBUTE_VALUE v{};
        // Descriptors get no read or write callback and do not inherit the database's
        // authorization callback; one that should have it must be given it.
        BLP_GATT_API_CreateAttributeValue(&v, nullptr, nullptr, authorize, 0,
                                          static_cast<uint16_t>(value.size()), value.data(),
                                          static_cast<uint16_t>(value.size()));
        BLP_GATT_API_Server_RegisterCharacteristicDescriptor(uuid, &v, &permissions);
    }
    void extended(uint16_t properties)
    {
        BLP_GATT_API_Server_RegisterCharacteristicExtendedProperties(properties);
    }
    void user_description(const Perm &permissions)
    {
        BLP_GATT_API_Server_RegisterCharacteristicUserDescription(
            &permissions, static_cast<uint16_t>(kUserDescription.size()), kUserDescription.data());
    }
    void presentation(uint8_t format, uint16_t unit, uint16_t description)
    {
        BLP_GATT_API_Server_RegisterCharacteristicPresentationFormat(format, 0, unit, 0x01,
                                                                     description, nullptr);
    }
    void client_configuration(BLP_GATT_WRITE_CB writeCb)
    {
        BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(nullptr, writeCb, nullptr);
    }
    // The GAP service's three characteristics with their test values.
    void gap_characteristics(const Perm *permissions)
    {
        characteristic(0x02, u16(0x2A00), permissions, kDeviceName);
        characteristic(0x02, u16(0x2A01), permissions, kAppearance);
        characteristic(0x02, u16(0x2A04), permissions, kPreferredValue);
    }
    // Six 0xB002 characteristics of the long texts, read and write allowed.
    void long_texts()
    {
        const Perm rw = perm(1, 1);
        // With the default LE ATT_MTU of 23 a read response carries 22 bytes, so 21, 22 and 23
        // fall just below, at and just above one response, and 43, 44 and 45 do the same for two.
        // Changing a length loses that boundary.
        for (const Value &v : {p(21, 0), p(22, 5), p(23, 10), p(43, 0), p(44, 5), p(45, 10)})
            characteristic(0x0A, u16(0xB002), &rw, v);
    }
    const Callbacks &callbacks() const { return cb_; }

  private:
    uint16_t add(uint8_t properties, const BLP_ATT_UUID &uuid, const Perm *permissions,
                 Value &value, uint8_t variable, uint16_t max, bool authorize)
    {
        BLP_GATT_ATTRIBUTE_VALUE v{};
        BLP_GATT_API_CreateAttributeValue(&v, read_unchanged, write_accepted,
                                          authorize ? cb_.authorize : nullptr, variable, max,
                                          value.data(), static_cast<uint16_t>(value.size()));
        // Registration is given the slot's address for the value handle. Slots fill in call order,
        // and the arrays passed in are static, so the address stays valid after the builder is
        // gone.
        uint16_t *handle = &handles_[count_++];
        BLP_GATT_API_Server_RegisterCharacteristic(handle, properties, uuid, permissions, &v);
        return *handle;
    }

    const Callbacks &cb_;
    uint16_t *handles_;
    size_t count_ = 0;
};

void security_service(Builder &b)
{
    const Perm r1w9 = perm(1, 9), r3w3 = perm(3, 3), r5w5 = perm(5, 5), r9w9 = perm(9, 9);
    b.primary(u16(0xA00B));
    b.characteristic(0x0A, u16(0xB008), &r1w9, {0x08});
    b.descriptor(u16(0xB015), {0x01, 0x00}, r3w3);
    // Refuses authorization by itself, whichever callbacks the builder carries.
    b.descriptor(u16(0xB016), {0x02, 0x00}, r5w5, authorize_refused);
    b.descriptor(u16(0xB017), {0x03, 0x00}, r9w9);
}

} // namespace

extern "C" {

void BLP_GATT_Qualif_SmallDatabaseCreate(void)
{
    // Exactly five characteristics follow: three for GAP, then 0x2A05 and 0xB004. Another one
    // needs a larger array.
    static uint16_t handles[5];
    Builder b(kGranting, handles);
    BLP_GATT_API_Server_ActivateSpecialServiceCounting(1);
    b.primary(u16(0x1800));
    b.gap_characteristics(nullptr);
    b.primary(u16(0x1801));
    b.characteristic(0x12, u16(0x2A05), nullptr, kServiceChanged);
    b.primary(u16(0xA00B));
    b.characteristic(0x02, u16(0xB004), nullptr, {0x04});
    BLP_GATT_API_Server_FinalizeDatabase();
}

void BLP_GATT_Qualif_SecurityServiceCreate(void)
{
    static uint16_t handles[1];
    Builder b(kRefusing, handles);
    // Adds the service without finalising, so the caller has to finish the database.
    security_service(b);
}

void BLP_GATT_Qualif_LargeDatabase1Create(void)
{
    // The builder fills 32 of these slots, counting both security services; the services created
    // through BLM_GATT_Service_Services() take none.
    static uint16_t handles[40];
    Builder b(kRefusing, handles);
    const Perm r1w0 = perm(1, 0), r1w1 = perm(1, 1), r0w0 = perm(0, 0), r0w1 = perm(0, 1),
               r3w0 = perm(3, 0), r5w0 = perm(5, 0), r9w0 = perm(9, 0), r1w3 = perm(1, 3),
               r1w5 = perm(1, 5), r3w3 = perm(3, 3), r5w5 = perm(5, 5),
               r9w9k16 = perm(9, 9, 16, 16), r1w1k8 = perm(1, 1, 8, 8);
    BLP_GATT_API_Server_ActivateSpecialServiceCounting(1);
    // This setting changes twice below, to 2 before the jump to handle 0x00C0 and to 1 before the
    // last security service. Moving a registration across one of those calls puts it under another
    // setting.
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(0);

    b.secondary(u16(0xA00D));
    // 0xA00C is registered only further down and includes 0xA00D in turn, so neither order of the
    // two would avoid naming a service ahead of its registration.
    b.include(u128(0xA00C), 1);
    b.characteristic(0x02, u16(0xB00C), &r3w0, {0x0C});
    b.characteristic(0x02, u128(0xB00B), &r5w0, {0x0B});

    BLM_GATT_Service_Services()->createGattService();

    b.primary(u16(0xA00A));
    b.include(u16(0xA00D), 1);
    b.characteristic(0x02, u16(0xB001), &r9w0, {0x01});
    b.characteristic(0x0A, u16(0xB002), &r1w1, p512());
    b.characteristic(0x08, u16(0xB002), &r0w1, p(50, 0));
    b.characteristic(0x08, u16(0xB003), &r0w1, {0x03});

    b.primary(u16(0xA00B));
    b.characteristic(0x08, u16(0xB007), &r0w1, {0x07});

    const BLP_GATT_PERMISSION notWritable{0, 7};
    BLM_GATT_Service_Services()->createGapService("Test Database", &notWritable, 0x0011,
                                                  &notWritable, kPreferred, &notWritable);

    b.primary(u16(0xA00B));
    // Key size 8 instead of 7: an LE link whose key size is 7 gets 0x0C here once its level
    // reaches MODE1_LEVEL2.
    b.characteristic(0x3E, u16(0xB006), &r1w1k8, {0x06});

    b.primary(u16(0xA00B));
    b.characteristic(0x0A, u16(0xB004), &r1w3, {0x04});
    b.characteristic(0x0A, u16(0xB004), &r1w1, {0x04});
    // Belongs to the second of the four 0xB004 characteristics, the one just above; moving it
    // changes its owner.
    BLP_GATT_API_Server_RegisterCharacteristicServerConfiguration(nullptr, nullptr, nullptr);
    // Read flags of 0 make blp_gatt_check_read refuse with 0x02 before the link's security is
    // looked at.
    b.characteristic(0x00, u16(0xB004), &r0w0, {0x04});
    b.descriptor(u16(0xB012), h(43), r0w0);
    b.characteristic(0x02, u16(0xB004), &r1w0, h(43));
    b.descriptor(u16(0xB012), h(43), r1w0);

    b.primary(u16(0xA00B));
    b.characteristic(0x8A, u16(0xB005), &r1w5, {0x05});
    // Wherever these databases set property bit 0x80, as in 0x8A, they also register extended
    // properties; keep the two together.
    b.extended(0x0003);
    b.user_description(r1w1);
    b.presentation(0x04, 0x3001, 0x3111);
    b.descriptor(u128(0xD5D4), {0x44}, r0w0);

    security_service(b);

    b.primary(u128(0xA00C));
    b.include(u16(0xA00D), 1);
    b.characteristic(0x8A, u128(0xB009), &r1w1, {0x09});
    b.extended(0x0001);
    b.descriptor(u128(0xD9D2), {0x22}, r1w1);
    b.descriptor(u128(0xD9D3), {0x33}, r0w1);

    b.primary(u16(0xA00F));
    const uint16_t lengthIs = b.variable(0x02, u16(0xB00E), &r1w0, text("Length is "));
    b.presentation(0x19, 0x3000, 0x0000);
    const uint16_t e = b.variable(0x0A, u16(0xB00F), &r1w1, text("e"));
    b.presentation(0x04, 0x3001, 0x0000);
    // The handles stand in the order in which the two values are joined: "Length is " and "e" give
    // the aggregate's "Length is e". That text is written out separately, so a change to either
    // part must be repeated there.
    const uint16_t aggregate[2] = {lengthIs, e};
    b.variable(0x02, u16(0xB010), &r1w0, text("Length is e"));
    BLP_GATT_API_Server_RegisterCharacteristicAggregateFormat(aggregate, 2);
    b.characteristic(0x42, u16(0xB011), &r1w1, {0x12});

    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(2);
    // Leaves a hole in the handle range. The attributes registered above must stay below 0x00C0
    // (192), or handles would no longer rise along the database.
    BLP_GATT_API_Server_SetCurrentHandle(0x00C0);

    b.primary(u128(0xA00C));
    b.characteristic(0x02, u16(0xB00A), &r1w0, {0x0A});
    // Each row gives a characteristic and its descriptor values of equal length, from 21 to 23 and
    // from 43 to 45. The first three pair digit text with bytes; the last three use the same bytes
    // for both.
    const struct {
        Value value;
        uint16_t descriptor;
        Value descriptorValue;
    } texts[] = {{p(21, 0), 0xB012, h_short(21)},  {p(22, 5), 0xB013, h_short(22)},
                 {p(23, 10), 0xB014, h_short(23)}, {h(43), 0xB012, h(43)},
                 {h(44), 0xB013, h(44)},           {h(45), 0xB014, h(45)}};
    for (const auto &t : texts) {
        b.characteristic(0x0A, u16(0xB002), &r1w1, t.value);
        b.descriptor(u16(t.descriptor), t.descriptorValue, r1w1);
    }
    b.characteristic(0x0A, u16(0xB002), &r3w3, p(43, 0));
    b.descriptor(u16(0xB012), h(43), r3w3);
    b.characteristic(0x0A, u16(0xB002), &r5w5, p(44, 5));
    // The characteristic above already has the refusing callback from the builder; the descriptor
    // needs it passed here.
    b.descriptor(u16(0xB013), h(44), r5w5, authorize_refused);
    // Both the value and its descriptor ask for key size 16, so an encrypted LE link with a
    // shorter key is refused even when its level is high enough.
    b.characteristic(0x0A, u16(0xB002), &r9w9k16, p(45, 10));
    b.descriptor(u16(0xB014), h(45), r9w9k16);
    b.characteristic(0x7E, u16(0xB002), &r1w1, p(21, 0));
    b.client_configuration(b.callbacks().configuration);
    // Differs from the characteristic above in its properties, in having no authorization callback
    // and in a client configuration without a write callback.
    b.characteristic(0x3A, u16(0xB002), &r1w1, p(21, 0), false);
    b.client_configuration(nullptr);

    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(1);
    // The second copy of the service, above the handle jump and under another bearer setting than
    // the first, so a client meets 0xB008 at two handles.
    security_service(b);
    BLP_GATT_API_Server_FinalizeDatabase();
}

void BLP_GATT_Qualif_LargeDatabase2Create(void)
{
    // 23 of the 32 slots are used, the characteristic of the last service included.
    static uint16_t handles[32];
    Builder b(kGranting, handles);
    const Perm r1w0 = perm(1, 0), r1w1 = perm(1, 1), r0w0 = perm(0, 0), r0w1 = perm(0, 1);
    BLP_GATT_API_Server_ActivateSpecialServiceCounting(1);

    b.primary(u128(0xA00C));
    b.characteristic(0x02, u16(0xB00A), &r1w0, {0x0A});
    b.long_texts();

    b.primary(u16(0x1801));
    // With flags 0 for read and write the value can be neither read nor written by a client,
    // unlike in the small database, which leaves the permissions at the default.
    b.characteristic(0x20, u16(0x2A05), &r0w0, kServiceChanged);

    b.primary(u128(0xA00C));
    b.include(u16(0xA00D), 1);
    b.characteristic(0x8A, u128(0xB009), &r1w1, {0x09});
    b.descriptor(u128(0xD9D2), {0x22}, r1w1);
    b.descriptor(u128(0xD9D3), {0x33}, r0w1);
    // Comes after the two custom descriptors here, before them in database 1 and between them in
    // database 3. The order decides which handle each gets, so keep it.
    b.extended(0x0001);

    b.primary(u16(0xA00B));
    b.characteristic(0x08, u16(0xB007), &r0w1, {0x07});

    b.primary(u16(0xA00D));
    // Occurrence 2 is the 0xA00C service with 0xB009, registered just above; occurrence 1 is the
    // one that opens this database.
    b.include(u128(0xA00C), 2);
    b.characteristic(0x02, u128(0xB00B), &r1w0, {0x0B});
    b.characteristic(0x02, u16(0xB00C), &r1w0, {0x0C});

    b.primary(u16(0xA00B));
    b.characteristic(0x0A, u16(0xB004), &r1w1, {0x04});

    b.primary(u16(0xA00A));
    b.include(u16(0xA00D), 1);
    b.include(u128(0xA00C), 2);
    b.characteristic(0x02, u16(0xB001), &r1w0, {0x01});
    b.characteristic(0x0A, u16(0xB002), &r1w1, p(50, 0));
    b.characteristic(0x08, u16(0xB003), &r0w1, {0x03});

    b.primary(u16(0xA00B));
    b.characteristic(0x3E, u16(0xB006), &r1w1, {0x06});

    b.primary(u16(0x1800));
    b.gap_characteristics(&r1w0);

    b.primary(u16(0xA00B));
    b.characteristic(0x8A, u16(0xB005), &r1w1, {0x05});
    b.descriptor(u128(0xD5D4), {0x44}, r1w0);
    b.extended(0x0003);
    b.user_description(r1w1);
    b.presentation(0x04, 0x3001, 0x3111);

    b.primary(u16(0xA00B));
    b.characteristic(0x02, u16(0xB008), &r1w0, {0x08});

    BLP_GATT_API_Server_ActivateSpecialServiceCounting(0);
    // The service declaration, the characteristic declaration and its value take 0xFFFD, 0xFFFE
    // and 0xFFFF. That is the last attribute handle, so no room is left for another registration.
    BLP_GATT_API_Server_SetCurrentHandle(0xFFFD);
    b.primary(u16(0xA00E));
    b.characteristic(0x02, u16(0xB00D), &r1w0, {0x0D});
    BLP_GATT_API_Server_FinalizeDatabase();
}

void BLP_GATT_Qualif_LargeDatabase3Create(void)
{
    static uint16_t handles[32];
    Builder b(kGranting, handles);
    const Perm r1w0 = perm(1, 0), r1w1 = perm(1, 1), r0w0 = perm(0, 0), r0w1 = perm(0, 1);
    BLP_GATT_API_Server_ActivateSpecialServiceCounting(1);

    b.primary(u16(0xA00B));
    b.characteristic(0x0A, u16(0xB004), &r1w1, {0x04});

    b.primary(u16(0x1801));
    b.characteristic(0x20, u16(0x2A05), &r0w0, kServiceChanged);

    b.primary(u16(0xA00D));
    // Here occurrence 1 is the service with 0xB009, since in this database it comes before the
    // 0xA00C service with the long texts. Swapping those two would turn this include to the other
    // one.
    b.include(u128(0xA00C), 1);
    b.characteristic(0x02, u16(0xB00C), &r1w0, {0x0C});
    b.characteristic(0x02, u128(0xB00B), &r1w0, {0x0B});

    b.primary(u16(0xA00B));
    b.characteristic(0x02, u16(0xB008), &r1w0, {0x08});

    b.primary(u16(0xA00B));
    b.characteristic(0x08, u16(0xB007), &r0w1, {0x07});

    b.primary(u16(0xA00B));
    b.characteristic(0x3E, u16(0xB006), &r1w1, {0x06});

    b.primary(u16(0x1800));
    b.gap_characteristics(&r1w0);

    b.primary(u16(0xA00A));
    b.include(u16(0xA00D), 1);
    b.include(u128(0xA00C), 1);
    b.characteristic(0x02, u16(0xB001), &r1w0, {0x01});
    b.characteristic(0x0A, u16(0xB002), &r1w1, p(50, 0));
    b.characteristic(0x08, u16(0xB003), &r0w1, {0x03});

    b.primary(u128(0xA00C));
    b.include(u16(0xA00D), 1);
    b.characteristic(0x8A, u128(0xB009), &r1w1, {0x09});
    b.descriptor(u128(0xD9D2), {0x22}, r1w1);
    b.extended(0x0001);
    b.descriptor(u128(0xD9D3), {0x33}, r0w1);

    b.primary(u16(0xA00B));
    b.characteristic(0x8A, u16(0xB005), &r1w1, {0x05});
    // The same four descriptors as in database 2 in another order, so a client has to find them by
    // type and not by position.
    b.user_description(r1w1);
    b.extended(0x0003);
    b.descriptor(u128(0xD5D4), {0x44}, r1w0);
    b.presentation(0x04, 0x3001, 0x3111);

    b.primary(u128(0xA00C));
    b.characteristic(0x02, u16(0xB00A), &r1w0, {0x0A});
    b.long_texts();

    BLP_GATT_API_Server_ActivateSpecialServiceCounting(0);
    // One service declaration fills the last handle, 0xFFFF, so this service stays empty: a
    // characteristic would need two more handles.
    BLP_GATT_API_Server_SetCurrentHandle(0xFFFF);
    b.primary(u16(0xA00E));
    BLP_GATT_API_Server_FinalizeDatabase();
}

} // extern "C"
