// The fake controller's personalities of the other vendor drivers: the manufacturer that Read
// Local Version Information reports, and a Command Complete (status 0, no returns) for each
// vendor command the driver sends. A test scripts other returns or failures with
// FakeController::script.
#pragma once

#include "fake_controller.h"

#include <cstdint>
#include <initializer_list>

namespace azurn_testing
{

void vendor_personality(FakeController &fake, uint16_t manufacturer, std::initializer_list<uint16_t> opcodes);

// Ericsson (0), ST (48) or the maker's own parts: file blocks, address store, register,
// both speed commands, feature bit, SCO data path.
void ericsson_personality(FakeController &fake, uint16_t manufacturer);

} // namespace azurn_testing
