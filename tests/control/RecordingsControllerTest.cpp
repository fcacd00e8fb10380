/*
 * Exercises the recordings list controller in two ways. A table test calls actionForRecording and
 * actionButtonText directly on bare recordings. The fixture tests build the application object,
 * its controllers and a RecordingsController over per-user folders in a temporary tree, then drive
 * them through selection, login, menu choices and answered sheets. The checks cover list order,
 * the action button, the stream chooser and preview, the action menu, confirmed deletion that
 * persists across a restart, local copies, and a full re-upload into another folder against the
 * reference server. Each fixture test must call start() before it touches app, controllers or
 * list.
 */
#include "control/RecordingsController.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "control/ApplicationControllers.h"
#include "core/Paths.h"
#include "core/SettingsKeys.h"
#include "model/FileUpload.h"
#include "model/Stream.h"
#include "service/RecorderService.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/ModelFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/TestUserInterface.h"
#include "support/UploadRecording.h"
#include "control/LoginTestSupport.h"

using namespace orvanta;
using namespace orvanta::control;
using model::Recording;
namespace fs = std::filesystem;

namespace {

// The folder chooser as the tests set it.
class TestChooser : public RecordingsFolderChooser {
public:
    // Returned as the selected session; the tests never set it, so it stays null.
    model::ObjectPtr session;
    std::shared_ptr<model::SimpleSessionGroup> group;
    std::string name;
    // Each reset call is logged as a (group name, session name) pair, so the re-upload test can
    // check exactly what allowReUpload asked for.
    std::vector<std::pair<std::string, std::string>> resets;
    // Public IDs passed to selectSessionWithPublicID, in call order; the chooser keeps them and
    // does nothing else with them.
    std::vector<std::string> selectedSessionIDs;

    model::ObjectPtr selectedSession() const override { return session; }
    std::shared_ptr<model::SimpleSessionGroup> selectedSessionGroup() const override { return group; }
    std::string sessionName() const override { return name; }
    // Besides logging the pair, this overwrites name, so a later sessionName() returns the reset
    // name, as a real chooser would show it.
    void resetWithSessionGroupName(const std::string& groupName, const std::string& sessionName) override {
        resets.emplace_back(groupName, sessionName);
        name = sessionName;
    }
    void selectSessionWithPublicID(const std::string& id) override { selectedSessionIDs.push_back(id); }
    // The controller subscribes here; choose() fires the same private signal, so choosing in a
    // test looks to the controller like a user choice.
    core::Subscription observeChoice(std::function<void()> callback) override { return changed.connect(std::move(callback)); }

    // Group and name are set before the signal fires, so observers that read them from the
    // callback see the new choice.
    void choose(std::shared_ptr<model::SimpleSessionGroup> g, std::string n) {
        group = std::move(g);
        name = std::move(n);
        changed.emit();
    }

private:
    core::Signal<> changed;
};

// Per-user folders in a temporary tree, the application object and its controllers on them, and
// the recordings list with a test chooser.
struct RecordingsFixture : ::testing::Test {
    // Declared first so its directory exists before the lambda below makes the subfolders and env
    // points at them.
    test::TempDir home;
    test::ScopedEnvironment env;
    // Members initialise in declaration order, so this lambda runs after home and env and before
    // settings. Every path the settings file path or the controllers derive from these variables
    // therefore already lies in the temporary tree. The bool itself is unused; it only gives the
    // lambda a place in that order.
    bool foldersSet = [this] {
        for (auto [var, sub] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_STATE_HOME", "state"},
                 {"XDG_DOCUMENTS_DIR", "Documents"}}) {
            fs::create_directories(home.path() / sub);
            env.set(var, (home.path() / sub).string());
        }
        return true;
    }();
    // Stored as the recording-folder setting by the constructor; the copy test checks that copies
    // land directly inside it.
    fs::path recordingFolder = home.path() / "Recordings";
    core::Settings settings{core::settingsFilePath()};
    core::RunLoop loop;
    test::TestUserInterface ui;
    std::unique_ptr<AppController> app;
    std::unique_ptr<ApplicationControllers> controllers;
    login_test::RecordingLoginUi loginUi;
    TestChooser chooser;
    std::unique_ptr<RecordingsController> list;
    // The start() options store folders here in place of opening a file browser.
    std::vector<std::string> openedFolders;

    RecordingsFixture() { settings.setString(core::kRecordingFolder, recordingFolder.string()); }
    // Runs before any member is destroyed, so list, controllers and app go while chooser, loginUi,
    // ui, loop and settings still exist. Default member order would destroy loginUi before
    // controllers. The order list, controllers, app also follows construction, since each is built
    // on a reference to the next.
    ~RecordingsFixture() override {
        list.reset();
        controllers.reset();
        app.reset();
    }

    // Safe to call again after the three pointers are reset, which the deletion test does to
    // reload the saved store.
    void start() {
        app = std::make_unique<AppController>(settings, loop, ui);
        controllers = std::make_unique<ApplicationControllers>(*app, ui, &loginUi);
        RecordingsController::Options options;
        // A fast periodic refresh, so the re-upload test sees server status within its waits.
        options.refreshInterval = 0.2;
        options.openFolder = [this](const std::string& folder) { openedFolders.push_back(folder); };
        list = std::make_unique<RecordingsController>(*controllers, &chooser, options);
    }
    model::ManagedObjectContext& store() { return *app->managedObjectContext(); }

    // For example, addRecording(kStateReady, 20) gives a recording starting 10:20 UTC on the fixed
    // date, named "Lecture 20", with SessionID "S-20" only when withSession is set.
    // rearrangeObjects is called so arrangedObjects reflects the new start time at once.
    std::shared_ptr<Recording> addRecording(int state, int startMinute, bool withSession = false) {
        auto r = list->newObject();
        r->setState(state);
        r->setValueForKey("StartTime", test::utc(2026, 5, 1, 10, startMinute, 0));
        r->setValueForKey("SessionName", "Lecture " + std::to_string(startMinute));
        if (withSession) r->setValueForKey("SessionID", std::string("S-") + std::to_string(startMinute));
        list->rearrangeObjects();
        return r;
    }
    // A camera stream with a movie file of a few bytes.
    void addCamera(const std::shared_ptr<Recording>& r) {
        // The stream goes into the same store as the recordings, so saving and deletion act on it
        // too.
        auto s = store().insert<model::Stream>("Stream");
        s->setValueForKey("Tag", std::string(model::kTagCamera));
        s->setValueForKey("Description", std::string("Camera"));
        r->setVideoStream(s);
        // The recording's folder must exist before the movie file is written below.
        fs::create_directories(r->RecordingPath());
        // Five bytes, enough for existence and byte-for-byte checks.
        std::ofstream(s->FilePath()) << "movie";
    }
};

}  // namespace

// The logic needs no controller or server, only a store for the recordings. For example,
// kStateUploading with finalized false and logged in gives Finalizing, while the same with
// finalized true gives PauseUpload. Logged out, most states give LoginToUpload; PostProcessing and
// UploadComplete give their own actions either way. A visible session chooser gives None for no
// selection or a Ready recording.
TEST(RecordingActions, ActionAndLabelFollowStateLoginAndChooser) {
    test::TestStore store;
    struct Case {
        int state;  // 0: no selection
        bool finalized, withSession, loggedIn, chooserVisible;
        RecordingAction action;
        const char* label;
    };
    using A = RecordingAction;
    const Case cases[] = {
        {0, false, false, true, false, A::ChooseFolderAndUpload, "Choose Folder and Upload"},
        {0, false, false, false, false, A::LoginToUpload, "Login to Upload"},
        {0, false, false, true, true, A::None, ""},
        {model::kStatePostProcessing, false, false, true, false, A::PostProcessing, "Post-Processing..."},
        {model::kStatePostProcessing, false, false, false, true, A::PostProcessing, "Post-Processing..."},
        {model::kStateUploading, true, true, false, false, A::LoginToUpload, "Login to Upload"},
        {model::kStateUploading, true, true, true, false, A::PauseUpload, "Pause Upload"},
        {model::kStateUploading, false, true, true, false, A::Finalizing, "Finalizing Recording..."},
        {model::kStatePaused, true, true, true, false, A::ResumeUpload, "Resume Upload"},
        {model::kStatePaused, true, true, false, false, A::LoginToUpload, "Login to Upload"},
        {model::kStateUploadComplete, true, true, true, false, A::Delete, "Delete"},
        {model::kStateUploadComplete, true, true, false, true, A::Delete, "Delete"},
        {model::kStateFailed, false, true, true, false, A::Retry, "Retry"},
        {model::kStateFailed, false, true, false, false, A::LoginToUpload, "Login to Upload"},
        {model::kStateFailed, false, false, true, false, A::ChooseFolderAndUpload, "Choose Folder and Upload"},
        {model::kStateFailed, false, false, true, true, A::ChooseFolderAndUpload, "Choose Folder and Upload"},
        {model::kStateFailed, false, false, false, false, A::LoginToUpload, "Login to Upload"},
        {model::kStateReady, false, false, true, false, A::ChooseFolderAndUpload, "Choose Folder and Upload"},
        {model::kStateReady, false, false, false, false, A::LoginToUpload, "Login to Upload"},
        {model::kStateReady, false, false, true, true, A::None, ""},
        {model::kStateReady, false, false, false, true, A::None, ""},
        {model::kStateStopped, false, false, true, false, A::ChooseFolderAndUpload, "Choose Folder and Upload"},
        {model::kStateRecording, false, false, false, false, A::LoginToUpload, "Login to Upload"},
    };
    for (const auto& c : cases) {
        // Tags each failure with the row's inputs, since all rows share one loop body.
        SCOPED_TRACE(testing::Message() << "state " << c.state << " finalized " << c.finalized << " session "
                                        << c.withSession << " logged in " << c.loggedIn << " chooser "
                                        << c.chooserVisible);
        std::shared_ptr<Recording> r;
        // A state of 0 leaves r null, and r.get() then passes nullptr, the "no selection" input.
        if (c.state) {
            r = store.context->insert<Recording>("Recording");
            r->setState(c.state);
            r->setValueForKey("IsFinalized", c.finalized);
            // Only rows with withSession get a SessionID; the Failed rows show it decides between
            // Retry and ChooseFolderAndUpload.
            if (c.withSession) r->setValueForKey("SessionID", std::string("S-1"));
        }
        auto action = actionForRecording(r.get(), c.loggedIn, c.chooserVisible);
        EXPECT_EQ(action, c.action);
        EXPECT_EQ(actionButtonText(action), c.label);
    }
}

// Start times 10:20, 10:40 and 10:05 are added out of order, so the expected order proves the list
// sorts by start time, newest first.
TEST_F(RecordingsFixture, ListIsNewestFirstAndTheButtonFollowsTheSelectedRecording) {
    start();
    EXPECT_FALSE(list->hasRecordings());
    auto middle = addRecording(model::kStateReady, 20);
    auto newest = addRecording(model::kStateUploading, 40, true);
    auto oldest = addRecording(model::kStateUploadComplete, 5, true);
    // A new recording starts now: it comes first at once.
    auto fresh = list->newObject();
    EXPECT_TRUE(list->hasRecordings());
    EXPECT_EQ(list->arrangedObjects(), (std::vector<std::shared_ptr<Recording>>{fresh, newest, middle, oldest}));

    // Still logged out and nothing selected, so the label asks for a login.
    EXPECT_EQ(list->actionButton().get().label, "Login to Upload");
    app->loggedIn().set(true);
    EXPECT_EQ(list->actionButton().get().label, "Choose Folder and Upload") << "no selection, logged in";

    // An upload whose finalize step has not succeeded yet: disabled until it has.
    list->setSelectedRecording(newest);
    EXPECT_EQ(list->actionButton().get(),
              (RecordingsController::ActionButton{RecordingAction::Finalizing, "Finalizing Recording...", false}));
    newest->setValueForKey("IsFinalized", true);
    EXPECT_EQ(list->actionButton().get(),
              (RecordingsController::ActionButton{RecordingAction::PauseUpload, "Pause Upload", true}));
    app->loggedIn().set(false);
    EXPECT_EQ(list->actionButton().get().label, "Login to Upload");
    // Clicking while logged out goes to the login sheet, counted by loginUi.
    list->actionButtonClick(0);
    EXPECT_EQ(loginUi.sheetsShown, 1);

    // Changes of a recording no longer selected are not followed.
    list->setSelectedRecording(oldest);
    EXPECT_EQ(list->actionButton().get().label, "Delete");
    // The state change is on a recording that is no longer selected, so the label computed for
    // oldest must not change.
    newest->setState(model::kStatePostProcessing);
    EXPECT_EQ(list->actionButton().get().label, "Delete");
}

// The recording in kStateRecording has a camera too, yet gets the empty chooser and no preview,
// just like the recording without streams.
TEST_F(RecordingsFixture, StreamChooserAndPreviewFollowTheSelectedRecordingsStreams) {
    start();
    auto withCamera = addRecording(model::kStateReady, 10);
    addCamera(withCamera);
    auto live = addRecording(model::kStateRecording, 20);
    addCamera(live);
    auto empty = addRecording(model::kStateReady, 30);

    list->setSelectedRecording(withCamera);
    // Fields compared as a whole against the expected value; only the recording that is no longer
    // being recorded gets a filled chooser and a preview path.
    EXPECT_EQ(list->streamChooser().get(), (RecordingsController::StreamChooser{true, false, 0, "Camera", true}));
    EXPECT_EQ(list->previewFile(), withCamera->VideoStream()->FilePath());
    list->setSelectedRecording(live);
    EXPECT_EQ(list->streamChooser().get(), RecordingsController::StreamChooser{});
    EXPECT_FALSE(list->previewFile());
    list->setSelectedRecording(empty);
    EXPECT_EQ(list->streamChooser().get(), RecordingsController::StreamChooser{});
}

TEST_F(RecordingsFixture, MenuOffersDeleteShowFilesAndCopyByTheRules) {
    start();
    auto ready = addRecording(model::kStateReady, 10);
    auto done = addRecording(model::kStateUploadComplete, 20, true);
    auto live = addRecording(model::kStateRecording, 30);
    std::vector<std::vector<std::string>> shown;
    // The subscription object must stay alive while the menu is requested, or the callback would
    // be dropped.
    auto sub = list->actionMenuRequested.connect([&](const std::vector<std::string>& items) { shown.push_back(items); });

    list->setSelectedRecording(ready);
    // Button 1 asks the controller for the menu through actionMenuRequested rather than returning
    // it.
    list->actionButtonClick(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::vector<std::string>{"", "Delete", "Show Files"}));
    // The setting is read when the menu is built, so turning it on affects the next
    // actionMenuItems() without reselecting.
    settings.setBool(core::kAllowLocalCopyAction, true);
    EXPECT_EQ(list->actionMenuItems(), (std::vector<std::string>{"", "Delete", "Show Files", "Copy (local)"}));
    list->setSelectedRecording(done);
    EXPECT_EQ(list->actionMenuItems(), (std::vector<std::string>{"", "Show Files", "Copy (local)"}))
        << "the button already deletes";
    list->setSelectedRecording(live);
    EXPECT_EQ(list->actionMenuItems(), (std::vector<std::string>{"", "Show Files"})) << "still being recorded";

    // Show Files passes the recording's own folder to the openFolder option.
    list->chooseMenuItem("Show Files");
    EXPECT_EQ(openedFolders, std::vector<std::string>{live->RecordingPath()});
    // Delete is not among the live recording's items, so choosing it by name must not open a
    // confirmation sheet.
    list->chooseMenuItem("Delete");
    EXPECT_TRUE(ui.sheets.empty()) << "a recording still being recorded is not offered for deletion";
}

TEST_F(RecordingsFixture, DeletionAsksFirstAndCancelKeepsEverything) {
    start();
    auto done = addRecording(model::kStateUploadComplete, 10, true);
    auto offline = addRecording(model::kStateReady, 20);
    addCamera(done);
    addCamera(offline);
    // Saved before any deletion so the restart below has a stored state to compare with.
    app->saveManagedObjects();
    std::string donePath = done->RecordingPath(), offlinePath = offline->RecordingPath();

    list->setSelectedRecording(offline);
    list->chooseMenuItem("Delete");
    ASSERT_EQ(ui.sheets.size(), 1u);
    EXPECT_EQ(ui.sheets[0], (core::Alert{core::Alert::Style::Warning, "Are you sure you want to delete this recording?",
                                         "This recording has not yet been uploaded to the server. If you delete the "
                                         "recording it will be gone permanently.",
                                         {"Delete", "Cancel"}}));
    // The buttons are {"Delete", "Cancel"}, so answer 1 is Cancel: the list, the movie file and
    // the object are all kept.
    ui.answerSheet(1);
    EXPECT_EQ(list->arrangedObjects().size(), 2u);
    EXPECT_TRUE(fs::exists(offline->VideoStream()->FilePath()));
    EXPECT_FALSE(offline->isDeleted());

    list->setSelectedRecording(done);
    // For an uploaded recording the button's action is Delete, so button 0 goes through the same
    // confirmation.
    list->actionButtonClick(0);  // "Delete"
    ASSERT_EQ(ui.sheets.size(), 2u);
    EXPECT_EQ(ui.sheets[1].informativeText,
              "This recording has already been uploaded to the server.  If you delete the recording it will remain "
              "on the server.");
    // Answer 0 confirms: the recording leaves the list, the selection is cleared and its folder is
    // removed, while the other folder stays.
    ui.answerSheet(0);
    EXPECT_EQ(list->arrangedObjects(), std::vector<std::shared_ptr<Recording>>{offline});
    EXPECT_FALSE(list->selectedRecording());
    EXPECT_FALSE(fs::exists(donePath));
    EXPECT_TRUE(fs::exists(offlinePath));

    // The deletion is saved.
    list.reset();
    controllers.reset();
    app.reset();
    start();
    ASSERT_EQ(list->arrangedObjects().size(), 1u);
    EXPECT_EQ(list->arrangedObjects()[0]->Guid(), offline->Guid());
}

TEST_F(RecordingsFixture, LocalCopyNeedsTheSettingAndIsListedAtOnce) {
    start();
    auto source = addRecording(model::kStateUploadComplete, 10, true);
    addCamera(source);
    list->setSelectedRecording(source);
    // With the setting off the copy is refused and nothing is added.
    EXPECT_FALSE(list->copyRecording()) << "local copies are off by default";
    EXPECT_EQ(list->arrangedObjects().size(), 1u);

    settings.setBool(core::kAllowLocalCopyAction, true);
    list->chooseMenuItem("Copy (local)");
    ASSERT_EQ(list->arrangedObjects().size(), 2u);
    // The copy is found as whichever entry is not the source, without relying on where the list
    // sorts it.
    auto copy = list->arrangedObjects()[0] == source ? list->arrangedObjects()[1] : list->arrangedObjects()[0];
    // The copy is named "Lecture 10 (Copy)" and starts in the Ready state, so it can be uploaded
    // again; its movie has the same bytes as the source's.
    EXPECT_EQ(copy->SessionName(), "Lecture 10 (Copy)");
    EXPECT_EQ(copy->State(), model::kStateReady);
    EXPECT_TRUE(test::sameBytes(source->VideoStream()->FilePath(), copy->VideoStream()->FilePath()));
    EXPECT_EQ(fs::path(copy->RecordingPath()).parent_path(), recordingFolder);
}

// Against the reference server: a completed recording committed into another folder is sent again
// from the start into a new session there, and the status refresh brings its viewer links.
TEST_F(RecordingsFixture, ReUploadIntoAnotherFolderStartsOverAndTheRefreshBringsTheLinks) {
    // Starts the reference server for this test only; it stops when server leaves scope.
    test::DevServer server({"--quiet"});
    // The server reports its sessions and storage as JSON; the first session's folder receives the
    // first upload.
    auto state = nlohmann::json::parse(test::commandOutput("curl -s " + server.baseUrl() + "/devserver/state"));
    std::string firstFolder = state["sessions"][0]["folder"], firstName = state["sessions"][0]["folderName"];
    std::vector<test::LocalFile> files;
    // Lays out a recording in the application support folder for the server's first folder, with
    // two files of 150000 and 90000 bytes. files is filled with their local paths and remote
    // names.
    std::string guid = test::makeUploadRecording(core::applicationSupportFolder(), home.path() / "files",
                                                 server.serverName(), firstFolder, firstName, {150000, 90000}, files);
    settings.setString(core::kServer, server.serverName());
    settings.setString(core::kLogin, "presenter");
    // A short polling interval keeps the upload waits within their limits.
    settings.setDouble(core::kUploadPollingInterval, 0.2);
    start();
    controllers->loginController().password().set("presenter");
    controllers->loginController().logIn();
    // The login runs through the main loop, so the loop is turned until the flag is set, for up to
    // 20 seconds.
    ASSERT_TRUE(loop.runUntil([&] { return app->isLoggedIn(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(list->isUpdating());

    // The recording laid out above is loaded from the store at start().
    ASSERT_EQ(list->arrangedObjects().size(), 1u);
    auto rec = list->arrangedObjects()[0];
    ASSERT_EQ(rec->Guid(), guid);
    // The camera movie where a recording keeps it, so that no joining is needed.
    auto video = rec->VideoStream();
    ASSERT_TRUE(video);
    fs::create_directories(rec->RecordingPath());
    // The file is moved, and both the test's list and the stream's localPath follow it, so the
    // later byte comparisons and the upload read the same file.
    fs::rename(files[0].path, video->FilePath());
    files[0].path = video->FilePath();
    video->Files().at(0)->setValueForKey("localPath", files[0].path.string());
    // Saved before uploading so the upload controller reads the new localPath.
    app->saveManagedObjects();
    controllers->uploadController().uploadRecording(rec);
    ASSERT_TRUE(loop.runUntil([&] { return rec->State() == model::kStateUploadComplete; }, std::chrono::seconds(30)));
    // Kept to check that the re-upload makes a different session and that both copies exist on the
    // server.
    std::string firstSession = rec->SessionID().value_or("");
    ASSERT_FALSE(firstSession.empty());

    // The refresh (every 0.2 s here) brings the server's status and the viewer address.
    ASSERT_TRUE(loop.runUntil([&] { return rec->ServerStatus() == "Completed"; }, std::chrono::seconds(20)));
    EXPECT_NE(rec->ViewerUrl().value_or("").find("Recorder/AuthRedirect.aspx"), std::string::npos) << *rec->ViewerUrl();
    EXPECT_NE(rec->ViewerUrl().value_or("").find("&user=presenter&pass="), std::string::npos) << *rec->ViewerUrl();
    EXPECT_TRUE(rec->ViewerLink());
    // Stops the periodic refresh and waits for any refresh under way, so no late server status
    // lands on the recording after it is reset.
    list->setUpdating(false);
    list->waitForRefresh();

    // Offer it again, into the second folder with a new session.
    auto groups = service::RecorderService(server.serverName()).GetSessionGroups();
    std::shared_ptr<model::SimpleSessionGroup> other;
    // Any folder other than the first will do; with several, the last one found is used.
    for (const auto& g : groups)
        if (g->stringValue("publicID") != firstFolder) other = g;
    ASSERT_TRUE(other);
    list->setSelectedRecording(rec);
    // Allowing a re-upload shows the chooser and resets it to the recording's current folder name
    // with an empty session name. The upload stays disabled until a name is chosen.
    list->allowReUpload();
    EXPECT_TRUE(list->sessionChooserIsVisible().get());
    ASSERT_EQ(chooser.resets.size(), 1u);
    EXPECT_EQ(chooser.resets[0], std::make_pair(firstName, std::string()));
    EXPECT_FALSE(list->uploadEnabled().get()) << "no session name yet";
    chooser.choose(other, "Second showing");
    EXPECT_TRUE(list->uploadEnabled().get());

    // The auxiliary button commits the chooser's folder and name and restarts the upload from
    // zero. Session, server status, viewer link, finalized flag and per-file progress are all
    // cleared.
    list->auxActionButtonClick(0);
    EXPECT_FALSE(list->sessionChooserIsVisible().get());
    EXPECT_EQ(rec->SessionGroupID(), other->stringValue("publicID"));
    EXPECT_EQ(rec->SessionName(), "Second showing");
    EXPECT_FALSE(rec->SessionID()) << "the new session is made at upload time";
    EXPECT_FALSE(rec->ServerStatus());
    EXPECT_FALSE(rec->ViewerUrl());
    EXPECT_FALSE(rec->IsFinalized());
    for (const auto& s : rec->Streams())
        for (const auto& f : s->Files()) {
            EXPECT_FALSE(f->isUploaded());
            EXPECT_EQ(f->bytesUploaded(), 0u);
        }
    EXPECT_EQ(rec->uploadProgress(), 0.0f);
    // The upload must already be running right after the click; the message prints state and
    // detail if it is not.
    EXPECT_TRUE(controllers->uploadController().isUploading(guid)) << rec->State() << " " << rec->DetailedStatus();

    // Waits both for the state and for the upload controller to let go of the recording, up to 30
    // seconds.
    ASSERT_TRUE(loop.runUntil([&] { return rec->State() == model::kStateUploadComplete && !controllers->uploadController().isUploading(guid); },
                              std::chrono::seconds(30)));
    std::string secondSession = rec->SessionID().value_or("");
    ASSERT_FALSE(secondSession.empty());
    EXPECT_NE(secondSession, firstSession);
    state = nlohmann::json::parse(test::commandOutput("curl -s " + server.baseUrl() + "/devserver/state"));
    fs::path storage = state["storage"].get<std::string>();
    // Every file must exist byte-for-byte under both sessions, so the re-upload sent everything
    // again rather than only what was missing.
    for (const auto& f : files) {
        EXPECT_TRUE(test::sameBytes(f.path, storage / firstSession / f.remoteName));
        EXPECT_TRUE(test::sameBytes(f.path, storage / secondSession / f.remoteName));
    }
    bool inOtherFolder = false;
    // Finds the new session in the server state and checks that it was created in the chosen
    // folder.
    for (const auto& s : state["sessions"])
        if (s["publicID"] == secondSession) inOtherFolder = s["folder"] == other->stringValue("publicID").value_or("");
    EXPECT_TRUE(inOtherFolder);
}
