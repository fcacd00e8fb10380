// Choosing the screen capture back end: the session kind, the add-on library and the aggregate.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "capture/AVFCaptureFactory.h"
#include "capture/AggregateCaptureFactory.h"
#include "capture/DisplaySession.h"
#include "capture/GlScreenCaptureFactory.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "support/Files.h"
#include "support/Latch.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

using namespace orvanta;
using namespace orvanta::capture;
using Variable = std::optional<std::string>;

namespace {

// Sets the three variables that tell the session kind.
void setSession(test::ScopedEnvironment& environment, Variable type, Variable display, Variable wayland) {
    // An empty optional is handed straight to ScopedEnvironment::set, and the cases below use it
    // for a variable that is unset, while an empty string is a separate case.
    environment.set("XDG_SESSION_TYPE", type);
    environment.set("DISPLAY", display);
    environment.set("WAYLAND_DISPLAY", wayland);
}

// An X11 session names no Wayland socket; setWayland keeps DISPLAY set too, the way a Wayland
// session with Xwayland has both.
void setX11(test::ScopedEnvironment& environment) { setSession(environment, "x11", ":0", std::nullopt); }
void setWayland(test::ScopedEnvironment& environment) {
    setSession(environment, "wayland", ":0", "wayland-0");
}

// The path of a shared library that is loaded but has no makeAVScreenCapture.
std::string libraryWithoutMaker() {
    // dladdr maps the address of xcb_connect to the shared object that holds it, so the path names
    // a library already loaded by this test that has no makeAVScreenCapture.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&xcb_connect), &info);
    // If dladdr finds nothing, the zero-initialised info leaves dli_fname null and an empty path
    // is returned.
    return info.dli_fname ? info.dli_fname : "";
}

// What an X11 screen capture is made with.
struct X11Environment {
    // Each X11Environment has its own directory, so settings written in one case are not seen by
    // the next.
    test::TempDir dir;
    // Members are built in the order they are declared, so dir exists before settings asks for its
    // path.
    core::Settings settings{dir.path() / "settings.json"};
    core::RunLoop loop;
    // Each call makes a new ScreenCaptureEnvironment over the same settings and loop.
    ScreenCaptureEnvironment environment() { return ScreenCaptureEnvironment(settings, loop); }
};

// All of its calls do nothing; tests check for this type with dynamic_cast to learn which factory
// made a handler.
class IdleHandler final : public ScreenCaptureHandler {
public:
    void setScreen(unsigned) override {}
    void endRecording() override {}
    void captureScreenToPath(const std::string&) override {}
};

// A member for the aggregate that answers as told and counts what it is asked.
class StandInFactory final : public ScreenCaptureFactory {
public:
    // supports sets what supportsScreenCapture answers, and yields sets whether
    // createScreenCaptureHandler returns an IdleHandler or null.
    StandInFactory(bool supports, bool yields) : supports_(supports), yields_(yields) {}
    bool supportsScreenCapture() const override { return supports_; }
    std::shared_ptr<ScreenCaptureHandler> createScreenCaptureHandler() override {
        // Every call is counted, including calls that return null, so a test can tell which
        // members the aggregate asked.
        ++created;
        return yields_ ? std::make_shared<IdleHandler>() : nullptr;
    }
    // Public so that a test can read it after handing the factory to an aggregate through a
    // shared_ptr.
    int created = 0;

private:
    bool supports_, yields_;
};

}  // namespace

// A session type of x11 or wayland decides alone; with the type unset or empty, WAYLAND_DISPLAY
// wins over DISPLAY; any other type gives Unknown. For example, type unset, DISPLAY ":1" and
// WAYLAND_DISPLAY "wayland-0" give Wayland.
TEST(DisplaySession, FollowsTheSessionTypeThenTheDisplayVariables) {
    struct Case {
        Variable type, display, wayland;
        DisplaySession expected;
    };
    const Case cases[] = {
        {"x11", ":0", std::nullopt, DisplaySession::X11},
        {"x11", std::nullopt, "wayland-0", DisplaySession::X11},  // the session type decides
        {"wayland", ":0", "wayland-0", DisplaySession::Wayland},  // with Xwayland's $DISPLAY
        {"wayland", std::nullopt, std::nullopt, DisplaySession::Wayland},
        {std::nullopt, ":1", std::nullopt, DisplaySession::X11},
        {"", ":1", "", DisplaySession::X11},  // empty counts as unset
        {std::nullopt, ":1", "wayland-0", DisplaySession::Wayland},
        {std::nullopt, std::nullopt, "wayland-0", DisplaySession::Wayland},
        {std::nullopt, std::nullopt, std::nullopt, DisplaySession::Unknown},
        {"tty", ":1", std::nullopt, DisplaySession::Unknown},
        {"mir", std::nullopt, "wayland-0", DisplaySession::Unknown},
    };
    for (const Case& c : cases) {
        // value_or prints "(unset)" for a missing variable, so a failure names its case; an empty
        // string prints as nothing between the spaces.
        SCOPED_TRACE(testing::Message() << c.type.value_or("(unset)") << " " << c.display.value_or("(unset)") << " "
                                        << c.wayland.value_or("(unset)"));
        // Built inside the loop, so each case's variables are put back at the end of its
        // iteration, before the next case sets its own.
        test::ScopedEnvironment environment;
        setSession(environment, c.type, c.display, c.wayland);
        EXPECT_EQ(currentDisplaySession(), c.expected);
        X11Environment x11;
        // The X11 back end supports capture only when the session is X11, whatever the other
        // variables say.
        EXPECT_EQ(GlScreenCaptureFactory(x11.environment()).supportsScreenCapture(),
                  c.expected == DisplaySession::X11);
        // The add-on's factory also needs its library.
        EXPECT_FALSE(AVFCaptureFactory(x11.settings, x11.loop, std::vector<std::string>{}).supportsScreenCapture());
        // With the library at ORVANTA_FAKE_CAPTURE_EXTRAS as the only candidate, support follows
        // the session: yes for Wayland, no for X11 and Unknown.
        EXPECT_EQ(AVFCaptureFactory(x11.settings, x11.loop, std::vector<std::string>{ORVANTA_FAKE_CAPTURE_EXTRAS})
                      .supportsScreenCapture(),
                  c.expected == DisplaySession::Wayland);
    }
}

// Each call makes a new GlScreenCapture, and the first is checked to be that concrete type.
TEST(GlScreenCaptureFactory, MakesANewScreenCaptureEachTime) {
    X11Environment x11;
    GlScreenCaptureFactory factory(x11.environment());
    auto first = factory.createScreenCaptureHandler();
    auto second = factory.createScreenCaptureHandler();
    ASSERT_TRUE(first);
    // Comparing the shared_ptrs checks that the second call did not hand back the first object.
    EXPECT_NE(first, second);
    EXPECT_NE(dynamic_cast<GlScreenCapture*>(first.get()), nullptr);
}

TEST(AVFCaptureFactory, HandlersFromTheLibraryWorkAndOutliveTheFactory) {
    test::ScopedEnvironment environment;
    setWayland(environment);
    test::TempDir dir;
    core::Settings settings(dir.path() / "settings.json");
    // The add-on reads this rate: the first line of the calls file below ends "at 12".
    settings.setInteger("ScreenCaptureFrameRate", 12);
    core::RunLoop loop;
    // The add-on writes a line per call into this file; its path reaches the add-on through the
    // setting FakeCaptureExtrasPath, checked at the end.
    const auto calls = dir.path() / "calls.txt";
    std::shared_ptr<ScreenCaptureHandler> handler;
    // Created before the factory, so the messages the factory's constructor logs while loading are
    // caught.
    test::LogCapture log;
    {
        // A place that does not exist is passed over.
        AVFCaptureFactory factory(settings, loop, {(dir.path() / "missing" / kCaptureExtrasLibraryName).string(),
                                         ORVANTA_FAKE_CAPTURE_EXTRAS});
        // The maker was found through the second candidate, after the first, nonexistent path was
        // tried.
        EXPECT_TRUE(factory.hasMaker());
        // The log names only the path actually loaded; no "Could not load" line means the missing
        // first place left no error behind.
        EXPECT_TRUE(log.contains(std::string("Loading the CaptureExtras library from ") + ORVANTA_FAKE_CAPTURE_EXTRAS));
        EXPECT_FALSE(log.contains("Could not load"));
        EXPECT_FALSE(log.contains("refused"));
        // Kept in the outer variable so it lives on after the block ends and the factory is
        // destroyed.
        handler = factory.createScreenCaptureHandler();
        ASSERT_TRUE(handler);
        // The second handler is a temporary that is dropped at the end of this statement.
        EXPECT_NE(factory.createScreenCaptureHandler(), handler);
    }
    // The factory, and its hold on the library, are gone; the handler still runs library code.
    handler->setScreen(2);
    handler->captureScreenToPath(calls.string());
    handler->setStopRecordingHandler([](const core::Error&) {});
    handler->endRecording();
    handler.reset();  // destroyed by the library, which is unloaded after that
    // One line per call in call order: the screen number and frame rate at capture time, then the
    // stop handler being set, the end, and finally the handler's destruction.
    EXPECT_EQ(test::readFile(calls), "capture screen 2 at 12\nhandler\nend\ndestroyed\n");
    // The add-on read and wrote the program's settings and log.
    EXPECT_EQ(settings.stringForKey("FakeCaptureExtrasPath"), calls.string());
    EXPECT_TRUE(log.contains("FakeCaptureExtras: capturing"));
}

// The add-on reports a stopped capture from a thread of its own with C strings; the handler's
// stop-recording handler hears it on the main loop as an error, and not at all once the handler
// is gone.
TEST(AVFCaptureFactory, StopReportsFromTheLibraryArriveOnTheMainLoop) {
    test::ScopedEnvironment environment;
    setWayland(environment);
    test::TempDir dir;
    core::Settings settings(dir.path() / "settings.json");
    core::RunLoop loop;
    // Only the library at ORVANTA_FAKE_CAPTURE_EXTRAS is tried.
    AVFCaptureFactory factory(settings, loop, {ORVANTA_FAKE_CAPTURE_EXTRAS});
    auto handler = factory.createScreenCaptureHandler();
    ASSERT_TRUE(handler);

    // Reports are kept in arrival order; onLoopThread is ANDed, so one call off the loop thread
    // leaves it false for good.
    std::vector<core::Error> errors;
    bool onLoopThread = true;
    handler->setStopRecordingHandler([&](const core::Error& error) {
        onLoopThread = onLoopThread && loop.isLoopThread();
        errors.push_back(error);
    });
    // With a path ending in .fail the add-on reports a stop instead of recording, with the domain,
    // code and texts checked below.
    handler->captureScreenToPath((dir.path() / "screen.mov.fail").string());
    EXPECT_TRUE(errors.empty());  // handed on, not called from the add-on's thread
    // runUntil runs the main loop until the condition holds or test::kGenerous passes; on a
    // timeout it returns false and the test stops here.
    ASSERT_TRUE(loop.runUntil([&] { return !errors.empty(); }, test::kGenerous));
    EXPECT_TRUE(onLoopThread);
    EXPECT_EQ(errors[0].domain, "FakeCaptureExtras");
    EXPECT_EQ(errors[0].code, 7);
    EXPECT_EQ(errors[0].localizedDescription(), "The screen could not be captured.");
    EXPECT_EQ(errors[0].localizedFailureReason(), "The portal refused the screen.");

    // A report still queued when the handler goes away reaches nobody.
    handler->captureScreenToPath((dir.path() / "again.mov.fail").string());
    // The handler goes away before the loop runs again, so the report queued by the second capture
    // finds no handler to call.
    handler.reset();
    // The condition never holds, so the loop runs the whole 50 ms and delivers anything still
    // queued.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(50));
    // Only the report from the first capture was heard.
    EXPECT_EQ(errors.size(), 1u);
}

TEST(AVFCaptureFactory, LogsWhyNoHandlerCanBeMade) {
    struct Case {
        const char* name;
        bool wayland;
        std::vector<std::string> candidates;
        std::string logLine;
    };
    // Each case fails for one reason, and the log line is checked as a part of what was logged.
    // With two candidates, the error logged is the one for the bare name, which goes through the
    // library search path; the short table is 8 bytes under sizeof(OrvantaCaptureExtrasTable), and
    // the wrong version is one past kCaptureExtrasVersion.
    const Case cases[] = {
        {"not a Wayland session", false, {ORVANTA_FAKE_CAPTURE_EXTRAS}, "Not a Wayland session"},
        {"no library", true, {"/nonexistent/libCaptureExtras.so"},
         "Could not load captureextras.  Error: /nonexistent/libCaptureExtras.so: cannot open shared object file"},
        {"no library on the search path", true, {"/nonexistent/libCaptureExtras.so", "libCaptureExtras.so"},
         "Could not load captureextras.  Error: libCaptureExtras.so: cannot open shared object file"},
        {"no maker", true, {libraryWithoutMaker()}, "Could not load makeAVScreenCapture.  Error: "},
        {"a table of another version", true, {ORVANTA_WRONG_VERSION_CAPTURE_EXTRAS},
         std::string("CaptureExtras: refused ") + ORVANTA_WRONG_VERSION_CAPTURE_EXTRAS + ": table version " +
             std::to_string(kCaptureExtrasVersion + 1) + ", expected " + std::to_string(kCaptureExtrasVersion)},
        {"a table too small", true, {ORVANTA_SHORT_TABLE_CAPTURE_EXTRAS},
         std::string("CaptureExtras: refused ") + ORVANTA_SHORT_TABLE_CAPTURE_EXTRAS + ": table of " +
             std::to_string(sizeof(OrvantaCaptureExtrasTable) - 8) + " bytes, expected at least " +
             std::to_string(sizeof(OrvantaCaptureExtrasTable))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnvironment environment;
        // The X11 case has a good library, so only the session can be why nothing is made.
        if (c.wayland)
            setWayland(environment);
        else
            setX11(environment);
        // Created before the factory, whose constructor does the loading and logging.
        test::LogCapture log;
        X11Environment host;
        AVFCaptureFactory factory(host.settings, host.loop, c.candidates);
        // On failure, the last line logged is printed to show what was logged in its place.
        EXPECT_TRUE(log.contains(c.logLine)) << (log.lines().empty() ? "" : log.lines().back());
        EXPECT_FALSE(factory.hasMaker());
        EXPECT_FALSE(factory.supportsScreenCapture());
        // Every one of these reasons ends the same way: no maker, no support and a null handler.
        EXPECT_EQ(factory.createScreenCaptureHandler(), nullptr);
    }
}

// A refused add-on is as good as a missing one: the aggregate goes on to the next back end.
TEST(AVFCaptureFactory, ARefusedLibraryFallsBackLikeAMissingOne) {
    // The wrong version, the short table and a missing file must each lead the aggregate to the
    // same fallback.
    for (const char* library : {ORVANTA_WRONG_VERSION_CAPTURE_EXTRAS, ORVANTA_SHORT_TABLE_CAPTURE_EXTRAS,
                                "/nonexistent/libCaptureExtras.so"}) {
        SCOPED_TRACE(library);
        test::ScopedEnvironment environment;
        setWayland(environment);
        X11Environment host;
        // This member both supports capture and yields an IdleHandler.
        auto fallback = std::make_shared<StandInFactory>(true, true);
        AggregateCaptureFactory aggregate;
        // The add-on's factory comes first, so the fallback is asked only after it.
        aggregate.addScreenCaptureFactory(
            std::make_shared<AVFCaptureFactory>(host.settings, host.loop, std::vector<std::string>{library}));
        aggregate.addScreenCaptureFactory(fallback);
        auto handler = aggregate.createScreenCaptureHandler();
        EXPECT_NE(dynamic_cast<IdleHandler*>(handler.get()), nullptr);
        // The fallback was asked exactly once.
        EXPECT_EQ(fallback->created, 1);
    }
}

TEST(AggregateCaptureFactory, FirstSupportingMemberWithAHandlerWins) {
    AggregateCaptureFactory empty;
    EXPECT_FALSE(empty.supportsScreenCapture());
    EXPECT_EQ(empty.createScreenCaptureHandler(), nullptr);
    // A null member is not kept, so the aggregate still has nothing that supports capture.
    empty.addScreenCaptureFactory(nullptr);  // ignored
    EXPECT_FALSE(empty.supportsScreenCapture());

    auto unsupported = std::make_shared<StandInFactory>(false, true);
    auto empty1 = std::make_shared<StandInFactory>(true, false);
    auto yielding = std::make_shared<StandInFactory>(true, true);
    auto later = std::make_shared<StandInFactory>(true, true);
    AggregateCaptureFactory aggregate;
    aggregate.addScreenCaptureFactory(unsupported);
    EXPECT_FALSE(aggregate.supportsScreenCapture());
    EXPECT_EQ(aggregate.createScreenCaptureHandler(), nullptr);
    // A member that does not support capture is skipped without being asked for a handler.
    EXPECT_EQ(unsupported->created, 0);  // not asked at all

    aggregate.addScreenCaptureFactory(empty1);
    aggregate.addScreenCaptureFactory(nullptr);
    aggregate.addScreenCaptureFactory(yielding);
    aggregate.addScreenCaptureFactory(later);
    EXPECT_TRUE(aggregate.supportsScreenCapture());
    // The walk in order: unsupported is skipped, empty1 is asked and returns null, the null member
    // is passed over, yielding returns the handler, and later is never reached.
    auto handler = aggregate.createScreenCaptureHandler();
    EXPECT_NE(dynamic_cast<IdleHandler*>(handler.get()), nullptr);
    EXPECT_EQ(unsupported->created, 0);
    EXPECT_EQ(empty1->created, 1);
    EXPECT_EQ(yielding->created, 1);
    EXPECT_EQ(later->created, 0);
}

TEST(AggregateCaptureFactory, X11SessionsGetTheX11CaptureWaylandSessionsTheLibrarys) {
    X11Environment x11;
    // Each call builds a new aggregate with the X11 back end first and the add-on second, so the
    // session variables in force at that moment are the ones that count.
    auto makeAggregate = [&x11] {
        auto aggregate = std::make_unique<AggregateCaptureFactory>();
        aggregate->addScreenCaptureFactory(std::make_shared<GlScreenCaptureFactory>(x11.environment()));
        aggregate->addScreenCaptureFactory(
            std::make_shared<AVFCaptureFactory>(x11.settings, x11.loop,
                                                std::vector<std::string>{ORVANTA_FAKE_CAPTURE_EXTRAS}));
        return aggregate;
    };
    {
        test::ScopedEnvironment environment;
        setX11(environment);
        // The aggregate is a temporary that is destroyed at the end of the statement; the handler
        // outlives it.
        auto handler = makeAggregate()->createScreenCaptureHandler();
        EXPECT_NE(dynamic_cast<GlScreenCapture*>(handler.get()), nullptr);
    }
    {
        test::ScopedEnvironment environment;
        setWayland(environment);
        auto handler = makeAggregate()->createScreenCaptureHandler();
        ASSERT_NE(handler, nullptr);
        // Under Wayland the X11 back end declines, so the handler comes from the add-on's factory.
        EXPECT_EQ(dynamic_cast<GlScreenCapture*>(handler.get()), nullptr);
    }
    {
        test::ScopedEnvironment environment;
        // With all three variables unset the session is Unknown, and neither member supports
        // capture.
        setSession(environment, std::nullopt, std::nullopt, std::nullopt);
        auto aggregate = makeAggregate();
        EXPECT_FALSE(aggregate->supportsScreenCapture());
        EXPECT_EQ(aggregate->createScreenCaptureHandler(), nullptr);
    }
}
