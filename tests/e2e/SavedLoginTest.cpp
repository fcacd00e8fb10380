// `orvanta login --save` on a machine without a keyring (no session bus): the login is kept in a
// credentials file readable only by the user, later commands log in with it, `logout` forgets it,
// and a file others can read is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/ChildProcess.h"
#include "support/CommandLineHome.h"
#include "support/DevServer.h"

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOrvanta = ORVANTA_CLI_PATH;

test::ProcessResult orvanta(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), kOrvanta);
    return test::runProcess(args, input);
}

TEST(SavedLoginTest, WithoutAKeyringTheLoginIsKeptInACredentialsFileOfTheUser) {
    test::CommandLineHome home;  // no session bus, no password in the environment
    home.environment().set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    home.environment().set("XDG_RUNTIME_DIR", (home.path() / "runtime").string());
    home.environment().set("ORVANTA_PASSWORD", std::nullopt);
    test::DevServer server({"--quiet"});
    const fs::path file = home.path() / "config" / "Orvanta Recorder" / "credentials";

    auto login = orvanta({"login", "--server", server.serverName(), "--user", "presenter", "--password-stdin",
                          "--save"},
                         "presenter\n");
    ASSERT_EQ(login.code, 0) << login.out << login.err;
    EXPECT_NE(login.out.find("No keyring available: the login is kept in " + file.string() + ", readable only by you."),
              std::string::npos)
        << login.out;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Later commands log in by themselves, and say nothing more about it.
    auto folders = orvanta({"folders"});
    EXPECT_EQ(folders.code, 0) << folders.err;
    EXPECT_NE(folders.out.find("Lecture 1"), std::string::npos) << folders.out;
    EXPECT_EQ(folders.out.find("No keyring"), std::string::npos) << folders.out;

    // Readable by others, it is refused with what to do about it.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    auto refused = orvanta({"folders"});
    EXPECT_EQ(refused.code, 3) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("others can read or change the file (mode 0644)"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("chmod 600"), std::string::npos) << refused.err;
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    auto logout = orvanta({"logout"});
    EXPECT_EQ(logout.code, 0) << logout.err;
    EXPECT_FALSE(fs::exists(file));
    auto afterLogout = orvanta({"folders"});
    EXPECT_EQ(afterLogout.code, 3) << afterLogout.out << afterLogout.err;
}

}  // namespace
