// Records, in each case, what reaches the module GATT (and among the layer calls as
// "BLM_GATT_Main 0x<message>") before the module handles it.
#include "azurn_init.h"
#include "module_recorder.h"

namespace
{

const bool registered =
    (azurn_testing::record_module_in_each_case(GATT, azurn_testing::ModuleRecorder::Then::Forward,
                                               "BLM_GATT_Main 0x%x"),
     true);

} // namespace
