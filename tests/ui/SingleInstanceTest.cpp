// One program per user: later launches of the real orvanta-recorder hand their URL or hot key action
// to the running one (here: the desktop program in this process, or another real one) and end.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QProcess>

#include "core/Log.h"
#include "core/Util.h"
#include "support/LogCapture.h"
#include "ui/DesktopHarness.h"
#include "ui/SingleInstance.h"

namespace orvanta::ui::test {
namespace {

namespace fs = std::filesystem;

// Path of the built program, set by a compile definition.
constexpr const char* kRecorder = ORVANTA_RECORDER_PATH;

// A later launch of the real program, off screen, in the test's folders.
struct Launch {
    QProcess process;
    // Merged channels, so output() returns stdout and stderr together for failure messages.
    explicit Launch(const QStringList& arguments) {
        process.setProgram(QString::fromUtf8(kRecorder));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
    }
    // Runs the event loop (the running instance is this process) until the launch has ended.
    std::optional<int> exitCode(std::chrono::milliseconds limit = 30s) {
        // Returns nullopt both on a timeout and on an abnormal exit, so a comparison with 0 fails
        // in either case.
        if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, limit)) return std::nullopt;
        return process.exitStatus() == QProcess::NormalExit ? std::optional<int>(process.exitCode()) : std::nullopt;
    }
    std::string output() { return process.readAll().toStdString(); }
    ~Launch() {
        // A launch still running at destruction is asked to terminate, then killed if it has not
        // finished within 10 s, so no launch outlives its test.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) process.kill();
            process.waitForFinished(10000);
        }
    }
};

std::string loginUrl(const std::string& server, const std::string& query) {
    // The query is base64-encoded and put after "?login?" in the URL, e.g. loginUrl(server,
    // "userkey=first").
    return "orvanta-recorder://" + server + "/login?" + core::encodeBase64(query);
}

// What later launches inherit: a runtime folder of their own, no display, no session bus, no
// sound server, the test devices.
struct LaunchEnvironment {
    orvanta::test::ScopedEnvironment environment;
    fs::path runtime;

    // The runtime folder lives under the test's tmp folder and is readable by its owner only;
    // XDG_RUNTIME_DIR sends later launches there, and that is where the socket is expected.
    explicit LaunchEnvironment(const orvanta::test::UserFolders& folders) : runtime(folders.path("tmp") / "runtime") {
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        environment.set("XDG_RUNTIME_DIR", runtime.string());
        environment.set("HOME", folders.path("tmp").string());
        // With no display and the offscreen platform, launches open no windows.
        environment.set("DISPLAY", std::nullopt);
        environment.set("WAYLAND_DISPLAY", std::nullopt);
        environment.set("QT_QPA_PLATFORM", "offscreen");
        // The bus and sound server point at paths inside the runtime folder that this code never
        // creates.
        environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").string());
        environment.set("ORVANTA_TEST_DEVICES", "1");
        environment.set("PULSE_SERVER", "unix:" + (runtime / "no-sound-server").string());
    }
};

// A desktop program in this process that takes what later launches hand over.
struct RunningInstance {
    DesktopHarness harness;
    // Declared after harness, so it is built from harness.folders; members are initialised in
    // declaration order.
    LaunchEnvironment launches{harness.folders};
    fs::path& runtime = launches.runtime;
    std::unique_ptr<SingleInstance> instance;

    explicit RunningInstance(const DesktopSetup& setup = {}) : harness(setup) {}

    SingleInstance::Role start() {
        // Listens on the default socket path and forwards every request it receives to the desktop
        // program; the role it returns tells whether this process holds the socket.
        instance = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
        instance->setHandler([this](const InstanceRequest& request) { harness.desktop->handleRequest(request); });
        return instance->start(InstanceRequest{});
    }
};

TEST(SingleInstanceTest, CommandLinesBecomeRequests) {
    using Kind = InstanceRequest::Kind;
    struct Case {
        QStringList arguments;
        std::optional<InstanceRequest> request;
    };
    // A bare launch gives the empty request, and each flag gives its own kind. The scheme matches
    // regardless of case. Another scheme, a URL containing a newline, two flags at once, or --help
    // give no request and an error.
    const Case cases[] = {
        {{}, InstanceRequest{}},
        {{"--toggle-recording"}, InstanceRequest{Kind::ToggleRecording, {}}},
        {{"--toggle-pause"}, InstanceRequest{Kind::TogglePause, {}}},
        {{"orvanta-recorder://h:81/login?dT14"}, InstanceRequest{Kind::OpenUrl, "orvanta-recorder://h:81/login?dT14"}},
        {{"ORVANTA-RECORDER:x"}, InstanceRequest{Kind::OpenUrl, "ORVANTA-RECORDER:x"}},
        {{"http://h/x"}, std::nullopt},
        {{"orvanta-recorder://h/a\nTOGGLE-PAUSE"}, std::nullopt},  // one request could pass as two
        {{"--toggle-recording", "--toggle-pause"}, std::nullopt},
        {{"--help"}, std::nullopt},
    };
    for (const auto& c : cases) {
        QString error;
        const auto request = requestFromArguments(c.arguments, &error);
        EXPECT_EQ(request, c.request) << c.arguments.join(' ').toStdString();
        // An error is reported exactly when no request is made.
        EXPECT_EQ(error.isEmpty(), request.has_value());
        // What travels is what arrives.
        if (request) {
            EXPECT_EQ(decodeRequest(encodeRequest(*request)), request);
        }
    }
    // Decoding rejects a URL with an empty value and an unknown verb.
    EXPECT_EQ(decodeRequest("URL \n"), std::nullopt);
    EXPECT_EQ(decodeRequest("DELETE-ALL\n"), std::nullopt);
}

TEST(SingleInstanceTest, ALaterLaunchHandsItsUrlToTheRunningProgramWhichLogsInWithIt) {
    DesktopSetup setup;
    setup.serverFolders = nlohmann::json::array({serverFolder("Physics", {"Week 1"})});
    RunningInstance running(setup);
    orvanta::test::LogCapture log;
    // Nothing else holds the socket, so this process becomes the running one; otherwise the error
    // text explains why.
    ASSERT_EQ(running.start(), SingleInstance::Role::Running) << running.instance->errorText().toStdString();
    running.harness.desktop->launch();
    // The socket is named after the user's id and lies in the runtime folder.
    EXPECT_EQ(running.instance->socketPath().toStdString(),
              (running.runtime / ("orvanta-recorder-" + std::to_string(::getuid()) + ".sock")).string());
    struct stat info {};
    ASSERT_EQ(::stat(running.instance->socketPath().toLocal8Bit().constData(), &info), 0);
    // No group or other permission bits are set on the socket.
    EXPECT_EQ(info.st_mode & 077, 0u) << "only this user may hand requests over";

    const std::string server = running.harness.server->serverName();
    const std::string url = loginUrl(server, "oauth_consumer_key=orvantainternal&userkey=presenter");
    // The later launch hands its URL over and exits 0; the running program logs it, takes the
    // server from it and logs in as the user named in the query.
    Launch later({QString::fromStdString(url)});
    EXPECT_EQ(later.exitCode(), 0) << later.output();
    EXPECT_TRUE(waitFor([&] { return log.contains("Received URL " + url); }, 10s));
    auto& core = running.harness.core();
    EXPECT_EQ(core.settings().stringForKey(core::kServer), server);
    ASSERT_TRUE(waitFor([&] { return core.login().loggedIn().get(); }, 30s))
        << core.login().loginStatus().get() << " / " << core.login().loginMessage().get();
    EXPECT_EQ(core.settings().stringForKey(core::kLogin), "presenter");
}

TEST(SingleInstanceTest, TwoLaterLaunchesAtOnceAreBothHeardAndBothEnd) {
    RunningInstance running;
    orvanta::test::LogCapture log;
    ASSERT_EQ(running.start(), SingleInstance::Role::Running);
    running.harness.desktop->launch();
    // Only the arrival of each URL is checked here, not a login.
    const std::string first = loginUrl("127.0.0.1:9", "userkey=first");
    const std::string second = loginUrl("127.0.0.1:9", "userkey=second");
    // All three start together, and each must reach the running program and exit 0.
    Launch a({QString::fromStdString(first)});
    Launch b({QString::fromStdString(second)});
    Launch c({"--toggle-pause"});
    EXPECT_EQ(a.exitCode(), 0) << a.output();
    EXPECT_EQ(b.exitCode(), 0) << b.output();
    EXPECT_EQ(c.exitCode(), 0) << c.output();
    EXPECT_TRUE(waitFor([&] { return log.contains("Received URL " + first) && log.contains("Received URL " + second); }));
    EXPECT_TRUE(log.contains("hotKeyPressed(orvanta::control::Hotkey) 2")) << "the pause action arrived";
}

TEST(SingleInstanceTest, ASocketLeftByAProgramThatDiedIsTakenOver) {
    RunningInstance running;
    const QString path = SingleInstance::defaultSocketPath();
    {
        // A socket file nobody listens on any more.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.toLocal8Bit().constData());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::listen(fd, 1);
        ::close(fd);
        ASSERT_TRUE(fs::exists(path.toStdString()));
    }
    orvanta::test::LogCapture log;
    // start must notice that nobody listens on the old socket and take it over.
    ASSERT_EQ(running.start(), SingleInstance::Role::Running) << running.instance->errorText().toStdString();
    running.harness.desktop->launch();
    Launch later({"--toggle-recording"});
    EXPECT_EQ(later.exitCode(), 0) << later.output();
    EXPECT_TRUE(waitFor([&] { return log.contains("hotKeyPressed(orvanta::control::Hotkey) 1"); }, 10s));
    // The running program leaves no socket behind when it ends.
    running.instance.reset();
    EXPECT_FALSE(fs::exists(path.toStdString()));
}

TEST(SingleInstanceTest, OfProgramsStartedAtTheSameMomentOneRunsAndTakesTheOthersUrls) {
    // Real programs only: the running one is among them.
    orvanta::test::UserFolders folders;
    LaunchEnvironment environment(folders);
    std::vector<std::string> urls;
    std::vector<std::unique_ptr<Launch>> launches;
    for (int i = 0; i < 3; ++i) {
        urls.push_back(loginUrl("127.0.0.1:9", "userkey=race" + std::to_string(i)));
        launches.push_back(std::make_unique<Launch>(QStringList{QString::fromStdString(urls.back())}));
    }
    const fs::path logFile = core::logFilePath();
    // The log file is read afresh on every poll.
    auto logText = [&] {
        std::ifstream in(logFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Every URL reaches the one program that runs: its own from its command line, the others'
    // handed over.
    EXPECT_TRUE(waitFor(
        [&] {
            const auto text = logText();
            return std::all_of(urls.begin(), urls.end(),
                               [&](const std::string& url) { return text.find("Received URL " + url) != std::string::npos; });
        },
        60s))
        << logText();
    // Exactly one program stays running, the one holding the socket; the others have handed over
    // their URLs and ended.
    EXPECT_TRUE(waitFor(
        [&] {
            return std::count_if(launches.begin(), launches.end(), [](const auto& launch) {
                       return launch->process.state() != QProcess::NotRunning;
                   }) == 1;
        },
        20s));
    for (auto& launch : launches)
        if (launch->process.state() == QProcess::NotRunning) {
            // Each program that ended must have exited normally with 0.
            EXPECT_EQ(launch->exitCode(), 0) << launch->output();
        }
    const auto text = logText();
    // Counts the launch banners in the log: only the program that ran writes one.
    size_t banners = 0;
    for (size_t at = text.find("Orvanta Recorder launched version"); at != std::string::npos;
         at = text.find("Orvanta Recorder launched version", at + 1))
        ++banners;
    EXPECT_EQ(banners, 1u) << "exactly one program ran\n" << text;
}

}  // namespace
}  // namespace orvanta::ui::test
