/*
 * Drives the desktop program's recording view through DesktopHarness. The tests cover the
 * start/stop and pause buttons through a whole recording, refusing to quit while recording, and
 * how the camera preview looks while paused. ButtonState takes the title, enabled state and tool
 * tip of both buttons, so a whole state can be compared and printed as one value. Each test calls
 * prepareRecording, or opens the view itself, before clicking; colourfulness and brightness score
 * pictures grabbed from the preview.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "capture/camera/VideoRecorder.h"
#include "control/CreateRecordingController.h"
#include "control/RecordingsController.h"
#include "control/SessionChooserController.h"
#include "ui/DesktopHarness.h"
#include "ui/CameraPreview.h"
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

// Prints a ButtonState in a readable form when a comparison fails.
void PrintTo(const ButtonState& s, std::ostream* os) {
    *os << "{\"" << s.startStopTitle << "\" " << (s.startStopEnabled ? "on" : "off") << " \"" << s.startStopToolTip
        << "\", \"" << s.pauseTitle << "\" " << (s.pauseEnabled ? "on" : "off") << " \"" << s.pauseToolTip << "\"}";
}

// Finds both buttons by object name and dereferences them unchecked, so both must exist.
ButtonState buttonsOf(const MainWindow& window) {
    auto* startStop = window.findChild<QPushButton*>("startStopButton");
    auto* pause = window.findChild<QPushButton*>("pauseButton");
    return {startStop->text().toStdString(),  startStop->isEnabled(), startStop->toolTip().toStdString(),
            pause->text().toStdString(),      pause->isEnabled(),     pause->toolTip().toStdString()};
}

// Opens the recording view on the test microphone; logged out, the recording is made offline under
// the default session name.
void prepareRecording(DesktopHarness& h) {
    // An ASSERT here ends only this helper, so callers check HasFatalFailure afterwards.
    ASSERT_TRUE(h.openRecordingView());
    auto& window = h.window();
    auto& video = h.core().videoRecorder();
    // The microphone popup fills in only after the devices are listed and an audio device is
    // selected.
    ASSERT_TRUE(waitFor([&] { return video.devicesAreListed() && video.selectedAudioDevice(); }));
    auto* microphone = window.findChild<QComboBox*>("microphonePopUp");
    ASSERT_TRUE(waitFor([&] { return microphone->currentText() == "Test Tone Microphone"; }));
    // Logged out, the chooser still supplies a default session name, which must not be empty.
    ASSERT_FALSE(h.core().recordingChooser().sessionName().get().empty());
    ASSERT_TRUE(waitFor([&] { return h.core().recorder().canRecord().get(); }));
}

// The two buttons through a whole recording, clicked as a user would.
TEST(RecordingViewTest, ButtonsFollowStartPauseResumeStop) {
    DesktopHarness h;
    prepareRecording(h);
    // A fatal failure inside prepareRecording ended only the helper, so the test stops here as
    // well.
    if (HasFatalFailure()) return;
    auto& window = h.window();
    auto* startStop = window.findChild<QPushButton*>("startStopButton");
    auto* pause = window.findChild<QPushButton*>("pauseButton");
    const std::string session = h.core().recordingChooser().sessionName().get();

    // Idle: only Start is enabled. Recording: Stop and Pause are enabled. Paused: the pause button
    // reads Resume.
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
        // Waits until the whole state matches, since the buttons update asynchronously; on failure
        // it prints the state actually shown.
        EXPECT_TRUE(waitFor([&] { return buttonsOf(window) == step.after; })) << testing::PrintToString(buttonsOf(window));
    }

    // A finished recording shows the list with the new recording selected.
    EXPECT_TRUE(waitFor([&] { return !window.isRecordingViewShown(); }));
    auto* list = window.findChild<QTreeWidget*>("recordingsList");
    ASSERT_TRUE(waitFor([&] { return list->topLevelItemCount() == 1; }));
    // The new row's Session column holds the name that was read before recording began.
    EXPECT_EQ(list->topLevelItem(0)->text(RecordingsView::Session).toStdString(), session);
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
}

// Quit and closing the window are refused while recording, with a sheet saying why; once the
// recording is stopped, quitting shuts the core down and ends the program.
TEST(RecordingViewTest, QuittingWaitsUntilTheRecordingIsStopped) {
    DesktopHarness h;
    prepareRecording(h);
    if (HasFatalFailure()) return;
    auto& window = h.window();
    auto& recorder = h.core().recorder();
    QTest::mouseClick(window.findChild<QPushButton*>("startStopButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording().get(); }));

    // Both ways of quitting must be refused in the same way.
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
        // The sheet is window-modal and parented to the main window, not a free-standing dialog.
        EXPECT_EQ(sheet->parentWidget(), &window);
        QTest::mouseClick(sheet->buttons().front(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return visibleMessageBox() == nullptr; }));
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(recorder.isRecording().get());
        EXPECT_FALSE(h.desktop->isFinished());
    }

    // Stopped through the recorder directly, then Quit is tried once more.
    recorder.startStopRecording();
    ASSERT_TRUE(waitFor([&] { return !recorder.isRecording().get(); }));
    window.quit();
    // With the recording stopped, quitting is allowed; shutdown may take up to a minute.
    EXPECT_TRUE(waitFor([&] { return h.desktop->isFinished(); }, 60s));
    EXPECT_TRUE(h.core().isShutDown());
}


// How far a picture is from grey: the mean over its pixels of the largest minus the smallest of red,
// green and blue; and its mean brightness.
double colourfulness(const QImage& image) {
    // Converted to RGB32 so pixelColor yields plain channels whatever the grabbed format. For
    // example, a pure red pixel adds 255 and a grey of 128,128,128 adds 0.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c = rgb.pixelColor(x, y);
            sum += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
        }
    // max(1, …) keeps an empty image from dividing by zero; such an image scores 0.
    return sum / std::max(1, rgb.width() * rgb.height());
}

double brightness(const QImage& image) {
    // Converted to 8-bit grey first, so qGray reads the single grey value of each pixel.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) sum += qGray(grey.pixel(x, y));
    return sum / std::max(1, grey.width() * grey.height());
}

// The preview shows the test camera's moving colour pattern, idle and recording; paused, the
// pictures keep coming but drawn grey and darker under the "Paused" overlay, and resuming brings the
// colour back.
TEST(RecordingViewTest, PreviewShowsTheCameraAndLooksPausedWhilePaused) {
    DesktopSetup setup;
    // Turns on the test camera for this harness.
    setup.camera = true;
    DesktopHarness h(setup);
    ASSERT_TRUE(h.openRecordingView());
    auto& window = h.window();
    auto& video = h.core().videoRecorder();
    ASSERT_TRUE(waitFor([&] { return video.selectedVideoDevice() && video.selectedAudioDevice(); }));
    CameraPreview* preview = window.recordingView()->preview();
    QLabel* overlay = preview->pauseOverlay();

    struct Look {
        const char* what;
        QPushButton* click;  // null: as it is
        bool paused;
    };
    auto* startStop = window.findChild<QPushButton*>("startStopButton");
    auto* pause = window.findChild<QPushButton*>("pauseButton");
    auto& recorder = h.core().recorder();
    const std::vector<Look> looks{
        {"idle", nullptr, false},
        {"recording", startStop, false},
        {"paused", pause, true},
        {"resumed", pause, false},
    };
    // Brightness from the last unpaused look; a paused picture must be under 80% of it. The first
    // look is unpaused, so a value is set before it is needed.
    double liveBrightness = 0;
    for (const auto& look : looks) {
        SCOPED_TRACE(look.what);
        if (look.click) {
            // Pause is disabled until a recording runs, so the test waits before clicking.
            ASSERT_TRUE(waitFor([&] { return look.click->isEnabled(); }));
            QTest::mouseClick(look.click, Qt::LeftButton);
            // After the start click the recorder must report not paused; after each pause click it
            // must report the look's paused value.
            ASSERT_TRUE(waitFor([&] { return recorder.isPaused().get() == look.paused; }));
        }
        // New pictures keep arriving in every state.
        const int shown = preview->picturesShown();
        // Waits for five more pictures past the count seen now, which proves the frames keep
        // arriving.
        ASSERT_TRUE(waitFor([&] { return preview->picturesShown() >= shown + 5; }));
        EXPECT_FALSE(preview->image().isNull());
        EXPECT_EQ(overlay->isVisible(), look.paused);
        // grab draws the widget with its children, so the paused overlay is part of the picture
        // measured.
        const QImage drawn = preview->grab().toImage();
        if (look.paused) {
            // Paused pictures are nearly grey, under 3, while live ones must score above 30.
            EXPECT_LT(colourfulness(drawn), 3.0);
            EXPECT_LT(brightness(drawn), liveBrightness * 0.8);
        } else {
            EXPECT_GT(colourfulness(drawn), 30.0);
            liveBrightness = brightness(drawn);
        }
    }
    // Resuming left the recording running; the final click stops it.
    EXPECT_TRUE(recorder.isRecording().get());
    QTest::mouseClick(startStop, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !recorder.isRecording().get(); }, 60s));
}

}  // namespace
}  // namespace orvanta::ui::test
