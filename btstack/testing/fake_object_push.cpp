// Stands in for the object push server until it is built: its abort is recorded by name.
#include "blp_object_push.h"
#include "fake_layers.h"

extern "C" void BLP_OPP_Abort(void)
{
    azurn_testing::record_layer_call("BLP_OPP_Abort");
}
