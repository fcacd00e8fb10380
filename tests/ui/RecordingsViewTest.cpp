/*
 * Drives the recordings list of the running desktop program and checks what the user sees. Each
 * test stores recordings through the core and selects them through the recordings controller.
 * Because the view follows controller and model changes asynchronously, the test then waits on the
 * widgets: list rows, action button, details panel, upload chooser and preview. answerNextMenu
 * answers pop-up menus from inside their own event loop, so a click that opens a menu can be made
 * from the test body. Tests that log in set loggedIn back to false before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "core/SettingsKeys.h"
#include "support/TempDir.h"
#include "ui/DSClickableURLTextField.h"
#include "ui/DesktopHarness.h"
#include "ui/MoviePreview.h"
#include "ui/RecordingsView.h"
#include "ui/SlidingPanel.h"
#include "ui/StoredRecordings.h"
#include "ui/UrlCatcher.h"

namespace orvanta::ui::test {
namespace {

using orvanta::test::utc;

// The desktop program showing its recordings list, logged out, with nothing listening on the
// server address (so a refresh while logged in fails at once).
struct ListHarness : DesktopHarness {
    ListHarness() {
        // The server is written to the settings before launch(), so it is already there when the
        // program starts.
        core().settings().setString(core::kServer, "127.0.0.1:1");
        desktop->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }
    RecordingsView& view() { return *window().recordingsView(); }
    control::RecordingsController& recordings() { return core().recordings(); }
    // Sets the selection on the controller, not the widget, then waits until the list's current
    // row maps to that same recording, so the view has caught up before the caller inspects it.
    void select(const std::shared_ptr<model::Recording>& recording) {
        recordings().setSelectedRecording(recording);
        EXPECT_TRUE(waitFor([&] { return currentRow() == recording; }));
    }
    // Maps the current tree item's row index to the controller's arrangedObjects at the same
    // index, which assumes the list rows are in arranged order; returns nullptr when no item is
    // current (index -1) or the row is past the arranged objects.
    std::shared_ptr<model::Recording> currentRow() {
        auto* list = view().list();
        const int row = list->indexOfTopLevelItem(list->currentItem());
        const auto& listed = recordings().arrangedObjects();
        return row >= 0 && row < static_cast<int>(listed.size()) ? listed[static_cast<std::size_t>(row)] : nullptr;
    }
    // Reads one column's text from every top-level row, top to bottom, e.g. {"Newest", "Middle",
    // "Oldest"} for the Session column in the ordering test.
    std::vector<std::string> column(int column) {
        std::vector<std::string> texts;
        for (int i = 0; i < view().list()->topLevelItemCount(); ++i)
            texts.push_back(view().list()->topLevelItem(i)->text(column).toStdString());
        return texts;
    }
};

// Chooses the item of the next pop-up menu with the given title (none: dismisses it), from the menu's
// own event loop. Returns the titles the menu offered.
std::shared_ptr<QStringList> answerNextMenu(const QString& title) {
    // Shared between the caller and the timer callback, because the callback runs after this
    // function has returned; the caller polls it to learn that the menu was seen.
    auto offered = std::make_shared<QStringList>();
    // A menu blocks the clicking test in its own event loop, so the answer must come from a timer
    // that fires inside that loop; it is parented to qApp and polls every 10 ms.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, title, offered] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // No pop-up yet: keep polling on the next tick.
        if (!menu) return;
        // Stopping and deleting the timer before acting makes the handler answer exactly one menu.
        timer->stop();
        timer->deleteLater();
        // Every title is recorded before choosing, so the caller sees what was offered even when
        // no title matches.
        for (QAction* action : menu->actions()) offered->push_back(action->text());
        for (QAction* action : menu->actions())
            if (action->text() == title) {
                // The item is chosen the way a keyboard user would choose it: it is made active
                // and Return is pressed.
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        // No item has the title: the menu closes with nothing chosen.
        menu->close();
    });
    timer->start(10);
    return offered;
}

// The action button for every row of the table: its label and whether it can be clicked.
TEST(RecordingsViewTest, ActionButtonFollowsTheActionTable) {
    ListHarness h;
    auto recording = store(h.core(), StoredRecording());
    h.select(recording);
    auto* button = h.view().actionButton();

    // One row of the action table: state, IsFinalized, SessionID (empty: no session), login, then
    // the expected label and whether the button is enabled.
    struct Row {
        int state;
        bool finalized;
        const char* sessionID;
        bool loggedIn;
        const char* label;
        bool enabled;
    };
    // The label depends on all four inputs. An unfinalized upload shows a disabled "Finalizing
    // Recording...", even while logged in. Logged out, every row except post-processing and upload
    // complete shows "Login to Upload".
    const std::vector<Row> table{
        {model::kStatePostProcessing, false, "", true, "Post-Processing...", false},
        {model::kStatePostProcessing, false, "", false, "Post-Processing...", false},
        {model::kStateUploading, true, "s1", false, "Login to Upload", true},
        {model::kStateUploading, true, "s1", true, "Pause Upload", true},
        {model::kStateUploading, false, "s1", true, "Finalizing Recording...", false},
        {model::kStatePaused, true, "s1", true, "Resume Upload", true},
        {model::kStatePaused, true, "s1", false, "Login to Upload", true},
        {model::kStateUploadComplete, true, "s1", true, "Delete", true},
        {model::kStateUploadComplete, true, "s1", false, "Delete", true},
        {model::kStateFailed, false, "s1", true, "Retry", true},
        {model::kStateFailed, false, "s1", false, "Login to Upload", true},
        {model::kStateFailed, false, "", true, "Choose Folder and Upload", true},
        {model::kStateFailed, false, "", false, "Login to Upload", true},
        {model::kStateReady, false, "", true, "Choose Folder and Upload", true},
        {model::kStateReady, false, "", false, "Login to Upload", true},
        {model::kStateStopped, false, "", true, "Choose Folder and Upload", true},
    };
    // All rows are applied in turn to the same recording, so each wait also covers the switch away
    // from the previous row's state.
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "State " << row.state << (row.finalized ? " finalized" : "")
                                        << (*row.sessionID ? " with a session" : "")
                                        << (row.loggedIn ? " logged in" : " logged out"));
        // An empty sessionID becomes a null Value rather than an empty string, so the recording
        // has no session at all.
        const model::Value session = *row.sessionID ? model::Value(std::string(row.sessionID)) : model::Value{};
        recording->setValueForKey("SessionID", session);
        recording->setValueForKey("IsFinalized", row.finalized);
        recording->setState(row.state);
        h.core().app().loggedIn().set(row.loggedIn);
        // Label, enabled state and visibility must all match within 5 s; on a timeout the message
        // shows what the button displayed instead.
        EXPECT_TRUE(waitFor([&] {
            return button->text() == row.label && button->isEnabled() == row.enabled && button->isVisible();
        }, 5s)) << button->text().toStdString() << (button->isEnabled() ? " enabled" : " disabled");
    }

    // With the folder chooser open there is no action: the button goes away while the chooser
    // slides in, and comes back when it is cancelled.
    recording->setState(model::kStateReady);
    // Ready and logged in gives "Choose Folder and Upload" (see the table), the one label that
    // opens the chooser.
    h.core().app().loggedIn().set(true);
    ASSERT_TRUE(waitFor([&] { return button->text() == "Choose Folder and Upload"; }));
    QTest::mouseClick(button, Qt::LeftButton);
    auto* panel = h.view().detailsPanel();
    auto* chooser = h.view().uploadChooser();
    // The chooser counts as open only when it is fully slid in: visible, the panel no longer
    // sliding, and at x 0.
    EXPECT_TRUE(waitFor([&] { return chooser->isVisible() && !panel->isSliding() && chooser->pos().x() == 0; }));
    EXPECT_FALSE(button->isVisible());
    EXPECT_FALSE(chooser->findChild<QPushButton*>("uploadButton")->isEnabled());  // no folder chosen
    QTest::mouseClick(chooser->findChild<QPushButton*>("cancelUploadButton"), Qt::LeftButton);
    // Cancel slides the chooser out again and brings the button back.
    EXPECT_TRUE(waitFor([&] { return !chooser->isVisible() && button->isVisible() && !panel->isSliding(); }));
    EXPECT_EQ(button->text().toStdString(), "Choose Folder and Upload");
    h.core().app().loggedIn().set(false);
}

// An uploaded recording is offered for an upload into another folder from the list's context menu,
// while logged in: the chooser slides in with a new session name, not the one it was uploaded to.
TEST(RecordingsViewTest, UploadedRecordingCanBeOfferedForAnotherFolder) {
    ListHarness h;
    // An uploaded recording with a known session name and folder, so the chooser's proposed
    // session can be compared with the old name.
    auto uploaded =
        store(h.core(), StoredRecording().withState(model::kStateUploadComplete).named("Week 1").inFolder("Physics 101"));
    h.select(uploaded);
    QAction* reUpload = h.view().reUploadAction();
    // Re-uploading needs a login: the action stays disabled until loggedIn turns true.
    EXPECT_FALSE(reUpload->isEnabled()) << "logged out";
    h.core().app().loggedIn().set(true);
    EXPECT_TRUE(waitFor([&] { return reUpload->isEnabled(); }));
    // Triggers the action directly rather than through the context menu.
    reUpload->trigger();
    auto* chooser = h.view().uploadChooser();
    EXPECT_TRUE(waitFor([&] { return chooser->isVisible() && !h.view().detailsPanel()->isSliding(); }));
    auto* session = chooser->findChild<QLineEdit*>("uploadSessionField");
    // The session field is filled in, and not with the session the recording was uploaded to.
    EXPECT_FALSE(session->text().isEmpty());
    EXPECT_NE(session->text().toStdString(), "Week 1");
    EXPECT_FALSE(h.view().actionButton()->isVisible());

    // Selecting another recording hides the chooser.
    h.select(store(h.core(), StoredRecording().named("Offline")));
    // Selecting a different recording slides the chooser away, and the action is disabled for the
    // newly selected recording.
    EXPECT_TRUE(waitFor([&] { return !chooser->isVisible() && !reUpload->isEnabled(); }));
    h.core().app().loggedIn().set(false);
}

// Deleting asks first, with the text for an uploaded or an offline recording; only "Delete"
// removes the recording and its files. The question comes from the action button (uploaded
// recordings) and from the menu (the others).
TEST(RecordingsViewTest, DeletingAsksFirstAndOnlyDeleteRemovesTheFiles) {
    ListHarness h;
    // fromMenu: asks through the action menu instead of the action button; answer: title of the
    // button to click; deleted: whether the row and folder are gone afterwards.
    struct Case {
        const char* what;
        int state;
        bool fromMenu;
        const char* informative;
        const char* answer;
        bool deleted;
    };
    // Compared exactly, including the two spaces after the first sentence.
    const char* uploaded =
        "This recording has already been uploaded to the server.  If you delete the recording it will remain on the "
        "server.";
    const char* offline =
        "This recording has not yet been uploaded to the server. If you delete the recording it will be gone "
        "permanently.";
    const std::vector<Case> cases{
        {"uploaded, cancelled", model::kStateUploadComplete, false, uploaded, "Cancel", false},
        {"uploaded, deleted", model::kStateUploadComplete, false, uploaded, "Delete", true},
        {"offline, cancelled", model::kStateReady, true, offline, "Cancel", false},
        {"offline, deleted", model::kStateReady, true, offline, "Delete", true},
    };
    // Each case stores its own recording named after the case, so the list check looks for that
    // row alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto recording = store(h.core(), StoredRecording().withState(c.state).named(c.what));
        // The folder is taken before deleting, since the recording object cannot be asked once it
        // is removed.
        const std::filesystem::path folder = recording->RecordingPath();
        // A file in the folder checks that deletion removes the folder's contents, not only an
        // empty folder.
        orvanta::test::writeRandomFile(folder / "movie.mov", 1000, 1);
        h.select(recording);
        if (c.fromMenu) {
            // The answerer is armed before the click, because the click blocks in the menu's loop
            // until the timer answers.
            auto offered = answerNextMenu("Delete");
            QTest::mouseClick(h.view().actionMenuButton(), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return !offered->isEmpty(); }));
            // An offline recording's menu offers exactly Delete and Show Files, in that order.
            EXPECT_EQ(offered->join(",").toStdString(), "Delete,Show Files");
        } else {
            // For an uploaded recording the action button itself reads "Delete", as in the action
            // table.
            ASSERT_EQ(h.view().actionButton()->text().toStdString(), "Delete");
            QTest::mouseClick(h.view().actionButton(), Qt::LeftButton);
        }
        QMessageBox* sheet = nullptr;
        // The assignment inside the predicate keeps the message box that made it true.
        ASSERT_TRUE(waitFor([&] { return (sheet = visibleMessageBox()) != nullptr; }));
        EXPECT_EQ(sheet->text().toStdString(), "Are you sure you want to delete this recording?");
        EXPECT_EQ(sheet->informativeText().toStdString(), c.informative);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        QAbstractButton* answer = nullptr;
        // Finds the button by its title.
        for (QAbstractButton* button : sheet->buttons())
            if (button->text() == c.answer) answer = button;
        ASSERT_NE(answer, nullptr);
        QTest::mouseClick(answer, Qt::LeftButton);
        // Waits for the box to close before checking the outcome.
        ASSERT_TRUE(waitFor([&] { return visibleMessageBox() == nullptr; }));
        auto listed = [&] {
            const auto names = h.column(RecordingsView::Session);
            return std::find(names.begin(), names.end(), c.what) != names.end();
        };
        if (c.deleted) {
            EXPECT_TRUE(waitFor([&] { return !listed(); }));
            EXPECT_FALSE(std::filesystem::exists(folder));
        } else {
            QTest::qWait(50);  // whatever the answer set off has happened
            EXPECT_TRUE(listed());
            EXPECT_TRUE(std::filesystem::exists(folder / "movie.mov"));
        }
    }
}

// The list is newest first and follows the controller: a new recording comes first, a change of
// status shows in its row (with the upload's progress) and in the details, and the web links appear
// when the server reports the session complete.
TEST(RecordingsViewTest, ListIsNewestFirstAndFollowsStatusChanges) {
    ListHarness h;
    // Stored out of date order (middle, oldest, newest), so the list's order comes from sorting,
    // not from insertion.
    store(h.core(), StoredRecording().startingAt(utc(2026, 11, 2, 9, 0, 0)).named("Middle"));
    auto oldest =
        store(h.core(), StoredRecording().startingAt(utc(2026, 10, 1, 9, 0, 0)).named("Oldest").inFolder("Physics 101"));
    store(h.core(), StoredRecording().startingAt(utc(2026, 12, 3, 9, 0, 0)).named("Newest"));
    const std::vector<std::string> newestFirst{"Newest", "Middle", "Oldest"};
    EXPECT_TRUE(waitFor([&] { return h.column(RecordingsView::Session) == newestFirst; }));
    // Recordings without a folder show "Offline Recording" in the Folder column; only Oldest has a
    // folder.
    EXPECT_EQ(h.column(RecordingsView::Folder),
              (std::vector<std::string>{"Offline Recording", "Offline Recording", "Physics 101"}));
    EXPECT_EQ(h.column(RecordingsView::Status)[2], "Offline Recording");
    EXPECT_EQ(h.column(RecordingsView::Length)[2], "00:12:34");

    // A recording made through the controller and named afterwards still goes to the top of the
    // list.
    auto fresh = h.recordings().newObject();
    fresh->setValueForKey("SessionName", std::string("Just Now"));
    EXPECT_TRUE(waitFor([&] { return h.column(RecordingsView::Session).front() == "Just Now"; }));

    h.select(oldest);
    // With "Just Now" added, Oldest is at row 3: Just Now, Newest, Middle, Oldest.
    auto* item = h.view().list()->topLevelItem(3);
    auto* details = h.view().findChild<QLabel*>("detailsStatus");
    h.core().app().loggedIn().set(true);
    // Finalized, uploading and logged in: a progress of 0.25 shows as "25.00%" in the row and in
    // the details, and the raw fraction is kept under kProgressRole.
    oldest->setValueForKey("IsFinalized", true);
    oldest->setState(model::kStateUploading);
    oldest->setUploadProgress(0.25f);
    EXPECT_TRUE(waitFor([&] { return item->text(RecordingsView::Status) == "Uploading (25.00%)"; }));
    EXPECT_DOUBLE_EQ(item->data(RecordingsView::Status, RecordingsView::kProgressRole).toDouble(), 0.25);
    EXPECT_TRUE(waitFor([&] { return details->text() == "Uploading (25.00%)"; }));

    // Upload complete while the server still reports Processing: the status becomes "Completed -
    // Processing", the progress role is cleared, and without a viewer URL the links read "Not
    // available".
    oldest->setState(model::kStateUploadComplete);
    oldest->setValueForKey("ServerStatus", std::string("Processing"));
    EXPECT_TRUE(waitFor([&] { return item->text(RecordingsView::Status) == "Completed - Processing"; }));
    EXPECT_FALSE(item->data(RecordingsView::Status, RecordingsView::kProgressRole).isValid());
    auto* links = h.view().linkField();
    EXPECT_EQ(links->stringValue().toStdString(), "Not available");

    // The viewer URL is set before the server reports Completed; after that the status is plain
    // "Completed" and the links offer View Online and Share.
    oldest->setValueForKey("ViewerUrl", std::string("https://server.example/Recorder/AuthRedirect.aspx?id=7"));
    oldest->setValueForKey("ServerStatus", std::string("Completed"));
    EXPECT_TRUE(waitFor([&] { return item->text(RecordingsView::Status) == "Completed"; }));
    EXPECT_TRUE(waitFor([&] { return links->stringValue().contains("View Online"); }));
    EXPECT_TRUE(links->stringValue().contains("Share"));
    h.core().app().loggedIn().set(false);
}

// The stream chooser and the preview show the selected recording's camera movie; the full-screen
// button and "Show Files" hand the movie and the folder to the desktop.
TEST(RecordingsViewTest, PreviewShowsTheSelectedMovieAndHandsItToTheDesktop) {
    ListHarness h;
    orvanta::test::TempDir dir;
    const auto movie = dir.path() / "camera.mov";
    // A real movie, so the preview has a frame to decode and its width can be checked against the
    // 320 it was made with.
    ASSERT_TRUE(makeTestMovie(movie, 320, 240, 10, 1));
    auto withMovie = store(h.core(), StoredRecording().named("With Movie").withCameraMovie(movie));
    // A recording still being recorded, with a camera movie of its own.
    auto recording = store(h.core(), StoredRecording()
                                         .withState(model::kStateRecording)
                                         .startingAt(utc(2026, 12, 5, 9, 0, 0))
                                         .named("Being Recorded")
                                         .withCameraMovie(movie));
    auto* camera = h.view().findChild<QToolButton*>("cameraSegment");
    auto* screen = h.view().findChild<QToolButton*>("screenSegment");
    auto* preview = h.view().preview();

    h.select(recording);
    // While it is recording, both stream buttons are disabled and the preview holds no movie.
    EXPECT_TRUE(waitFor([&] { return !camera->isEnabled() && !camera->isChecked() && !screen->isEnabled(); }));
    EXPECT_FALSE(preview->movie().has_value());

    h.select(withMovie);
    // With a finished camera movie, the camera segment becomes enabled and checked, and the
    // preview loads the movie.
    EXPECT_TRUE(waitFor([&] { return camera->isEnabled() && camera->isChecked() && preview->hasMovie(); }));
    EXPECT_EQ(camera->text().toStdString(), "Integrated Camera");
    EXPECT_FALSE(screen->isEnabled());
    // Decoding takes time: the test waits for the first frame before reading its width.
    EXPECT_TRUE(waitFor([&] { return preview->picture()->frame() != nullptr; }));
    EXPECT_EQ(preview->picture()->frame()->width, 320);

    UrlCatcher catcher;
    // UrlCatcher becomes the handler for file URLs, so the desktop hand-offs land in catcher.urls
    // instead of opening anything.
    QDesktopServices::setUrlHandler("file", &catcher, "openUrl");
    QTest::mouseClick(h.view().findChild<QToolButton*>("fullScreenButton"), Qt::LeftButton);
    // Armed before the click, which blocks in the menu until the timer picks Show Files.
    auto offered = answerNextMenu("Show Files");
    QTest::mouseClick(h.view().actionMenuButton(), Qt::LeftButton);
    // The full-screen button hands over the movie file first, then Show Files hands over the
    // recording's folder.
    EXPECT_TRUE(waitFor([&] { return catcher.urls.size() == 2; }));
    // The handler is removed before the assertions, so a failing assertion does not leave it
    // registered.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(movie.string())));
    EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(QString::fromStdString(withMovie->RecordingPath())));

    // Another view in front: the movie is let go.
    h.window().showRecordingView();
    // Once another view is shown, the preview drops its movie.
    EXPECT_TRUE(waitFor([&] { return !preview->movie().has_value(); }));
}

}  // namespace
}  // namespace orvanta::ui::test
