#include <gtest/gtest.h>

#include <ostream>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "capture/camera/VideoRecorder.h"
#include "control/CreateRecordingController.h"
#include "control/RecordingsController.h"
#include "ui/DesktopHarness.h"
#include "ui/RecordingView.h"
#include "ui/RecordingsView.h"

namespace orvanta::ui::test {
namespace {

struct ButtonState {
    std::string startStopTitle;
    bool startStopEnabled;
    std::string startStopToolTip;
    std::string pauseTitle;
    bool pauseEnabled;
    std::string pauseToolTip;

    bool operator==(const ButtonState&) const = default;
};

void PrintTo(const ButtonState& s, std::ostream* os) {
    *os << "{\"" << s.startStopTitle << "\" " << (s.startStopEnabled ? "on" : "off") << " \"" << s.startStopToolTip
        << "\", \"" << s.pauseTitle << "\" " << (s.pauseEnabled ? "on" : "off") << " \"" << s.pauseToolTip << "\"}";
}

ButtonState buttonsOf(const MainWindow& window) {
    auto* startStop = window.findChild<QPushButton*>("startStopButton");
    auto* pause = window.findChild<QPushButton*>("pauseButton");
    return {startStop->text().toStdString(),  startStop->isEnabled(), startStop->toolTip().toStdString(),
            pause->text().toStdString(),      pause->isEnabled(),     pause->toolTip().toStdString()};
}

// Opens the recording view on the test microphone with a session name typed in.
void prepareRecording(DesktopHarness& h, const char* session) {
    h.desktop->launch();
    auto& window = h.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.showRecordingView();
    ASSERT_TRUE(window.isRecordingViewShown());
    auto& video = h.core().videoRecorder();
    ASSERT_TRUE(waitFor([&] { return video.devicesAreListed() && video.selectedAudioDevice(); }));
    auto* microphone = window.findChild<QComboBox*>("microphonePopUp");
    ASSERT_TRUE(waitFor([&] { return microphone->currentText() == "Test Tone Microphone"; }));
    auto* field = window.findChild<QLineEdit*>("sessionField");
    field->clear();
    QTest::keyClicks(field, session);
    ASSERT_TRUE(waitFor([&] { return h.core().recorder().canRecord().get(); }));
}

// The two buttons through a whole recording, clicked as a user would.
TEST(RecordingViewTest, ButtonsFollowStartPauseResumeStop) {
    DesktopHarness h;
    prepareRecording(h, "Lecture 1");
    if (HasFatalFailure()) return;
    auto& window = h.window();
    auto* startStop = window.findChild<QPushButton*>("startStopButton");
    auto* pause = window.findChild<QPushButton*>("pauseButton");

    const ButtonState idle{"Start Recording", true, "Record (Ctrl+Alt+R)", "Pause", false, "Pause (Ctrl+Alt+P)"};
    const ButtonState recording{"Stop Recording", true, "Stop (Ctrl+Alt+R)", "Pause", true, "Pause (Ctrl+Alt+P)"};
    const ButtonState paused{"Stop Recording", true, "Stop (Ctrl+Alt+R)", "Resume", true, "Resume (Ctrl+Alt+P)"};
    EXPECT_EQ(buttonsOf(window), idle);

    struct Step {
        const char* what;
        QPushButton* button;
        ButtonState after;
    };
    const std::vector<Step> steps{
        {"start", startStop, recording},
        {"pause", pause, paused},
        {"resume", pause, recording},
        {"stop", startStop, idle},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        QTest::mouseClick(step.button, Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return buttonsOf(window) == step.after; })) << testing::PrintToString(buttonsOf(window));
    }

    // A finished recording shows the list with the new recording selected.
    EXPECT_TRUE(waitFor([&] { return !window.isRecordingViewShown(); }));
    auto* list = window.findChild<QTreeWidget*>("recordingsList");
    ASSERT_TRUE(waitFor([&] { return list->topLevelItemCount() == 1; }));
    EXPECT_EQ(list->topLevelItem(0)->text(RecordingsView::Session).toStdString(), "Lecture 1");
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
}

// Quit and closing the window are refused while recording, with a sheet saying why; once the
// recording is stopped, quitting shuts the core down and ends the program.
TEST(RecordingViewTest, QuittingWaitsUntilTheRecordingIsStopped) {
    DesktopHarness h;
    prepareRecording(h, "Lecture 2");
    if (HasFatalFailure()) return;
    auto& window = h.window();
    auto& recorder = h.core().recorder();
    QTest::mouseClick(window.findChild<QPushButton*>("startStopButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording().get(); }));

    const std::vector<std::pair<const char*, std::function<void()>>> attempts{
        {"Quit", [&] { window.quit(); }},
        {"closing the window", [&] { window.close(); }},
    };
    for (const auto& [what, attempt] : attempts) {
        SCOPED_TRACE(what);
        attempt();
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] { return (sheet = visibleMessageBox()) != nullptr; }));
        EXPECT_EQ(sheet->text().toStdString(), "Unable to quit while recording.");
        EXPECT_EQ(sheet->informativeText().toStdString(), "You must stop recording before quitting the application.");
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), &window);
        QTest::mouseClick(sheet->buttons().front(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return visibleMessageBox() == nullptr; }));
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(recorder.isRecording().get());
        EXPECT_FALSE(h.desktop->isFinished());
    }

    recorder.startStopRecording();
    ASSERT_TRUE(waitFor([&] { return !recorder.isRecording().get(); }));
    window.quit();
    EXPECT_TRUE(waitFor([&] { return h.desktop->isFinished(); }, 60s));
    EXPECT_TRUE(h.core().isShutDown());
}

}  // namespace
}  // namespace orvanta::ui::test
