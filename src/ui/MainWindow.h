#pragma once

#include <vector>

#include <QMainWindow>

#include "core/Observable.h"

class QLabel;
class QStackedWidget;

namespace orvanta::control {
class ApplicationCore;
}

namespace orvanta::ui {

class QtUserInterface;
class RecordingView;
class RecordingsView;

// The main window: the recordings list or the recording view, the menus and the login status.
// Closing it, like Quit, goes through the quit rules (no quitting while recording).
class MainWindow : public QMainWindow {
public:
    MainWindow(control::ApplicationCore& core, QtUserInterface& ui, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The two views; each switch keeps the window's top edge and horizontal centre.
    void showRecordingView();
    void showRecordingsView();
    bool isRecordingViewShown() const;

    RecordingView* recordingView() const { return recordingView_; }
    RecordingsView* recordingsView() const { return recordingsView_; }

    // Asks to quit, as the Quit menu item does.
    void quit();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void makeMenus();
    void switchTo(QWidget* view);
    void showLoginStatus();

    control::ApplicationCore& core_;
    QtUserInterface& ui_;
    QStackedWidget* views_;
    RecordingView* recordingView_;
    RecordingsView* recordingsView_;
    QLabel* loginStatus_;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
