#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>

#include "capture/camera/VideoRecorder.h"
#include "core/Operation.h"
#include "ui/DesktopHarness.h"
#include "ui/QtUserInterface.h"

namespace orvanta::ui::test {
namespace {

// The window settles once a view switch has been animated to its end.
bool settled(MainWindow& window) { return waitFor([&] { return !window.isSwitching(); }); }

// Each switch keeps the window's top edge and horizontal centre. The recording view fixes the size
// and follows its device box; the list comes back at the size the user left it, never below its
// first size.
TEST(MainWindowTest, SwitchingViewsKeepsTheTopEdgeAndTheCentre) {
    DesktopHarness h;
    h.desktop->launch();
    auto& window = h.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.minimumSize(), window.minManageWindowSize());
    window.setGeometry(QRect(QPoint(300, 200), window.size() + QSize(120, 60)));
    ASSERT_TRUE(waitFor([&] { return window.geometry().topLeft() == QPoint(300, 200); }));
    const QRect list = window.geometry();
    // The recording view's size settles once the devices are listed.
    auto& video = h.core().videoRecorder();
    auto* microphone = window.findChild<QComboBox*>("microphonePopUp");
    ASSERT_TRUE(waitFor([&] { return video.devicesAreListed() && microphone->currentText() != "None"; }));

    window.showRecordingView();
    ASSERT_TRUE(window.isSwitching());
    auto* animation = window.findChild<QPropertyAnimation*>();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->duration(), MainWindow::kSwitchMilliseconds);
    ASSERT_TRUE(settled(window));
    const QRect recording = window.geometry();
    EXPECT_EQ(recording.top(), list.top());
    EXPECT_LE(std::abs(recording.center().x() - list.center().x()), 1);
    EXPECT_EQ(recording.size(), window.sizeHint());
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the recording view is not resizable";
    window.resize(recording.size() + QSize(100, 100));
    QTest::qWait(50);
    EXPECT_EQ(window.size(), recording.size());

    // Unticking "Camera and microphone" hides the device box and the window shrinks by its height,
    // its top edge staying; ticking it again brings both back.
    auto* audioVideo = window.findChild<QCheckBox*>("recordAudioVideo");
    auto* deviceBox = window.findChild<QWidget*>("deviceSelectionBox");
    ASSERT_TRUE(audioVideo->isChecked());
    ASSERT_TRUE(deviceBox->isVisible());
    const int boxHeight = deviceBox->height();
    QTest::mouseClick(audioVideo, Qt::LeftButton, {}, QPoint(4, audioVideo->height() / 2));
    ASSERT_TRUE(waitFor([&] { return !deviceBox->isVisible() && window.height() < recording.height(); }));
    EXPECT_GE(recording.height() - window.height(), boxHeight);
    EXPECT_EQ(window.geometry().top(), recording.top());
    QTest::mouseClick(audioVideo, Qt::LeftButton, {}, QPoint(4, audioVideo->height() / 2));
    ASSERT_TRUE(waitFor([&] { return deviceBox->isVisible() && window.height() == recording.height(); }));
    EXPECT_EQ(window.geometry(), recording);

    // With Shift held the switch takes ten times as long.
    QTest::keyPress(&window, Qt::Key_Shift, Qt::ShiftModifier);
    window.showRecordingsView();
    QTest::keyRelease(&window, Qt::Key_Shift);
    animation = window.findChild<QPropertyAnimation*>();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->duration(), MainWindow::kSlowSwitchMilliseconds);
    ASSERT_TRUE(settled(window));
    EXPECT_EQ(window.geometry().top(), list.top());
    EXPECT_EQ(window.size(), list.size());
    EXPECT_LE(std::abs(window.geometry().center().x() - list.center().x()), 1);
    EXPECT_EQ(window.minimumSize(), window.minManageWindowSize());
    EXPECT_GT(window.maximumWidth(), window.width()) << "the list may grow";
}

// Leaving the recording view is refused while a recording runs: its stop button is there.
TEST(MainWindowTest, TheRecordingViewStaysWhileRecording) {
    DesktopHarness h;
    ASSERT_TRUE(h.openRecordingView());
    auto& window = h.window();
    auto& recorder = h.core().recorder();
    auto& video = h.core().videoRecorder();
    ASSERT_TRUE(waitFor([&] { return video.devicesAreListed() && recorder.canRecord().get(); }));
    auto* manage = [&]() -> QAction* {
        for (QAction* action : window.findChildren<QAction*>())
            if (action->text() == "Manage Recordings") return action;
        return nullptr;
    }();
    ASSERT_TRUE(manage);
    auto* cancel = window.findChild<QPushButton*>("cancelButton");
    EXPECT_TRUE(manage->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());

    QTest::mouseClick(window.findChild<QPushButton*>("startStopButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording().get(); }));
    EXPECT_TRUE(waitFor([&] { return !manage->isEnabled() && !cancel->isEnabled(); }));
    window.showRecordingsView();
    EXPECT_TRUE(window.isRecordingViewShown());

    recorder.startStopRecording();
    ASSERT_TRUE(waitFor([&] { return !recorder.isRecording().get(); }, 60s));
    EXPECT_TRUE(waitFor([&] { return !window.isRecordingViewShown(); }));
}

// An upload that stops only when cancelled, and then winds down only when the test lets it.
class UploadStandIn : public core::Operation {
public:
    std::atomic<bool> started{false}, windDown{false}, stopped{false};
    void main() override {
        started = true;
        while (!isCancelled() || !windDown) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopped = true;
    }
};

// Quitting while uploads run cancels them and waits under a sheet that cannot be dismissed; the
// program ends once they have stopped. Closing the window meanwhile changes nothing.
TEST(MainWindowTest, QuitWhileUploadingWaitsUnderASheet) {
    DesktopHarness h;
    h.desktop->launch();
    auto& window = h.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto upload = std::make_shared<UploadStandIn>();
    // Whatever the test finds, the upload ends before the program does.
    struct WindDown {
        UploadStandIn& upload;
        ~WindDown() { upload.windDown = true; }
    } windDownAtTheEnd{*upload};
    h.core().app().uploadOperationQueue().addOperation(upload);
    ASSERT_TRUE(waitFor([&] { return upload->started.load(); }));

    window.quit();
    auto& ui = h.desktop->userInterface();
    QDialog* sheet = ui.waitingSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(ui.isWaitingToQuit());
    EXPECT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->findChild<QLabel*>("waitingToQuitText")->text(), QStringLiteral("Waiting for uploads to stop\u2026"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    window.close();
    QTest::qWait(100);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(upload->isCancelled());
    EXPECT_FALSE(h.desktop->isFinished());

    upload->windDown = true;
    EXPECT_TRUE(waitFor([&] { return h.desktop->isFinished(); }, 60s));
    EXPECT_TRUE(upload->isCancelled());
    EXPECT_TRUE(upload->stopped.load());
    EXPECT_TRUE(waitFor([&] { return ui.waitingSheet() == nullptr; })) << "the sheet is gone";
}

}  // namespace
}  // namespace orvanta::ui::test
