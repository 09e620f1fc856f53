// Keeps the LE host's user module out of the system's tests: in each case what is posted to
// module BLE ends in its recorder (and among the layer calls as "BLE_User_Main 0x<message>").
#include "azurn_init.h"
#include "module_recorder.h"

namespace
{

const bool le_user_module_registered =
    (azurn_testing::record_module_in_each_case(BLE, azurn_testing::ModuleRecorder::Then::Keep,
                                               "BLE_User_Main 0x%x"),
     true);

} // namespace
