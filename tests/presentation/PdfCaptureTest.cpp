// The PDF presenters' slide capture against stand-in presenters on a bus of the test's own.
#include "presentation/PdfCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "StandInPresenter.h"
#include "model/FileUpload.h"
#include "model/Recording.h"
#include "presentation/PdfSlideFiles.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/MessageBus.h"
#include "support/ModelFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using presentation::PdfCapture;
using Kind = StandInPresenter::Kind;
using Runs = std::vector<std::vector<int64_t>>;

// The capture's polling period; settle() lets four of these pass, about 200 ms.
constexpr auto kPoll = std::chrono::milliseconds(50);
// The upper bound for every reach() and for the other waits.
constexpr auto kWait = std::chrono::seconds(10);

class PdfCaptureTest : public ::testing::Test {
protected:
    // deck is a four-page PDF and other a two-page PDF written with different size arguments, so
    // the two documents can be told apart.
    PdfCaptureTest() : host(dir.path()), context(openContext(dir.path(), &host)) {
        host.setContext(context.get());
        deck = dir.path() / "deck.pdf";
        writeTestPdf(deck, 4);
        other = dir.path() / "other.pdf";
        writeTestPdf(other, 2, 600, 800);
    }

    std::shared_ptr<model::Recording> newRecording() {
        // Replacing current is what the capture sees as the recording to fill.
        current = context->insert<model::Recording>("Recording");
        return current;
    }

    // Every capture gets the given bus address and an image width of 320, whatever other options
    // the test passes.
    std::unique_ptr<PdfCapture> makeCapture(const std::string& address, PdfCapture::Options options = {}) {
        options.busAddress = address;
        options.imageWidth = 320;
        return std::make_unique<PdfCapture>(
            PdfCapture::Environment{loop, [this] { return current; }, [this] { host.saveManagedObjects(); }, kPoll},
            options);
    }

    // The slide streams in the order they were made, each with its slides in time order.
    std::vector<std::shared_ptr<model::Stream>> slideStreams() const {
        // Takes the recording's kTagPdf streams and sorts them by their earliest event, giving the
        // order in which the shows were first seen; a stream with no events gets Date::max and
        // goes last.
        std::vector<std::shared_ptr<model::Stream>> out;
        for (const auto& s : current->Streams())
            if (s->Tag() == model::kTagPdf) out.push_back(s);
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return first(*a) < first(*b); });
        return out;
    }
    static model::Date first(const model::Stream& stream) {
        model::Date earliest = model::Date::max();
        for (const auto& e : stream.Events()) earliest = std::min(earliest, *e->dateValue("timeStamp"));
        return earliest;
    }
    // Lists each stream's slide numbers in time order, with streams in slideStreams order, e.g.
    // {{1, 2}, {2}}.
    Runs runs() const {
        Runs out;
        for (const auto& s : slideStreams()) {
            std::vector<std::pair<model::Date, int64_t>> events;
            for (const auto& e : s->Events()) events.emplace_back(*e->dateValue("timeStamp"), e->integerValue("slideNumber"));
            std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first; });
            std::vector<int64_t> run;
            for (auto& e : events) run.push_back(e.second);
            out.push_back(run);
        }
        return out;
    }
    // Runs the main loop until the recording holds these runs of slides.
    bool reach(const Runs& expected) {
        // Compares the complete list of runs on every loop turn, so any extra stream or event
        // keeps this false until the wait runs out.
        return loop.runUntil([&] { return runs() == expected; }, kWait);
    }
    // Lets a few polls pass.
    void settle() { loop.runUntil([] { return false; }, 4 * kPoll); }

    TempDir dir;
    core::RunLoop loop;
    TestHost host;
    std::unique_ptr<model::ManagedObjectContext> context;
    std::shared_ptr<model::Recording> current;
    fs::path deck, other;
};

TEST_F(PdfCaptureTest, EveryPageTurnIsAnEventOfOneStreamWithTheDocumentsCopyAndImages) {
    MessageBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The show runs before the recording starts: its page is the first event.
    StandInPresenter okular(bus.address(), Kind::Okular, "org.kde.okular-4242");
    // The deck is already showing page 3 of 4 before the capture starts, so page 3 becomes the
    // first event.
    okular.show(deck.string(), 4, 3);
    auto capture = makeCapture(bus.address());
    auto recording = newRecording();
    capture->startRecording();
    EXPECT_TRUE(capture->isCapturing());
    ASSERT_TRUE(reach({{3}})) << ::testing::PrintToString(runs());
    // Settling after each turn lets a poll see every page. The repeated 2 adds nothing, so the run
    // is 3 1 2 4 1.
    for (int page : {1, 2, 2, 4, 1}) {  // staying on a page adds nothing
        okular.setPage(page);
        settle();
    }
    ASSERT_TRUE(reach({{3, 1, 2, 4, 1}})) << ::testing::PrintToString(runs());
    capture->stopRecording();
    EXPECT_FALSE(capture->isCapturing());

    auto streams = slideStreams();
    ASSERT_EQ(streams.size(), 1u);
    const auto& stream = streams[0];
    const std::string g = stream->Guid().value_or("");
    EXPECT_EQ(stream->Type(), "PowerPoint");
    EXPECT_EQ(stream->Description(), "PDF presenter");
    // A PDF show marks the whole recording's content as "PDF".
    EXPECT_EQ(recording->ContentDescription(), "PDF");
    const fs::path folder = fs::path(recording->RecordingPath()) / g;
    // The document is copied into <recording>/<guid> under the name <guid>.pdf.
    EXPECT_EQ(readFile(folder / (g + ".pdf")), readFile(deck));
    std::map<std::string, std::string> files;  // remote -> local
    for (const auto& f : stream->Files()) {
        files[f->remotePath().value_or("")] = f->localPath().value_or("");
        EXPECT_EQ(f->integerValue("destination"), 1);
    }
    // Remote paths: the zip goes under <g>_ET/, and slide.i.jpg becomes <g>_ET/images/Slide<i>.jpg
    // for i from 0 to 3; files count pages from 0 while events count from 1.
    std::map<std::string, std::string> expected{{g + "_ET/" + g + ".pdf.zip", (folder / (g + ".pdf.zip")).string()}};
    for (int i = 0; i < 4; ++i)
        expected[g + "_ET/images/Slide" + std::to_string(i) + ".jpg"] =
            (folder / ("slide." + std::to_string(i) + ".jpg")).string();
    EXPECT_EQ(files, expected);
    EXPECT_EQ(commandOutput("unzip -Z1 '" + (folder / (g + ".pdf.zip")).string() + "'"), g + ".pdf\n");
    EXPECT_EQ(commandOutput("unzip -p '" + (folder / (g + ".pdf.zip")).string() + "'"), readFile(deck));
    // Pages as JPEG images of the width asked for, each page its own picture.
    for (int i = 0; i < 4; ++i) {
        const std::string kind = commandOutput("file -b '" + (folder / ("slide." + std::to_string(i) + ".jpg")).string() + "'");
        EXPECT_NE(kind.find("JPEG"), std::string::npos) << kind;
        // The 320 is the imageWidth set in makeCapture.
        EXPECT_NE(kind.find("320x240"), std::string::npos) << kind;
    }
    // Different pages give different images.
    EXPECT_NE(readFile(folder / "slide.0.jpg"), readFile(folder / "slide.1.jpg"));
    EXPECT_GT(host.saveCount, 0);
}

TEST_F(PdfCaptureTest, AShowThatEndsOrLeavesItsPagesAndStartsAgainIsANewStream) {
    MessageBus bus;
    StandInPresenter okular(bus.address(), Kind::Okular, "org.kde.okular-100");
    auto capture = makeCapture(bus.address());
    newRecording();
    capture->startRecording();
    settle();
    // Presenters with nothing open produce no stream.
    EXPECT_TRUE(runs().empty());  // nothing open: nothing recorded

    okular.show(deck.string(), 4, 1);
    ASSERT_TRUE(reach({{1}}));
    okular.setPage(2);
    ASSERT_TRUE(reach({{1, 2}}));
    // An empty path with zero pages means the document was closed, which ends the current stream;
    // the same deck reopened on page 2 starts a new stream.
    okular.show("", 0, 0);  // the document closed
    settle();
    okular.show(deck.string(), 4, 2);  // and opened again on the same page
    ASSERT_TRUE(reach({{1, 2}, {2}})) << ::testing::PrintToString(runs());
    // A page outside the document counts as no slide; the next page starts a third stream.
    for (int page : {5, 0}) {
        // Page 5 is past the end of the four-page deck and page 0 comes before its first page, so
        // neither is a slide; page 4 afterwards begins the third stream.
        okular.setPage(page);
        settle();
    }
    okular.setPage(4);
    ASSERT_TRUE(reach({{1, 2}, {2}, {4}})) << ::testing::PrintToString(runs());
    // Another document is another show, also on the same page number.
    okular.show(other.string(), 2, 4);
    // Page 4 does not exist in the two-page other, so nothing is recorded until page 1 starts a
    // stream for other; the deck on page 1 then starts yet another stream.
    settle();
    okular.show(other.string(), 2, 1);
    ASSERT_TRUE(reach({{1, 2}, {2}, {4}, {1}})) << ::testing::PrintToString(runs());
    okular.show(deck.string(), 4, 1);
    ASSERT_TRUE(reach({{1, 2}, {2}, {4}, {1}, {1}})) << ::testing::PrintToString(runs());
    capture->stopRecording();

    // Each stream has the copy of its own document.
    auto streams = slideStreams();
    // Five streams in first-seen order, matching the documents list.
    ASSERT_EQ(streams.size(), 5u);
    const std::vector<fs::path> documents{deck, deck, deck, other, deck};
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string g = streams[i]->Guid().value_or("");
        const fs::path folder = fs::path(current->RecordingPath()) / g;
        EXPECT_EQ(readFile(folder / (g + ".pdf")), readFile(documents[i])) << i;
        // Files per stream: one zip plus one image per page, so 5 for the deck and 3 for other.
        EXPECT_EQ(streams[i]->Files().size(), documents[i] == deck ? 5u : 3u) << i;
    }
}

TEST_F(PdfCaptureTest, WithSeveralPresentersTheOneTurningPagesIsFollowed) {
    MessageBus bus;
    StandInPresenter okular(bus.address(), Kind::Okular, "org.kde.okular-200");
    StandInPresenter zathura(bus.address(), Kind::Zathura, "org.pwmt.zathura.PID-300");
    okular.show(deck.string(), 4, 2);
    zathura.show(other.string(), 2, 1);
    auto capture = makeCapture(bus.address());
    newRecording();
    capture->startRecording();
    // At first the last one listed (zathura, whose pages count from 0 on the bus).
    ASSERT_TRUE(reach({{1}})) << ::testing::PrintToString(runs());
    // Turning a page on okular makes it the followed presenter, and that starts a new stream.
    okular.setPage(3);
    ASSERT_TRUE(reach({{1}, {3}})) << ::testing::PrintToString(runs());
    okular.setPage(4);
    ASSERT_TRUE(reach({{1}, {3, 4}}));
    // Turning a page on zathura switches back to it, again as a new stream.
    zathura.setPage(2);
    ASSERT_TRUE(reach({{1}, {3, 4}, {2}})) << ::testing::PrintToString(runs());
    // zathura is followed; when it goes away, okular is followed again.
    zathura.vanish();
    // When zathura disappears, okular is followed again, and its current page 4 starts a fourth
    // stream.
    ASSERT_TRUE(reach({{1}, {3, 4}, {2}, {4}})) << ::testing::PrintToString(runs());
    capture->stopRecording();
}

TEST_F(PdfCaptureTest, APresenterThatCrashesOrHangsNeitherLosesTheSlidesNorHoldsUpTheStop) {
    MessageBus bus;
    auto okular = std::make_unique<StandInPresenter>(bus.address(), Kind::Okular, "org.kde.okular-400");
    okular->show(deck.string(), 4, 1);
    PdfCapture::Options options;
    // With a limit of 30 s, no call times out during this test, so only stopRecording can end the
    // hanging call.
    options.callLimit = std::chrono::seconds(30);  // only the stop can cut a hanging call short
    auto capture = makeCapture(bus.address(), options);
    newRecording();
    LogCapture log;
    capture->startRecording();
    ASSERT_TRUE(reach({{1}}));
    okular->setPage(2);
    ASSERT_TRUE(reach({{1, 2}}));
    // It crashes mid-show; a new instance shows the deck again.
    okular->vanish();
    // After the crash, a second instance shows the same deck, which counts as a new show: {2}.
    settle();
    okular = std::make_unique<StandInPresenter>(bus.address(), Kind::Okular, "org.kde.okular-401");
    okular->show(deck.string(), 4, 2);
    ASSERT_TRUE(reach({{1, 2}, {2}})) << ::testing::PrintToString(runs());

    // It hangs: the stop comes at once all the same, with everything seen so far.
    okular->setHanging(true);
    // Waiting until the hung presenter has received another call makes sure a call is in progress
    // when the stop comes.
    const int callsBefore = okular->calls();
    ASSERT_TRUE(loop.runUntil([&] { return okular->calls() > callsBefore; }, kWait));
    const auto begin = std::chrono::steady_clock::now();
    capture->stopRecording();
    // The stop has to return within two seconds despite the call in progress.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    okular->setHanging(false);
    EXPECT_EQ(runs(), (Runs{{1, 2}, {2}}));
    // Both streams still get their zip and four page images, although the presenter is hanging.
    for (const auto& s : slideStreams()) EXPECT_EQ(s->Files().size(), 5u);
}

TEST_F(PdfCaptureTest, AHangingPresenterIsLeftOutWhileTheOthersAreFollowed) {
    MessageBus bus;
    StandInPresenter hung(bus.address(), Kind::Okular, "org.kde.okular-500");
    StandInPresenter okular(bus.address(), Kind::Okular, "org.kde.okular-501");
    hung.show(other.string(), 2, 1);
    // The first presenter hangs from the start, so its calls reach the 200 ms limit set below.
    hung.setHanging(true);
    okular.show(deck.string(), 4, 1);
    PdfCapture::Options options;
    options.callLimit = std::chrono::milliseconds(200);
    auto capture = makeCapture(bus.address(), options);
    newRecording();
    LogCapture log;
    capture->startRecording();
    ASSERT_TRUE(reach({{1}}));
    okular.setPage(3);
    ASSERT_TRUE(reach({{1, 3}}));
    capture->stopRecording();
    hung.setHanging(false);
    // The hung presenter is logged as left out while okular is followed, and the only stream's
    // copy is the deck.
    EXPECT_TRUE(log.contains("org.kde.okular-500 is left out for now"));
    EXPECT_EQ(readFile(fs::path(current->RecordingPath()) / slideStreams()[0]->Guid().value_or("") /
                       (slideStreams()[0]->Guid().value_or("") + ".pdf")),
              readFile(deck));
}

TEST_F(PdfCaptureTest, WithoutARecordingOrABusNothingIsRecordedAndNothingBreaks) {
    LogCapture log;
    // No recording: no thread, nothing to stop.
    auto capture = makeCapture("unix:path=/nonexistent/bus");
    // With no current recording, startRecording starts nothing, so the stop that follows has
    // nothing to do.
    capture->startRecording();
    EXPECT_FALSE(capture->isCapturing());
    capture->stopRecording();
    // No bus: logged once, the polls go on idle, the stop is quick.
    newRecording();
    capture->startRecording();
    EXPECT_TRUE(capture->isCapturing());
    // With an unreachable bus, the capture still counts polls; five of them pass, and nothing is
    // recorded.
    loop.runUntil([&] { return capture->polls() >= 5; }, kWait);
    capture->stopRecording();
    EXPECT_TRUE(slideStreams().empty());
    EXPECT_TRUE(log.contains("no session bus"));
    {
        // No bus in the environment either: none is started for the recorder.
        TempDir runtime;
        // ScopedEnvironment restores the changed variables when the block ends; without a session
        // bus address, no bus is started and the logged reason says so.
        ScopedEnvironment env;
        env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        env.set("XDG_RUNTIME_DIR", runtime.path().string());
        env.set("DISPLAY", ":79");
        capture = makeCapture("");
        newRecording();
        capture->startRecording();
        loop.runUntil([&] { return capture->polls() >= 3; }, kWait);
        capture->stopRecording();
        EXPECT_TRUE(log.contains("no session bus (no session bus address)"))
            << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(slideStreams().empty());
    }

    // A bus that stops answering mid-recording.
    MessageBus bus;
    // The last part shows that events recorded before the bus stopped answering survive the stop.
    StandInPresenter okular(bus.address(), Kind::Okular, "org.kde.okular-600");
    okular.show(deck.string(), 4, 2);
    capture = makeCapture(bus.address());
    newRecording();
    capture->startRecording();
    ASSERT_TRUE(reach({{2}}));
    bus.setStopped(true);
    settle();
    const auto begin = std::chrono::steady_clock::now();
    capture->stopRecording();
    // The stop must return within two seconds even though the bus no longer answers.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    bus.setStopped(false);
    EXPECT_EQ(runs(), (Runs{{2}}));
}

TEST_F(PdfCaptureTest, ADocumentThatCannotBeCopiedOrRenderedKeepsItsEvents) {
    MessageBus bus;
    const fs::path broken = dir.path() / "broken.pdf", secret = dir.path() / "notes.pdf";
    std::ofstream(broken) << "%PDF-1.4\nthe rest is not a PDF at all";
    std::ofstream(secret) << "a private file that a program on the bus says it shows";
    StandInPresenter okular(bus.address(), Kind::Okular, "org.kde.okular-700");
    // The first show names a file that does not exist; it keeps its event but gets no files.
    okular.show((dir.path() / "gone.pdf").string(), 3, 1);  // the presenter names a file that is not there
    auto capture = makeCapture(bus.address());
    newRecording();
    LogCapture log;
    capture->startRecording();
    ASSERT_TRUE(reach({{1}}));
    // broken starts with a PDF header but cannot be parsed, so only its zipped copy is kept, with
    // no images.
    okular.show(broken.string(), 3, 2);
    ASSERT_TRUE(reach({{1}, {2}}));
    // secret.pdf has a .pdf name but no PDF content, so the check looks at the content; the file
    // is neither copied nor registered.
    okular.show(secret.string(), 3, 3);
    ASSERT_TRUE(reach({{1}, {2}, {3}}));
    capture->stopRecording();
    auto streams = slideStreams();
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_TRUE(log.contains((dir.path() / "gone.pdf").string() + " is not a PDF file"));
    EXPECT_TRUE(streams[0]->Files().empty());
    // The unreadable document is kept (zipped) without images.
    EXPECT_TRUE(log.contains("cannot be read as a PDF"));
    ASSERT_EQ(streams[1]->Files().size(), 1u);
    EXPECT_EQ(fs::path(streams[1]->Files()[0]->localPath().value_or("")).extension(), ".zip");
    // What is no PDF at all is neither copied nor sent.
    EXPECT_TRUE(log.contains(secret.string() + " is not a PDF file"));
    EXPECT_TRUE(streams[2]->Files().empty());
    EXPECT_FALSE(fs::exists(fs::path(current->RecordingPath()) / streams[2]->Guid().value_or("") /
                            (streams[2]->Guid().value_or("") + ".pdf")));
    // Each of the three streams keeps its single page event, whatever happened to its files.
    for (const auto& s : streams) EXPECT_EQ(s->Events().size(), 1u);
}

TEST(PdfSlideFilesTest, PagesStillToRenderAtTheLimitAreGivenUpButTheCopyIsMade) {
    TempDir dir;
    const fs::path big = dir.path() / "big.pdf";
    // Three hundred pages, so rendering cannot finish when finish() is given no time at all.
    writeTestPdf(big, 300);
    LogCapture log;
    presentation::PdfSlideFiles files(1920);
    const fs::path copy = dir.path() / "show" / "show.pdf";
    files.add(big, copy);
    // With a limit of 0 ms, finish() returns false, but the full copy has been written.
    EXPECT_FALSE(files.finish(std::chrono::milliseconds(0)));
    EXPECT_EQ(readFile(copy), readFile(big));
    int images = 0;
    for (const auto& entry : fs::directory_iterator(copy.parent_path()))
        images += entry.path().extension() == ".jpg";
    // Fewer than 300 images remain, and the unrendered pages are logged as given up.
    EXPECT_LT(images, 300);
    EXPECT_TRUE(log.contains("are given up"));
    // A missing PDF renders no images at all.
    EXPECT_EQ(presentation::renderSlideImages(dir.path() / "none.pdf", dir.path(), 100), 0);
    // A copy that cannot be written is logged and leaves nothing behind.
    const fs::path blocked = dir.path() / "a-file" / "show.pdf";
    // A regular file where a folder should be makes the copy fail; copyPresentationFile returns
    // false and logs the source, the target and the error.
    std::ofstream(dir.path() / "a-file") << "in the way";
    EXPECT_FALSE(presentation::copyPresentationFile(big, blocked));
    EXPECT_TRUE(log.contains("Error copying file " + big.string() + " to " + blocked.string() + " because of error:"));
}

}  // namespace
}  // namespace orvanta::test
