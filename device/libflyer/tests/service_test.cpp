/*
 * Checks service control through system properties, and the reading of production codes from
 * serial numbers. No init process runs here: a start, stop or kill shows up only as the last value
 * of a ctl property, and a service's state is whatever the test puts in its init.svc property. One
 * test uses a thread to play init's part.
 */
#include "flyer/service.h"
#include "flyer/serial.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "board_tree.h"
#include "flyer/watch.h"
#include "kutils/sys_prop.h"
#include "qlog/qlog.h"

namespace
{

std::string prop(const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    // An unset property reads as "", so the tests can use that value for a request that was never
    // made.
    sys_prop_get(name, value, "");
    return value;
}

TEST(Service, ControlPropertiesNameTheService)
{
    testing_board::BoardTree tree;
    drone_service_start("tamber-prog");
    EXPECT_EQ(prop("ctl.start"), "tamber-prog");
    drone_service_signal("tamber-prog", 10);
    EXPECT_EQ(prop("ctl.kill"), "tamber-prog:10");
    EXPECT_TRUE(qlog_record_logged("sending signal 10 to service tamber-prog\n"));
    const char *names[] = {"a", "b"};
    drone_service_kill_array(names, 2);
    // Each stop overwrites the same property, so only the last name in the array is left to see.
    EXPECT_EQ(prop("ctl.stop"), "b");
    // A service without an init.svc property counts as stopped.
    EXPECT_EQ(drone_service_is_stopped("a"), 1);
    sys_prop_set("init.svc.a", "running");
    EXPECT_EQ(drone_service_is_stopped("a"), 0);
}

TEST(Service, AServiceIgnoringSigtermIsStoppedAfterTheTimeOut)
{
    testing_board::BoardTree tree;
    sys_prop_set("init.svc.stubborn", "running");
    // "done" has no state property and so needs no signal; "stubborn" stays running throughout,
    // which uses up the full 300 ms before it is stopped by force.
    const char *names[] = {"done", "stubborn"};
    int64_t start = drone_gettime_ms();
    drone_service_kill_array_gently(names, 2, 300);
    EXPECT_GE(drone_gettime_ms() - start, 300);
    EXPECT_TRUE(qlog_record_logged("sending SIGTERM to service stubborn\n"));
    EXPECT_FALSE(qlog_record_logged("sending SIGTERM to service done\n"));
    EXPECT_EQ(prop("ctl.kill"), "stubborn");
    EXPECT_TRUE(qlog_record_logged("service stubborn did not respond to SIGTERM\n"));
    EXPECT_EQ(prop("ctl.stop"), "stubborn");
}

TEST(Service, ServicesThatStopAreNotForced)
{
    testing_board::BoardTree tree;
    const char *names[] = {"quick"};
    int64_t start = drone_gettime_ms();
    drone_service_kill_array_gently(names, 1, 10000);
    EXPECT_LT(drone_gettime_ms() - start, 5000); // already stopped: at once
    // The thread below waits for ctl.kill to become "quick", so a value left by the first call
    // would let it run too early.
    EXPECT_EQ(prop("ctl.kill"), "");

    sys_prop_set("init.svc.quick", "running");
    // Takes init's part: once the kill request appears, it marks the service as stopped, which
    // lets the gentle kill below return without a forced stop.
    std::thread init([] {
        sys_prop_wait_value("ctl.kill", "quick", 5000);
        sys_prop_set("init.svc.quick", "stopped");
    });
    drone_service_kill_array_gently(names, 1, 20000);
    init.join();
    EXPECT_EQ(prop("ctl.stop"), "");
    EXPECT_FALSE(qlog_record_logged("service quick did not respond to SIGTERM\n"));
}

TEST(Serial, ProductionCodeTellsPrototypes)
{
    testing_board::BoardTree tree;
    struct Case {
        const char *serial;
        int hopnexa;
        int mirelnexa;
    };
    // The empty serial gives -2 and the one with 17 characters gives -5. The others have 18 and
    // differ only in the two characters after PI040316: MP counts as mass production for both
    // checks, AA only for the second, D1 and P3 for neither.
    const Case cases[] = {{"", -2, -2},
                          {"PI0403160A1234567", -5, -5},
                          {"PI040316D1A1234567", 0, 0},
                          {"PI040316AAA1234567", 0, 1},
                          {"PI040316P3A1234567", 0, 0},
                          {"PI040316MPA1234567", 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        sys_prop_set("ro.serialnumber", c.serial);
        EXPECT_EQ(drone_serial_hopnexa_is_massprod(), c.hopnexa);
        EXPECT_EQ(drone_serial_mirelnexa_is_massprod(), c.mirelnexa);
    }
}

} // namespace
