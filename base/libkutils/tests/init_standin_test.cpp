#include "kutils/init_standin.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "board_tree.h"
#include "kutils/sys_prop.h"

namespace
{

std::string prop(const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(name, value, "");
    return value;
}

TEST(InitStandin, ServiceControlIsRecordedAndCarriedOut)
{
    testing_board::BoardTree tree;
    tree.write(INIT_STANDIN_RECORD, "");
    // The order carries meaning: signal 10 comes while telemexd runs and has to leave it running,
    // before 15 stops it; logbundle is killed with no signal number, which counts as 15.
    const struct {
        const char *name;
        const char *value;
        const char *service;
        const char *state;
    } steps[] = {
        {"ctl.start", "telemexd", "init.svc.telemexd", "running"},
        {"ctl.kill", "telemexd:10", "init.svc.telemexd", "running"},
        {"ctl.kill", "telemexd:15", "init.svc.telemexd", "stopped"},
        {"ctl.start", "logbundle", "init.svc.logbundle", "running"},
        {"ctl.kill", "logbundle", "init.svc.logbundle", "stopped"},
        {"ctl.restart", "qlogcatd", "init.svc.qlogcatd", "running"},
        {"ctl.stop", "qlogcatd", "init.svc.qlogcatd", "stopped"},
    };
    std::string expected;
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.name) + "=" + s.value);
        ASSERT_EQ(sys_prop_set(s.name, s.value), 0);
        EXPECT_EQ(prop(s.service), s.state);
        expected += std::string(s.name) + "=" + s.value + "\n";
    }
    ASSERT_EQ(sys_prop_set("sys.ctl", "reboot"), 0);
    // Not a control name, so it must be missing from the record compared below.
    ASSERT_EQ(sys_prop_set("other.prop", "1"), 0);
    EXPECT_EQ(tree.read(INIT_STANDIN_RECORD), expected + "sys.ctl=reboot\n");
}

TEST(InitStandin, WithoutTheRecordNothingHappens)
{
    testing_board::BoardTree tree;
    ASSERT_EQ(sys_prop_set("ctl.start", "telemexd"), 0);
    EXPECT_EQ(prop("init.svc.telemexd"), "");
    EXPECT_FALSE(tree.exists(INIT_STANDIN_RECORD));
}

TEST(SysPropList, EverySetPropertyOnce)
{
    testing_board::BoardTree tree;
    std::map<std::string, std::string> seen;
    auto collect = [](const char *name, const char *value, void *u) {
        (*static_cast<std::map<std::string, std::string> *>(u))[name] = value;
    };
    EXPECT_EQ(sys_prop_list(collect, &seen), 0);
    sys_prop_set("init.svc.a", "running");
    sys_prop_set("ro.version", "1.2.3");
    // The map would hide a property reported twice; the count of 2 does not.
    EXPECT_EQ(sys_prop_list(collect, &seen), 2);
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"init.svc.a", "running"},
                                                        {"ro.version", "1.2.3"}}));
}

} // namespace
