// The credentials file that keeps a saved login where no keyring answers.

#include "control/CredentialsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace orvanta::control {
namespace {

namespace fs = std::filesystem;

struct CredentialsFileTest : ::testing::Test {
    test::TempDir dir;
    CredentialsFile file{dir.path() / "config" / "credentials"};
};

// Written readable by the owner alone, whatever the umask, replacing what was there; read back
// only for the same server and user.
TEST_F(CredentialsFileTest, KeepsOneLoginReadableOnlyByItsOwner) {
    const mode_t previous = ::umask(0);
    std::string problem;
    const bool first = file.store("https://lectures.example.edu", "alice", "ENC1", &problem);
    const bool second = file.store("https://lectures.example.edu", "alice", "ENC2", &problem);
    ::umask(previous);
    ASSERT_TRUE(first && second) << problem;

    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(file.path().string() + ".new"));
    EXPECT_EQ(file.find("https://lectures.example.edu", "alice", &problem), "ENC2");
    EXPECT_EQ(file.find("lectures.example.edu", "alice", &problem), std::nullopt) << "another server";
    EXPECT_EQ(file.find("https://lectures.example.edu", "bob", &problem), std::nullopt) << "another user";
    EXPECT_EQ(problem, "");

    EXPECT_TRUE(file.remove());
    EXPECT_FALSE(file.remove());
    EXPECT_EQ(file.find("https://lectures.example.edu", "alice", &problem), std::nullopt);
    EXPECT_EQ(problem, "") << "no file is no problem";
}

// A file that others can read or change is refused, saying what to do, as a loose private key
// is; one only its owner can read is used.
TEST_F(CredentialsFileTest, AFileOthersCanReachIsRefused) {
    const struct {
        mode_t mode;
        bool used;
    } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}, {0606, false}, {0644, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        std::string problem;
        ASSERT_TRUE(file.store("host", "alice", "ENC", &problem)) << problem;
        ASSERT_EQ(::chmod(file.path().c_str(), c.mode), 0);
        const auto found = file.find("host", "alice", &problem);
        EXPECT_EQ(found.has_value(), c.used);
        if (c.used) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find("others can read or change"), std::string::npos) << problem;
            EXPECT_NE(problem.find("chmod 600 '" + file.path().string() + "'"), std::string::npos) << problem;
        }
        ASSERT_EQ(::chmod(file.path().c_str(), 0600), 0);
    }
}

// What is not a saved login is refused with a reason, never handed out.
TEST_F(CredentialsFileTest, SomethingElseInThePlaceIsNotUsed) {
    fs::create_directories(file.path().parent_path());
    for (const char* text : {"", "not json", "[]", R"({"server": "host", "login": "alice"})",
                             R"({"server": "host", "login": "alice", "encryptedPassword": 7})"}) {
        SCOPED_TRACE(text);
        std::ofstream(file.path()) << text;
        ::chmod(file.path().c_str(), 0600);
        std::string problem;
        EXPECT_EQ(file.find("host", "alice", &problem), std::nullopt);
        EXPECT_NE(problem.find("cannot be read as a saved login"), std::string::npos) << problem;
    }
    fs::remove(file.path());
    fs::create_directory(file.path());
    std::string problem;
    EXPECT_EQ(file.find("host", "alice", &problem), std::nullopt);
    EXPECT_NE(problem, "");
}

}  // namespace
}  // namespace orvanta::control
