// The identity provider's page in the login sheet (Qt WebEngine, drawn off screen), served by the
// reference server: its getUserInfo() logs the user in; a page without an account or one that does
// not load says so; the sheet grows for the page and shrinks back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "ui/DesktopHarness.h"
#include "ui/LoginSheet.h"
#include "ui/ProviderPage.h"
#include "ui/WidgetText.h"

namespace orvanta::ui::test {
namespace {

const nlohmann::json kCampus = {{"Name", "campus"}, {"Description", "Campus Single Sign-On"}};
const nlohmann::json kNobody = {{"Name", "nobody"}, {"Description", "No Accounts Here"}};
// The provider's page hands the recorder this account.
const nlohmann::json kAlice = {{"name", "campus\\alice"}, {"password", "wonderland"}, {"provider", "campus"}};

struct ProviderFixture {
    DesktopHarness h;
    LoginSheet* sheet = nullptr;
    QRect passwordGeometry;  // the sheet before a provider is chosen

    static DesktopSetup setup() {
        DesktopSetup s;
        s.serverFolders = nlohmann::json::array();
        s.serverProviders = nlohmann::json::array({kCampus, kNobody});
        s.serverUsers = nlohmann::json::array({kAlice});
        return s;
    }

    ProviderFixture() : h(setup()) {}

    // Launches, opens the sheet from the menu and loads the providers.
    void open() {
        h.core().settings().setBool(core::kSaveLogin, false);
        h.desktop->launch();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window()));
        h.core().login().showLoginWindow();
        sheet = h.desktop->loginSheets().loginSheet();
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
        QTest::mouseClick(sheet->updateProvidersButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return sheet->providerPopUp()->isEnabled(); }));
        ASSERT_EQ(describe(*sheet->providerPopUp()), ">Orvanta | Campus Single Sign-On | No Accounts Here");
        QTest::qWait(50);
        passwordGeometry = sheet->geometry();
    }

    // Chooses the pop-up's entry at `index` with the keyboard, as a user does.
    void choose(int index) {
        QComboBox* popUp = sheet->providerPopUp();
        while (popUp->currentIndex() < index) QTest::keyClick(popUp, Qt::Key_Down);
        while (popUp->currentIndex() > index) QTest::keyClick(popUp, Qt::Key_Up);
    }

    // The sheet has grown for the page: the page's width (half to each side) and the page, its row
    // and the message area instead of the password area, the top edge kept.
    void expectPageGeometry() {
        ASSERT_TRUE(waitFor([&] { return sheet->providerPage()->isVisible(); }));
        const QRect now = sheet->geometry();
        const int dW = ProviderPage::kWidth - sheet->passwordArea()->width();
        const int dH = ProviderPage::kHeight + sheet->providerSaveCancelRow()->height() +
                       sheet->messageArea()->height() - sheet->passwordArea()->height();
        EXPECT_EQ(now.width(), passwordGeometry.width() + dW);
        EXPECT_EQ(now.height(), passwordGeometry.height() + dH);
        EXPECT_EQ(now.left(), passwordGeometry.left() - dW / 2);
        EXPECT_EQ(now.top(), passwordGeometry.top());
        EXPECT_TRUE(sheet->messageArea()->isVisible());
        EXPECT_TRUE(sheet->providerSaveCancelRow()->isVisible());
        EXPECT_FALSE(sheet->passwordArea()->isVisible());
    }
};

// The provider's page hands over "campus\alice" and her password: the recorder logs in with them
// and the sheet closes. The page was asked for with the recorder's own user agent.
TEST(ProviderPageTest, ThePagesUserInfoLogsTheUserIn) {
    ProviderFixture f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    auto& login = f.h.core().login();
    f.choose(1);
    f.expectPageGeometry();
    ASSERT_TRUE(waitFor([&] { return login.loggedIn().get(); }, 60s)) << login.loginMessage().get();
    EXPECT_EQ(f.h.core().settings().stringForKey(core::kLogin).value_or(""), "campus\\alice");
    EXPECT_EQ(login.loginStatus().get(), "Logged In");
    EXPECT_TRUE(waitFor([&] { return !f.sheet->isVisible(); }));

    const std::string agent = f.sheet->providerPage()->userAgent();
    EXPECT_TRUE(agent.ends_with(" Version/5.0 Safari/533.16")) << agent;
    std::optional<std::string> seen;
    bool answered = false;
    f.sheet->providerPage()->evaluate("navigator.userAgent", [&](std::optional<std::string> value) {
        seen = std::move(value);
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_EQ(seen.value_or(""), agent);
}

// A page that gives no account asks the user to log in on it; a page that cannot be loaded is an
// alert. Going back to "Orvanta" brings the sheet back to where and how large it was.
TEST(ProviderPageTest, APageWithoutAnAccountOrThatDoesNotLoadSaysSo) {
    struct Case {
        const char* what;
        int provider;
        bool serverDown;
        std::string message;
        bool alert;
    };
    const std::vector<Case> cases{
        {"no account", 2, false, "Log in through the provider page to get your LessonBeam credentials.", false},
        {"page not loaded", 1, true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProviderFixture f;
        ASSERT_NO_FATAL_FAILURE(f.open());
        auto& login = f.h.core().login();
        if (c.serverDown) f.h.server->stop();
        f.choose(c.provider);
        f.expectPageGeometry();
        ASSERT_TRUE(waitFor([&] { return !login.loadingExternalPage().get(); }, 60s));
        QTest::qWait(50);
        EXPECT_EQ(f.sheet->messageLabel()->text().toStdString(), c.message);
        EXPECT_FALSE(login.loggedIn().get());
        EXPECT_TRUE(f.sheet->isVisible());
        if (c.alert) {
            QMessageBox* alert = f.sheet->loadErrorAlert();
            ASSERT_TRUE(alert);
            EXPECT_TRUE(alert->isVisible());
            EXPECT_EQ(alert->text().toStdString(), "The sign-in page could not be loaded.");
            EXPECT_NE(alert->informativeText().toStdString().find(f.h.server->baseUrl() + "/Orvanta/Pages/Auth/Login.aspx"),
                      std::string::npos)
                << alert->informativeText().toStdString();
            QTest::keyClick(alert, Qt::Key_Return);
            EXPECT_TRUE(waitFor([&] { return !f.sheet->loadErrorAlert(); }));
        }

        f.choose(0);
        ASSERT_TRUE(waitFor([&] { return f.sheet->passwordArea()->isVisible(); }));
        QTest::qWait(50);
        EXPECT_EQ(f.sheet->geometry(), f.passwordGeometry);
        EXPECT_FALSE(f.sheet->providerPage()->isVisible());
        EXPECT_FALSE(f.sheet->messageArea()->isVisible());
        EXPECT_FALSE(login.externalLoginShowing().get());
    }
}

// As root the browser engine only runs with its sandbox turned off, which the program never does by
// itself: without it in the environment the page is refused with the reason, and the sheet stays
// with the password.
TEST(ProviderPageTest, AsRootWithTheSandboxOnThePageIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root is refused";
    ProviderFixture f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    orvanta::test::ScopedEnvironment environment;
    environment.set("QTWEBENGINE_DISABLE_SANDBOX", std::nullopt);
    environment.set("QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt);
    QTest::keyClick(f.sheet->providerPopUp(), Qt::Key_Down);  // "Campus Single Sign-On"
    ASSERT_TRUE(waitFor([&] { return f.sheet->messageArea()->isVisible(); }));
    EXPECT_EQ(f.sheet->messageLabel()->text().toStdString(), ProviderPage::refusal());
    EXPECT_NE(ProviderPage::refusal().find("runs as root"), std::string::npos);
    EXPECT_EQ(describe(*f.sheet->providerPopUp()), ">Orvanta | Campus Single Sign-On | No Accounts Here");
    EXPECT_TRUE(f.sheet->passwordArea()->isVisible());
    EXPECT_FALSE(f.sheet->providerPage()->isVisible());
    EXPECT_FALSE(f.sheet->providerPage()->hasView()) << "the browser engine was not even loaded";
    EXPECT_FALSE(f.h.core().login().externalLoginShowing().get());
    // The whole reason fits the message area.
    QLabel* label = f.sheet->messageLabel();
    EXPECT_LE(label->heightForWidth(label->width()), label->height());
}

}  // namespace
}  // namespace orvanta::ui::test
