// The scripts' arguments: --help and -h print the usage and do nothing else, an unknown argument
// is an error with the usage (status 2), and scripts/test hands what it does not know to ctest.
// Each script runs from a copy of the scripts in a temporary folder, with BUILD_DIR and TMPDIR
// in it too, and a PATH whose package, build and test tools come first as stubs.
#include "board_tree.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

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
    // making its build folder.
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
TEST_F(ScriptArguments, TheTestsHandWhatTheyDoNotKnowToCtest)
{
    stub_obliging();
    struct Case {
        const char *arguments, *ctest_ends;
    };
    for (const Case &c : std::initializer_list<Case>{{"-N", " -N\n"},
                                                     {"-R ozl-core-tests", " -R ozl-core-tests\n"},
                                                     {"--thread -N", " -LE flight -N\n"}}) {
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

// The tests' temporary files go into a folder of the run's own; what passing tests leave there
// fails the run, and goes.
TEST_F(ScriptArguments, TheTestsFailOnWhatTheyLeaveInTheTemporaryFolder)
{
    stub_obliging();
    write_file(root_ / "stubs/ctest", "#!/bin/sh\nmkdir \"$TMPDIR/board-left\"\nexit 0\n");
    Outcome r = run("scripts/test", "-R ozl-core-tests");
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
