/*
 * Drives the desktop program's preferences window as a user would. The tests check that edits stay
 * pending until Save, that Cancel, Escape and closing the window drop them, and that the window
 * cannot open during a recording. Values gathers the same seven settings either from
 * core::Settings (stored) or from the window's named widgets (shown), so a single equality
 * compares the two. PreferencesHarness launches the program and replaces the hot key hooks with
 * lambdas that log calls and track a registered flag, so hot key side effects can be checked
 * without a desktop. Two further tests cover the Online Help menu entry and packing a crash log
 * left by a previous run.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "capture/camera/VideoRecorder.h"
#include "control/PreferencesController.h"
#include "core/CrashHandler.h"
#include "support/TempDir.h"
#include "ui/DesktopHarness.h"
#include "ui/PreferencesWindow.h"
#include "ui/UrlCatcher.h"

namespace orvanta::ui::test {
namespace {

namespace fs = std::filesystem;

// Matches the action's exact visible text, including any ellipsis character; returns null if no
// action matches.
QAction* menuAction(MainWindow& window, const QString& text) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == text) return action;
    return nullptr;
}

// What the preferences show and what the settings hold, key by key, in one comparable value.
struct Values {
    bool autoUpload;
    std::string folder;
    std::string video, audio;
    int64_t screenRate, videoRate;
    bool hotkeys;
    bool operator==(const Values&) const = default;
};

// Lets gtest print a Values in failure messages field by field.
void PrintTo(const Values& v, std::ostream* os) {
    *os << "{" << v.autoUpload << ", " << v.folder << ", " << v.video << ", " << v.audio << ", " << v.screenRate
        << ", " << v.videoRate << ", " << v.hotkeys << "}";
}

// An unset folder or compression option reads as an empty string.
Values stored(core::Settings& settings) {
    return {settings.boolForKey(core::kAutoUpload),
            settings.stringForKey(core::kRecordingFolder).value_or(""),
            settings.stringForKey(core::kVideoCompressionOption).value_or(""),
            settings.stringForKey(core::kAudioCompressionOption).value_or(""),
            settings.integerForKey(core::kScreenCaptureFrameRate),
            settings.integerForKey(core::kVideoFrameRate),
            settings.boolForKey(core::kHotkeysEnabled)};
}

// Compression choices are read from each combo box's item data, not its visible text, so they
// compare equal to the stored option strings.
Values shown(PreferencesWindow& window) {
    return {window.findChild<QCheckBox*>("autoUpload")->isChecked(),
            window.findChild<QLineEdit*>("recordingFolder")->text().toStdString(),
            window.findChild<QComboBox*>("videoCompression")->currentData().toString().toStdString(),
            window.findChild<QComboBox*>("audioCompression")->currentData().toString().toStdString(),
            window.findChild<QSpinBox*>("screenFrameRate")->value(),
            window.findChild<QSpinBox*>("videoFrameRate")->value(),
            window.findChild<QCheckBox*>("hotkeysEnabled")->isChecked()};
}

// Changes every setting the window offers, as a user would, the new folder coming from the
// folder chooser; returns what the window then shows.
Values changeEverything(PreferencesWindow& window, const fs::path& newFolder) {
    // Replaces the folder dialog, so clicking the change button yields newFolder at once, without
    // a modal chooser.
    window.setFolderChooser([newFolder](QWidget*, const QString&) { return QString::fromStdString(newFolder.string()); });
    QTest::mouseClick(window.findChild<QPushButton*>("changeRecordingFolder"), Qt::LeftButton);
    // Clicks near the left edge, where the check box indicator is drawn, instead of at the
    // widget's centre.
    QTest::mouseClick(window.findChild<QCheckBox*>("autoUpload"), Qt::LeftButton, {}, QPoint(4, 8));
    auto* video = window.findChild<QComboBox*>("videoCompression");
    auto* audio = window.findChild<QComboBox*>("audioCompression");
    // Steps to the next entry and wraps at the end, so the value changes whenever there are two or
    // more entries; for example, index 2 of 3 becomes 0.
    video->setCurrentIndex((video->currentIndex() + 1) % video->count());
    audio->setCurrentIndex((audio->currentIndex() + 1) % audio->count());
    auto* screenRate = window.findChild<QSpinBox*>("screenFrameRate");
    // Selecting all first makes the typed digits replace the old value instead of being added to
    // it.
    screenRate->selectAll();
    QTest::keyClicks(screenRate, "12");
    auto* videoRate = window.findChild<QSpinBox*>("videoFrameRate");
    videoRate->selectAll();
    QTest::keyClicks(videoRate, "25");
    QTest::mouseClick(window.findChild<QCheckBox*>("hotkeysEnabled"), Qt::LeftButton, {}, QPoint(4, 8));
    return shown(window);
}

struct PreferencesHarness {
    DesktopHarness h;
    orvanta::test::TempDir chosen;
    // Records "register" and "unregister" in the order the hooks are called.
    std::vector<std::string> hotkeyCalls;
    // Starts true, so the window first sees the hot keys as registered.
    bool registered = true;

    PreferencesHarness() {
        h.desktop->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&h.window()));
        // The hooks are replaced after launch but before the window opens, so every hot key change
        // made by Save goes through them.
        auto& hooks = h.window().preferences().hooks();
        hooks.isRegistered = [this] { return registered; };
        hooks.registerHotkeys = [this] {
            hotkeyCalls.push_back("register");
            registered = true;
        };
        hooks.unregisterHotkeys = [this] {
            hotkeyCalls.push_back("unregister");
            registered = false;
        };
        // Follows the registered flag, so the status label shows whether a hook call took effect.
        hooks.hotkeyStatus = [this] {
            return std::string(registered ? "Ctrl+Alt+R and Ctrl+Alt+P work in every program."
                                          : "The hot keys are off.");
        };
    }

    PreferencesWindow& open() {
        // Opens the window through the menu, as a user does; the action must exist and be enabled.
        QAction* action = menuAction(h.window(), "Preferences\u2026");
        EXPECT_TRUE(action && action->isEnabled());
        action->trigger();
        // Dereferenced without a check, so triggering the action must already have created the
        // window.
        PreferencesWindow& window = *h.window().preferencesWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return window;
    }
};

// Save writes every change at once; the hot keys follow the new setting.
TEST(PreferencesWindowTest, SaveAppliesEachSetting) {
    PreferencesHarness p;
    auto& settings = p.h.core().settings();
    const Values before = stored(settings);
    PreferencesWindow& window = p.open();
    EXPECT_EQ(shown(window), before);
    // The hook reports the keys as registered, so the label shows the registered text.
    EXPECT_EQ(window.findChild<QLabel*>("hotkeyStatus")->text(), "Ctrl+Alt+R and Ctrl+Alt+P work in every program.");

    const Values changed = changeEverything(window, p.chosen.path());
    EXPECT_EQ(changed.folder, p.chosen.path().string());
    EXPECT_EQ(changed.screenRate, 12);
    EXPECT_EQ(changed.videoRate, 25);
    EXPECT_NE(changed.video, before.video);
    EXPECT_NE(changed.audio, before.audio);
    // The window only holds the edits, so the store still matches what was read before.
    EXPECT_EQ(stored(settings), before) << "nothing is applied before Save";

    QTest::mouseClick(window.findChild<QPushButton*>("savePreferences"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(stored(settings), changed);
    // Kept as its readers take them: the camera's rate as a double.
    EXPECT_TRUE(std::holds_alternative<double>(*settings.objectForKey(core::kVideoFrameRate)));
    // The hot keys were on and changeEverything switched them off, so Save made exactly one call,
    // to unregister.
    EXPECT_EQ(p.hotkeyCalls, std::vector<std::string>{"unregister"});
    // The app's recording directory follows the saved folder at once.
    EXPECT_EQ(p.h.core().app().recordingDirectory(), p.chosen.path().string());

    // Opened again, it shows what was saved; turning the hot keys on registers them.
    PreferencesWindow& again = p.open();
    EXPECT_EQ(shown(again), changed);
    EXPECT_EQ(again.findChild<QLabel*>("hotkeyStatus")->text(), "The hot keys are off.");
    // Switching the hot keys back on and saving adds exactly one register call.
    QTest::mouseClick(again.findChild<QCheckBox*>("hotkeysEnabled"), Qt::LeftButton, {}, QPoint(4, 8));
    QTest::mouseClick(again.findChild<QPushButton*>("savePreferences"), Qt::LeftButton);
    EXPECT_EQ(p.hotkeyCalls, (std::vector<std::string>{"unregister", "register"}));
    EXPECT_TRUE(settings.boolForKey(core::kHotkeysEnabled));
}

// Cancel, Escape and the window's close button drop every change, the folder included.
TEST(PreferencesWindowTest, CancelDiscardsEveryChange) {
    PreferencesHarness p;
    auto& settings = p.h.core().settings();
    const Values before = stored(settings);
    // Three ways to leave without saving; each goes through the same open, edit, close and check
    // sequence.
    const std::vector<std::function<void(PreferencesWindow&)>> closings = {
        [](PreferencesWindow& w) { QTest::mouseClick(w.findChild<QPushButton*>("revertPreferences"), Qt::LeftButton); },
        [](PreferencesWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); },
        [](PreferencesWindow& w) { w.close(); },
    };
    for (const auto& close : closings) {
        PreferencesWindow& window = p.open();
        changeEverything(window, p.chosen.path());
        close(window);
        // Escape and close may hide the window only after the event loop runs, so the test waits.
        EXPECT_TRUE(waitFor([&] { return !window.isVisible(); }));
        EXPECT_EQ(stored(settings), before);
        // Checks the folder on its own as well, comparing the optional from the store with the
        // plain string.
        EXPECT_EQ(settings.stringForKey(core::kRecordingFolder), before.folder);
        // The controller's pending edits are cleared, not just hidden with the window.
        EXPECT_FALSE(p.h.window().preferences().edits().hasChanges());
        // Nothing was saved, so no hot key hook was called.
        EXPECT_TRUE(p.hotkeyCalls.empty());
        // Opened again it shows the stored values, not the ones dropped.
        PreferencesWindow& again = p.open();
        EXPECT_EQ(shown(again), before);
        // Closed with Cancel, so the next round starts with the window shut.
        QTest::mouseClick(again.findChild<QPushButton*>("revertPreferences"), Qt::LeftButton);
    }
}

// While a recording runs the preferences stay closed and an alert says why.
TEST(PreferencesWindowTest, RefusedWhileRecording) {
    PreferencesHarness p;
    ASSERT_TRUE(p.h.openRecordingView());
    auto& recorder = p.h.core().recorder();
    auto& video = p.h.core().videoRecorder();
    // Recording can start only once devices are listed and the recorder reports it can record.
    ASSERT_TRUE(waitFor([&] { return video.devicesAreListed() && recorder.canRecord().get(); }));
    recorder.startStopRecording();
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording().get(); }));

    // The alert is modal: it is answered from inside its own loop.
    std::string text, informative;
    // Triggering the menu action shows a modal alert and returns only after it closes. So this
    // zero-delay timer is queued first and fires inside the alert's own loop: it waits up to ten
    // seconds for the box, saves its texts and clicks its first button.
    QTimer::singleShot(0, [&] {
        waitFor([&] { return visibleMessageBox() != nullptr; }, std::chrono::seconds(10));
        if (QMessageBox* box = visibleMessageBox()) {
            text = box->text().toStdString();
            informative = box->informativeText().toStdString();
            box->buttons().front()->click();
        }
    });
    // Returns only after the queued timer has answered the alert.
    menuAction(p.h.window(), "Preferences\u2026")->trigger();
    EXPECT_EQ(text, "Cannot Change Preferences");
    EXPECT_EQ(informative, "There is a recording in progress, therefore you cannot change preferences.");
    EXPECT_FALSE(p.h.window().preferencesWindow()->isVisible());
    // The controller also never counts the window as open.
    EXPECT_FALSE(p.h.window().preferences().isOpen());

    recorder.startStopRecording();
    // Stopping is given up to a minute to finish.
    ASSERT_TRUE(waitFor([&] { return !recorder.isRecording().get(); }, std::chrono::seconds(60)));
    PreferencesWindow& window = p.open();
    EXPECT_TRUE(window.isVisible()) << "once the recording has stopped";
    // Closed with Cancel, so nothing is saved as the test ends.
    QTest::mouseClick(window.findChild<QPushButton*>("revertPreferences"), Qt::LeftButton);
}

// Help > Online Help hands the help page to the desktop's handler of web addresses.
TEST(MainWindowHelpTest, OnlineHelpOpensTheHelpPage) {
    DesktopHarness h;
    h.desktop->launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window()));
    UrlCatcher browser;
    // Sends https opens to the catcher's openUrl slot instead of a browser. The handler is removed
    // right after the trigger, so later code gets the normal handler back.
    QDesktopServices::setUrlHandler("https", &browser, "openUrl");
    QAction* help = menuAction(h.window(), "Online Help");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
    help->trigger();
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(browser.urls.size(), 1);
    EXPECT_EQ(browser.urls[0], QUrl(QString::fromLatin1(MainWindow::kOnlineHelpUrl)));
    // Opening the page shows no error alert.
    EXPECT_EQ(visibleMessageBox(), nullptr);
}

// A crash log the program left at its last run becomes the archive on the desktop when the desktop
// program starts; the next start makes none.
TEST(MainWindowHelpTest, ACrashLogFromTheLastRunIsPackedAtLaunch) {
    std::unique_ptr<DesktopHarness> h = std::make_unique<DesktopHarness>();
    const fs::path reports = core::diagnosticReportsFolder();
    fs::create_directories(reports);
    // A crash log stamped one hour ago, as if the previous run had left it.
    const std::string name = core::crashLogFileName("orvanta-recorder", std::time(nullptr) - 3600, "lab");
    std::ofstream(reports / name) << "Signal: 11 (SIGSEGV)\n";
    h->desktop->launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h->window()));
    // The expected archive lies in the harness's Desktop folder, and its name uses the 17
    // characters of the log name that start at offset 17.
    const fs::path archive = h->folders.path("Desktop") / ("OrvantaRecorderCrashReport_" + name.substr(17, 17) + ".zip");
    EXPECT_TRUE(fs::exists(archive)) << archive;
    fs::remove(archive);
    // A second launch must not pack the same log again, so the removed archive stays absent.
    h->desktop->launch();
    EXPECT_FALSE(fs::exists(archive)) << "reported once";
}

}  // namespace
}  // namespace orvanta::ui::test
