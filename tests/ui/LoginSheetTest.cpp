// The login sheet against the reference server: the launch's login decision, the texts and sizes of
// the sheet through a first run and the outcomes of a login, the provider pop-up and the new-version
// sheet. The provider's page itself is in ProviderPageTest.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "control/CredentialsFile.h"
#include "service/ServiceConstants.h"
#include "ui/DesktopHarness.h"
#include "ui/LoginSheet.h"
#include "ui/NewVersionSheet.h"
#include "ui/ProviderPage.h"
#include "ui/WidgetText.h"

namespace orvanta::ui::test {
namespace {

LoginSheet& sheetOf(DesktopHarness& h) { return *h.desktop->loginSheets().loginSheet(); }

// The sheet is open and what the controller asked of it has been applied.
bool sheetSettled(DesktopHarness& h) {
    auto& sheet = sheetOf(h);
    return waitFor([&] { return sheet.isVisible(); }) && (QTest::qWait(50), true);
}

// Opens the sheet from the File menu, as a user who logged in before does.
bool openFromMenu(DesktopHarness& h) {
    auto* action = h.window().findChild<QAction*>("logInAction");
    if (!action) return false;
    action->trigger();
    return sheetSettled(h);
}

bool launch(DesktopHarness& h) {
    h.desktop->launch();
    return QTest::qWaitForWindowExposed(&h.window());
}

void type(QLineEdit& field, const QString& text) {
    field.clear();
    QTest::keyClicks(&field, text);
}

bool loginEnded(DesktopHarness& h) {
    auto& login = h.core().login();
    return waitFor([&] { return !login.isLoginRunning() && login.loginStatus().get() != control::kLoggingIn; }) &&
           (QTest::qWait(50), true);
}

// What the sheet shows of its parts, top to bottom.
std::string shownParts(LoginSheet& sheet) {
    std::string parts;
    auto add = [&](QWidget* part, const char* name) {
        if (part->isVisible()) parts += parts.empty() ? name : std::string(" + ") + name;
    };
    add(sheet.messageArea(), "message");
    add(sheet.passwordArea(), "password");
    add(sheet.providerPage(), "page");
    add(sheet.providerSaveCancelRow(), "save/cancel");
    return parts;
}

// A first run opens the sheet at once, over the window, with the welcome and "Quit"; the sheet is
// the provider row, the message area and the password area, and nothing else. The provider button
// waits for a server name. "Quit" quits.
TEST(LoginSheetTest, AFirstRunOpensTheSheetWithTheWelcomeAndQuit) {
    DesktopSetup setup;
    setup.neverLoggedIn = true;
    DesktopHarness h(setup);
    ASSERT_TRUE(launch(h));
    ASSERT_TRUE(sheetSettled(h));
    auto& sheet = sheetOf(h);
    EXPECT_EQ(sheet.parentWidget(), &h.window());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.windowTitle().toStdString(), "Log In");
    EXPECT_EQ(sheet.messageLabel()->text().toStdString(),
              "Welcome to the Orvanta Recorder. You must log in before using the application for the first time.");
    EXPECT_EQ(shownParts(sheet), "message + password");
    EXPECT_EQ(sheet.cancelButton()->text().toStdString(), "Quit");
    EXPECT_EQ(sheet.logInButton()->text().toStdString(), "Log In");
    EXPECT_EQ(sheet.saveLoginBox()->text().toStdString(), "Save login");
    EXPECT_TRUE(sheet.updateProvidersButton()->isVisible());
    EXPECT_FALSE(sheet.providerPopUp()->isVisible());
    EXPECT_FALSE(sheet.updateProvidersButton()->isEnabled()) << "no server named yet";

    // Exactly as tall as its parts, as wide as the password area; at the top of the window, centred.
    const int partsHeight =
        sheet.messageArea()->height() + sheet.passwordArea()->height() + sheet.findChild<QWidget*>("loginProviderRow")->height();
    EXPECT_EQ(sheet.height(), partsHeight);
    EXPECT_EQ(sheet.width(), sheet.passwordArea()->width());
    EXPECT_EQ(sheet.geometry().top(), h.window().geometry().top());
    EXPECT_LE(std::abs(sheet.geometry().center().x() - h.window().geometry().center().x()), 1);
    // The whole message fits its area.
    EXPECT_LE(sheet.messageLabel()->heightForWidth(sheet.messageLabel()->width()), sheet.messageLabel()->height());

    // Typing a server name edits the setting, and the providers can be asked for.
    type(*sheet.serverField(), "http://lectures.example.edu/");
    EXPECT_EQ(h.core().settings().stringForKey(core::kServer).value_or(""), "http://lectures.example.edu/");
    EXPECT_TRUE(waitFor([&] { return sheet.updateProvidersButton()->isEnabled(); }));
    QTest::mouseClick(sheet.saveLoginBox(), Qt::LeftButton, {}, QPoint(4, 8));
    EXPECT_TRUE(h.core().settings().boolForKey(core::kSaveLogin));

    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return h.desktop->isFinished(); })) << "cancelling the first login quits";
    EXPECT_FALSE(sheet.isVisible());
}

// The launch's login decision: the sheet only when nobody ever logged in; with a saved login the
// program logs in by itself; with "Save login" off it waits to be asked.
TEST(LoginSheetTest, TheLaunchLogsInWithASavedLoginAndAsksOnlyTheFirstTime) {
    struct Case {
        const char* what;
        bool neverLoggedIn, saveLogin, savedPassword, oauthUrl;
        bool sheet, loggedIn;
    };
    const std::vector<Case> cases{
        {"first run", true, false, false, false, true, false},
        {"saved login", false, true, true, false, false, true},
        {"login not saved", false, false, true, false, false, false},
        {"identity provider's address", true, true, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopSetup setup;
        setup.serverFolders = nlohmann::json::array();
        setup.neverLoggedIn = c.neverLoggedIn;
        DesktopHarness h(setup);
        auto& settings = h.core().settings();
        const std::string server = h.server->serverName();
        settings.setBool(core::kSaveLogin, c.saveLogin);
        if (c.savedPassword) {
            settings.setString(core::kLogin, "presenter");
            // No keyring answers in these tests: the login is kept in the credentials file.
            ASSERT_TRUE(h.core().login().credentialsFile().store(server, "presenter",
                                                                 *service::encryptPassword("presenter"), nullptr));
        }
        if (c.oauthUrl)
            settings.setString(core::kOAuthURL, h.server->baseUrl() +
                                                    "/login?userkey=presenter&oauth_consumer_key=orvantainternal");
        ASSERT_TRUE(launch(h));
        auto& login = h.core().login();
        if (c.loggedIn) {
            EXPECT_TRUE(waitFor([&] { return login.loggedIn().get(); })) << login.loginMessage().get();
            EXPECT_EQ(login.loginStatus().get(), "Logged In");
        } else {
            QTest::qWait(300);
            EXPECT_FALSE(login.loggedIn().get());
            EXPECT_FALSE(login.isLoginRunning());
        }
        EXPECT_EQ(sheetOf(h).isVisible(), c.sheet);
        EXPECT_EQ(login.loginWindowShowing().get(), c.sheet);
    }
}

// A login from the sheet, right and wrong: the message area comes in below the top edge and the
// sheet grows by exactly its height; a wrong password or a server that cannot be reached keeps the
// sheet up with the reason; the right one closes it; a recorder the server no longer takes closes it
// for the new-version sheet, whose button hands the download address to the installer.
TEST(LoginSheetTest, LoginOutcomesShowInTheSheet) {
    struct Case {
        const char* what;
        std::vector<std::string> serverArgs;
        bool unreachable;
        const char* password;
        std::string message;  // "" : the sheet closes
        const char* status;
        bool loggedIn, newVersion;
    };
    const std::vector<Case> cases{
        {"wrong password", {}, false, "wrong", "Invalid username or password", "Invalid username or password", false,
         false},
        {"server unreachable", {}, true, "presenter",
         "Unable to reach the specified server. Please check your server name and connection settings.",
         "Not Logged In", false, false},
        {"right password", {}, false, "presenter", "", "Logged In", true, false},
        {"recorder out of date", {"--min-recorder-version", "99.0"}, false, "presenter", "", "Not Logged In", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopSetup setup;
        setup.serverFolders = nlohmann::json::array();
        setup.serverArgs = c.serverArgs;
        DesktopHarness h(setup);
        std::vector<std::string> installed;
        h.desktop->setUpdateInstaller([&](const std::string& url) { installed.push_back(url); });
        ASSERT_TRUE(launch(h));
        ASSERT_FALSE(sheetOf(h).isVisible()) << "logged in before: no sheet at launch";
        ASSERT_TRUE(openFromMenu(h));
        auto& sheet = sheetOf(h);
        auto& login = h.core().login();
        EXPECT_EQ(shownParts(sheet), "password");
        EXPECT_EQ(sheet.cancelButton()->text().toStdString(), "Cancel");
        if (c.unreachable) type(*sheet.serverField(), "127.0.0.1:1");
        type(*sheet.userField(), "presenter");
        type(*sheet.passwordField(), c.password);
        EXPECT_EQ(login.password().get(), c.password);
        const QRect before = sheet.geometry();

        QTest::keyClick(sheet.passwordField(), Qt::Key_Return);  // "Log In" is the default button
        ASSERT_TRUE(loginEnded(h));
        EXPECT_EQ(login.loggedIn().get(), c.loggedIn);
        EXPECT_EQ(login.loginStatus().get(), c.status);
        if (!c.message.empty()) {
            EXPECT_TRUE(sheet.isVisible());
            EXPECT_EQ(sheet.messageLabel()->text().toStdString(), c.message);
            EXPECT_EQ(shownParts(sheet), "message + password");
            const QRect after = sheet.geometry();
            EXPECT_EQ(after.height(), before.height() + sheet.messageArea()->height());
            EXPECT_EQ(after.top(), before.top());
            EXPECT_EQ(after.left(), before.left());
            EXPECT_EQ(after.width(), before.width());
            // Cancel closes the sheet; the program goes on.
            QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
            EXPECT_TRUE(waitFor([&] { return !sheet.isVisible(); }));
            EXPECT_FALSE(h.desktop->isFinished());
            EXPECT_FALSE(login.loginWindowShowing().get());
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return !sheet.isVisible(); }));
        if (c.loggedIn) {
            EXPECT_TRUE(h.core().settings().contains(core::kLastLogIn));
            EXPECT_TRUE(h.window().findChild<QAction*>("logOutAction")->isEnabled());
        }
        auto* newVersion = h.desktop->loginSheets().newVersionSheet();
        EXPECT_EQ(newVersion->isVisible(), c.newVersion);
        if (!c.newVersion) continue;
        const std::string url = h.server->baseUrl() + "/Orvanta/Pages/Recorder/Download.aspx";
        EXPECT_EQ(login.requiredVersion().get(), url);
        EXPECT_EQ(newVersion->windowModality(), Qt::WindowModal);
        EXPECT_EQ(newVersion->parentWidget(), &h.window());
        EXPECT_EQ(newVersion->windowTitle().toStdString(), "A New Version Is Required");
        EXPECT_EQ(newVersion->messageLabel()->text().toStdString(),
                  "Your Recorder is out of date. Please download the newest version.");
        EXPECT_EQ(newVersion->detailLabel()->text().toStdString(), "The new version can be downloaded from " + url);
        EXPECT_EQ(newVersion->downloadButton()->text().toStdString(), "Download and Install");
        EXPECT_EQ(newVersion->laterButton()->text().toStdString(), "Later");
        EXPECT_TRUE(newVersion->downloadButton()->isEnabled());
        QTest::mouseClick(newVersion->downloadButton(), Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return !newVersion->isVisible(); }));
        EXPECT_EQ(installed, std::vector<std::string>{url});
    }
}

// The provider pop-up: "Loading Providers..." while the server is asked (the window answering
// meanwhile), then "Orvanta" and the server's providers, the one of the saved login chosen; with no
// providers it stays off; when the server cannot be asked it says so.
TEST(LoginSheetTest, TheProviderPopUpIsFilledFromTheServer) {
    const nlohmann::json campus = {{"Name", "campus"}, {"Description", "Campus Single Sign-On"}};
    struct Case {
        const char* what;
        nlohmann::json providers;
        std::string savedLogin;
        bool serverDown;
        std::string shown;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"one provider", nlohmann::json::array({campus}), "presenter", false, ">Orvanta | Campus Single Sign-On", true},
        {"the saved login's provider", nlohmann::json::array({{{"Name", "other"}, {"Description", "Other"}}, campus}),
         "campus\\alice", false, "Orvanta | Other | >Campus Single Sign-On", true},
        {"no providers", nlohmann::json::array(), "", false, ">Orvanta", false},
        {"server down", nlohmann::json::array({campus}), "", true, ">Error Loading Providers", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopSetup setup;
        setup.serverFolders = nlohmann::json::array();
        setup.serverProviders = c.providers;
        setup.serverArgs = {"--slow-ms", "600"};
        DesktopHarness h(setup);
        h.core().settings().setBool(core::kSaveLogin, true);
        if (!c.savedLogin.empty()) h.core().settings().setString(core::kLogin, c.savedLogin);
        ASSERT_TRUE(launch(h));
        ASSERT_TRUE(openFromMenu(h));
        auto& sheet = sheetOf(h);
        if (c.serverDown) h.server->stop();
        QTest::mouseClick(sheet.updateProvidersButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return sheet.providerPopUp()->isVisible(); }));
        EXPECT_FALSE(sheet.updateProvidersButton()->isVisible());
        if (!c.serverDown) {
            // The answer takes a while; the pop-up says so and the sheet keeps answering.
            EXPECT_EQ(describe(*sheet.providerPopUp()), ">Loading Providers...");
            EXPECT_FALSE(sheet.providerPopUp()->isEnabled());
            type(*sheet.passwordField(), "typed while loading");
            EXPECT_EQ(h.core().login().password().get(), "typed while loading");
        }
        ASSERT_TRUE(waitFor([&] { return !h.core().login().isLoadingProviders(); }));
        QTest::qWait(50);
        EXPECT_EQ(describe(*sheet.providerPopUp()), c.shown);
        EXPECT_EQ(sheet.providerPopUp()->isEnabled(), c.enabled);
        // The sheet did not change its size for the pop-up.
        EXPECT_EQ(shownParts(sheet), "password");
    }
}

}  // namespace
}  // namespace orvanta::ui::test
