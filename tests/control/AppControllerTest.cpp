/*
 * Tests the application controller through a scripted user interface, a private run loop, a
 * settings file in temporary user folders, and hook functions that record which launch steps run.
 * The cases cover refusing or delaying quit, how the operation queues are built, an unreadable
 * data store, where recordings go, saving on the main thread with retry, the choice of login path
 * at launch, making the recording folder, hot keys, web login through a URL, parsing login URLs,
 * and turning crash logs into zipped reports on the desktop.
 */
#include "control/AppController.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "core/Paths.h"
#include "core/SettingsKeys.h"
#include "core/Util.h"
#include "model/ManagedObjectContext.h"
#include "model/Recording.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/ModelFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/UserFolders.h"

using namespace orvanta;
using namespace orvanta::control;
using core::Alert;
using core::AppUserInterface;
namespace fs = std::filesystem;

namespace {

// Answers alerts from a script and records everything the application asked of the user.
class RecordingUserInterface : public AppUserInterface {
public:
    // Modal alerts and sheets are kept apart, so a test can tell which way the controller asked.
    std::vector<Alert> alerts, sheets;
    std::vector<int> answers;  // modal answers, in order; 0 when exhausted
    int terminateRequests = 0;
    std::vector<bool> terminateReplies;

    // Each modal alert takes the next scripted answer; with none left it returns 0.
    int runModalAlert(const Alert& alert) override {
        alerts.push_back(alert);
        if (answers.empty()) return 0;
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    // The sheet is answered with 0 before showSheet returns, so the controller's completion code
    // has already run when the call comes back.
    void showSheet(const Alert& alert, std::function<void(int)> completion) override {
        sheets.push_back(alert);
        completion(0);
    }
    void terminateApplication() override { ++terminateRequests; }
    void replyToApplicationShouldTerminate(bool shouldTerminate) override { terminateReplies.push_back(shouldTerminate); }
};

// Member order matters: the user folders are set up before settings resolve their file path, and
// the controller is built last, from the settings, loop and interface above it.
struct AppFixture : ::testing::Test {
    test::UserFolders folders;
    test::LogCapture log;
    core::Settings settings{core::settingsFilePath()};
    core::RunLoop loop;
    RecordingUserInterface ui;
    std::unique_ptr<AppController> app = std::make_unique<AppController>(settings, loop, ui);
    std::vector<std::string> calls;

    // Hooks belong to one controller, so this must run again after each new AppController.
    void hookCalls() {
        auto& h = app->hooks();
        h.showLoginWindow = [this] { calls.push_back("showLoginWindow"); };
        h.retrieveSettings = [this] { calls.push_back("retrieveSettings"); };
        h.logIn = [this] { calls.push_back("logIn"); };
        h.registerHotkeys = [this] { calls.push_back("registerHotkeys"); };
        h.loadPreview = [this] { calls.push_back("loadPreview"); };
    }
};

// The modification time is set explicitly, so a test controls how old the log looks and which log
// counts as newer.
void writeCrashLog(const fs::path& folder, const std::string& stamp, fs::file_time_type when) {
    fs::create_directories(folder);
    fs::path p = folder / ("orvanta-recorder_" + stamp + "_host.crash");
    std::ofstream(p) << "Signal: SIGSEGV\n";
    fs::last_write_time(p, when);
}

std::vector<fs::path> reportsOnDesktop(const fs::path& desktop) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(desktop)) out.push_back(e.path());
    return out;
}

}  // namespace

TEST_F(AppFixture, QuitIsRefusedWhileRecording) {
    bool recording = true;
    app->hooks().isRecording = [&] { return recording; };
    // While recording, the quit is refused with one sheet and no termination request.
    EXPECT_FALSE(app->applicationShouldTerminateAfterLastWindowClosed());
    ASSERT_EQ(ui.sheets.size(), 1u);
    EXPECT_EQ(ui.sheets[0].messageText, "Unable to quit while recording.");
    EXPECT_EQ(ui.sheets[0].informativeText, "You must stop recording before quitting the application.");
    EXPECT_EQ(ui.sheets[0].buttons, std::vector<std::string>{"Ok"});
    EXPECT_EQ(ui.terminateRequests, 0);
    recording = false;
    // Once recording has stopped, terminate goes through and asks the interface to end the
    // application.
    app->terminate();
    EXPECT_EQ(ui.terminateRequests, 1);
}

TEST_F(AppFixture, QuitWaitsForCancelledUploadsButNotForJoining) {
    // With no operations queued the answer is immediate.
    EXPECT_EQ(app->applicationShouldTerminate(), TerminateReply::Now);

    auto& queue = app->uploadOperationQueue();
    std::atomic<bool> started{false};
    std::shared_ptr<core::Operation> upload;
    // The block reads upload by reference, and that reference is assigned before the operation can
    // run. The loop polls isCancelled, so the quit's cancellation is what lets it end.
    upload = core::BlockOperation::create([&] {
        started = true;
        // A cooperative upload: runs until it is cancelled.
        while (!upload->isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    queue.addOperation(upload);
    app->stitchingOperationQueue().addOperation(core::BlockOperation::create([] {}));
    // Waiting until the block has started ensures quit finds a running upload rather than one
    // still queued.
    ASSERT_TRUE(loop.runUntil([&] { return started.load(); }, std::chrono::seconds(5)));

    // The controller cancels the uploads and defers its answer, then replies true once they
    // finish.
    EXPECT_EQ(app->applicationShouldTerminate(), TerminateReply::Later);
    EXPECT_TRUE(upload->isCancelled());
    ASSERT_TRUE(loop.runUntil([&] { return !ui.terminateReplies.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(ui.terminateReplies, std::vector<bool>{true});
    EXPECT_TRUE(log.contains("Waiting for upload operations to complete"));
}

TEST_F(AppFixture, QueuesAreMadeOnceWithProcessorsPlusOne) {
    auto& a = app->uploadOperationQueue();
    auto& b = app->uploadOperationQueue();
    EXPECT_EQ(&a, &b);
    // The upload queue allows one more concurrent operation than the hardware reports threads; it
    // is created once, and the stitching queue is a separate object.
    EXPECT_EQ(a.maxConcurrentOperationCount(), static_cast<int>(std::thread::hardware_concurrency()) + 1);
    EXPECT_NE(&a, &app->stitchingOperationQueue());
    EXPECT_TRUE(log.contains("-[AppController uploadOperationQueue] initializing NSOperationQueue with"));
}

TEST_F(AppFixture, AStoreThatCannotBeOpenedIsKeptAndReported) {
    fs::create_directories(AppController::applicationSupportFolder());
    fs::path file = AppController::managedObjectDataFile();
    // 2048 bytes of "z" are not a store the controller can open, so it gets no context.
    std::ofstream(file) << std::string(2048, 'z');
    EXPECT_EQ(app->managedObjectContext(), nullptr);
    EXPECT_TRUE(log.contains("-[AppController persistentStoreCoordinator] ERROR:"));
    // The error is logged at once, but the sheet shows only after the run loop has turned for
    // about a second.
    EXPECT_TRUE(ui.sheets.empty()) << "the alert comes a second later";
    ASSERT_TRUE(loop.runUntil([&] { return !ui.sheets.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(ui.sheets[0].messageText, "Unable to upgrade your Orvanta Recorder");
    EXPECT_EQ(ui.sheets[0].buttons, std::vector<std::string>{"Exit"});
    EXPECT_NE(ui.sheets[0].informativeText.find("\n\nPlease accept our apologies for the inconvenience"),
              std::string::npos);
    // Answering "Exit" asks to terminate, and the unreadable file is left byte for byte as it was.
    EXPECT_EQ(ui.terminateRequests, 1);
    EXPECT_EQ(test::readFile(file), std::string(2048, 'z'));
}

// Recordings never go to the current directory: an empty or missing folder setting, or a
// recording without a folder of its own, means the default recording folder.
TEST_F(AppFixture, AnEmptyRecordingFolderMeansTheDefaultFolder) {
    // An absolute fallback shows that an empty setting never leads to the current directory.
    const std::string fallback = core::defaultRecordingDirectory().string();
    ASSERT_TRUE(fs::path(fallback).is_absolute()) << fallback;
    const std::string chosen = folders.path("chosen").string();
    const struct {
        const char* what;
        std::optional<std::string> setting;
        std::string expected;
    } cases[] = {{"absent", std::nullopt, fallback}, {"empty", "", fallback}, {"chosen", chosen, chosen}};
    auto* ctx = app->managedObjectContext();
    ASSERT_TRUE(ctx);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setting)
            settings.setString(core::kRecordingFolder, *c.setting);
        else
            settings.removeObjectForKey(core::kRecordingFolder);
        EXPECT_EQ(app->recordingDirectory(), c.expected);
        auto rec = ctx->insert<model::Recording>("Recording");
        // An empty LocalFolder makes the recording path fall back to recordingDirectory, with the
        // recording's Guid as the last component.
        rec->setValueForKey("LocalFolder", std::string());
        EXPECT_EQ(rec->RecordingPath(), (fs::path(c.expected) / *rec->Guid()).string());
    }
}

TEST_F(AppFixture, SavingIsForTheMainThreadAndAFailedSaveCanBeRetried) {
    settings.setString(core::kRecordingFolder, folders.path("Documents").string());
    auto* ctx = app->managedObjectContext();
    ASSERT_TRUE(ctx);
    auto rec = ctx->insert<model::Recording>("Recording");
    rec->setValueForKey("FaultString", std::string(100000, 'f'));  // needs new pages
    // Saving from any thread but the main one throws InternalInconsistency.
    std::thread other([&] { EXPECT_THROW(app->saveManagedObjects(), core::InternalInconsistency); });
    other.join();

    // Capping the store at one page makes the 100000-byte value impossible to write.
    ctx->setMaxPageCount(1);  // the store may not grow: writing the new pages fails
    // Answer 1 is "Try Again", which fails a second time; answer 0 is "Quit". That gives two
    // alerts and one termination request.
    ui.answers = {1, 0};      // "Try Again", then "Quit"
    app->saveManagedObjects();
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[0].messageText, "Error saving Recording Database");
    EXPECT_EQ(ui.alerts[0].buttons, (std::vector<std::string>{"Quit", "Try Again"}));
    EXPECT_EQ(ui.terminateRequests, 1);
    EXPECT_TRUE(ctx->hasChanges()) << "nothing is dropped";

    // With the cap lifted, the same pending changes save, which shows the failed attempts kept
    // them.
    ctx->setMaxPageCount(1 << 30);
    app->saveManagedObjects();
    EXPECT_FALSE(ctx->hasChanges());
}

TEST_F(AppFixture, LaunchDecidesHowToLogIn) {
    struct Case {
        bool lastLogIn, oauth, saveLogin;
        std::vector<std::string> expected;
    };
    // The login window appears only with no last login and no OAuth URL; either one leads to
    // retrieveSettings and logIn while saved logins are on; with saving off only the preview
    // loads.
    const Case cases[] = {
        {false, false, true, {"showLoginWindow", "loadPreview"}},
        {true, false, true, {"retrieveSettings", "logIn", "loadPreview"}},
        {false, true, true, {"retrieveSettings", "logIn", "loadPreview"}},
        {true, false, false, {"loadPreview"}},
    };
    for (const auto& c : cases) {
        // All three keys are cleared on each pass, so one case's settings never leak into the
        // next.
        for (auto key : {core::kLastLogIn, core::kOAuthURL, core::kSaveLogin}) settings.removeObjectForKey(key);
        if (c.lastLogIn) settings.setDate(core::kLastLogIn, std::chrono::system_clock::now());
        if (c.oauth) settings.setString(core::kOAuthURL, "http://h/x");
        settings.setBool(core::kSaveLogin, c.saveLogin);
        // A new controller for each case, with hookCalls after it, because hooks belong to the
        // instance.
        app = std::make_unique<AppController>(settings, loop, ui);
        calls.clear();
        hookCalls();
        app->applicationDidFinishLaunching();
        EXPECT_TRUE(app->launched());
        EXPECT_EQ(calls, c.expected);
    }
    EXPECT_TRUE(log.contains("Orvanta Recorder launched version"));
}

TEST_F(AppFixture, TheLaunchMakesTheRecordingFolderWhereTheSettingsSay) {
    // A plain file named like a folder makes creating anything below it fail.
    const fs::path blocker = folders.path("tmp") / "a-file";
    std::ofstream(blocker) << "x";
    const struct {
        const char* what;
        std::optional<fs::path> setting;
        fs::path made;
        bool possible;
    } cases[] = {
        {"fresh account", std::nullopt, folders.path("Documents") / "Orvanta Recordings", true},
        {"chosen, nested", folders.path("lectures") / "2024" / "spring", folders.path("lectures") / "2024" / "spring",
         true},
        {"under a file", blocker / "recordings", blocker / "recordings", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setting)
            settings.setString(core::kRecordingFolder, c.setting->string());
        else
            settings.removeObjectForKey(core::kRecordingFolder);
        app = std::make_unique<AppController>(settings, loop, ui);
        calls.clear();
        hookCalls();
        app->applicationDidFinishLaunching();
        EXPECT_EQ(fs::is_directory(c.made), c.possible);
        // Failure is only logged: in every case the launch still reaches loadPreview.
        EXPECT_EQ(log.contains("Cannot create the recording folder " + c.made.string()), !c.possible);
        EXPECT_EQ(calls.back(), "loadPreview") << "the launch went on";
    }
}

TEST_F(AppFixture, HotKeysAreRegisteredUnlessTurnedOff) {
    hookCalls();
    app->awakeFromNib();
    settings.setBool(core::kHotkeysEnabled, true);
    app->awakeFromNib();
    settings.setBool(core::kHotkeysEnabled, false);
    app->awakeFromNib();
    // The first call, with the setting absent, and the second, with it true, both register; false
    // skips registration, giving two calls.
    EXPECT_EQ(calls, (std::vector<std::string>{"registerHotkeys", "registerHotkeys"}));
}

TEST_F(AppFixture, WebLoginCompletesThroughTheUrl) {
    settings.setString(core::kLogin, "old");
    settings.setString(core::kAuthCookie, "cookie");
    hookCalls();
    std::string query = "user=a&key=b";
    // The query is base64-encoded, and the stored OAuth URL holds it decoded.
    app->getUrl("orvanta-recorder://login.example.edu:8080/done?" + core::encodeBase64(query));
    EXPECT_EQ(settings.stringForKey(core::kOAuthURL), "orvanta-recorder://login.example.edu:8080/done?" + query);
    // The server is taken from the URL's host and port; the stored login name and cookie are
    // removed, and saving logins is turned on.
    EXPECT_EQ(settings.stringForKey(core::kServer), "login.example.edu:8080") << "the server keeps its port";
    EXPECT_TRUE(settings.boolForKey(core::kSaveLogin));
    EXPECT_FALSE(settings.contains(core::kLogin));
    EXPECT_FALSE(settings.contains(core::kAuthCookie));
    // Before launch no login starts, because the launch sequence itself sees the OAuth URL and
    // logs in.
    EXPECT_TRUE(calls.empty()) << "before launch the launch sequence logs in";
    app->applicationDidFinishLaunching();
    calls.clear();
    // After launch, a login URL triggers logIn directly.
    app->getUrl("orvanta-recorder://h/x");
    EXPECT_EQ(calls, std::vector<std::string>{"logIn"});
}

TEST(LoginUrlTest, OnlyASingleQueryIsDecoded) {
    struct Case {
        std::string in, out;
    };
    // Only a query that follows the only "?" is decoded; two question marks, no query, or an empty
    // query leave the URL as it was.
    const Case cases[] = {
        {"s://h/p?" + core::encodeBase64(std::string("a=1&b=2")), "s://h/p?a=1&b=2"},
        {"s://h/p?a?b", "s://h/p?a?b"},
        {"s://h/p", "s://h/p"},
        {"s://h/p?", "s://h/p?"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeLoginUrl(c.in), c.out) << c.in;
    // urlHost drops user info and port, while urlServer keeps the port but drops one left empty;
    // bracketed IPv6 hosts keep their brackets, and a string without a scheme gives an empty
    // result.
    EXPECT_EQ(urlHost("http://user@host.edu:81/a?b"), "host.edu");
    EXPECT_EQ(urlHost("no scheme"), "");
    EXPECT_EQ(urlServer("http://user@host.edu:81/a?b"), "host.edu:81");
    EXPECT_EQ(urlServer("orvanta-recorder://127.0.0.1/?x"), "127.0.0.1");
    EXPECT_EQ(urlServer("s://[::1]:8080/p"), "[::1]:8080");
    EXPECT_EQ(urlServer("s://h:/p"), "h");
    EXPECT_EQ(urlServer("no scheme"), "");
}

TEST_F(AppFixture, ACrashLogIsReportedOnce) {
    auto now = fs::file_time_type::clock::now();
    // A log two days old in the user's diagnostic reports folder is reported at launch.
    writeCrashLog(core::diagnosticReportsFolder(), "2026-01-02-030405", now - std::chrono::hours(48));
    app->applicationDidFinishLaunching();
    auto reports = reportsOnDesktop(folders.path("Desktop"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].filename(), "OrvantaRecorderCrashReport_2026-01-02-030405.zip");
    // The zip holds the log inside a folder named after the report, and the staging folder under
    // tmp is removed afterwards.
    std::string listing = test::commandOutput("unzip -l '" + reports[0].string() + "'");
    EXPECT_NE(listing.find("OrvantaRecorderCrashReport_2026-01-02-030405/orvanta-recorder_2026-01-02-030405_host.crash"),
              std::string::npos)
        << listing;
    EXPECT_FALSE(fs::exists(folders.path("tmp") / "OrvantaRecorderCrashReport_2026-01-02-030405"));

    // A second launch finds the same log and makes no new report.
    app->applicationDidFinishLaunching();
    EXPECT_EQ(reportsOnDesktop(folders.path("Desktop")).size(), 1u) << "nothing new";

    // A newer one in the machine's folder wins over the user's.
    writeCrashLog(folders.path("var-crash"), "2026-01-05-000000", now - std::chrono::hours(1));
    // The newer log is reported beside the first, so two zips end up on the desktop.
    app->applicationDidFinishLaunching();
    EXPECT_EQ(reportsOnDesktop(folders.path("Desktop")).size(), 2u);
    EXPECT_TRUE(fs::exists(folders.path("Desktop") / "OrvantaRecorderCrashReport_2026-01-05-000000.zip"));
}
