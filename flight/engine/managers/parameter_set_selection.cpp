// The accessory and hull selection joins this file with the parameter sets.
#include "mirel_manager.h"

namespace Mirel
{

void Manager::selectParameterSets(bool, unsigned char) {}

} // namespace Mirel
