// The relay's own LE address as its HCI traffic shows it: the kind the advertising parameters
// name (public or random), the public address from Read BD_ADDR's answer and the random one
// from the last LE Set Random Address.
#pragma once

#include "fake_controller.h"

#include <string>
#include <vector>

namespace sim_h4
{

// "E6:55:44:33:22:11 (static random: ...)", "66:55:44:33:22:11 (public)", ...; empty before the
// relay has set its advertising parameters.
std::string relay_address(const std::vector<azurn_testing::HciRecord> &records);

} // namespace sim_h4
