// The scripts' arguments: --help and -h print the usage and do nothing else, an unknown argument
// is an error with the usage (status 2), and scripts/test hands ctest's own options to ctest;
// and what scripts/test does around ctest (the build's size, the programs' nice value, their
// temporary folder).
// Each script runs from a copy of the scripts in a temporary folder, with BUILD_DIR and TMPDIR
// in it too, and a PATH whose package, build and test tools come first as stubs.
#include "board_tree.h"
#include "eventually.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

const char *const scripts[] = {"scripts/setup",
                               "scripts/test",
                               "scripts/run",
                               "scripts/fuzz",
                               "scripts/build-target",
                               "scripts/ci-cost",
                               "scripts/soak-flight",
                               "scripts/format",
                               "scripts/compile-alone",
                               "scripts/check-links",
                               "scripts/check-layers",
                               ".ci/run",
                               "bench/count_instructions.sh",
                               "bench/btstack/notify_cost.sh",
                               "bench/engine/callgrind_steps.sh",
                               "bench/counting/portable_openssl.sh"};

// What the scripts may start to install, build, test or measure.
const char *const tools[] = {"apt-get",  "apt",      "sudo",   "dpkg",        "dpkg-query",
                             "cmake",    "ninja",    "ctest",  "git",         "taskset",
                             "valgrind", "qemu-arm", "cc",     "clang",       "clang++",
                             "g++",      "c++",      "ccache", "clang-format"};

struct Outcome {
    int status = -1; // the exit status, -1 when the script did not exit
    std::string out, err;
};

std::string read_file(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class ScriptArguments : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root_ = tree_.root();
        fs::path source = BOARD_SOURCE_DIR;
        fs::create_directories(root_ / "tree");
        fs::copy(source / "scripts", root_ / "tree/scripts", fs::copy_options::recursive);
        for (const char *script : scripts)
            if (!fs::exists(root_ / "tree" / script)) {
                fs::create_directories((root_ / "tree" / script).parent_path());
                fs::copy(source / script, root_ / "tree" / script);
            }
        fs::create_directories(root_ / "tree/sim/phone");
        fs::copy(source / "sim/phone/phone_help.txt", root_ / "tree/sim/phone/phone_help.txt");
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "stubs");
    }

    // Every tool a stub that says it was called and fails.
    void stub_failing()
    {
        for (const char *tool : tools)
            write_file(root_ / "stubs" / tool, "#!/bin/sh\necho \"$0 $*\" >>" +
                                                   (root_ / "called").string() +
                                                   "\necho \"stub $0 called\" >&2\nexit 97\n");
    }

    // Every tool a stub that notes its arguments and succeeds: every package installed, cmake
    // making its build folder, ctest's help a few of its options as ctest gives them.
    void stub_obliging()
    {
        std::string note = "echo \"$(basename \"$0\") $*\" >>" + (root_ / "called").string();
        for (const char *tool : tools)
            write_file(root_ / "stubs" / tool, "#!/bin/sh\n" + note + "\nexit 0\n");
        write_file(root_ / "stubs/dpkg-query",
                   "#!/bin/sh\n" + note + "\nshift 2\nfor p; do echo \"ii  $p\"; done\n");
        write_file(root_ / "stubs/cmake", "#!/bin/sh\n" + note +
                                              "\nwhile [ $# -gt 0 ]; do\n"
                                              "  [ \"$1\" = -B ] && mkdir -p \"$2\"\n"
                                              "  shift\ndone\n");
        write_file(root_ / "stubs/ctest",
                   "#!/bin/sh\n" + note +
                       "\n[ \"$1\" != --help ] || printf '%s\\n'"
                       " '  -N,--show-only[=format]      = Disable actual execution of tests.'"
                       " '  -R <regex>, --tests-regex <regex>'"
                       " '                               = Run tests matching regular expression.'"
                       " '  -LE <regex>, --label-exclude <regex>'\n");
    }

    Outcome run(const std::string &script, const std::string &arguments)
    {
        fs::path tree = root_ / "tree";
        std::string command = "cd '" + tree.string() + "' && env -i HOME='" + root_.string() +
                              "' PATH='" + (root_ / "stubs").string() + ":/usr/bin:/bin'" +
                              " BUILD_DIR='" + (root_ / "build-dir").string() + "' TMPDIR='" +
                              (root_ / "tmp").string() + "' " + script + " " + arguments +
                              " </dev/null 2>'" + (root_ / "err").string() + "'";
        Outcome result;
        int status = 0;
        result.out = testing_board::run_command(command, &status);
        result.err = read_file(root_ / "err");
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        return result;
    }

    // Nothing built, installed or written: no stub called, no build folder, no log.
    void expect_no_side_effect()
    {
        EXPECT_FALSE(fs::exists(root_ / "called")) << read_file(root_ / "called");
        EXPECT_FALSE(fs::exists(root_ / "build-dir"));
        EXPECT_FALSE(fs::exists(root_ / "tree/build"));
        EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
    }

    testing_board::BoardTree tree_;
    fs::path root_;
};

TEST_F(ScriptArguments, HelpPrintsTheUsageAndDoesNothingElse)
{
    stub_failing();
    for (const char *script : scripts)
        for (const char *option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(script) + " " + option);
            Outcome r = run(script, option);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(script), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
            expect_no_side_effect();
        }
}

TEST_F(ScriptArguments, AnUnknownArgumentIsAnErrorWithTheUsage)
{
    stub_failing();
    struct Case {
        const char *script, *arguments, *message;
    };
    std::vector<Case> cases;
    for (const char *script : scripts)
        if (std::string(script) != "scripts/test")
            cases.push_back({script, "--no-such-option", "unknown argument: --no-such-option"});
    for (const Case &c : std::initializer_list<Case>{
             {"scripts/setup", "--flight --host-only", "one argument at most"},
             {"scripts/run", "--script", "--script needs a FILE"},
             {"scripts/run", "--ble --no-such-option", "unknown argument: --no-such-option"},
             {"scripts/fuzz", "10 target --no-such-option", "unknown argument: --no-such-option"},
             {"scripts/build-target", "everything", "unknown argument: everything"},
             {"scripts/ci-cost", "--cores", "--cores needs a number of cores"},
             {"scripts/ci-cost", "--cores two", "--cores needs a number of cores"},
             {"scripts/soak-flight", "-n 0", "-n needs a number of runs"},
             {"scripts/format", "--fix", "unknown argument: --fix"},
             {"scripts/compile-alone", "build/alone", "a build folder and files, or --since REV"},
             {"scripts/compile-alone", "build/alone --since", "--since needs one commit"},
             {"scripts/check-links", "/no/such/folder", "no such folder: /no/such/folder"},
             {"scripts/check-layers", "a b", "one folder at most"},
             {"bench/btstack/notify_cost.sh", "", "one bench binary"},
             {"bench/engine/callgrind_steps.sh", "a b c", "a recording at most"},
         })
        cases.push_back(c);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.arguments);
        Outcome r = run(c.script, c.arguments);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage:\n  " + std::string(c.script)), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        expect_no_side_effect();
    }
}

// .ci/run builds with "scripts/test -N", and ctest's selections pass through as they stand.
TEST_F(ScriptArguments, TheTestsHandCtestItsOwnOptions)
{
    stub_obliging();
    struct Case {
        const char *arguments, *ctest_ends;
    };
    for (const Case &c : std::initializer_list<Case>{{"-N", " -N\n"},
                                                     {"-R ozl-core-tests", " -R ozl-core-tests\n"},
                                                     {"-R --threads", " -R --threads\n"},
                                                     {"--thread -N", " -LE flight -N\n"},
                                                     {"-N --thread", " -LE flight -N\n"}}) {
        SCOPED_TRACE(c.arguments);
        fs::remove(root_ / "called");
        Outcome r = run("scripts/test", c.arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string called = read_file(root_ / "called");
        size_t ctest = called.rfind("ctest ");
        ASSERT_NE(ctest, std::string::npos) << called;
        EXPECT_TRUE(called.ends_with(c.ctest_ends)) << called;
        EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
    }
}

// An option ctest would pass over (a typo of --thread) stops the run before anything is
// installed or built: only ctest's help was read.
TEST_F(ScriptArguments, TheTestsRefuseAnOptionNeitherTheyNorCtestKnow)
{
    stub_obliging();
    struct Case {
        const char *arguments, *message;
    };
    for (const Case &c : std::initializer_list<Case>{
             {"--threads", "unknown argument: --threads"},
             {"-R flight --threads", "unknown argument: --threads"},
             {"-N --tests-regexp=flight", "unknown argument: --tests-regexp=flight"},
             {"--thread --board", "one mode at most: --board"}}) {
        SCOPED_TRACE(c.arguments);
        fs::remove(root_ / "called");
        Outcome r = run("scripts/test", c.arguments);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("scripts/test: " + std::string(c.message)), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("usage:\n  scripts/test"), std::string::npos) << r.err;
        std::string called = fs::exists(root_ / "called") ? read_file(root_ / "called") : "";
        EXPECT_TRUE(called == "" || called == "ctest --help\n") << called;
        EXPECT_FALSE(fs::exists(root_ / "build-dir"));
    }
}

// A build with steps still to run says first how many, and a rough time.
TEST_F(ScriptArguments, TheTestsSayTheSizeOfTheBuildFirst)
{
    stub_obliging();
    write_file(root_ / "stubs/ninja",
               "#!/bin/sh\necho \"ninja $*\" >>" + (root_ / "called").string() +
                   "\n[ \"$*\" != '-t commands' ] || printf '%s\\n'"
                   " 'clang++ -O1 -o a/one.o -c ../a/one.cpp'"
                   " 'clang++ -O1 -o a/two.o -c ../a/two.cpp'"
                   " 'clang++ -O1 -o tests/a-tests a/one.o a/two.o -lgtest'\n");
    Outcome r = run("scripts/test", "-N");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("scripts/test: 3 steps to build in " +
                                  (root_ / "build-dir").string() + ", roughly 1 minute on "))
        << r.out;
    fs::create_directories(root_ / "build-dir/a");
    std::ofstream(root_ / "build-dir/a/one.o");
    std::ofstream(root_ / "build-dir/a/two.o");
    r = run("scripts/test", "-N");
    EXPECT_TRUE(r.out.starts_with("scripts/test: 1 step to build in ")) << r.out;
    fs::create_directories(root_ / "build-dir/tests");
    std::ofstream(root_ / "build-dir/tests/a-tests");
    r = run("scripts/test", "-N");
    EXPECT_EQ(r.out.find("to build"), std::string::npos) << r.out;
}

// The test programs run at the nice value the run was started with, level with the user's other
// work and with the simulated program's threads, not below them.
TEST_F(ScriptArguments, TheTestsRunAtTheNiceValueOfTheRun)
{
    stub_obliging();
    write_file(root_ / "stubs/ctest", "#!/bin/sh\nnice >" + (root_ / "ctest-nice").string() + "\n");
    const int own = getpriority(PRIO_PROCESS, 0);
    struct Case {
        const char *script;
        int nice;
    };
    for (const Case &c :
         std::initializer_list<Case>{{"scripts/test", own}, {"nice -n 3 scripts/test", own + 3}}) {
        SCOPED_TRACE(c.script);
        Outcome r = run(c.script, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(root_ / "ctest-nice"), std::to_string(std::min(c.nice, 19)) + "\n");
    }
}

// The run is a session of its own, which the scheduler may weigh as one beside the user's work,
// and a signal that stops the run goes on to ctest: the terminal's Ctrl-C no longer reaches it.
TEST_F(ScriptArguments, TheTestsRunAsASessionOfTheirOwnThatASignalStopsWhole)
{
    stub_obliging();
    const std::string started = (root_ / "ctest-started").string();
    const std::string ended = (root_ / "ctest-ended").string();
    write_file(root_ / "stubs/ctest",
               "#!/bin/sh\nexec >/dev/null 2>&1\ntrap 'echo TERM >" + ended +
                   "; exit 143' TERM\necho \"$$ $(cut -d' ' -f6 /proc/$$/stat)\" >" + started +
                   ".part\nmv " + started + ".part " + started +
                   "\nwhile :; do sleep 0.05; done\n");
    Outcome r = run("sh -c 'scripts/test & run=$!; n=0; while [ ! -e " + started +
                        " ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n + 1)); done;"
                        " kill -TERM $run; wait $run'",
                    "");
    std::istringstream ids(read_file(started));
    long pid = 0, session = -1;
    ids >> pid >> session;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(session, pid) << "ctest leads a session of its own";
    EXPECT_TRUE(testing_board::eventually([&] { return fs::exists(ended); }))
        << "the signal reached ctest";
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
    if (pid > 0 && !fs::exists(ended))
        kill(static_cast<pid_t>(pid), SIGKILL);
}

// A check of the tree that finds nothing to check (a wrong folder) fails.
TEST_F(ScriptArguments, ATreeCheckWithNothingToCheckFails)
{
    stub_failing();
    fs::create_directories(root_ / "empty/btstack");
    struct Case {
        const char *script, *says;
    };
    for (const Case &c :
         std::initializer_list<Case>{{"scripts/check-links", "links: no guide in "},
                                     {"scripts/check-layers", "layers: no stack file in "}}) {
        SCOPED_TRACE(c.script);
        Outcome r = run(c.script, (root_ / "empty").string());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(r.out.starts_with(c.says)) << r.out;
    }
}

// The tests' temporary files go into a folder of the run's own; what passing tests leave there
// fails the run, and goes.
TEST_F(ScriptArguments, TheTestsFailOnWhatTheyLeaveInTheTemporaryFolder)
{
    stub_obliging();
    write_file(root_ / "stubs/ctest", "#!/bin/sh\nmkdir \"$TMPDIR/board-left\"\nexit 0\n");
    Outcome r = run("scripts/test", "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Left in the temporary folder (1):\n  board-left\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

// The board mode's programs keep their temporary files on a tmpfs: its run folder is there, and
// what passing tests leave in it fails the run and goes too.
TEST_F(ScriptArguments, TheBoardModesRunFolderIsOnATmpfsAndChecked)
{
    stub_obliging();
    write_file(root_ / "stubs/ctest", "#!/bin/sh\necho \"$TMPDIR\" >" +
                                          (root_ / "tmpdir").string() +
                                          "\nmkdir \"$TMPDIR/board-left\"\nexit 0\n");
    Outcome r = run("scripts/test", "--board");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Left in the temporary folder (1):\n  board-left\n"), std::string::npos)
        << r.out;
    std::string tmpdir = read_file(root_ / "tmpdir");
    EXPECT_TRUE(tmpdir.starts_with("/dev/shm/tests-")) << tmpdir;
    tmpdir.erase(tmpdir.find_last_not_of('\n') + 1);
    EXPECT_FALSE(fs::exists(tmpdir));
}

} // namespace
