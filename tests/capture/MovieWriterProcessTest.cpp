// The movie writer in a process of its own: killed while recording, or running out of file space.
// The child is forked before it starts any thread, records, and reports through its exit status.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "capture/MovieWriter.h"
#include "capture/MovieWriterTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace orvanta::capture {
namespace {

using test::forkChild;

using namespace writertest;
namespace fs = std::filesystem;


// The exit status of the child, or -signal when a signal ended it. A child still running after
// the time limit is killed (-1002).
int waitForChild(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(40)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1000;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1002;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1001;
}

// The media time, in 1/60 s, of the last frame handed to the writer: written by the recording
// child after every frame, read by the test once the child is dead.
class HandedOver {
public:
    explicit HandedOver(fs::path file) : file_(std::move(file)) {}
    // One write of a fixed-width number over the last one: a kill lands before or after it, never
    // in a truncated file.
    void note(std::int64_t time) const {
        char text[24];
        const int length = std::snprintf(text, sizeof text, "%019lld\n", static_cast<long long>(time));
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (::pwrite(fd, text, static_cast<std::size_t>(length), 0) != length) std::perror("handed-over note");
        ::close(fd);
    }
    std::int64_t last() const {
        FILE* f = std::fopen(file_.c_str(), "r");
        if (!f) return -1;
        long long time = -1;
        if (std::fscanf(f, "%lld", &time) != 1) time = -1;
        std::fclose(f);
        return time;
    }

private:
    fs::path file_;
};

// A recording killed outright keeps everything handed to the writer up to about a second before
// the kill, whatever the codec, its key-frame interval (the h264 preset's is ten seconds) and the
// frame rate (few frames a second make an encoder's held-back frames seconds long).
TEST(MovieWriterProcessTest, AKilledRecordingLosesAtMostASecond) {
    struct Case {
        const char* codec;
        const char* decoded;
        int framesPerSecond;
    };
    for (const Case& c : {Case{"avc1", "h264", 5}, Case{"avc1", "h264", 10}, Case{"mp4v", "mpeg4", 30}}) {
        SCOPED_TRACE(std::string(c.codec) + " at " + std::to_string(c.framesPerSecond) + " frames a second");
        test::TempDir dir;
        const fs::path movie = dir.path() / "screen.mov";
        const HandedOver handedOver(dir.path() / "handed-over");
        const int step = 60 / c.framesPerSecond;
        pid_t child = forkChild([&] {
            std::string codec = c.codec;
            auto options = MovieWriter::compressionOptions(&codec, 0x300, 512000, c.framesPerSecond, false);
            auto counts = std::make_shared<FrameCounts>();
            MovieWriter writer(movie.string(), codec, 96, 64, options, nullptr);
            const auto start = std::chrono::steady_clock::now();
            const auto interval = std::chrono::milliseconds(1000 / c.framesPerSecond);
            // At the frame rate until killed (and in any case not for ever).
            for (int i = 0; i < 60 * c.framesPerSecond; ++i) {
                writer.compressFrameOnSeparateThread(
                    std::make_shared<TestFrame>(i * step, 60, 96, 64, static_cast<std::uint8_t>(i * 5), counts));
                handedOver.note(i * step);
                std::this_thread::sleep_until(start + interval * (i + 1));
            }
            return 3;
        });
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::seconds(6));
        ::kill(child, SIGKILL);
        EXPECT_EQ(waitForChild(child), -SIGKILL);

        const double handed = static_cast<double>(handedOver.last()) / 60.0;
        ASSERT_GT(handed, 2.0);
        MovieFacts facts = probeMovie(movie);
        ASSERT_TRUE(facts.readable);
        const StreamFacts* video = facts.stream("video");
        ASSERT_TRUE(video);
        EXPECT_EQ(video->codec, c.decoded);
        EXPECT_GE(facts.duration, handed - 1.0) << "handed over " << handed << " s";
        std::vector<std::int64_t> dts = videoPacketTimes(movie, true);
        for (std::size_t i = 1; i < dts.size(); ++i) EXPECT_LT(dts[i - 1], dts[i]) << i;
        // It decodes from start to end.
        std::vector<int> grey = decodedGreyLevels(movie);
        EXPECT_EQ(grey.size(), static_cast<std::size_t>(video->frames));
    }
}

// Stops the recording when told of a failure, as the capture pipelines do.
class ClosingDelegate : public RecordingDelegate {
public:
    void movieWriterFailedWithError(MovieWriter& writer, const core::Error& error) override {
        RecordingDelegate::movieWriterFailedWithError(writer, error);
        writer.writeAndCloseMovie();
    }
};

// The file system refuses more data in the middle of a recording: the delegate hears of it once
// (error 81) and may close the writer right there; later frames still give their pixels back, and
// what was written stays readable.
TEST(MovieWriterProcessTest, AWriteFailureWhileRecordingIsReportedOnceAndKeepsWhatWasWritten) {
    test::TempDir dir;
    fs::path movie = dir.path() / "screen.mov";
    constexpr rlim_t kFileLimit = 120 * 1024;
    pid_t child = forkChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{kFileLimit, kFileLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        std::string codec = "avc1";
        auto options = MovieWriter::compressionOptions(&codec, 0x300, 512000, 10, false);
        auto counts = std::make_shared<FrameCounts>();
        ClosingDelegate delegate;
        int frames = 0;
        {
            MovieWriter writer(movie.string(), codec, 96, 64, options, &delegate);
            // Noise does not compress: the file grows fast. Stop a little after the failure.
            int afterFailure = 0;
            for (; frames < 2000 && afterFailure < 20; ++frames) {
                writer.compressFrameOnSeparateThread(std::make_shared<TestFrame>(
                    frames * 6, 60, 96, 64, 0, counts, /*withPixels=*/true, /*noise=*/true));
                if (!delegate.errors().empty()) ++afterFailure;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            writer.writeAndCloseMovie();
        }
        std::vector<core::Error> errors = delegate.errors();
        if (errors.size() != 1) return 20 + static_cast<int>(std::min<std::size_t>(errors.size(), 9));
        if (errors[0].code != 81 || errors[0].domain != "orvanta") return 30;
        if (errors[0].failureReason.find("File too large") == std::string::npos) return 31;
        if (errors[0].userInfo.count(core::kFileNameKey) == 0) return 32;
        if (counts->releases != frames || counts->doubleReleases != 0) return 40;
        return 0;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitForChild(child), 0);

    EXPECT_LE(fs::file_size(movie), kFileLimit);
    EXPECT_FALSE(fs::exists(movie.string() + ".tmp"));
    MovieFacts facts = probeMovie(movie);
    ASSERT_TRUE(facts.readable);
    ASSERT_TRUE(facts.stream("video"));
    EXPECT_GT(facts.stream("video")->frames, 0);
    EXPECT_GT(facts.duration, 0.0);
}

}  // namespace
}  // namespace orvanta::capture
