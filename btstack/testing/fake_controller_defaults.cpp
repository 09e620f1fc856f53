// The fake controller's default answers: Command Complete for the standard commands the stack
// sends at start-up and after, with the returns of a plain dual-mode controller.
#include "fake_controller_defaults.h"

#include <algorithm>
#include <iterator>

namespace azurn_testing
{

namespace
{

// The tables are constant arrays, never destroyed: a controller's reader thread may still be
// answering while the process exits.
template <size_t N> bool listed(const uint16_t (&opcodes)[N], uint16_t opcode)
{
    return std::find(std::begin(opcodes), std::end(opcodes), opcode) != std::end(opcodes);
}

// Answered with the status alone.
constexpr uint16_t kPlainCommands[] = {
    0x0C01, // Set Event Mask
    0x0C03, // Reset
    0x0C0A, // Write PIN Type
    0x0C13, // Write Local Name
    0x0C18, // Write Page Timeout
    0x0C1A, // Write Scan Enable
    0x0C1C, // Write Page Scan Activity
    0x0C1E, // Write Inquiry Scan Activity
    0x0C20, // Write Authentication Enable
    0x0C24, // Write Class Of Device
    0x0C26, // Write Voice Setting
    0x0C31, // Set Controller To Host Flow Control
    0x0C33, // Host Buffer Size
    0x0C45, // Write Inquiry Mode
    0x0C47, // Write Page Scan Type
    0x0C52, // Write Extended Inquiry Response
    0x0C56, // Write Simple Pairing Mode
    0x0C63, // Set Event Mask Page 2
    0x0C6D, // Write LE Host Support
    0x2001, // LE Set Event Mask
    0x2005, // LE Set Random Address
    0x2006, // LE Set Advertising Parameters
    0x2008, // LE Set Advertising Data
    0x2009, // LE Set Scan Response Data
    0x200A, // LE Set Advertising Enable
    0x200B, // LE Set Scan Parameters
    0x200C, // LE Set Scan Enable
    0x2010, // LE Clear White List
    0x2011, // LE Add Device To White List
    0x2012, // LE Remove Device From White List
    0x2014, // LE Set Host Channel Classification
};

void put16(Bytes &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

std::optional<Bytes> default_returns(uint16_t opcode, ControllerIdentity &id)
{
    if (listed(kPlainCommands, opcode))
        return Bytes{};
    Bytes r;
    switch (opcode) {
    case 0x1001: // Read Local Version Information: 4.0, manufacturer, subversion
        r = {0x06, 0x00, 0x00, 0x06};
        put16(r, id.manufacturer);
        put16(r, 0x0000);
        return r;
    case 0x1002: // Read Local Supported Commands
        return Bytes(64, 0xFF);
    case 0x1003: // Read Local Supported Features: with Simple Pairing and LE
        return Bytes{0xFF, 0xFF, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87};
    case 0x1005: // Read Buffer Size: ACL 1021 x 8, SCO 64 x 8
        put16(r, 1021);
        r.push_back(64);
        put16(r, 8);
        put16(r, 8);
        return r;
    case 0x1009: // Read BD_ADDR
        return Bytes(id.bd_addr.begin(), id.bd_addr.end());
    case 0x0C09: // Read PIN Type: variable
        return Bytes{0x00};
    case 0x0C23: // Read Class Of Device
        return Bytes{0x00, 0x00, 0x00};
    case 0x2002: // LE Read Buffer Size: 27 x 8
        put16(r, 27);
        r.push_back(8);
        return r;
    case 0x2003: // LE Read Local Supported Features: encryption
        return Bytes{0x01, 0, 0, 0, 0, 0, 0, 0};
    case 0x2007: // LE Read Advertising Channel Tx Power
        return Bytes{0x00};
    case 0x200F: // LE Read White List Size
        return Bytes{0x08};
    case 0x2018: { // LE Rand
        if (!id.chosen_rand.empty()) {
            r = id.chosen_rand.front();
            id.chosen_rand.pop_front();
            return r;
        }
        const uint64_t v = id.rand();
        for (int i = 0; i < 8; ++i)
            r.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return r;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::vector<Bytes>> encryption_answer(const HciCommand &command)
{
    if (command.params.size() < 2)
        return std::nullopt;
    const uint8_t lo = command.params[0], hi = command.params[1];
    const Bytes change = h4_event(0x08, {0x00, lo, hi, 0x01}); // Encryption Change: on
    switch (command.opcode) {
    case 0x2019: // LE Start Encryption
        return std::vector<Bytes>{h4_event(0x0F, {0x00, 1, 0x19, 0x20}), change};
    case 0x201A: // LE Long Term Key Request Reply
        return std::vector<Bytes>{h4_event(0x0E, {1, 0x1A, 0x20, 0x00, lo, hi}), change};
    case 0x201B: // ... Negative Reply
        return std::vector<Bytes>{h4_event(0x0E, {1, 0x1B, 0x20, 0x00, lo, hi})};
    default:
        return std::nullopt;
    }
}

size_t echoed_bytes(uint16_t opcode)
{
    // Commands whose Command Complete gives back the connection handle.
    static constexpr uint16_t handle[] = {
        0x0809, 0x080C, 0x080D, 0x0811, 0x0C08, 0x0C27, 0x0C28, 0x0C2D, 0x0C36, 0x0C37, 0x1405,
        0x1403, 0x1406, 0x1408, 0x2015, 0x201A, 0x201B, 0x2020, 0x2021, 0x2022, 0x2030,
    };
    // ... or the device address.
    static constexpr uint16_t address[] = {
        0x0408, 0x040B, 0x040C, 0x040D, 0x040E, 0x041A, 0x042B,
        0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0433, 0x0434,
    };
    if (listed(handle, opcode))
        return 2;
    if (listed(address, opcode))
        return 6;
    return 0;
}

} // namespace azurn_testing
