/*
 * Creates the login and new-version sheets as children of the main window and passes the
 * controller's calls on to them. The sheets are held by QPointer, so every call checks that they
 * still exist. The installer is kept here, so a sheet made later still gets it.
 */
#include "ui/LoginSheets.h"

#include <QWidget>

#include "control/LoginController.h"
#include "ui/LoginSheet.h"
#include "ui/NewVersionSheet.h"

namespace orvanta::ui {

void LoginSheets::attach(QWidget& window, control::LoginController& login, core::Settings& settings,
                         core::RunLoop& loop) {
    // Clearing first leaves a single pair of sheets at a time.
    detach();
    login_ = &login;
    // Owned by the window, as its other sheets are.
    loginSheet_ = new LoginSheet(login, settings, loop, &window);
    newVersionSheet_ = new NewVersionSheet(&window);
    newVersionSheet_->setInstaller(installer_);
}

void LoginSheets::detach() {
    // The sheets go with their window; what outlives it must not reach them.
    if (loginSheet_) loginSheet_->deleteLater();
    if (newVersionSheet_) newVersionSheet_->deleteLater();
    loginSheet_ = nullptr;
    newVersionSheet_ = nullptr;
    login_ = nullptr;
}

void LoginSheets::setInstaller(std::function<void(const std::string& url)> installer) {
    installer_ = std::move(installer);
    if (newVersionSheet_) newVersionSheet_->setInstaller(installer_);
}

LoginSheet* LoginSheets::loginSheet() const { return loginSheet_; }

NewVersionSheet* LoginSheets::newVersionSheet() const { return newVersionSheet_; }

bool LoginSheets::showLoginSheet() {
    // Returning false tells the controller there is nothing to show the sheet on.
    if (!loginSheet_ || !loginSheet_->parentWidget()) return false;
    loginSheet_->present();
    return true;
}

void LoginSheets::closeLoginSheet() {
    if (loginSheet_) loginSheet_->dismiss();
}

void LoginSheets::showNewVersionSheet() {
    if (!newVersionSheet_ || !login_) return;
    newVersionSheet_->present(login_->loginMessage().get(), login_->requiredVersion().get());
}

}  // namespace orvanta::ui
