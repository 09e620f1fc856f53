/*
 * Feeds accepted and refused accessory numbers to a running engine and compares the selection
 * traced in the following step, along with the warning count.
 */
#include "engine_fixture.h"

namespace
{

// Values outside 0..5 become "none", with a warning; the next step selects what was written.
TEST_F(EngineTest, AccessoryValuesOutsideTheTableSelectNone)
{
    step();
    struct Case {
        int written;
        const char *selected;
        bool warned;
    };
    for (const Case c : {Case{5, "0,5", false},
                         {7, "0,0", true},
                         {4, "0,4", false},
                         {-1, "0,0", true},
                         {6, "0,0", true},
                         {1, "0,1", false}}) {
        SCOPED_TRACE(c.written);
        qlog_record_clear();
        // Without this, 6 after -1 would pass on the "0,0" left by the case before.
        traceStubs::lastSelection().clear();
        NIMBRAL_set_accessory_input(c.written);
        step();
        EXPECT_EQ(traceStubs::lastSelection(), c.selected);
        EXPECT_EQ(
            countLogged(LOG_WARNING, "From Mirel manager: Accessory input unknown, set to none"),
            c.warned ? 1 : 0);
    }
}

} // namespace
