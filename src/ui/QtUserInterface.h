#pragma once

#include <functional>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "control/AppController.h"
#include "control/LoginUserInterface.h"
#include "core/AppUserInterface.h"

class QMessageBox;

namespace orvanta::ui {

// The application's alerts and sheets as Qt message boxes, and the path of a quit request.
//
// A sheet is a window-modal message box over the main window (opened, not run: the caller goes on
// and the completion gets the chosen button's index later); a modal alert is an application-modal
// one run to its end. A quit asks the quit rules first (shouldTerminate); when they allow it, now
// or later, proceed runs once. While a quit waits for the uploads to stop, a sheet without buttons
// says so.
class QtUserInterface : public core::AppUserInterface, public control::LoginUserInterface {
public:
    struct QuitRules {
        std::function<control::TerminateReply()> shouldTerminate;
        std::function<void()> proceed;
    };

    QtUserInterface() = default;
    QtUserInterface(const QtUserInterface&) = delete;
    QtUserInterface& operator=(const QtUserInterface&) = delete;

    void setMainWindow(QWidget* window) { window_ = window; }
    void setQuitRules(QuitRules rules) { rules_ = std::move(rules); }
    // Whether a quit was allowed and is under way.
    bool isQuitting() const { return quitting_; }
    // Whether a quit waits for the uploads to stop, and the sheet that says so meanwhile.
    bool isWaitingToQuit() const { return waitingToQuit_; }
    QDialog* waitingSheet() const { return waitingSheet_; }
    static constexpr const char* kWaitingForUploadsText = "Waiting for uploads to stop\u2026";

    // core::AppUserInterface
    int runModalAlert(const core::Alert& alert) override;
    void showSheet(const core::Alert& alert, std::function<void(int)> completion) override;
    void terminateApplication() override;
    void replyToApplicationShouldTerminate(bool shouldTerminate) override;
    void showMainWindow() override;

    // The message box of an alert, owned by parent (none: the caller owns it).
    static QMessageBox* makeMessageBox(const core::Alert& alert, QWidget* parent);
    // The index in alert.buttons of the button that closed the box (the last one when the box was
    // closed otherwise).
    static int chosenButton(const QMessageBox& box, const core::Alert& alert);

private:
    void proceed();
    void showWaitingSheet();

    QPointer<QWidget> window_;
    QPointer<QDialog> waitingSheet_;
    QuitRules rules_;
    bool quitting_ = false;
    bool waitingToQuit_ = false;
};

}  // namespace orvanta::ui
