// `orvanta record --screen` on a Wayland desktop: the screen capture add-on behind the real
// xdg-desktop-portal, PipeWire and WirePlumber, with a stand-in desktop (a portal backend with a
// synthetic screen that moves for two seconds and stands still for two, and cursor metadata). The
// movies are checked with ffprobe and by decoding frames.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "MovieProbe.h"
#include "ScreenMovieProbe.h"
#include "support/ChildProcess.h"
#include "support/CommandLineHome.h"
#include "support/Files.h"
#include "support/ScreenCastDesktop.h"

using namespace orvanta;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOrvanta = ORVANTA_CLI_PATH;
constexpr const char* kFakePortal = ORVANTA_FAKE_PORTAL_PATH;
constexpr int kFrameRate = 10;

class WaylandRecordingTest : public ::testing::Test {
protected:
    test::CommandLineHome home;

    void SetUp() override { writeSettings(""); }

    void writeSettings(const std::string& more) {
        home.writeSettings(R"({"AutoUpload": false, "hasRun": true, "ScreenCaptureFrameRate": )" +
                           std::to_string(kFrameRate) + more + "}");
    }

    nlohmann::json settings() const {
        return nlohmann::json::parse(test::readFile(home.path() / "config" / "Orvanta Recorder" / "settings.json"));
    }
    std::string restoreToken() const {
        const auto json = settings();
        return json.contains("ScreenCaptureRestoreToken") ? json["ScreenCaptureRestoreToken"].get<std::string>() : "";
    }

    // The screen movie of the recording with this Guid.
    fs::path screenMovie(const std::string& guid) const {
        for (const auto& entry : fs::recursive_directory_iterator(home.path() / "Documents"))
            if (entry.path().extension() == ".mov" && entry.path().string().find(guid) != std::string::npos &&
                entry.path().filename().string().find("SCREEN") != std::string::npos)
                return entry.path();
        return {};
    }

    static std::string guidOf(const std::string& output) { return output.substr(0, output.find('\t')); }
};

bool near(const std::vector<int>& rgb, int r, int g, int b) {
    return std::abs(rgb[0] - r) <= 40 && std::abs(rgb[1] - g) <= 40 && std::abs(rgb[2] - b) <= 40;
}

std::string describe(const std::vector<int>& rgb) {
    return "(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")";
}

std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The red 24x24 cursor with its hot spot at (4, 4), pointing at (x, y), over the dark blue screen.
void expectCursorAt(const test::RgbPicture& picture, int x, int y) {
    for (auto [dx, dy] : {std::pair{-2, -2}, {8, 8}, {16, 16}})
        EXPECT_TRUE(near(picture.at(x + dx, y + dy), 255, 0, 0))
            << x + dx << "," << y + dy << " " << describe(picture.at(x + dx, y + dy));
    for (auto [dx, dy] : {std::pair{-12, 8}, {30, 8}, {8, -14}, {8, 30}})
        EXPECT_TRUE(near(picture.at(x + dx, y + dy), 0, 0, 128))
            << x + dx << "," << y + dy << " " << describe(picture.at(x + dx, y + dy));
}

}  // namespace

// The first recording shows the desktop's dialog (a stored token that the portal refuses outright
// does not stop it) and keeps the desktop's restore token in place of the old one; the second one
// shares the screen with that token, without asking, and keeps the token the desktop gives then.
TEST_F(WaylandRecordingTest, RecordsTheSharedScreenAndSharesItAgainWithoutAsking) {
    test::ScreenCastDesktop desktop(kFakePortal, {"--width", "800", "--height", "600", "--format", "BGRx",
                                                  "--cursor", "200,150"});
    ASSERT_EQ(desktop.failure(), "");
    writeSettings(R"(, "ScreenCaptureRestoreToken": "a token of another desktop")");

    const auto first = test::runProcess({kOrvanta, "record", "--screen", "--mic", "none", "--duration", "10"}, {},
                                        std::chrono::minutes(2));
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    const std::string guid = guidOf(first.out);
    const fs::path movie = screenMovie(guid);
    ASSERT_FALSE(movie.empty()) << first.out;

    // The source's size, every frame asked for (10 s at 10 frames a second; a still screen sends no
    // pictures, so frames repeat the last one), in order.
    const auto tracks = test::movieTracks(movie);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].codec, "h264");
    EXPECT_EQ(tracks[0].width, 800);
    EXPECT_EQ(tracks[0].height, 600);
    const std::vector<double> times = test::videoFrameTimes(movie);
    EXPECT_GE(static_cast<double>(times.size()), 0.98 * 10 * kFrameRate) << times.size() << " frames";
    EXPECT_LE(times.size(), static_cast<std::size_t>(11 * kFrameRate));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()) &&
                std::adjacent_find(times.begin(), times.end()) == times.end());

    // The cursor where the metadata put it, also long after its image came; the picture moved.
    for (double at : {2.0, 5.5, 9.0}) {
        SCOPED_TRACE(at);
        const test::RgbPicture picture = test::decodeFrame(movie, at, 800, 600);
        ASSERT_FALSE(picture.empty());
        expectCursorAt(picture, 200, 150);
    }
    bool moved = false;
    const test::RgbPicture start = test::decodeFrame(movie, 0.5, 800, 600);
    for (double at = 1.0; at < 10 && !moved; at += 0.5) {
        const test::RgbPicture later = test::decodeFrame(movie, at, 800, 600);
        for (int x = 0; x < 800 && !moved; x += 4) moved = start.at(x, 50) != later.at(x, 50);
    }
    EXPECT_TRUE(moved);

    const std::string token = restoreToken();
    EXPECT_FALSE(token.empty());
    EXPECT_NE(token, "a token of another desktop");
    auto log = desktop.backendLog();
    EXPECT_EQ(count(log, "Start dialog"), 1u);
    EXPECT_EQ(count(log, "SelectSources persist_mode=2 cursor_mode=4"), 1u);

    const auto second = test::runProcess({kOrvanta, "record", "--screen", "--mic", "none", "--duration", "3"}, {},
                                         std::chrono::minutes(2));
    ASSERT_EQ(second.code, 0) << second.out << second.err;
    log = desktop.backendLog();
    EXPECT_EQ(count(log, "Start dialog"), 1u);
    EXPECT_EQ(count(log, "Start restored"), 1u);
    EXPECT_EQ(count(log, "SelectSources persist_mode=2 cursor_mode=4 restore_data"), 1u);
    // xdg-desktop-portal 1.16 hands the same token back for a restored share.
    EXPECT_FALSE(restoreToken().empty());
    const fs::path secondMovie = screenMovie(guidOf(second.out));
    ASSERT_FALSE(secondMovie.empty());
    EXPECT_GE(static_cast<double>(test::videoFrameTimes(secondMovie).size()), 0.98 * 3 * kFrameRate);
}

// The user ends the share while recording: the recording stops at once with a clear error, and
// the movie up to then is kept. Red and blue come out right from a red-green-blue screen.
TEST_F(WaylandRecordingTest, RevokingTheShareStopsTheRecordingAndKeepsTheMovie) {
    test::ScreenCastDesktop desktop(kFakePortal, {"--width", "640", "--height", "480", "--format", "RGBx",
                                                  "--cursor", "300,200"});
    ASSERT_EQ(desktop.failure(), "");

    test::ChildProcess record({kOrvanta, "record", "--screen", "--mic", "none", "--duration", "30"});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (count(desktop.backendLog(), "streaming") == 0 && std::chrono::steady_clock::now() < deadline &&
           record.running())
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(count(desktop.backendLog(), "streaming"), 1u) << record.errors();
    std::this_thread::sleep_for(3s);
    const auto revoked = std::chrono::steady_clock::now();
    desktop.revoke();
    const auto code = record.wait(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - revoked, 15s);
    EXPECT_EQ(*code, 1) << record.output() << record.errors();
    EXPECT_NE(record.errors().find("Screen sharing was stopped"), std::string::npos) << record.errors();

    const fs::path movie = screenMovie(guidOf(record.output()));
    ASSERT_FALSE(movie.empty()) << record.output();
    const double seconds = test::movieDuration(movie);
    EXPECT_GE(seconds, 2.5);
    EXPECT_LE(seconds, 15.0);
    const test::RgbPicture picture = test::decodeFrame(movie, 2.0, 640, 480);
    ASSERT_FALSE(picture.empty());
    expectCursorAt(picture, 300, 200);
}

// The user declines in the desktop's dialog: the recording stops at once and says why.
TEST_F(WaylandRecordingTest, DecliningTheShareIsAClearError) {
    test::ScreenCastDesktop desktop(kFakePortal, {"--decline", "yes"});
    ASSERT_EQ(desktop.failure(), "");
    const auto result = test::runProcess({kOrvanta, "record", "--screen", "--mic", "none", "--duration", "30"}, {},
                                         std::chrono::minutes(1));
    EXPECT_EQ(result.code, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("Screen capture not available"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("declined"), std::string::npos) << result.err;
    EXPECT_EQ(count(desktop.backendLog(), "declined"), 1u);
    EXPECT_EQ(restoreToken(), "");
}
