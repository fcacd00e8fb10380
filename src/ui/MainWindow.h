#pragma once

#include <memory>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QPropertyAnimation>

#include "core/Observable.h"
#include "control/PreferencesController.h"

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;

namespace orvanta::control {
class ApplicationCore;
}

namespace orvanta::ui {

class AddFolderSheet;
class PreferencesWindow;
class QtUserInterface;
class RecordingView;
class RecordingsView;

// The main window: the recordings list or the recording view, the menus, the login status with the
// "Manage Online Recordings" link, and the add-folder sheet. Closing it, like Quit, goes through the
// quit rules (no quitting while recording; queued uploads are stopped first).
//
// Switching views animates the window to the new view's size in 0.1 s (1 s with Shift held),
// keeping its top edge and its horizontal centre. The recording view fixes the window's size to its
// contents (it grows and shrinks with the device box); the list may be made larger, never smaller
// than it first was.
class MainWindow : public QMainWindow {
public:
    static constexpr int kSwitchMilliseconds = 100;
    static constexpr int kSlowSwitchMilliseconds = 1000;

    MainWindow(control::ApplicationCore& core, QtUserInterface& ui, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The two views. Leaving the recording view is refused while a recording runs.
    void showRecordingView();
    void showRecordingsView();
    bool isRecordingViewShown() const;
    // Whether a switch is still being animated.
    bool isSwitching() const { return animation_ != nullptr; }

    RecordingView* recordingView() const { return recordingView_; }
    RecordingsView* recordingsView() const { return recordingsView_; }
    AddFolderSheet* addFolderSheet() const { return addFolderSheet_; }
    // The smallest the window gets while the list shows.
    QSize minManageWindowSize() const { return minManageWindowSize_; }

    // Asks to quit, as the Quit menu item does.
    void quit();

    // The preferences (File > Preferences…): the window's logic, whose hooks the program sets (the
    // hot keys), and the window, opened unless a recording runs.
    control::PreferencesController& preferences() { return *preferences_; }
    PreferencesWindow* preferencesWindow() const { return preferencesWindow_; }
    void showPreferences();
    // The product's help page for Linux, opened by the desktop's handler of web addresses.
    static constexpr const char* kOnlineHelpUrl = "https://orvanta.example/help/recorder/linux";
    void launchHelp();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void makeMenus();
    void addLoginActions(QMenu& file);
    void setView(QWidget* view);
    void finishSwitch();
    void showLoginStatus();
    void showManageLink();

    control::ApplicationCore& core_;
    QtUserInterface& ui_;
    QStackedWidget* views_;
    RecordingView* recordingView_;
    RecordingsView* recordingsView_;
    QLabel* loginStatus_;
    QLabel* manageLink_;
    AddFolderSheet* addFolderSheet_;
    std::unique_ptr<control::PreferencesController> preferences_;
    PreferencesWindow* preferencesWindow_ = nullptr;
    QAction* manageRecordings_ = nullptr;
    QPointer<QPropertyAnimation> animation_;
    QSize listSize_;
    QSize minManageWindowSize_;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
