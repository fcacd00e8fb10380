// orvanta-relaunch PROGRAM PID [ARGUMENT...]: waits for PID to end, then starts PROGRAM.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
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
// its parent), with the arguments that follow the process id. The helper returns at once and waits
// in a session of its own: ending the process group it was started in (as a quitting desktop
// session does) does not end the waiting.
TEST(RelaunchTest, StartsTheProgramOnceTheProcessHasEnded) {
    orvanta::test::TempDir dir;
    const fs::path marker = dir.path() / "started";
    ChildProcess recorder({"sleep", "60"});
    ChildProcess relaunch({kRelaunch, "/bin/sh", std::to_string(recorder.pid()), "-c",
                           "printf '%s' \"$0\" > \"$1\"", "again", marker.string()});
    EXPECT_EQ(relaunch.wait(5s), 0);
    ::kill(-relaunch.pid(), SIGKILL);  // its process group (the child process leads one)
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(marker)) << "started while the process still ran";

    ::kill(recorder.pid(), SIGKILL);  // a zombie until waited for
    ASSERT_TRUE(waitForFile(marker, 5s));
    for (int i = 0; i < 100 && readFile(marker).empty(); ++i) std::this_thread::sleep_for(10ms);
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
    EXPECT_TRUE(waitForFile(marker, 5s));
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
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kRelaunch};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = runProcess(argv, {}, 10s);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // Reported by the waiting process, after the helper has returned.
    ChildProcess missing({kRelaunch, "/nonexistent/orvanta-recorder", gonePid});
    EXPECT_EQ(missing.wait(5s), 0);
    const std::string expected =
        "orvanta-relaunch: cannot start /nonexistent/orvanta-recorder: No such file or directory";
    for (int i = 0; i < 500 && missing.errors().find(expected) == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(missing.errors().find(expected), std::string::npos) << missing.errors();
}

}  // namespace
