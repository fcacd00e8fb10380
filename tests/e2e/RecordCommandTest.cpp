// `orvanta record` from start to upload: the screen of an X server of the test's own, the test
// camera and a PulseAudio microphone, recorded with a pause into a folder of the reference server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/ServerFiles.h"
#include "support/ChildProcess.h"
#include "support/CommandLineHome.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/PulseServer.h"
#include "support/XServer.h"

using namespace orvanta;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOrvanta = ORVANTA_CLI_PATH;

class RecordCommandTest : public ::testing::Test {
protected:
    test::CommandLineHome home;
    test::XServer display{1280, 720, 24};
    test::PulseServer pulse;
    std::unique_ptr<test::DevServer> server;

    void SetUp() override {
        home.environment().set("ORVANTA_PASSWORD", "presenter");
        home.environment().set("ORVANTA_TEST_DEVICES", "1");
        home.environment().set("DISPLAY", display.display());
        home.writeSettings(
            R"({"AutoUpload": true, "hasRun": true, "UploadPollingInterval": 0.2, "UploadRetryDelay": 0.5})");
        pulse.playTone(440);
        server = std::make_unique<test::DevServer>(std::vector<std::string>{"--quiet"});
        auto r = orvanta({"login", "--server", server->serverName(), "--user", "presenter", "--password-stdin",
                          "--no-save"},
                         "presenter\n");
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }

    static test::ProcessResult orvanta(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), kOrvanta);
        return test::runProcess(args, input);
    }

    nlohmann::json serverState() const {
        return nlohmann::json::parse(test::commandOutput("curl -s " + server->baseUrl() + "/devserver/state"));
    }

    std::string firstFolderName() {
        auto sessions = serverState()["sessions"];
        return sessions.empty() ? std::string() : sessions[0]["folderName"].get<std::string>();
    }

    // What `orvanta record` prints at the end: the recording's Guid and its status.
    static std::pair<std::string, std::string> printedResult(const test::ChildProcess& record) {
        std::istringstream out(record.output());
        std::string guid, status;
        std::getline(out, guid, '\t');
        std::getline(out, status);
        return {guid, status};
    }

    // Where a line of `text` starting with `start` begins; npos when there is none.
    static std::size_t lineStart(const std::string& text, const std::string& start) {
        for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            if (text.compare(at, start.size(), start) == 0) return at;
            if (text.find('\n', at) == std::string::npos) break;
        }
        return std::string::npos;
    }

    // Waits until the command has said a line starting with `start` on its standard error; false
    // when it ended or did not say it within the time limit.
    static bool waitForMessage(test::ChildProcess& process, const std::string& start,
                               std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (lineStart(process.errors(), start) == std::string::npos) {
            if (!process.running() || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The Guid in the "recording <Guid>" line the command says once it is recording.
    static std::string announcedGuid(const test::ChildProcess& process) {
        const std::string said = process.errors();
        const auto at = lineStart(said, "recording ");
        return at == std::string::npos ? std::string() : said.substr(at + 10, 36);
    }

};

TEST_F(RecordCommandTest, APausedRecordingArrivesOnTheServerAsRecorded) {
    const std::string folder = firstFolderName();
    ASSERT_FALSE(folder.empty());
    test::ChildProcess record({kOrvanta, "record", "--screen", "--camera", "test", "--mic", "Lecture Microphone",
                               "--folder", folder, "--session", "Recorded Lecture", "--duration", "20"});
    // Pausing is listened for once the command says it is recording.
    ASSERT_TRUE(waitForMessage(record, "recording ")) << record.errors();
    std::this_thread::sleep_for(5s);  // what the first stretch holds
    record.kill(SIGUSR1);
    ASSERT_TRUE(waitForMessage(record, "paused")) << record.errors();
    std::this_thread::sleep_for(4s);  // the pause
    record.kill(SIGUSR1);
    ASSERT_TRUE(waitForMessage(record, "resumed")) << record.errors();
    const auto code = record.wait(std::chrono::minutes(2));
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(*code, 0) << record.output() << record.errors();
    const auto [guid, status] = printedResult(record);
    EXPECT_EQ(status, "Completed") << record.errors();

    // The manifest the server holds names both streams and the two kept stretches.
    const auto state = serverState();
    std::string manifestPath;
    for (const auto& m : state["manifests"])
        if (m["recording"] == guid) manifestPath = m["path"].get<std::string>();
    ASSERT_FALSE(manifestPath.empty()) << state.dump(2);
    const std::string manifest = test::readFile(manifestPath);
    EXPECT_NE(manifest.find("<Streams>"), std::string::npos) << manifest;
    std::size_t segments = 0;
    for (auto at = manifest.find("<Segment>"); at != std::string::npos; at = manifest.find("<Segment>", at + 1))
        ++segments;
    EXPECT_EQ(segments, 2u) << manifest;
    // The manifest beside the recording and the one the server was given are the same text, with
    // no white space added anywhere.
    const fs::path folderOnDisk = home.path() / "Documents" / "Orvanta Recordings" / guid;
    const std::string localManifest = test::readFile(folderOnDisk / (guid + ".xml"));
    EXPECT_EQ(localManifest.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><RecordingInfo ", 0), 0u)
        << localManifest;
    EXPECT_EQ(localManifest.find('\n'), std::string::npos) << localManifest;
    EXPECT_EQ(manifest.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><RecordingInfo ", 0), 0u) << manifest;
    EXPECT_EQ(manifest.find('\n'), std::string::npos) << manifest;

    // Every joined movie of the recording is on the server, byte for byte.
    // The screen and the camera, the camera's parts joined.
    EXPECT_EQ(test::expectMoviesOnServer(folderOnDisk, state), 2);

    const auto list = orvanta({"list"});
    EXPECT_NE(list.out.find(guid + "\tCompleted"), std::string::npos) << list.out;
}

TEST_F(RecordCommandTest, AServerThatGoesAwayWhileRecordingGetsTheRecordingWhenItIsBack) {
    const fs::path storage = home.path() / "server-files";
    server = std::make_unique<test::DevServer>(std::vector<std::string>{"--quiet", "--storage", storage.string()});
    auto login = orvanta({"login", "--server", server->serverName(), "--user", "presenter", "--password-stdin",
                          "--no-save"},
                         "presenter\n");
    ASSERT_EQ(login.code, 0) << login.err;
    const int port = server->port();
    // A session the server keeps across restarts (the reference server's own data).
    test::ChildProcess record({kOrvanta, "record", "--camera", "test", "--mic", "Lecture Microphone", "--folder",
                               firstFolderName(), "--session", "Lecture 1", "--duration", "6"});
    std::this_thread::sleep_for(3s);
    server.reset();  // gone while recording
    std::this_thread::sleep_for(6s);
    server = std::make_unique<test::DevServer>(
        std::vector<std::string>{"--quiet", "--storage", storage.string(), "--port", std::to_string(port)});
    const auto code = record.wait(std::chrono::minutes(2));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << record.output() << record.errors();
    const auto [guid, status] = printedResult(record);
    EXPECT_EQ(status, "Completed") << record.errors();
    const auto state = serverState();
    bool manifest = false;
    for (const auto& m : state["manifests"]) manifest = manifest || m["recording"] == guid;
    EXPECT_TRUE(manifest) << state.dump(2);
}

// Killed after 12 s of recording, every movie holds at least 11 s once recovered.
TEST_F(RecordCommandTest, ARecordingKilledMidwayIsRecoveredAndUploads) {
    test::ChildProcess record({kOrvanta, "record", "--screen", "--camera", "test", "--mic", "Lecture Microphone",
                               "--folder", firstFolderName(), "--session", "Lecture 2"});
    ASSERT_TRUE(waitForMessage(record, "recording ")) << record.errors();
    std::this_thread::sleep_for(12s);
    record.kill(SIGKILL);
    ASSERT_TRUE(record.wait(10s).has_value());
    const std::string guid = announcedGuid(record);
    ASSERT_EQ(guid.size(), 36u) << record.errors();

    // The next command finds it cut short and recovers it.
    const auto list = orvanta({"list"});
    ASSERT_EQ(list.code, 0) << list.err;
    const auto line = list.out.find(guid);
    ASSERT_NE(line, std::string::npos) << list.out;
    const std::string entry = list.out.substr(line, list.out.find('\n', line) - line);
    EXPECT_EQ(entry.rfind(guid + "\tOffline Recording\t", 0), 0u) << entry;  // ready: state 5
    const fs::path folder = home.path() / "Documents" / "Orvanta Recordings" / guid;
    ASSERT_TRUE(fs::exists(folder / (guid + ".xml")));
    int recovered = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".mov" || entry.path().filename().string().find('_') != std::string::npos)
            continue;
        ++recovered;
        const std::string seconds = test::commandOutput(
            "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + entry.path().string() + "'");
        EXPECT_GE(std::atof(seconds.c_str()), 11.0) << entry.path();
    }
    EXPECT_EQ(recovered, 2);

    const auto upload = orvanta({"upload", guid});
    ASSERT_EQ(upload.code, 0) << upload.out << upload.err;
    const auto state = serverState();
    int movies = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".mov" || entry.path().filename().string().find('_') != std::string::npos)
            continue;
        ++movies;
        bool same = false;
        for (const auto& f : state["files"])
            same = same || (f["name"] == entry.path().filename().string() && f["md5"] == test::md5(entry.path()));
        EXPECT_TRUE(same) << entry.path() << " is not on the server as it is here";
    }
    EXPECT_EQ(movies, 2);
}

TEST_F(RecordCommandTest, AServerThatNeverAnswersLeavesAFullOfflineRecording) {
    // The server takes the new session and the start announcement and never answers either.
    server = std::make_unique<test::DevServer>(std::vector<std::string>{"--quiet", "--silent", "AddSession,StartRecording"});
    auto login = orvanta({"login", "--server", server->serverName(), "--user", "presenter", "--password-stdin",
                          "--no-save"},
                         "presenter\n");
    ASSERT_EQ(login.code, 0) << login.err;
    const auto started = std::chrono::steady_clock::now();
    test::ChildProcess record({kOrvanta, "record", "--screen", "--mic", "Lecture Microphone", "--folder",
                               firstFolderName(), "--session", "Unheard Lecture", "--duration", "8"});
    const auto code = record.wait(std::chrono::minutes(2));
    ASSERT_TRUE(code.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the command waited for the server";
    ASSERT_EQ(*code, 0) << record.output() << record.errors();
    const auto [guid, status] = printedResult(record);
    EXPECT_EQ(status, "Offline Recording") << record.errors();

    // Capture did not wait for the server: the screen movie holds (nearly) the whole recording.
    const fs::path folder = home.path() / "Documents" / "Orvanta Recordings" / guid;
    fs::path screen;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".mov" && entry.path().filename().string().find("SCREEN") != std::string::npos)
            screen = entry.path();
    ASSERT_FALSE(screen.empty()) << "no screen movie in " << folder;
    const double seconds = std::stod(test::commandOutput(
        "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + screen.string() + "'"));
    EXPECT_GE(seconds, 7.0) << screen;
}

}  // namespace
