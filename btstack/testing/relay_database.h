// The BLE relay's attribute database, registered through the server's API as the relay does
// (phones rely on its fixed handles): the command service 0xFA00 at 32 (32 write-only
// characteristics), the notification service 0xFB00 at 144 (32 notify-only characteristics
// with their configuration descriptors), and for the LE bearer only the file-transfer
// services 0xFD21 at 272 and 0xFD51 at 288 and the update service 0xFE00 at 304. Its write
// callbacks record what they receive.
#pragma once

#include "blp_gatt_api.h"
#include "fake_controller.h"

#include <cstdint>
#include <vector>

namespace azurn_testing
{

struct RelayHandles {
    uint16_t command = 0, notification = 0, ftp[2] = {0, 0}, update = 0;
    uint16_t write[32] = {}, notify[32] = {}, configuration[32] = {};
};

// Registers the database into the initialised server and finalises it: 0, or the first
// failure's status.
BLP_GATT_STATUS register_relay_database(RelayHandles *handles = nullptr);

// The relay's 128-bit UUID of a 16-bit value v: 9a66vvvv-0800-9191-11e4-012d1540cb8e.
BLP_ATT_UUID relay_uuid(uint16_t v);

// The command services' layout that phones rely on, one row per characteristic: 0xFA00 + i at
// 33 + 3i (value 34 + 3i, write without response; 35 + 3i free), 0xFB00 + i at 145 + 3i (value
// 146 + 3i, notify; configuration descriptor 147 + 3i).
struct RelayCharacteristicRow {
    uint16_t service;
    uint16_t declaration, value;
    uint8_t properties;
    uint16_t uuid;          // the 16-bit value of the relay UUID
    uint16_t configuration; // 0: none
};
std::vector<RelayCharacteristicRow> relay_command_layout();
// The UUID record's 16 bytes, least significant first, as ATT carries them.
Bytes relay_uuid_bytes(uint16_t v);

// What the write callbacks received, in order (they answer 0).
struct RelayWrite {
    uint16_t user;
    uint16_t handle;
    std::vector<uint8_t> data;
    bool operator==(const RelayWrite &) const = default;
};
std::vector<RelayWrite> relay_writes();
void clear_relay_writes();

} // namespace azurn_testing
