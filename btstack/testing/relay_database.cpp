// The relay's database as the relay registers it: its layout is fixed, handle by handle.
#include "relay_database.h"

#include "blp_gatt_server.h"

#include <mutex>

namespace
{
// A stack thread may still write these while the process exits: they outlive it.

std::mutex &lock = *new std::mutex;
// Touched only with lock held, since callbacks append while a test reads or clears.
std::vector<azurn_testing::RelayWrite> &writes = *new std::vector<azurn_testing::RelayWrite>;

// Shared storage: the 32 commands are registered on one buffer, the 32 notifications on another,
// and the file and update services' values on the third. Values can't be told apart there; the
// recorded writes carry the handle for that.
uint8_t command_buffer[20], notify_buffer[20], file_buffer[133];

// Copies the bytes, so a record doesn't depend on the caller's buffer after the return. A length
// of 0 leaves a record with empty data.
uint32_t record_write(uint16_t user, uint16_t handle, const uint8_t *data, uint16_t length)
{
    std::lock_guard<std::mutex> guard(lock);
    writes.push_back({user, handle, std::vector<uint8_t>(data, data + length)});
    return 0;
}

// Answers 0 and leaves the buffer and length arguments untouched.
uint32_t accept_read(uint16_t, uint16_t, uint8_t *, uint16_t *)
{
    return 0;
}

// Each allowed operation {0x01, 7}, the others {0, 7}.
BLP_GATT_ATTRIBUTE_PERMISSIONS allowed(bool read, bool write, bool notify)
{
    // The fourth permission is refused for each attribute. For example, allowed(false, true,
    // false) gives {0, 7}, {1, 7}, {0, 7}, {0, 7}.
    const auto pair = [](bool on) {
        return BLP_GATT_PERMISSION{static_cast<uint8_t>(on ? 1 : 0), 7};
    };
    return {pair(read), pair(write), pair(notify), pair(false)};
}

// Moves the next handle forward, never back, so handles already given out aren't reused. After the
// 32 commands the next handle is 33 + 3 * 32 = 129, which at_least(144) raises to 144.
void at_least(uint16_t floor)
{
    if (BLP_GATT_API_Server_GetCurrentHandle() < floor)
        BLP_GATT_API_Server_SetCurrentHandle(floor);
}

// max and length are separate: the 20-byte values are made with 20 and 20, the 133-byte ones with
// 133 and 1.
BLP_GATT_ATTRIBUTE_VALUE value(BLP_GATT_READ_CB readCb, BLP_GATT_WRITE_CB writeCb, uint8_t *buffer,
                               uint16_t max, uint16_t length)
{
    BLP_GATT_ATTRIBUTE_VALUE v{};
    BLP_GATT_API_CreateAttributeValue(&v, readCb, writeCb, nullptr, 1, max, buffer, length);
    return v;
}

// A failing step ends the registration with its status.
struct Steps {
    BLP_GATT_STATUS status = BLP_GATT_OK;
    // Keeps the first failure and ignores later statuses. The argument is evaluated before this
    // runs, so wrapping a call in ok doesn't hold it back after a failure; the loop conditions and
    // the && chains do that.
    bool operator()(BLP_GATT_STATUS s)
    {
        if (status == BLP_GATT_OK)
            status = s;
        return status == BLP_GATT_OK;
    }
};

void command_service(Steps &ok, azurn_testing::RelayHandles &h)
{
    at_least(32);
    ok(BLP_GATT_API_Server_RegisterService(&h.command, 1, azurn_testing::relay_uuid(0xFA00)));
    const BLP_GATT_ATTRIBUTE_PERMISSIONS perm = allowed(false, true, false);
    for (uint16_t i = 0; i < 32 && ok.status == BLP_GATT_OK; ++i) {
        const BLP_GATT_ATTRIBUTE_VALUE v = value(nullptr, record_write, command_buffer, 20, 20);
        ok(BLP_GATT_API_Server_RegisterCharacteristic(
            &h.write[i], 0x04, azurn_testing::relay_uuid(0xFA00 + i), &perm, &v));
        // Leaves one handle free after each value to keep a stride of 3: the first characteristic
        // takes 33 and 34, 35 is skipped, and the next starts at 36. Without this step each later
        // handle would shift.
        BLP_GATT_API_Server_SetCurrentHandle(
            static_cast<uint16_t>(BLP_GATT_API_Server_GetCurrentHandle() + 1));
    }
}

// Same stride of 3 as the commands, but here the configuration descriptor fills the third handle
// (145, 146, 147), so none is skipped.
void notification_service(Steps &ok, azurn_testing::RelayHandles &h)
{
    at_least(144);
    ok(BLP_GATT_API_Server_RegisterService(&h.notification, 1, azurn_testing::relay_uuid(0xFB00)));
    const BLP_GATT_ATTRIBUTE_PERMISSIONS perm = allowed(false, false, true);
    const BLP_GATT_ATTRIBUTE_PERMISSIONS conf = allowed(true, true, false);
    for (uint16_t i = 0; i < 32 && ok.status == BLP_GATT_OK; ++i) {
        const BLP_GATT_ATTRIBUTE_VALUE v = value(nullptr, nullptr, notify_buffer, 20, 20);
        // The descriptor must directly follow its characteristic, as it takes the next handle; &&
        // leaves it out when the characteristic failed. Writes to the descriptor are recorded,
        // while the value itself has no callbacks.
        ok(BLP_GATT_API_Server_RegisterCharacteristic(
            &h.notify[i], 0x10, azurn_testing::relay_uuid(0xFB00 + i), &perm, &v)) &&
            ok(BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(&h.configuration[i],
                                                                             record_write, &conf));
    }
}

// A file-transfer service of base b: two read-write-notify characteristics with their
// configuration descriptors, then a read-write one.
void file_service(Steps &ok, uint16_t floor, uint16_t b, uint16_t *service)
{
    // With floor 272 the service takes 272, its characteristics start at 273, 276 and 279, and the
    // last value is at 280, short of the next service's floor of 288.
    at_least(floor);
    ok(BLP_GATT_API_Server_RegisterService(service, 1, azurn_testing::relay_uuid(b)));
    const BLP_GATT_ATTRIBUTE_PERMISSIONS rwn = allowed(true, true, true),
                                         rw = allowed(true, true, false);
    for (uint16_t i = 1; i <= 3 && ok.status == BLP_GATT_OK; ++i) {
        const BLP_GATT_ATTRIBUTE_VALUE v = value(accept_read, record_write, file_buffer, 133, 1);
        // Properties 0x1E are read, both kinds of write, and notify; 0x0E is the same without
        // notify. The third characteristic therefore stops at i < 3 and gets no descriptor.
        if (ok(BLP_GATT_API_Server_RegisterCharacteristic(nullptr, i < 3 ? 0x1E : 0x0E,
                                                          azurn_testing::relay_uuid(b + i),
                                                          i < 3 ? &rwn : &rw, &v)) &&
            i < 3)
            ok(BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(nullptr, record_write,
                                                                             &rw));
    }
}

void update_service(Steps &ok, uint16_t *service)
{
    at_least(304);
    ok(BLP_GATT_API_Server_RegisterService(service, 1, azurn_testing::relay_uuid(0xFE00)));
    const BLP_GATT_ATTRIBUTE_PERMISSIONS w = allowed(false, true, false),
                                         rwn = allowed(true, true, true),
                                         rw = allowed(true, true, false);
    const BLP_GATT_ATTRIBUTE_VALUE command = value(nullptr, record_write, file_buffer, 133, 1);
    const BLP_GATT_ATTRIBUTE_VALUE notify = value(accept_read, record_write, file_buffer, 133, 1);
    ok(BLP_GATT_API_Server_RegisterCharacteristic(nullptr, 0x0C, azurn_testing::relay_uuid(0xFE01),
                                                  &w, &command));
    // The first characteristic has no descriptor, so 307 is left free and the second starts at 308
    // rather than 307.
    BLP_GATT_API_Server_SetCurrentHandle(
        static_cast<uint16_t>(BLP_GATT_API_Server_GetCurrentHandle() + 1));
    ok(BLP_GATT_API_Server_RegisterCharacteristic(nullptr, 0x1E, azurn_testing::relay_uuid(0xFE02),
                                                  &rwn, &notify)) &&
        ok(BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(nullptr, record_write,
                                                                         &rw));
}

} // namespace

namespace azurn_testing
{

// Only the second group varies, so the relay's UUIDs differ in those 16 bits alone.
BLP_ATT_UUID relay_uuid(uint16_t v)
{
    const uint16_t groups[8] = {0x9A66, v, 0x0800, 0x9191, 0x11E4, 0x012D, 0x1540, 0xCB8E};
    BLP_ATT_UUID uuid{};
    BLP_GATT_API_CreateUUID128FromU16Array(&uuid, groups);
    return uuid;
}

BLP_GATT_STATUS register_relay_database(RelayHandles *handles)
{
    RelayHandles h;
    Steps ok;
    command_service(ok, h);
    notification_service(ok, h);
    // Has to stay between the notification service and the file services: the first two services
    // are registered before the change, and those meant for the LE bearer only come after it.
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(BLP_GATT_BEARER_LE);
    file_service(ok, 272, 0xFD21, &h.ftp[0]);
    file_service(ok, 288, 0xFD51, &h.ftp[1]);
    update_service(ok, &h.update);
    ok(BLP_GATT_API_Server_FinalizeDatabase());
    // Copied out after a failure too; handles of steps that weren't reached are still 0, so check
    // the status first.
    if (handles != nullptr)
        *handles = h;
    return ok.status;
}

// Computed from the formulas alone, without asking the server, so it can serve as the expected
// side of a comparison. The last rows of the two services are declared at 126 and 238.
std::vector<RelayCharacteristicRow> relay_command_layout()
{
    std::vector<RelayCharacteristicRow> rows;
    for (uint16_t i = 0; i < 32; ++i)
        rows.push_back({32, static_cast<uint16_t>(33 + 3 * i), static_cast<uint16_t>(34 + 3 * i),
                        0x04, static_cast<uint16_t>(0xFA00 + i), 0});
    for (uint16_t i = 0; i < 32; ++i)
        rows.push_back({144, static_cast<uint16_t>(145 + 3 * i), static_cast<uint16_t>(146 + 3 * i),
                        0x10, static_cast<uint16_t>(0xFB00 + i),
                        static_cast<uint16_t>(147 + 3 * i)});
    return rows;
}

Bytes relay_uuid_bytes(uint16_t v)
{
    // 9a66vvvv-0800-9191-11e4-012d1540cb8e, written least significant byte first.
    Bytes canonical = {0x9A,
                       0x66,
                       static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v),
                       0x08,
                       0x00,
                       0x91,
                       0x91,
                       0x11,
                       0xE4,
                       0x01,
                       0x2D,
                       0x15,
                       0x40,
                       0xCB,
                       0x8E};
    // Once reversed, the low byte of v is at index 12 and the high byte at 13; 0xFA01 gives 01 FA
    // there.
    return Bytes(canonical.rbegin(), canonical.rend());
}

// Returns a copy, so the caller can go through it while further writes arrive.
std::vector<RelayWrite> relay_writes()
{
    std::lock_guard<std::mutex> guard(lock);
    return writes;
}

void clear_relay_writes()
{
    std::lock_guard<std::mutex> guard(lock);
    writes.clear();
}

} // namespace azurn_testing
