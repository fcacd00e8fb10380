#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/Observable.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace orvanta::core {
class RunLoop;
class Settings;
}  // namespace orvanta::core

namespace orvanta::control {
class LoginController;
}

namespace orvanta::ui {

class ProviderPage;

// The login sheet over the main window, a face on the login controller. From the top:
//
// - the message area (the controller's loginMessage), shown while the controller asks for it and
//   always beside a provider's page;
// - "Sign in with:": the button that loads the server's identity providers, then the pop-up with
//   "Orvanta" (the server's own accounts) and the providers;
// - the password area: server, user name and password, "Save login", and Cancel (or Quit, the first
//   time) and Log In; or, once a provider is chosen, the provider's page and below it a row with
//   "Save login" and Cancel.
//
// The fields edit the settings "Server", "Login" and "SaveLogin" and the controller's password
// directly, and follow them when the login changes them.
//
// The sheet is as large as what it shows: each part has a fixed size, and showing or hiding one
// grows or shrinks the sheet by exactly that part, the top edge kept and the sheet kept centred on
// the same vertical line (so the provider's page widens it by the page's width less the password
// area's, half to each side).
class LoginSheet : public QDialog {
public:
    LoginSheet(control::LoginController& login, core::Settings& settings, core::RunLoop& loop, QWidget* parent);
    ~LoginSheet() override;

    // Opens the sheet at the top of its window, horizontally centred, the fields filled in.
    void present();
    // Takes the sheet away (the login has ended it).
    void dismiss();

    // Escape and the window's close button cancel, as the Cancel button does.
    void reject() override;

    QFrame* messageArea() const { return messageArea_; }
    QLabel* messageLabel() const { return message_; }
    QWidget* passwordArea() const { return passwordArea_; }
    QLineEdit* serverField() const { return server_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QCheckBox* saveLoginBox() const { return saveLogin_; }
    QPushButton* logInButton() const { return logIn_; }
    QPushButton* cancelButton() const { return cancel_; }
    QComboBox* providerPopUp() const { return providers_; }
    QPushButton* updateProvidersButton() const { return updateProviders_; }
    ProviderPage* providerPage() const { return page_; }
    QWidget* providerSaveCancelRow() const { return saveCancelRow_; }
    QCheckBox* providerSaveLoginBox() const { return providerSaveLogin_; }
    QPushButton* providerCancelButton() const { return providerCancel_; }
    // The alert of a provider page that failed to load, while it shows.
    QMessageBox* loadErrorAlert() const;

    static constexpr int kMessageLines = 4;

private:
    void makeParts();
    void bind();
    // Shows the parts the controller's state asks for and sizes the sheet to them.
    void applyLayout();
    QSize contentSize() const;
    void showProviders();
    void chooseProvider(int index);
    void showLoadError(const std::string& error);
    void fillFields();
    void showBusy();

    control::LoginController& login_;
    core::Settings& settings_;
    core::RunLoop& loop_;

    QFrame* messageArea_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* header_ = nullptr;
    QPushButton* updateProviders_ = nullptr;
    QComboBox* providers_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QWidget* passwordArea_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* saveLogin_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* logIn_ = nullptr;
    ProviderPage* page_ = nullptr;
    QWidget* saveCancelRow_ = nullptr;
    QCheckBox* providerSaveLogin_ = nullptr;
    QPushButton* providerCancel_ = nullptr;
    QPointer<QMessageBox> loadError_;

    int passwordAreaWidth_ = 0;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
