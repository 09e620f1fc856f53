// The fake controller's personalities of the other vendor drivers: the manufacturer that Read
// Local Version Information reports, and a Command Complete (status 0, no returns) for each
// vendor command the driver sends. A test scripts other returns or failures with
// FakeController::script.
#pragma once

#include "fake_controller.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace azurn_testing
{

void vendor_personality(FakeController &fake, uint16_t manufacturer,
                        std::initializer_list<uint16_t> opcodes);
// The opcodes received from the first of `from` on, up to the first generic step (Read Class
// of Device).
std::vector<uint16_t> commands_until_generic(const FakeController &fake, uint16_t from);

// Ericsson (0), ST (48) or the maker's own parts: file blocks, address store, register,
// both speed commands, feature bit, SCO data path.
void ericsson_personality(FakeController &fake, uint16_t manufacturer);

// Infineon (9): manufacturer mode, EEPROM write, version (byte 2 the chip), BD data, memory
// writes, PCM mode; the speed change and the BD data write each followed by the vendor event
// that reports them done (18, 25) with the scripted status, unless silent.
struct InfineonOptions {
    uint8_t chip = 0x24;
    Bytes bdData = Bytes(58, 0); // what READ_BD_DATA returns
    bool silent = false;
    uint8_t eventStatus = 0;
};
void infineon_personality(FakeController &fake, const InfineonOptions &options = {});
// The vendor events the controller raises by itself, as it sends them: the start-up
// announcement (0: FF 01 00) and the report that it runs on default BD data (5: FF 02 05 00).
void infineon_announce(FakeController &fake, uint8_t code);

// TI (13): the system status (byte 0 the chip) and the patch version (bytes 6 to 8 zero: no init
// patch loaded yet) as given; speed, address, codec, register and DDIP commands.
struct TiOptions {
    Bytes systemStatus{0x01, 0x02, 0x03, 0x04};
    Bytes patchVersion = Bytes(10, 0);
};
void ti_personality(FakeController &fake, const TiOptions &options = {});

// Marvell (72): address, calibration out and back, coexistence, register writes and reads,
// speed, PCM, SCO path; the firmware revision as given.
struct MarvellOptions {
    Bytes fwRevision{0x03, 0x02, 0x01, 0x04, 0x10, 0x00, 0x00, 0x05};
    Bytes calibration = Bytes(21, 0);
};
void marvell_personality(FakeController &fake, const MarvellOptions &options = {});

} // namespace azurn_testing
