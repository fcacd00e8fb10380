/*
 * Runs a fresh desktop program for each case, then brings up one of the recording's message boxes,
 * either by clicking in the recording view or by emitting a recorder signal. For each box it
 * checks the text, the informative text, the button titles in order, the window modality and the
 * parent window. It then clicks the chosen button and checks whether recording is running,
 * stopping it if so. The server-failure cases log in and choose a folder and session, then stop
 * the reference server, so the calls made when recording starts fail.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "capture/camera/VideoRecorder.h"
#include "control/SessionChooserController.h"
#include "ui/DesktopHarness.h"

namespace orvanta::ui::test {
namespace {

// Titles in the box's button order; comparing the vectors checks the order as well as the texts.
std::vector<std::string> buttonTitles(const QMessageBox& box) {
    std::vector<std::string> titles;
    for (QAbstractButton* button : box.buttons()) titles.push_back(button->text().toStdString());
    return titles;
}

// Chooses a folder of the reference server and a session (empty: a new one) in the recording view,
// then stops the server so that the calls of the start fail.
void chooseThenLoseTheServer(DesktopHarness& h, const std::string& session) {
    // The chooser only has server folders once the program is logged in.
    ASSERT_TRUE(h.logIn());
    auto& chooser = h.core().recordingChooser();
    chooser.resetWithSessionGroupName("Physics 101", "A New Lecture");
    ASSERT_TRUE(chooser.selectedSessionGroup().get());
    // With no session name, no session is selected, so starting must create a new one on the
    // server; otherwise the session whose longName matches is selected.
    if (!session.empty()) {
        for (const auto& s : chooser.selectedSessionGroup().get()->sortedSessions())
            if (s->stringValue("longName") == session) chooser.selectSession(s);
        ASSERT_TRUE(chooser.selectedSession().get());
    }
    // The server stops only after the choice is made, so the choice stands and only the calls made
    // at the start fail.
    h.server->stop();
}

// Waits until the named button is enabled before clicking it; the button's name is added to the
// failure message.
void click(MainWindow& window, const char* button) {
    auto* widget = window.findChild<QPushButton*>(button);
    ASSERT_TRUE(waitFor([&] { return widget->isEnabled(); })) << button;
    QTest::mouseClick(widget, Qt::LeftButton);
}

// The recording's questions and reports come up as sheets over the main window, in their texts,
// with their buttons in their order; the answer goes back to the controller.
TEST(SheetsTest, TheRecordingsSheetsShowOverTheWindow) {
    DesktopSetup withServer;
    withServer.serverFolders = nlohmann::json::array({serverFolder("Physics 101", {"Week 1"})});
    DesktopSetup firstRun;
    firstRun.firstRun = true;

    struct Case {
        const char* what;
        DesktopSetup setup;
        std::function<void(DesktopHarness&)> act;  // up to the sheet
        std::string message, informative;
        std::vector<std::string> buttons;
        int answer;
        bool recordingAfter;  // whether the recording runs once the sheet is answered
    };
    const std::vector<Case> cases{
        {"no audio source", {},
         [](DesktopHarness& h) {
             // Clicks both source check boxes near their left edge, where the box itself is, so
             // that no source is selected.
             QTest::mouseClick(h.window().findChild<QCheckBox*>("recordAudioVideo"), Qt::LeftButton, {}, QPoint(4, 8));
             QTest::mouseClick(h.window().findChild<QCheckBox*>("recordScreenCapture"), Qt::LeftButton, {}, QPoint(4, 8));
             click(h.window(), "startStopButton");
         },
         "No audio or video source is selected. Would you like to continue recording?",
         "Your recording will not be usable unless there is an audio track associated with it. If audio is being "
         "recorded from another computer or will be added later, click continue.",
         {"Continue", "Don't Record"}, 1, false},
        {"first recording", firstRun,
         [](DesktopHarness& h) {
             // A first run's first recording is started and stopped, and the report follows the
             // stop.
             click(h.window(), "startStopButton");
             click(h.window(), "startStopButton");
         },
         "You have completed your first recording.", "Your recording will be selected in the Manage Recordings window.",
         {"OK"}, 0, false},
        {"session not created", withServer,
         [](DesktopHarness& h) {
             chooseThenLoseTheServer(h, "");
             click(h.window(), "startStopButton");
         },
         "Error trying to create a new Session.",
         "There was an error trying to create an online session for this recording. This recording will continue "
         "Offline.",
         {"OK"}, 0, true},
        {"start not announced", withServer,
         [](DesktopHarness& h) {
             chooseThenLoseTheServer(h, "Week 1");
             click(h.window(), "startStopButton");
         },
         "Error communicating start of recording to server.",
         "There was an error trying to communicate the start of this recording to the server. This recording will "
         "continue but the current Session may appear as not started to other users.",
         {"OK"}, 0, true},
        {"silent microphone", {},
         [](DesktopHarness& h) {
             click(h.window(), "startStopButton");
             // What the recorder reports when the microphone has given nothing but silence.
             h.core().recorder().silenceDetected.emit(12.0);
         },
         "The microphone is silent.",
         "No sound has come from the microphone for 12 seconds. Check that it is switched on and not muted; the "
         "recording goes on.",
         {"OK"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new harness per case, so one case's setup, such as firstRun or server folders, cannot
        // reach another.
        DesktopHarness h(c.setup);
        ASSERT_TRUE(h.openRecordingView());
        auto& window = h.window();
        auto& recorder = h.core().recorder();
        auto& video = h.core().videoRecorder();
        // The start button is only clicked once devices are listed and the recorder can record.
        ASSERT_TRUE(waitFor([&] { return video.devicesAreListed() && recorder.canRecord().get(); }));
        c.act(h);
        // ASSERT failures inside act only return from the lambda or its helpers; this check ends
        // the test as well.
        if (HasFatalFailure()) return;

        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = visibleMessageBox()) != nullptr; }));
        EXPECT_EQ(box->text().toStdString(), c.message);
        EXPECT_EQ(box->informativeText().toStdString(), c.informative);
        EXPECT_EQ(buttonTitles(*box), c.buttons);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->parentWidget(), &window);
        // c.answer indexes the buttons in the order just checked, e.g. 1 picks "Don't Record".
        QTest::mouseClick(box->buttons().at(c.answer), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return visibleMessageBox() == nullptr; }));
        // Gives the answer 100 ms to reach the recorder before its state is read.
        QTest::qWait(100);
        EXPECT_EQ(recorder.isRecording().get(), c.recordingAfter);
        // A recording still running is stopped, and the test waits up to 60 s for it to end,
        // before the harness goes away.
        if (recorder.isRecording().get()) {
            click(window, "startStopButton");
            EXPECT_TRUE(waitFor([&] { return !recorder.isRecording().get(); }, 60s));
        }
    }
}

}  // namespace
}  // namespace orvanta::ui::test
