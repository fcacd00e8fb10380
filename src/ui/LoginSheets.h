#pragma once

#include <functional>
#include <string>

#include <QPointer>

#include "control/LoginUserInterface.h"
#include "core/AppUserInterface.h"

class QWidget;

namespace orvanta::core {
class RunLoop;
class Settings;
}  // namespace orvanta::core

namespace orvanta::control {
class LoginController;
}

namespace orvanta::ui {

class LoginSheet;
class NewVersionSheet;

// The login's sheets on the main window: the login sheet and the new-version sheet. Made once the
// main window and the login controller exist (attach); until then there is no window to show them
// on, and the controller is told so. A quit the login asks for goes to the application's quit path.
class LoginSheets : public control::LoginUserInterface {
public:
    explicit LoginSheets(core::AppUserInterface& app) : app_(app) {}
    LoginSheets(const LoginSheets&) = delete;
    LoginSheets& operator=(const LoginSheets&) = delete;

    void attach(QWidget& window, control::LoginController& login, core::Settings& settings, core::RunLoop& loop);
    void detach();

    // What "Download and Install" does with the download address (none: open it in the browser).
    void setInstaller(std::function<void(const std::string& url)> installer);

    LoginSheet* loginSheet() const;
    NewVersionSheet* newVersionSheet() const;

    // control::LoginUserInterface
    bool showLoginSheet() override;
    void closeLoginSheet() override;
    void showNewVersionSheet() override;
    void terminateApplication() override { app_.terminateApplication(); }

private:
    core::AppUserInterface& app_;
    control::LoginController* login_ = nullptr;
    QPointer<LoginSheet> loginSheet_;
    QPointer<NewVersionSheet> newVersionSheet_;
    std::function<void(const std::string&)> installer_;
};

}  // namespace orvanta::ui
