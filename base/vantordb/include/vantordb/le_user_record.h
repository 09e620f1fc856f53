#pragma once

// The stored LE user: objects of type 37, owner 0, numbered by the user's slot (0..9), one
// 436-byte little-endian record each: the store's 20-byte header, the 156-byte pairing record
// (the user's keys), the 10-byte peer address, the 248-byte NUL-terminated device name, the
// name type and one zero byte. The stack lays its record out on these offsets.
enum {
    VANTORDB_LE_USER_TYPE = 37,
    VANTORDB_LE_USER_SIZE = 436,
    VANTORDB_LE_USER_PAIRING_OFFSET = 20,
    VANTORDB_LE_USER_PAIRING_SIZE = 156,
    VANTORDB_LE_USER_ADDRESS_OFFSET = 176,
    VANTORDB_LE_USER_NAME_OFFSET = 186,
    VANTORDB_LE_USER_NAME_SIZE = 248,
    VANTORDB_LE_USER_NAME_TYPE_OFFSET = 434,
    VANTORDB_LE_USER_SLOTS = 10,
};
