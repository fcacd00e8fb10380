// The login controller against the reference server: the three roads of a login, its failures,
// cancelling, the login sheet's state and the identity-provider pop-up.

#include "control/LoginController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "control/LoginTestSupport.h"
#include "core/SettingsKeys.h"
#include "service/ServiceConstants.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace orvanta::login_test {
namespace {

using control::LoginController;
using test::DevServer;
namespace keys = core;

// A server account, a provider account with its provider, and a second provider without accounts.
class ProviderData {
public:
    // Writes the data file that a DevServer reads through --data. With providers there are two
    // server accounts (presenter and alice), one account campus\bob tied to the provider campus,
    // and a provider guests with no accounts. With withProviders false the file holds only the
    // presenter account and no providers list.
    explicit ProviderData(bool withProviders = true) {
        path_ = dir_.path() / "data.json";
        std::ofstream(path_) << (withProviders ? R"({
            "users": [{"name": "presenter", "password": "presenter"},
                      {"name": "alice", "password": "wonder"},
                      {"name": "campus\\bob", "password": "b0b", "provider": "campus"}],
            "providers": [{"Name": "campus", "Description": "Campus login"},
                          {"Name": "guests", "Description": "Guest accounts"}]
        })"
                                               : R"({"users": [{"name": "presenter", "password": "presenter"}]})");
    }
    // Builds a DevServer argument list: --quiet and --data with this object's file come first, and
    // the given extra arguments are appended after them. For example, args({"--slow-ms", "1500"})
    // yields {"--quiet", "--data", <path>, "--slow-ms", "1500"}.
    std::vector<std::string> args(std::vector<std::string> more = {}) const {
        std::vector<std::string> out{"--quiet", "--data", path_.string()};
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }

private:
    // The temporary directory owns the data file, so a ProviderData must outlive every DevServer
    // given its args(). The tests get this by declaring it before the server, which makes it
    // destroyed after the server.
    test::TempDir dir_;
    std::filesystem::path path_;
};

// How many login attempts ran (each logs its start).
size_t attemptsStarted(const test::LogCapture& log) {
    // Counts log lines that mention loginCore. Each attempt logs that once as it starts, so the
    // count equals the number of attempts started. A capture with no such line gives 0.
    size_t n = 0;
    for (const auto& line : log.lines())
        if (line.find("LoginController::loginCore") != std::string::npos) ++n;
    return n;
}

// A server name nothing listens on.
std::string closedServerName() {
    // Starts a real server only to learn a host:port, then stops it before returning, so a
    // connection to the returned name finds nothing listening.
    DevServer server({"--quiet"});
    std::string name = server.serverName();
    server.stop();
    return name;
}

// ---- names and addresses

TEST(LoginNames, ServerNameKeepsOnlyHostAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"lectures.example.edu", "lectures.example.edu"},
        {"http://lectures.example.edu", "lectures.example.edu"},
        {"http://lectures.example.edu/", "lectures.example.edu"},
        {"http://127.0.0.1:8080/Orvanta/Pages/Sessions/List.aspx", "127.0.0.1:8080"},
        {"lectures.example.edu:81/Orvanta", "lectures.example.edu:81"},
        {"http://http://host", "host"},
        {"host/http://other", "host"},
        {"ahttp://b", "ab"},
        {"/path", ""},
        {"", ""},
        {"https://lectures.example.edu", "https://lectures.example.edu"},
        {"https://lectures.example.edu:8443/Orvanta/Pages/Sessions/List.aspx", "https://lectures.example.edu:8443"},
        {"HTTPS://host/", "https://host"},
        {"https://", ""},
        {"host/https://other", "host"},
    };
    // Streaming the typed text makes a failing case name its own input.
    for (const auto& [typed, stored] : cases) EXPECT_EQ(control::normalizeServerName(typed), stored) << typed;
}

// The login name joins the consumer key and userkey with a backslash, whatever the order of the
// query parameters, and a fragment is ignored. The key orvantainternal gives the bare userkey, but
// only in exactly that spelling: "OrvantaInternal" is treated as a provider. With no key at all,
// the name still starts with a backslash.
TEST(LoginNames, ProviderAddressGivesTheLoginName) {
    const std::pair<const char*, const char*> cases[] = {
        {"orvanta-recorder://h/?oauth_consumer_key=orvantainternal&userkey=alice", "alice"},
        {"orvanta-recorder://h/?userkey=bob&oauth_consumer_key=campus", "campus\\bob"},
        {"orvanta-recorder://h/?oauth_consumer_key=campus&userkey=bob#fragment", "campus\\bob"},
        {"orvanta-recorder://h/?oauth_consumer_key=OrvantaInternal&userkey=alice", "OrvantaInternal\\alice"},
        {"orvanta-recorder://h/?userkey=alice", "\\alice"},
    };
    for (const auto& [url, login] : cases) EXPECT_EQ(control::loginNameFromOAuthURL(url), login) << url;
}

// The offset is the server time, counted in seconds since 1601, minus the local time, counted in
// seconds since 1970, after the 11644473600-second gap between the two epochs is taken away. So a
// server reading 90.5 seconds past the local instant gives +90.5, and one an hour behind gives
// -3600.
TEST(LoginNames, TimeOffsetIsServerClockAheadOfLocalClock) {
    // 2024-01-01 00:00:00 UTC, as seconds since 1970 and since 1601.
    const auto local = std::chrono::system_clock::time_point(std::chrono::seconds(1704067200));
    const double server1601 = 1704067200.0 + 11644473600.0;
    EXPECT_DOUBLE_EQ(control::timeOffsetFromServerTime(server1601, local), 0.0);
    EXPECT_DOUBLE_EQ(control::timeOffsetFromServerTime(server1601 + 90.5, local), 90.5);
    EXPECT_DOUBLE_EQ(control::timeOffsetFromServerTime(server1601 - 3600, local), -3600.0);
}

// In the recordings link, the user, the password and ReturnURL are all percent-encoded. For
// example, the backslash becomes %5C, "+" becomes %2B, "/" becomes %2F and "=" becomes %3D. In the
// provider link, only the instance value is encoded, while its returnURL stays literal.
TEST(LoginNames, WebAddressesCarryEncodedValues) {
    EXPECT_EQ(control::manageRecordingsAddress("h:81", "campus\\bob", "ab+/c=="),
              "http://h:81/Orvanta/Pages/Recorder/AuthRedirect.aspx?user=campus%5Cbob&pass=ab%2B%2Fc%3D%3D"
              "&ReturnURL=http%3A%2F%2Fh%3A81%2FOrvanta%2FPages%2FSessions%2FList.aspx");
    EXPECT_EQ(control::externalProviderAddress("h:81", "campus"),
              "http://h:81/Orvanta/Pages/Auth/Login.aspx?instance=campus&action=relogin"
              "&returnURL=http://h:81/Orvanta/Pages/Recorder/ExternalLogin.aspx");
    // An https server keeps its scheme in every address.
    EXPECT_EQ(control::manageRecordingsAddress("https://h:8443", "bob", "x"),
              "https://h:8443/Orvanta/Pages/Recorder/AuthRedirect.aspx?user=bob&pass=x"
              "&ReturnURL=https%3A%2F%2Fh%3A8443%2FOrvanta%2FPages%2FSessions%2FList.aspx");
    EXPECT_EQ(control::externalProviderAddress("https://h", "campus"),
              "https://h/Orvanta/Pages/Auth/Login.aspx?instance=campus&action=relogin"
              "&returnURL=https://h/Orvanta/Pages/Recorder/ExternalLogin.aspx");
    // A provider name cannot add parameters of its own.
    EXPECT_EQ(control::externalProviderAddress("h", "a&action=x"),
              "http://h/Orvanta/Pages/Auth/Login.aspx?instance=a%26action%3Dx&action=relogin"
              "&returnURL=http://h/Orvanta/Pages/Recorder/ExternalLogin.aspx");
}

// ---- the password road

struct PasswordLogin : ::testing::Test {
    // Members are built in declaration order, so the log capture exists before the server and the
    // harness start and sees their output. The server is a fresh one for each test.
    test::LogCapture log;
    DevServer server{{"--quiet"}};
    LoginHarness h;
};

TEST_F(PasswordLogin, SucceedsAndPublishesTheSession) {
    // The server is given with a scheme and a path, which checks that the stored kServer (see
    // below) is reduced to the bare host:port.
    h.usePassword("http://" + server.serverName() + "/Orvanta/", "presenter", "presenter");
    // A cookie is stored before the login to show that a successful login leaves it in place.
    h.settings.setString(keys::kAuthCookie, "old cookie");
    // Taken before the login starts, so a kLastLogIn written by the login must be at or after it.
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(h.runLogin());

    EXPECT_TRUE(h.loggedIn.get());
    // The harness records each change of loggedIn. A single true means the value went from false
    // to true once, with no extra publications.
    EXPECT_EQ(h.loggedInChanges, std::vector<bool>{true});
    EXPECT_TRUE(h.everyChangeOnMainThread());
    EXPECT_EQ(h.login->loginStatus().get(), control::kLoggedIn);
    EXPECT_EQ(h.login->loginMessage().get(), "");
    EXPECT_TRUE(h.login->showMessageArea().get());
    EXPECT_FALSE(h.login->isLoginRunning());
    EXPECT_EQ(h.settings.stringForKey(keys::kServer), server.serverName()) << "stored as the bare host";
    auto lastLogIn = h.settings.dateForKey(keys::kLastLogIn);
    ASSERT_TRUE(lastLogIn.has_value());
    EXPECT_GE(*lastLogIn, before);
    EXPECT_EQ(h.settings.stringForKey(keys::kAuthCookie), "old cookie") << "only a logout forgets it";

    // Encrypting the same password again must give the value the controller published, because the
    // recordings link below is built from that value.
    const auto encrypted = service::encryptPassword("presenter").value();
    EXPECT_EQ(h.login->encryptedPassword().get(), encrypted);
    EXPECT_EQ(h.login->loginInfo().get().DataReceiverEndpoint, server.receiverUrl());
    // The server runs on this machine's clock.
    EXPECT_LT(std::fabs(h.login->timeOffset().get()), 5.0);

    // When logged in, the recordings link is live: blue, underlined, and carrying the user with
    // the encrypted password. Compare it with the gray, empty link after a failed login.
    const auto link = h.login->manageUrl().get();
    EXPECT_EQ(link.text, control::kManageOnlineRecordings);
    EXPECT_EQ(link.link, control::manageRecordingsAddress(server.serverName(), "presenter", encrypted));
    EXPECT_EQ(link.color, model::StyledText::Color::Blue);
    EXPECT_TRUE(link.underlined);
}

// The first, correct login sets kLastLogIn and loggedIn. The second login, with only the password
// changed, must then flip loggedIn back to false and must leave the earlier timestamp unchanged.
TEST_F(PasswordLogin, WrongPasswordIsReportedAndForgetsTheProviderLogin) {
    h.usePassword(server.serverName(), "presenter", "presenter");
    ASSERT_TRUE(h.runLogin());
    const auto firstLogIn = h.settings.dateForKey(keys::kLastLogIn);
    ASSERT_TRUE(firstLogIn.has_value());

    // This cookie is planted before the refused login. Its removal, checked below, shows that a
    // refused password login forgets it.
    h.settings.setString(keys::kAuthCookie, "old cookie");
    h.login->password().set("wrong");
    ASSERT_TRUE(h.runLogin());
    EXPECT_FALSE(h.loggedIn.get());
    EXPECT_EQ(h.loggedInChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(h.everyChangeOnMainThread());
    EXPECT_EQ(h.login->loginMessage().get(), control::kInvalidLogin);
    EXPECT_EQ(h.login->loginStatus().get(), control::kInvalidLogin);
    EXPECT_EQ(h.settings.dateForKey(keys::kLastLogIn), firstLogIn) << "written only by a successful login";
    EXPECT_FALSE(h.settings.contains(keys::kAuthCookie));
    const auto link = h.login->manageUrl().get();
    EXPECT_EQ(link.color, model::StyledText::Color::Gray);
    EXPECT_EQ(link.link, "");
    EXPECT_FALSE(link.underlined);
}

// Each case leaves out one of server, user name or password (or all of them). logIn must then
// return without starting a thread: the status stays kNotLoggedIn and the message area stays
// hidden.
TEST_F(PasswordLogin, MissingPiecesStartNoAttempt) {
    struct Case {
        const char* what;
        std::optional<std::string> server, user;
        std::string password;
    };
    // The fixture's running server only supplies a valid name here. Because nothing connects to
    // it, the log check at the end can demand zero attempts.
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, ""},
        {"no server", std::nullopt, "presenter", "presenter"},
        {"empty server", "", "presenter", "presenter"},
        {"no user name", server.serverName(), std::nullopt, "presenter"},
        {"no password", server.serverName(), "presenter", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh harness per case keeps one case's settings from reaching the next.
        LoginHarness fresh;
        if (c.server) fresh.settings.setString(keys::kServer, *c.server);
        if (c.user) fresh.settings.setString(keys::kLogin, *c.user);
        fresh.login->password().set(c.password);
        fresh.login->logIn();
        EXPECT_FALSE(fresh.login->isLoginRunning());
        EXPECT_EQ(fresh.login->loginStatus().get(), control::kNotLoggedIn);
        EXPECT_FALSE(fresh.login->showMessageArea().get());
    }
    // The log is shared by all cases, so zero loginCore lines proves that no case started an
    // attempt.
    EXPECT_EQ(attemptsStarted(log), 0u);
}

TEST_F(PasswordLogin, LogOutReactsEveryTimeItIsSet) {
    h.usePassword(server.serverName(), "presenter", "presenter");
    ASSERT_TRUE(h.runLogin());
    // The first logOut turns a live session off: loggedIn becomes false, the status returns to
    // kNotLoggedIn and the recordings link is emptied.
    h.login->logOut();
    EXPECT_FALSE(h.loggedIn.get());
    EXPECT_EQ(h.login->loginStatus().get(), control::kNotLoggedIn);
    EXPECT_EQ(h.login->manageUrl().get().link, "");

    // Already logged out: the provider login is forgotten all the same.
    h.settings.setString(keys::kOAuthURL, "orvanta-recorder://h/?oauth_consumer_key=orvantainternal&userkey=alice");
    h.settings.setString(keys::kAuthCookie, "old cookie");
    h.login->logOut();
    EXPECT_FALSE(h.settings.contains(keys::kOAuthURL));
    EXPECT_FALSE(h.settings.contains(keys::kAuthCookie));
    // The second logOut cleared the settings but added no further false, because loggedIn was
    // already false.
    EXPECT_EQ(h.loggedInChanges, (std::vector<bool>{true, false}));
}

// ---- the identity-provider road

TEST(ProviderLogin, ConsumerKeyDecidesTheStoredLoginName) {
    // Each case stores only a server and a provider address, with no user name or password. The
    // login name that gets stored follows the consumer key. campus\alice is refused because the
    // data file has no such account under campus, yet that name is still written to kLogin.
    ProviderData data;
    DevServer server(data.args());
    struct Case {
        std::string query;
        bool loggedIn;
        std::string login;
    };
    const Case cases[] = {
        {"oauth_consumer_key=orvantainternal&userkey=alice", true, "alice"},
        {"userkey=bob&oauth_consumer_key=campus", true, "campus\\bob"},
        {"oauth_consumer_key=campus&userkey=alice", false, "campus\\alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        LoginHarness h;
        // The address's host is the live server, and only the query differs between cases.
        const std::string url = "orvanta-recorder://" + server.serverName() + "/?" + c.query;
        h.settings.setString(keys::kServer, server.serverName());
        h.settings.setString(keys::kOAuthURL, url);
        h.settings.setBool(keys::kSaveLogin, true);
        ASSERT_TRUE(h.runLogin()) << "no user name or password is needed";
        EXPECT_EQ(h.loggedIn.get(), c.loggedIn);
        EXPECT_TRUE(h.everyChangeOnMainThread());
        EXPECT_EQ(h.settings.stringForKey(keys::kLogin), c.login);
        EXPECT_EQ(h.login->encryptedPassword().get(), "") << "set only on the password road";
        if (c.loggedIn) {
            EXPECT_EQ(h.login->loginStatus().get(), control::kLoggedIn);
            EXPECT_EQ(h.settings.stringForKey(keys::kOAuthURL), url);
        } else {
            EXPECT_EQ(h.login->loginStatus().get(), control::kInvalidLogin);
            EXPECT_FALSE(h.settings.contains(keys::kOAuthURL)) << "a failed provider login forgets the address";
        }
    }
}

// All three scopes use one server. The first scope creates the session with a password login. The
// second sees that a working cookie takes precedence over a provider address for another user. The
// third has a saved user name with no session on the server, so the cookie is refused and the
// address is used.
TEST(ProviderLogin, SavedLoginTriesTheCookieFirst) {
    ProviderData data;
    DevServer server(data.args());
    test::LogCapture log;
    // The server remembers presenter from a password login.
    {
        LoginHarness h;
        h.usePassword(server.serverName(), "presenter", "presenter");
        ASSERT_TRUE(h.runLogin());
        ASSERT_TRUE(h.loggedIn.get());
    }
    // An address that would log in as somebody else is not used when the cookie works.
    {
        LoginHarness h;
        h.settings.setString(keys::kServer, server.serverName());
        h.settings.setString(keys::kLogin, "presenter");
        h.settings.setString(keys::kOAuthURL, "orvanta-recorder://h/?oauth_consumer_key=orvantainternal&userkey=alice");
        ASSERT_TRUE(h.runLogin());
        EXPECT_TRUE(h.loggedIn.get());
        EXPECT_TRUE(log.contains("Logged in with cookie."));
        // kLogin still says presenter, whereas the address would have stored alice.
        EXPECT_EQ(h.settings.stringForKey(keys::kLogin), "presenter") << "the address was not used";
    }
    // alice never logged in: the cookie fails and the address is used.
    {
        LoginHarness h;
        h.settings.setString(keys::kServer, server.serverName());
        h.settings.setString(keys::kLogin, "alice");
        h.settings.setString(keys::kOAuthURL, "orvanta-recorder://h/?oauth_consumer_key=orvantainternal&userkey=alice");
        ASSERT_TRUE(h.runLogin());
        EXPECT_TRUE(h.loggedIn.get());
        EXPECT_TRUE(log.contains("Could not log in with cookie, proceeding to manual login with OAuth."));
    }
}

// ---- failures

TEST(LoginFailure, UnreachableServerForgetsTheProviderLogin) {
    // The capture spans both rounds, so the exception line checked at the end may come from either
    // round.
    test::LogCapture log;
    const std::string closed = closedServerName();
    // Both rounds point the harness at the closed server. The provider round also stores an
    // address, and both rounds must end with that address, the cookie and any kLastLogIn absent.
    // Exactly one attempt finishes each time.
    for (bool viaProvider : {false, true}) {
        SCOPED_TRACE(viaProvider ? "identity provider" : "password");
        LoginHarness h;
        h.usePassword(closed, "presenter", "presenter");
        if (viaProvider)
            h.settings.setString(keys::kOAuthURL, "orvanta-recorder://h/?oauth_consumer_key=orvantainternal&userkey=a");
        h.settings.setString(keys::kAuthCookie, "old cookie");
        ASSERT_TRUE(h.runLogin());
        EXPECT_FALSE(h.loggedIn.get());
        // loggedIn starts false in a fresh harness and stays false, so no change is recorded.
        EXPECT_EQ(h.loggedInChanges, std::vector<bool>{}) << "it was false already";
        EXPECT_EQ(h.login->loginMessage().get(), control::kServerUnreachable);
        EXPECT_EQ(h.login->loginStatus().get(), control::kNotLoggedIn);
        EXPECT_FALSE(h.settings.contains(keys::kOAuthURL));
        EXPECT_FALSE(h.settings.contains(keys::kAuthCookie));
        EXPECT_FALSE(h.settings.contains(keys::kLastLogIn));
        EXPECT_EQ(h.attemptsFinished, 1);
    }
    EXPECT_TRUE(log.contains("Exception: "));
}

TEST(LoginFailure, OutdatedRecorderIsSentToTheDownload) {
    test::LogCapture log;
    // The server demands recorder version 999.0, which the login is expected to fail. It reports
    // kRecorderOutOfDate and publishes the server's download page as requiredVersion.
    DevServer server({"--quiet", "--min-recorder-version", "999.0"});
    LoginHarness h;
    // A day-old kLastLogIn lets the test check below that the refused login does not overwrite it.
    h.settings.setDate(keys::kLastLogIn, std::chrono::system_clock::now() - std::chrono::hours(24));
    const auto lastLogIn = h.settings.dateForKey(keys::kLastLogIn);
    // The sheet is opened first, so the test can see the version refusal close it and open the
    // new-version sheet exactly once.
    h.login->showLoginWindow();
    ASSERT_TRUE(h.login->loginWindowShowing().get());
    h.usePassword(server.serverName(), "presenter", "presenter");
    ASSERT_TRUE(h.runLogin());

    const std::string download = server.baseUrl() + "/Orvanta/Pages/Recorder/Download.aspx";
    EXPECT_FALSE(h.loggedIn.get());
    EXPECT_EQ(h.login->loginMessage().get(), control::kRecorderOutOfDate);
    EXPECT_EQ(h.login->loginStatus().get(), control::kNotLoggedIn);
    EXPECT_EQ(h.login->requiredVersion().get(), download);
    EXPECT_TRUE(log.contains("Required version: " + download));
    EXPECT_EQ(h.ui.newVersionSheets, 1);
    EXPECT_EQ(h.ui.sheetsClosed, 1);
    EXPECT_FALSE(h.login->loginWindowShowing().get());
    EXPECT_EQ(h.settings.dateForKey(keys::kLastLogIn), lastLogIn);
}

// ---- cancelling

TEST(LoginCancel, StatusChangesAtOnceAndTheOutcomeStillArrives) {
    test::LogCapture log;
    // A 1500 ms server delay keeps the attempt running while logIn is called again and cancelLogin
    // is called. The first-use round (no kLastLogIn) expects the cancel to terminate the app once;
    // the other round expects no termination.
    DevServer server({"--quiet", "--slow-ms", "1500"});
    for (bool firstUse : {false, true}) {
        SCOPED_TRACE(firstUse ? "first use" : "logged in before");
        LoginHarness h;
        if (!firstUse) h.settings.setDate(keys::kLastLogIn, std::chrono::system_clock::now());
        h.login->showLoginWindow();
        h.usePassword(server.serverName(), "presenter", "presenter");
        h.login->logIn();
        ASSERT_TRUE(h.login->isLoginRunning());
        EXPECT_EQ(h.login->loginStatus().get(), control::kLoggingIn);
        // A second logIn while one runs starts nothing. The final count of two loginCore lines
        // over two rounds confirms this.
        h.login->logIn();  // one attempt at a time

        // cancelLogin resets the status and closes the sheet at once, without waiting for the
        // server.
        h.login->cancelLogin();
        EXPECT_FALSE(h.login->isLoginRunning());
        EXPECT_EQ(h.login->loginStatus().get(), control::kNotLoggedIn);
        EXPECT_FALSE(h.login->loginWindowShowing().get());
        EXPECT_EQ(h.ui.sheetsClosed, 1);
        EXPECT_EQ(h.ui.terminations, firstUse ? 1 : 0) << "cancelling the first login quits";

        // The call already under way is not interrupted; its outcome is applied when it returns.
        ASSERT_TRUE(h.waitForAttempts(1));
        EXPECT_TRUE(h.loggedIn.get());
        EXPECT_TRUE(h.everyChangeOnMainThread());
        EXPECT_EQ(h.login->loginStatus().get(), control::kLoggedIn);
        // Joins the worker so the harness is not destroyed while the thread is still running.
        h.login->waitForLoginThread();
        EXPECT_EQ(h.attemptsFinished, 1);
    }
    EXPECT_EQ(attemptsStarted(log), 2u) << "one attempt per round";
}

TEST(LoginCancel, CancelledAttemptDoesNotOverwriteANewerOne) {
    // The slow server holds a wrong-password attempt for 2000 ms while a second, correct attempt
    // against the fast server finishes first.
    DevServer slow({"--quiet", "--slow-ms", "2000"});
    DevServer fast({"--quiet"});
    test::LogCapture log;
    LoginHarness h;
    // With kLastLogIn set this is not a first use, so cancelling does not terminate the app.
    h.settings.setDate(keys::kLastLogIn, std::chrono::system_clock::now());
    h.usePassword(slow.serverName(), "presenter", "wrong");
    h.login->logIn();
    ASSERT_TRUE(h.login->isLoginRunning());
    h.login->cancelLogin();

    h.usePassword(fast.serverName(), "presenter", "presenter");
    ASSERT_TRUE(h.runLogin());
    EXPECT_TRUE(h.loggedIn.get());

    // The cancelled attempt's refusal comes later and is dropped.
    h.login->waitForLoginThread();
    EXPECT_TRUE(h.loggedIn.get());
    EXPECT_EQ(h.login->loginStatus().get(), control::kLoggedIn);
    // Only the newer attempt counts as finished. The cancelled one ran, as the two loginCore lines
    // show, but its refusal was discarded.
    EXPECT_EQ(h.attemptsFinished, 1);
    EXPECT_EQ(attemptsStarted(log), 2u);
    EXPECT_TRUE(log.contains("its outcome is dropped"));
}

TEST(LoginCancel, DestroyingTheControllerGivesUpTheAttempt) {
    // A server that never answers: the controller goes at once, without running the loop and
    // without leaving its thread behind; nothing of the attempt happens afterwards.
    DevServer server({"--quiet", "--silent", "LoginWithPassword"});
    LoginHarness h;
    h.usePassword(server.serverName(), "presenter", "presenter");
    h.login->logIn();
    ASSERT_TRUE(h.login->isLoginRunning());
    // Spins the main loop for 200 ms (the predicate is always false), so the attempt is well under
    // way before the controller goes.
    h.loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    const auto before = std::chrono::steady_clock::now();
    // Destroying the controller must return within 10 seconds, without waiting for the blocked
    // server call.
    h.login.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10)) << "it waited for the server";
    // Running the loop again gives any queued callback a chance to run. None may set loggedIn or
    // count a finished attempt.
    h.loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(h.loggedIn.get());
    EXPECT_EQ(h.attemptsFinished, 0);
    EXPECT_TRUE(h.everyChangeOnMainThread());
}

// ---- the login sheet

TEST(LoginSheet, ShowingPreparesTheSheet) {
    // The inputs are loggedInBefore, saveLogin and mainWindow; the expected results are showing,
    // keepsLogin, messageArea and cancelTitle. First use shows the welcome text, the message area
    // and a Quit button. An unsaved login loses both kLogin and the typed password. Without a main
    // window the sheet counts as shown but is not showing.
    struct Case {
        const char* what;
        bool loggedInBefore, saveLogin, mainWindow;
        bool showing, keepsLogin, messageArea;
        const char* cancelTitle;
    };
    const Case cases[] = {
        {"first use", false, false, true, true, false, true, control::kQuitTitle},
        {"saved login", true, true, true, true, true, false, control::kCancelTitle},
        {"login not saved", true, false, true, true, false, false, control::kCancelTitle},
        {"no main window", true, true, false, false, true, false, control::kCancelTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginHarness h;
        h.ui.hasMainWindow = c.mainWindow;
        if (c.loggedInBefore) h.settings.setDate(keys::kLastLogIn, std::chrono::system_clock::now());
        h.settings.setBool(keys::kSaveLogin, c.saveLogin);
        h.settings.setString(keys::kLogin, "presenter");
        h.login->password().set("secret");
        // Both flags are set before showing, so the test can see showLoginWindow hide the provider
        // page and set the message area afresh.
        h.login->externalLoginShowing().set(true);
        h.login->showMessageArea().set(true);

        h.login->showLoginWindow();
        EXPECT_EQ(h.ui.sheetsShown, 1);
        EXPECT_EQ(h.login->loginWindowShowing().get(), c.showing);
        EXPECT_FALSE(h.login->externalLoginShowing().get());
        EXPECT_EQ(h.settings.contains(keys::kLogin), c.keepsLogin);
        EXPECT_EQ(h.login->password().get(), c.keepsLogin ? "secret" : "");
        EXPECT_EQ(h.login->showMessageArea().get(), c.messageArea);
        EXPECT_EQ(h.login->cancelLoginText().get(), c.cancelTitle);
        EXPECT_EQ(h.login->loginMessage().get(), c.loggedInBefore ? "" : control::kFirstUseWelcome);

        // When the sheet is already showing, the second call presents nothing. In the
        // no-main-window case nothing is showing, so it is presented again, giving 2. didEndSheet
        // then clears the showing flag in every case.
        h.login->showLoginWindow();
        EXPECT_EQ(h.ui.sheetsShown, c.showing ? 1 : 2) << "a sheet on screen is not shown again";
        h.login->didEndSheet();
        EXPECT_FALSE(h.login->loginWindowShowing().get());
    }
}

// A successful login closes the sheet even though its button reads Quit, and nothing terminates. A
// later refused login leaves the reopened sheet up and sheetsClosed at 1.
TEST(LoginSheet, SuccessfulLoginClosesTheSheet) {
    DevServer server({"--quiet"});
    LoginHarness h;
    h.login->showLoginWindow();
    ASSERT_TRUE(h.login->loginWindowShowing().get());
    EXPECT_EQ(h.login->cancelLoginText().get(), control::kQuitTitle);
    h.usePassword(server.serverName(), "presenter", "presenter");
    ASSERT_TRUE(h.runLogin());
    EXPECT_EQ(h.ui.sheetsClosed, 1);
    EXPECT_FALSE(h.login->loginWindowShowing().get());
    EXPECT_EQ(h.ui.terminations, 0);

    // A failed login keeps it open.
    h.login->showLoginWindow();
    h.usePassword(server.serverName(), "presenter", "wrong");
    ASSERT_TRUE(h.runLogin());
    EXPECT_TRUE(h.login->loginWindowShowing().get());
    EXPECT_EQ(h.ui.sheetsClosed, 1);
}

// ---- identity providers

TEST(ExternalProviders, PopUpListsTheServersProviders) {
    ProviderData withProviders;
    ProviderData withoutProviders(false);
    DevServer two(withProviders.args());
    DevServer none(withoutProviders.args());
    struct Case {
        const char* what;
        std::string server, login;
        std::vector<std::string> titles;
        int selected;
        bool enabled;
    };
    const Case cases[] = {
        {"providers", two.serverName(), "presenter", {"Orvanta", "Campus login", "Guest accounts"}, 0, true},
        {"login of a provider", two.serverName(), "guests\\eve", {"Orvanta", "Campus login", "Guest accounts"}, 2,
         true},
        {"server typed with its scheme", "http://" + two.serverName() + "/", "", {"Orvanta", "Campus login",
                                                                                   "Guest accounts"}, 0, true},
        {"no providers", none.serverName(), "", {"Orvanta"}, 0, false},
        {"unreachable server", closedServerName(), "", {"Error Loading Providers"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginHarness h;
        h.settings.setString(keys::kServer, c.server);
        if (!c.login.empty()) h.settings.setString(keys::kLogin, c.login);
        // Before any load, the pop-up is hidden and the load button is enabled, because a server
        // is set.
        EXPECT_TRUE(h.login->externalProviders().get().popUpHidden);
        EXPECT_TRUE(h.login->externalProviders().get().updateButtonEnabled);

        std::vector<std::vector<std::string>> shown;
        // The observer records the titles of every published list. It stays registered while watch
        // is alive, so the count of publications can be checked.
        auto watch = h.login->externalProviders().observe([&](const control::ExternalProviderList& list) {
            std::vector<std::string> titles;
            for (const auto& item : list.items) titles.push_back(item.title);
            shown.push_back(titles);
        });
        // The loading entry must be published before getExternalProviders returns. The real list
        // arrives only while the main loop runs, which gives exactly two publications.
        h.login->getExternalProviders();
        // The interim text shows while the main loop goes on; the answer replaces it.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], std::vector<std::string>{control::kLoadingProviders});
        ASSERT_TRUE(h.loop.runUntil([&] { return !h.login->isLoadingProviders(); }, std::chrono::seconds(30)));
        ASSERT_EQ(shown.size(), 2u);
        const auto list = h.login->externalProviders().get();
        std::vector<std::string> titles;
        for (const auto& item : list.items) titles.push_back(item.title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(list.selectedIndex, c.selected);
        EXPECT_EQ(list.popUpEnabled, c.enabled);
        EXPECT_FALSE(list.popUpHidden);
        EXPECT_TRUE(list.updateButtonHidden);
        EXPECT_FALSE(list.items.front().provider.has_value());
    }
}

TEST(ExternalProviders, ServerChangeBringsBackTheLoadButton) {
    ProviderData data;
    DevServer server(data.args());
    LoginHarness h;
    // With no server set, the load button starts disabled.
    EXPECT_FALSE(h.login->externalProviders().get().updateButtonEnabled) << "no server yet";
    h.settings.setString(keys::kServer, server.serverName());
    ASSERT_TRUE(h.loadProviders());
    ASSERT_FALSE(h.login->externalProviders().get().popUpHidden);

    // Changing kServer takes effect at once, with no loop run: the pop-up hides and the load
    // button returns. The button stays disabled while the server is empty and becomes enabled for
    // any non-empty name.
    h.settings.setString(keys::kServer, "");
    auto list = h.login->externalProviders().get();
    EXPECT_TRUE(list.popUpHidden);
    EXPECT_FALSE(list.updateButtonHidden);
    EXPECT_FALSE(list.updateButtonEnabled);
    h.settings.setString(keys::kServer, "elsewhere");
    EXPECT_TRUE(h.login->externalProviders().get().updateButtonEnabled);
}

TEST(ExternalProviders, ProviderPageSignsTheUserIn) {
    ProviderData data;
    DevServer server(data.args());
    LoginHarness h;
    h.settings.setString(keys::kServer, server.serverName());
    ASSERT_TRUE(h.loadProviders());
    h.login->loginMessage().set("earlier message");
    std::vector<std::string> pages;
    auto watch = h.login->externalPageAddress().observe([&](const std::string& a) { pages.push_back(a); });

    // Index 1 is campus. Selecting it returns the provider address and publishes it after
    // about:blank, which clears the web view before the provider page loads. It also shows the
    // page, sets the loading flag and clears the earlier message.
    const auto address = h.login->setExternalProvider(1);
    const std::string expected = "http://" + server.serverName() +
                                 "/Orvanta/Pages/Auth/Login.aspx?instance=campus&action=relogin&returnURL=http://" +
                                 server.serverName() + "/Orvanta/Pages/Recorder/ExternalLogin.aspx";
    ASSERT_EQ(address, expected);
    EXPECT_EQ(pages, (std::vector<std::string>{"about:blank", expected}));
    EXPECT_TRUE(h.login->externalLoginShowing().get());
    EXPECT_TRUE(h.login->loadingExternalPage().get());
    EXPECT_EQ(h.login->loginMessage().get(), "");
    EXPECT_EQ(h.login->externalProviders().get().selectedIndex, 1);

    // The page the server serves there hands over the provider account.
    const std::string page = test::commandOutput("curl -s '" + *address + "'");
    EXPECT_NE(page.find(R"(function getUserInfo() { return "campus\\bob\nb0b"; })"), std::string::npos) << page;
    // Counted relative to the value before, so the wait below is for the login this page starts
    // and not for an earlier one.
    const int finishedBefore = h.attemptsFinished;
    // The text is split at the line feed into kLogin and the password, and a login starts with
    // them.
    h.login->webViewDidFinishLoad("campus\\bob\nb0b");
    ASSERT_TRUE(h.login->isLoginRunning());
    ASSERT_TRUE(h.waitForAttempts(finishedBefore + 1));
    EXPECT_TRUE(h.loggedIn.get());
    EXPECT_EQ(h.settings.stringForKey(keys::kLogin), "campus\\bob");
    EXPECT_EQ(h.login->password().get(), "b0b");

    // Back to the server's own accounts.
    EXPECT_EQ(h.login->setExternalProvider(0), std::nullopt);
    EXPECT_FALSE(h.login->externalLoginShowing().get());
    EXPECT_FALSE(h.login->loadingExternalPage().get());
    EXPECT_EQ(h.login->setExternalProvider(7), std::nullopt);
}

TEST(ExternalProviders, PageWithoutCredentialsAsksForTheProviderLogin) {
    DevServer server({"--quiet"});
    // Both an absent result and an empty result from the page clear the loading flag, ask the user
    // to sign in on the provider page, and start no login.
    for (const std::optional<std::string>& info : {std::optional<std::string>(), std::optional<std::string>("")}) {
        LoginHarness h;
        h.usePassword(server.serverName(), "presenter", "presenter");
        h.login->loadingExternalPage().set(true);
        h.login->webViewDidFinishLoad(info);
        EXPECT_FALSE(h.login->loadingExternalPage().get());
        EXPECT_EQ(h.login->loginMessage().get(), control::kUseProviderPage);
        EXPECT_FALSE(h.login->isLoginRunning());
    }
    // A text without a line feed carries no password: no login starts.
    LoginHarness h;
    h.usePassword(server.serverName(), "presenter", "presenter");
    // Text without a line feed becomes the user name with an empty password, so the
    // missing-password rule stops the login.
    h.login->webViewDidFinishLoad("someone");
    EXPECT_EQ(h.settings.stringForKey(keys::kLogin), "someone");
    EXPECT_EQ(h.login->password().get(), "");
    EXPECT_FALSE(h.login->isLoginRunning());
}

}  // namespace
}  // namespace orvanta::login_test
