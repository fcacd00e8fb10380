/*
 * Tests ImpressCapture. While a recording is current, it repeatedly sends that recording's folder
 * over a session bus and sends one stop signal when recording ends. It turns each slide change
 * into an event of one stream per show, and at stop zips each show's presentation copy and
 * registers its slide images as upload files. The fixture opens a model context on a temporary
 * folder, and makeCapture passes in the run loop, a getter for the current recording, a save
 * callback, the bus address and a 100 ms interval. StandInExtension sits on a private MessageBus,
 * records the signals it receives and sends slide changes; slideChangeNotification is also called
 * directly to cover the case where no bus can be reached. Slides arrive counted from 0 and are
 * stored counted from 1.
 */
#include "presentation/ImpressCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>

#include "StandInExtension.h"
#include "model/FileUpload.h"
#include "model/Recording.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/MessageBus.h"
#include "support/ModelFixture.h"
#include "support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using presentation::ImpressCapture;
using presentation::SlideChange;

// Two show identifiers in UUID form; each one names a slide stream and a folder inside the
// recording.
constexpr const char* kShowA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* kShowB = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
// The heartbeat period handed to the capture; the waits and sleeps below are measured in multiples
// of it.
constexpr auto kInterval = std::chrono::milliseconds(100);

class ImpressCaptureTest : public ::testing::Test {
protected:
    // openContext receives &host, so host has to be built first. The members are declared as dir,
    // then host, then context, which makes the initialization order correct.
    ImpressCaptureTest() : host(dir.path()), context(openContext(dir.path(), &host)) {
        // Gives the context back to host so that saveManagedObjects, called through the capture's
        // save callback, can reach it.
        host.setContext(context.get());
    }

    // The capture reads current through its getter, so replacing it between a stop and a start
    // changes the folder announced by the next heartbeats.
    std::shared_ptr<model::Recording> newRecording() {
        auto recording = context->insert<model::Recording>("Recording");
        current = recording;
        return recording;
    }

    std::unique_ptr<ImpressCapture> makeCapture(const std::string& address) {
        // While current is null, the getter returns no recording, and startRecording then does not
        // start capturing.
        return std::make_unique<ImpressCapture>(ImpressCapture::Environment{
            loop, [this] { return current; }, [this] { host.saveManagedObjects(); }, address, kInterval});
    }

    // Pairs each event's timeStamp with its slideNumber, sorts the pairs by time, and returns the
    // slide numbers in time order; stable_sort keeps events with equal times in stream order.
    static std::vector<int64_t> slides(const model::Stream& stream) {
        std::vector<std::pair<model::Date, int64_t>> events;
        for (const auto& e : stream.Events()) events.emplace_back(*e->dateValue("timeStamp"), e->integerValue("slideNumber"));
        std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<int64_t> out;
        for (auto& e : events) out.push_back(e.second);
        return out;
    }

    // Keeps only the recording's streams tagged kTagKeynote, which are the ones that hold slide
    // events here.
    std::vector<std::shared_ptr<model::Stream>> slideStreams(const model::Recording& recording) {
        std::vector<std::shared_ptr<model::Stream>> out;
        for (const auto& s : recording.Streams())
            if (s->Tag() == model::kTagKeynote) out.push_back(s);
        return out;
    }

    TempDir dir;
    core::RunLoop loop;
    TestHost host;
    std::unique_ptr<model::ManagedObjectContext> context;
    std::shared_ptr<model::Recording> current;
};

// Counts how many received signals carry the given name.
std::size_t countSignals(const std::vector<StandInExtension::Received>& received, const std::string& name) {
    return static_cast<std::size_t>(
        std::count_if(received.begin(), received.end(), [&](const auto& r) { return r.signal == name; }));
}

TEST_F(ImpressCaptureTest, TellsTheFolderEveryIntervalAndTheStopOnce) {
    MessageBus bus;
    ASSERT_FALSE(bus.address().empty());
    StandInExtension extension(bus.address());
    auto capture = makeCapture(bus.address());

    // Two recordings one after the other: the heartbeat follows the folder.
    auto first = newRecording();
    capture->startRecording();
    EXPECT_TRUE(capture->isCapturing());
    // At 100 ms per heartbeat, four start notifications arrive after roughly 0.3 to 0.4 s; the
    // second recording then waits for a running total of six.
    loop.runUntil([&] { return countSignals(extension.received(), "OrvantaRecorderStartRecordingNotification") >= 4; },
                  std::chrono::seconds(5));
    capture->stopRecording();
    auto second = newRecording();
    capture->startRecording();
    loop.runUntil([&] { return countSignals(extension.received(), "OrvantaRecorderStartRecordingNotification") >= 6; },
                  std::chrono::seconds(5));
    capture->stopRecording();
    EXPECT_FALSE(capture->isCapturing());
    loop.runUntil([&] { return countSignals(extension.received(), "OrvantaRecorderStopRecordingNotification") >= 2; },
                  std::chrono::seconds(5));
    // Sleeping three intervals gives any late heartbeat time to arrive before the last received
    // signal is checked.
    std::this_thread::sleep_for(3 * kInterval);  // nothing more comes after the stop

    const auto received = extension.received();
    ASSERT_GE(received.size(), 8u);
    // Folding repeats turns a sequence such as A A A stop B B stop into A stop B stop, so the
    // exact number of heartbeats does not affect the comparison.
    std::vector<std::string> sequence;  // folders and stops, repeats folded
    for (const auto& r : received) {
        std::string item = r.signal == "OrvantaRecorderStopRecordingNotification" ? "stop" : r.folder;
        if (sequence.empty() || sequence.back() != item) sequence.push_back(item);
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{first->RecordingPath(), "stop", second->RecordingPath(), "stop"}));
    EXPECT_EQ(received.back().signal, "OrvantaRecorderStopRecordingNotification");
}

TEST_F(ImpressCaptureTest, EveryShowIsAStreamOfSlidesCountedFromOne) {
    MessageBus bus;
    StandInExtension extension(bus.address());
    auto capture = makeCapture(bus.address());
    auto recording = newRecording();
    capture->startRecording();
    // Waiting for the first heartbeat makes sure the capture is connected to the bus before any
    // slide is sent.
    ASSERT_TRUE(loop.runUntil([&] { return !extension.received().empty(); }, std::chrono::seconds(5)));

    // t0 is a time in seconds since the epoch; the events are one second apart.
    const double t0 = 1.7e9;
    // Show A: 0 1 2 1; show B: 0 2; one more change seen with A's guid again returns to A's stream.
    struct Sent {
        double t;
        int slide;
        const char* guid;
    } sent[] = {{t0, 0, kShowA}, {t0 + 1, 1, kShowA}, {t0 + 2, 2, kShowA}, {t0 + 3, 1, kShowA},
                {t0 + 4, 0, kShowB}, {t0 + 5, 2, kShowB}, {t0 + 6, 0, kShowA}};
    // Stored counted from one: A's 0 1 2 1 plus the later 0 becomes 1 2 3 2 1, and B's 0 2 plus
    // the final 3 becomes 1 3 4.
    for (const auto& s : sent) extension.sendSlide(s.t, s.slide, s.guid);
    // What is out of range or unsafe is dropped: a negative slide, a guid that is no UUID (it would
    // name a folder outside the recording), arguments of other types.
    extension.sendSlide(t0 + 7, -1, kShowB);
    // A guid with path parts would become a folder name outside the recording, so it is dropped
    // together with the negative slide and the wrongly typed arguments.
    extension.sendSlide(t0 + 7, 3, "../../../etc");
    extension.sendRaw("(3, 'x')");
    extension.sendSlide(t0 + 8, 3, kShowB);  // the last, so the test knows all arrived

    auto eventCount = [&] {
        std::size_t n = 0;
        for (const auto& s : slideStreams(*recording)) n += s->Events().size();
        return n;
    };
    // 8 = the seven listed changes plus the final one. If any of the three rejected messages were
    // recorded, the count would pass 8 and the condition would never hold.
    ASSERT_TRUE(loop.runUntil([&] { return eventCount() == 8; }, std::chrono::seconds(5))) << eventCount();
    capture->stopRecording();

    auto streams = slideStreams(*recording);
    ASSERT_EQ(streams.size(), 2u);
    // The two streams come in no fixed order, so each one is picked by its Guid.
    auto a = streams[0]->Guid() == kShowA ? streams[0] : streams[1];
    auto b = streams[0]->Guid() == kShowA ? streams[1] : streams[0];
    EXPECT_EQ(slides(*a), (std::vector<int64_t>{1, 2, 3, 2, 1}));
    EXPECT_EQ(slides(*b), (std::vector<int64_t>{1, 3, 4}));
    for (const auto& s : streams) {
        EXPECT_EQ(s->Type(), "PowerPoint");
        EXPECT_EQ(s->Description(), "LibreOffice Impress");
    }
    // The first event of A keeps the time that was sent, exactly t0.
    EXPECT_EQ(model::secondsSinceEpoch(*a->Events().front()->dateValue("timeStamp")), t0);
    // Recording slide changes triggered the save callback at least once.
    EXPECT_GT(host.saveCount, 0);
}

TEST_F(ImpressCaptureTest, WithoutARecordingOrABusNothingIsRecordedAndNothingBreaks) {
    // No recording: nothing is sent, and a slide change has nowhere to go.
    auto capture = makeCapture("unix:path=/nonexistent/bus");
    // With no current recording, nothing starts, and the slide change on the next lines is dropped
    // without a crash.
    capture->startRecording();
    EXPECT_FALSE(capture->isCapturing());
    capture->slideChangeNotification({1.7e9, 0, kShowA});
    capture->stopRecording();

    // A bus that is not there: logged; slide changes handed over directly still count.
    LogCapture log;
    // From here a recording exists but the bus address does not, so only the failure to connect is
    // logged.
    auto recording = newRecording();
    capture->startRecording();
    EXPECT_TRUE(capture->isCapturing());
    // Slide 4 is stored as 5, and the change with a NaN time gets its arrival time, which is later
    // than 1.7e9, so it sorts second as 6.
    capture->slideChangeNotification({1.7e9, 4, kShowA});
    capture->slideChangeNotification({std::nan(""), 5, kShowA});  // no time: the time it came
    // Runs the loop for 300 ms so the failed connection attempt has time to be logged.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    capture->stopRecording();
    ASSERT_EQ(slideStreams(*recording).size(), 1u);
    EXPECT_EQ(slides(*slideStreams(*recording)[0]), (std::vector<int64_t>{5, 6}));
    EXPECT_TRUE(log.contains("cannot connect to the session bus"));
}

TEST_F(ImpressCaptureTest, AStoppedBusDoesNotHoldUpTheStop) {
    MessageBus bus;
    auto capture = makeCapture(bus.address());
    newRecording();
    capture->startRecording();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    // The bus stops answering just before the stop, and the stop must still return within three
    // seconds.
    bus.setStopped(true);
    const auto begin = std::chrono::steady_clock::now();
    capture->stopRecording();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    // The bus is made to answer again so that it can shut down cleanly at the end of the test.
    bus.setStopped(false);
}

TEST_F(ImpressCaptureTest, AtStopTheCopyIsZippedAndTheSlideImagesRegistered) {
    auto recording = newRecording();
    auto capture = makeCapture("unix:path=/nonexistent/bus");
    capture->startRecording();
    capture->slideChangeNotification({1.7e9, 0, kShowA});
    // Show B's folder is never created, so B keeps its event, gets no files, and an "accessing
    // path" message is logged.
    capture->slideChangeNotification({1.7e9 + 1, 0, kShowB});  // its folder is never made
    const fs::path folder = fs::path(recording->RecordingPath()) / kShowA;
    fs::create_directories(folder);
    // Only slide.<number>.jpg names become images, renamed to images/Slide<number>.jpg;
    // slide.x.jpg, the .part file and notes.txt are ignored.
    for (const char* name : {"slide.0.jpg", "slide.1.jpg", "slide.12.jpg", "slide.x.jpg", "slide.2.jpg.part",
                             "notes.txt"})
        std::ofstream(folder / name) << name;
    // The presentation copy named <guid>.odp is the file that gets zipped at stop.
    std::ofstream(folder / (std::string(kShowA) + ".odp")) << "the presentation";
    LogCapture log;
    capture->stopRecording();

    auto streams = slideStreams(*recording);
    ASSERT_EQ(streams.size(), 2u);
    auto a = streams[0]->Guid() == kShowA ? streams[0] : streams[1];
    auto b = streams[0]->Guid() == kShowA ? streams[1] : streams[0];
    std::map<std::string, std::string> files;  // remote -> local
    for (const auto& f : a->Files()) {
        files[f->remotePath().value_or("")] = f->localPath().value_or("");
        // Every registered file has destination 1.
        EXPECT_EQ(f->integerValue("destination"), 1);
    }
    const std::string g = kShowA;
    // Remote paths sit under "<guid>_ET/", while local paths stay in the show's folder. Example:
    // slide.12.jpg becomes <guid>_ET/images/Slide12.jpg.
    const std::map<std::string, std::string> expected{
        {g + "_ET/" + g + ".odp.zip", (folder / (g + ".odp.zip")).string()},
        {g + "_ET/images/Slide0.jpg", (folder / "slide.0.jpg").string()},
        {g + "_ET/images/Slide1.jpg", (folder / "slide.1.jpg").string()},
        {g + "_ET/images/Slide12.jpg", (folder / "slide.12.jpg").string()}};
    EXPECT_EQ(files, expected);
    // The zip holds the .odp under its own name with its content unchanged.
    EXPECT_EQ(commandOutput("unzip -p '" + (folder / (g + ".odp.zip")).string() + "' " + g + ".odp"),
              "the presentation");
    // The show whose folder is missing keeps its events and gets no files.
    EXPECT_TRUE(b->Files().empty());
    EXPECT_EQ(b->Events().size(), 1u);
    EXPECT_TRUE(log.contains("accessing path"));

    // A second registration adds nothing.
    presentation::registerImpressFiles(*recording);
    // Calling registerImpressFiles again leaves A with its four files (one zip and three images),
    // so duplicates are not added.
    EXPECT_EQ(a->Files().size(), 4u);
}

}  // namespace
}  // namespace orvanta::test
