// orvanta-relaunch PROGRAM PID [ARGUMENT...]: waits for PID to end, then starts PROGRAM.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanta::test::ChildProcess;
using orvanta::test::runProcess;

namespace {

const std::string kRelaunch = ORVANTA_RELAUNCH_PATH;

// The session a process belongs to (field 6 of /proc/PID/stat).
long sessionOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    return session;
}

bool waitForFile(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program comes back only after the process has ended (here: killed, and not yet collected by
// its parent), with the arguments that follow the process id; the helper waits outside the
// caller's session, so the caller's session ending does not take it along.
TEST(RelaunchTest, StartsTheProgramOnceTheProcessHasEnded) {
    orvanta::test::TempDir dir;
    const fs::path marker = dir.path() / "started";
    ChildProcess recorder({"sleep", "60"});
    ChildProcess relaunch({kRelaunch, "/bin/sh", std::to_string(recorder.pid()), "-c",
                           "printf '%s' \"$0\" > \"$1\"", "again", marker.string()});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(relaunch.running());
    EXPECT_FALSE(fs::exists(marker)) << "started while the process still ran";
    EXPECT_EQ(sessionOf(relaunch.pid()), relaunch.pid());
    EXPECT_NE(sessionOf(relaunch.pid()), sessionOf(getpid()));

    ::kill(recorder.pid(), SIGKILL);  // a zombie until waited for
    ASSERT_TRUE(waitForFile(marker, 5s));
    EXPECT_EQ(relaunch.wait(5s), 0);
    EXPECT_EQ(readFile(marker), "again");
    recorder.wait(5s);
}

TEST(RelaunchTest, AProcessAlreadyGoneStartsTheProgramAtOnce) {
    orvanta::test::TempDir dir;
    const fs::path marker = dir.path() / "started";
    ChildProcess gone({"true"});
    ASSERT_EQ(gone.wait(5s), 0);
    const auto result = runProcess({kRelaunch, "/bin/sh", std::to_string(gone.pid()), "-c", "touch \"$0\"",
                                    marker.string()},
                                   {}, 10s);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_TRUE(fs::exists(marker));
}

TEST(RelaunchTest, BadArgumentsAndAProgramThatCannotStart) {
    ChildProcess gone({"true"});
    ASSERT_EQ(gone.wait(5s), 0);
    const std::string gonePid = std::to_string(gone.pid());
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::string message;
    } cases[] = {
        {{}, 2, "usage: orvanta-relaunch PROGRAM PID"},
        {{"/bin/true"}, 2, "usage:"},
        {{"/bin/true", "12x"}, 2, "usage:"},
        {{"/bin/true", "0"}, 2, "usage:"},
        {{"/bin/true", "-5"}, 2, "usage:"},
        {{"/bin/true", ""}, 2, "usage:"},
        {{"", "1"}, 2, "usage:"},
        {{"/bin/true", "99999999999"}, 2, "usage:"},
        {{"/nonexistent/orvanta-recorder", gonePid}, 1,
         "orvanta-relaunch: cannot start /nonexistent/orvanta-recorder: No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kRelaunch};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = runProcess(argv, {}, 10s);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
