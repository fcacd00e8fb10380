/*
 * These tests drive UpdateController end to end. A Debian package is built with dpkg-deb and
 * served over loopback, then downloaded into a private folder under the temporary folder. There it
 * is checked against the running version and package name, handed to an injected installer, and
 * followed by a relaunch through an injected starter. The fixture records what the installer and
 * starter were given, every alert and each progress step, so each test can compare the whole path
 * with what it expects. ShapedServer supplies slow, truncated and missing responses for the cancel
 * and failure cases, and a table test checks the naming helpers.
 */
#include "control/UpdateController.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/RunLoop.h"
#include "service/FileDownload.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace orvanta;
using namespace orvanta::control;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Missing parent folders are made first, so callers can write a deep path such as
// root/DEBIAN/control in one call. The stream is binary and a temporary, so the content is written
// byte for byte and the file is closed at the end of the statement.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A Debian package made the way a release is: its control file and the program in usr/bin.
fs::path buildPackage(const fs::path& work, const std::string& name, const std::string& version,
                      const fs::path& output) {
    // Each name and version pair gets its own root. remove_all clears what an earlier build of the
    // same pair left, so only the current files go into the package.
    const fs::path root = work / ("root-" + name + "-" + version);
    fs::remove_all(root);
    writeFile(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                               "\nArchitecture: all\nMaintainer: Test <test@example.org>\n"
                                               "Description: update fixture\n");
    writeFile(root / "usr" / "bin" / "orvanta-recorder", "#!/bin/sh\nexit 0\n");
    // Mode 0755, so the program the package installs can be run by anyone.
    fs::permissions(root / "usr" / "bin" / "orvanta-recorder", fs::perms::owner_all | fs::perms::group_read |
                                                                   fs::perms::group_exec | fs::perms::others_read |
                                                                   fs::perms::others_exec);
    // --root-owner-group puts root as owner of every file in the archive, whatever user runs the
    // test.
    const auto built =
        test::runProcess({"dpkg-deb", "--root-owner-group", "--build", root.string(), output.string()});
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed build is reported with dpkg-deb's stderr, and the path is still returned.
    EXPECT_EQ(built.code, 0) << built.err;
    return output;
}

// python3 -m http.server on loopback, serving a folder; the port is the one it reports.
class StaticServer {
public:
    explicit StaticServer(const fs::path& folder)
        : process_({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                    folder.string(), "0"}) {
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            const std::string out = process_.output();
            const auto at = out.find(" port ");
            if (at != std::string::npos) port_ = std::atoi(out.c_str() + at + 6);
            else std::this_thread::sleep_for(25ms);
        }
    }
    ~StaticServer() {
        // The server is stopped and waited for, so it never outlives the test that owns the served
        // folder.
        process_.kill(SIGTERM);
        process_.wait(10s);
    }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    int port() const { return port_; }

private:
    test::ChildProcess process_;
    int port_ = 0;
};

// A server whose answers the test shapes: slow, cut short, or refused.
class ShapedServer {
public:
    ShapedServer() {
        // The port is bound before the thread starts, so url() is valid as soon as the constructor
        // returns. listen_after_bind then blocks on its own thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ShapedServer() {
        // This is set before stop(), so a content provider still streaming returns false on its
        // next chunk. That lets the listen thread finish and join return.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    httplib::Server& server() { return server_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool stopping() const { return stopping_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// The sheet as the test sees it.
struct SheetRecord : UpdateUserInterface {
    // Begin titles, statuses and "end", in the order the controller sent them. Statuses that allow
    // cancelling carry a " (cancellable)" suffix.
    std::vector<std::string> steps;
    // The cancel action handed over by beginProgress; a test calls it as the sheet's Cancel button
    // would be pressed.
    std::function<void()> cancel;
    uint64_t lastReceived = 0;
    // Empty when the controller reports no known total.
    std::optional<uint64_t> lastTotal;
    // True between beginProgress and endProgress; each test expects it false once a run is over.
    bool shown = false;

    void beginProgress(const std::string& title, std::function<void()> c) override {
        steps.push_back("begin " + title);
        cancel = std::move(c);
        shown = true;
    }
    void updateProgress(uint64_t received, std::optional<uint64_t> total) override {
        lastReceived = received;
        lastTotal = total;
    }
    void setStatus(const std::string& text, bool cancellable) override {
        steps.push_back(text + (cancellable ? " (cancellable)" : ""));
    }
    void endProgress() override {
        steps.push_back("end");
        shown = false;
    }
};

// Keeps every alert, whether modal or sheet, answers each with button 0, and counts terminate
// requests instead of quitting.
struct RecordingUi : core::AppUserInterface {
    std::vector<core::Alert> sheets;
    int terminateRequests = 0;
    int runModalAlert(const core::Alert& alert) override {
        sheets.push_back(alert);
        return 0;
    }
    void showSheet(const core::Alert& alert, std::function<void(int)> completion) override {
        sheets.push_back(alert);
        // The completion runs at once with 0, so the controller goes on as if the first button had
        // been chosen.
        completion(0);
    }
    void terminateApplication() override { ++terminateRequests; }
    void replyToApplicationShouldTerminate(bool) override {}
};

struct UpdateControllerTest : ::testing::Test {
    test::TempDir dir;
    test::LogCapture log;
    core::RunLoop loop;
    RecordingUi ui;
    SheetRecord sheet;
    // dir is declared above these members and so is built first, which makes dir.path() valid in
    // these initializers.
    fs::path temporary = dir.path() / "tmp";
    fs::path served = dir.path() / "www";

    // What the injected installer and relaunch were handed.
    std::mutex mutex;
    std::vector<std::string> installedFiles;  // "Package Version" of each, read when it was handed over
    std::vector<std::vector<std::string>> started;
    // What the injected installer answers; a test changes it before starting a case.
    InstallResult installAnswer{InstallResult::Outcome::Installed, "installed by the test"};
    // Whether the detached start of the relaunch helper reports success.
    bool startAnswer = true;

    UpdateControllerTest() {
        fs::create_directories(temporary);
        fs::create_directories(served);
    }

    // The running version 1.4.2 is what every served package is compared against. Install reads
    // Package and Version with dpkg-deb -f at the moment it is handed the file, because the file
    // may be gone afterwards. For 1.10.0 the entry is "orvanta-recorder_1.10.0_all.deb\nPackage:
    // orvanta-recorder\nVersion: 1.10.0\n".
    UpdateEnvironment environment() {
        UpdateEnvironment env;
        env.applicationName = "Orvanta Recorder";
        env.runningVersion = "1.4.2";
        env.packageName = "orvanta-recorder";
        env.programName = "orvanta-recorder";
        env.temporaryFolder = temporary;
        env.install = [this](const fs::path& package) {
            const auto fields = test::runProcess({"dpkg-deb", "-f", package.string(), "Package", "Version"});
            std::lock_guard lock(mutex);
            installedFiles.push_back(package.filename().string() + "\n" + fields.out);
            return installAnswer;
        };
        env.relaunchHelper = "/opt/orvanta/libexec/orvanta-relaunch";
        // Only records the argv and starts nothing; the tests expect the helper, the installed
        // program's path and the process id.
        env.startDetached = [this](const std::vector<std::string>& argv) {
            started.push_back(argv);
            return startAnswer;
        };
        env.runningProgram = "/home/me/build/orvanta-recorder";
        env.processId = 4242;
        return env;
    }

    // Runs one update to its end (any stage but the running ones).
    UpdateController::Stage run(UpdateController& updater, const std::string& url) {
        updater.installUpdate(url);
        // EXPECT, so that on a timeout the stage reached so far is still returned and compared.
        EXPECT_TRUE(loop.runUntil([&] { return !updater.isRunning(); }, 60s));
        // What the worker posted last has run.
        loop.runUntil([] { return false; }, 50ms);
        return updater.stage().get();
    }

    // Holds only when a run left neither the download folder nor any file in it.
    bool temporaryIsEmpty() const { return fs::is_empty(temporary); }
};

TEST(UpdateNamesTest, DownloadFolderAndFileNames) {
    test::TempDir dir;
    struct Case {
        std::vector<std::string> present;  // entries already in the temporary folder
        std::string expected;
    };
    const std::string base = "Orvanta Recorder 2.1 Update";
    // The lowest free suffix is chosen, not the next after the highest: with base and base 2 taken
    // the result is base 1. A file or a symlink of that name counts as taken, just as a folder
    // does.
    const Case cases[] = {
        {{}, base},
        {{base}, base + " 1"},
        {{base, base + " 1"}, base + " 2"},
        {{base, base + " 2"}, base + " 1"},
        {{"file:" + base}, base + " 1"},     // a file of that name
        {{"link:" + base}, base + " 1"},     // a link someone put there is never followed
    };
    for (const auto& c : cases) {
        // Each case works in its own folder, named from its index in cases, so entries of one case
        // never meet another's.
        const fs::path tmp = dir.path() / ("case" + std::to_string(&c - cases));
        fs::create_directories(tmp);
        fs::create_directories(dir.path() / "elsewhere");
        for (const auto& entry : c.present) {
            if (entry.rfind("file:", 0) == 0) writeFile(tmp / entry.substr(5), "x");
            else if (entry.rfind("link:", 0) == 0) fs::create_directory_symlink(dir.path() / "elsewhere", tmp / entry.substr(5));
            else fs::create_directory(tmp / entry);
        }
        std::string failure;
        auto folder = makeUpdateFolder(tmp, "Orvanta Recorder", "2.1", &failure);
        ASSERT_TRUE(folder) << failure;
        EXPECT_EQ(folder->filename(), c.expected);
        // symlink_status, so a link to a folder would not pass as the directory that was made.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(*folder)));
        // Exactly 0700: the owner has all rights and nobody else has any.
        EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all) << "private";
    }
    // Nothing was created through the planted link.
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));

    // A temporary folder where nothing can be made: the folder tried is named.
    std::string failure;
    // With no parent folder nothing can be made; the result is empty and failure names the first
    // path tried, the base name without a suffix.
    EXPECT_FALSE(makeUpdateFolder(dir.path() / "missing", "Orvanta Recorder", "2.1", &failure));
    EXPECT_EQ(failure, (dir.path() / "missing" / base).string());

    // Exactly one trailing lowercase ".txt" is dropped, and only when a name remains. So "Orvanta
    // Recorder.zip.txt" becomes "Orvanta Recorder.zip", while ".txt", "notes.TXT" and a ".txt" in
    // the middle are kept.
    const std::pair<std::string, std::string> files[] = {
        {"orvanta-recorder_2.1_amd64.deb", "orvanta-recorder_2.1_amd64.deb"},
        {"orvanta-recorder_2.1_amd64.deb.txt", "orvanta-recorder_2.1_amd64.deb"},
        {"Orvanta Recorder.zip.txt", "Orvanta Recorder.zip"},
        {"notes.txt", "notes"},
        {".txt", ".txt"},
        {"notes.TXT", "notes.TXT"},
        {"a.txt.deb", "a.txt.deb"},
    };
    for (const auto& [suggested, saved] : files) EXPECT_EQ(updateFileName(suggested), saved) << suggested;

    struct Suggestion {
        std::string url;
        std::optional<std::string> disposition;
        std::string name;
    };
    // Query and fragment are dropped, percent escapes are decoded, and only the last path
    // component is kept, so "..%2F..%2Fetc%2Fcron.d%2Fjob" gives "job". An empty name or ".."
    // gives "update". When a Content-Disposition is given, its filename is used, cut to its last
    // component.
    const Suggestion suggestions[] = {
        {"http://h:81/dl/orvanta-recorder_2.1_all.deb?token=x#f", std::nullopt, "orvanta-recorder_2.1_all.deb"},
        {"https://h/dl/Orvanta%20Recorder.zip.txt", std::nullopt, "Orvanta Recorder.zip.txt"},
        {"http://h/dl/..%2F..%2Fetc%2Fcron.d%2Fjob", std::nullopt, "job"},
        {"http://h/", std::nullopt, "update"},
        {"http://h/dl/..", std::nullopt, "update"},
        {"http://h/get?id=3", std::string(" attachment; filename=\"orvanta-recorder_2.2_all.deb\""),
         "orvanta-recorder_2.2_all.deb"},
        {"http://h/get", std::string(" attachment; filename=../../x.deb; size=3"), "x.deb"},
    };
    for (const auto& s : suggestions)
        EXPECT_EQ(service::downloadSuggestedFilename(s.url, s.disposition), s.name) << s.url;
}

// The whole road: the server's file (its name with ".txt" added, as some servers want it) is
// downloaded, found to be a later version of this program, handed to the installer, and the
// program is started again from where the package puts it, after this process has quit.
TEST_F(UpdateControllerTest, ANewerPackageIsInstalledAndTheProgramRelaunched) {
    // Version 1.10.0 is later than 1.4.2 because Debian compares 10 and 4 as numbers, not as text.
    // The package is served under its name with ".txt" added.
    const fs::path package = buildPackage(dir.path(), "orvanta-recorder", "1.10.0", served / "orvanta-recorder_1.10.0_all.deb.txt");
    StaticServer server(served);
    ASSERT_NE(server.port(), 0);
    UpdateController updater(loop, ui, sheet, environment());

    EXPECT_EQ(run(updater, server.url("orvanta-recorder_1.10.0_all.deb.txt")), UpdateController::Stage::Relaunching);
    ASSERT_EQ(installedFiles.size(), 1u);
    EXPECT_EQ(installedFiles[0], "orvanta-recorder_1.10.0_all.deb\nPackage: orvanta-recorder\nVersion: 1.10.0\n");
    // The folder is named after the running version, 1.4.2, not the downloaded one.
    EXPECT_EQ(updater.downloadFolder(), temporary / "Orvanta Recorder 1.4.2 Update");
    // The ".txt" the server added is gone from the saved name.
    EXPECT_EQ(updater.downloadPath().filename(), "orvanta-recorder_1.10.0_all.deb");
    ASSERT_EQ(started.size(), 1u);
    // The relaunch names the program where the package installs it, not runningProgram, and this
    // process id.
    EXPECT_EQ(started[0], (std::vector<std::string>{"/opt/orvanta/libexec/orvanta-relaunch",
                                                    "/usr/bin/orvanta-recorder", "4242"}));
    EXPECT_EQ(ui.terminateRequests, 1);
    // A successful update shows no alert.
    EXPECT_TRUE(ui.sheets.empty());
    EXPECT_EQ(sheet.steps, (std::vector<std::string>{"begin Downloading update\u2026", "Checking the update\u2026",
                                                     "Installing the update\u2026", "end"}));
    // The last progress report covers the whole file.
    EXPECT_EQ(sheet.lastReceived, fs::file_size(package));
    EXPECT_TRUE(temporaryIsEmpty()) << "the installed package is not kept";
    EXPECT_TRUE(log.contains("Download url: " + server.url("orvanta-recorder_1.10.0_all.deb.txt")));
}

// Whatever the server sends, only a later version of this program's package is installed; the
// rest is refused with the reason, and nothing of it stays behind.
TEST_F(UpdateControllerTest, OnlyALaterVersionOfThisProgramIsInstalled) {
    buildPackage(dir.path(), "orvanta-recorder", "1.4.1", served / "older.deb");
    buildPackage(dir.path(), "orvanta-recorder", "1.4.2", served / "same.deb");
    // In Debian ordering a tilde sorts before the release, so 1.4.2~rc1 is older than 1.4.2.
    buildPackage(dir.path(), "orvanta-recorder", "1.4.2~rc1", served / "candidate.deb");
    buildPackage(dir.path(), "other-program", "9.0", served / "other.deb");
    // A zip archive with ".txt" added, which is no Debian package at all.
    writeFile(served / "Orvanta Recorder.zip.txt", "PK\x03\x04 not a Debian package");
    StaticServer server(served);
    struct Case {
        std::string file, message, detail;
    };
    const Case cases[] = {
        {"older.deb", "The downloaded update is not newer than the Orvanta Recorder you have.",
         "It holds version 1.4.1; this is version 1.4.2. It was not installed."},
        {"same.deb", "The downloaded update is not newer than the Orvanta Recorder you have.",
         "It holds version 1.4.2; this is version 1.4.2. It was not installed."},
        {"candidate.deb", "The downloaded update is not newer than the Orvanta Recorder you have.",
         "It holds version 1.4.2~rc1; this is version 1.4.2. It was not installed."},
        {"other.deb", "The downloaded update is not a package of Orvanta Recorder.", "It is the package \"other-program\"."},
        {"Orvanta%20Recorder.zip.txt", "The downloaded update is not a package this system can install.", ""},
    };
    for (const auto& c : cases) {
        // Alerts are cleared per case, but installedFiles is left to build up, so the check after
        // the loop covers every case.
        ui.sheets.clear();
        UpdateController updater(loop, ui, sheet, environment());
        EXPECT_EQ(run(updater, server.url(c.file)), UpdateController::Stage::Failed) << c.file;
        ASSERT_EQ(ui.sheets.size(), 1u) << c.file;
        EXPECT_EQ(ui.sheets[0].style, core::Alert::Style::Critical);
        EXPECT_EQ(ui.sheets[0].messageText, c.message) << c.file;
        // The detail of the case with no Debian package is not compared.
        if (!c.detail.empty()) {
            EXPECT_EQ(ui.sheets[0].informativeText, c.detail) << c.file;
        }
        EXPECT_FALSE(sheet.shown);
        EXPECT_TRUE(temporaryIsEmpty()) << c.file;
    }
    EXPECT_TRUE(installedFiles.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(ui.terminateRequests, 0);
}

// How the installation ends decides what follows: a relaunch only after a real installation; a
// package opened in the desktop's installer or one whose installation failed is kept and named.
TEST_F(UpdateControllerTest, WhatFollowsTheInstallation) {
    buildPackage(dir.path(), "orvanta-recorder", "2.0", served / "orvanta-recorder_2.0_all.deb");
    StaticServer server(served);
    using Outcome = InstallResult::Outcome;
    struct Case {
        InstallResult install;
        bool relaunchStarts;
        UpdateController::Stage stage;
        std::optional<core::Alert::Style> alert;
        std::string message;
        bool packageKept;
        int terminations;
    };
    // Installed with a working relaunch ends in Relaunching and one termination. Installed with a
    // failed relaunch is a failure, but the package is not kept. Handing to the desktop is
    // informational and keeps the package. A failed install keeps the package and shows the
    // installer's detail.
    const Case cases[] = {
        {{Outcome::Installed, "ok"}, true, UpdateController::Stage::Relaunching, std::nullopt, "", false, 1},
        {{Outcome::Installed, "ok"}, false, UpdateController::Stage::Failed, core::Alert::Style::Critical,
         "The update was installed, but Orvanta Recorder could not be started again.", false, 0},
        {{Outcome::HandedToDesktop, "opened with xdg-open"}, true, UpdateController::Stage::HandedToDesktop,
         core::Alert::Style::Informational, "The update was opened in your software installer.", true, 0},
        {{Outcome::Failed, "pkexec apt-get install: exit status 127"}, true, UpdateController::Stage::Failed,
         core::Alert::Style::Critical, "The update could not be installed.", true, 0},
    };
    for (const auto& c : cases) {
        // Alerts, starts and the temporary folder are reset, so a package kept by the last case
        // cannot count for this one.
        ui = RecordingUi{};
        started.clear();
        fs::remove_all(temporary);
        fs::create_directories(temporary);
        installAnswer = c.install;
        startAnswer = c.relaunchStarts;
        UpdateController updater(loop, ui, sheet, environment());
        const std::string what = c.install.detail + (c.relaunchStarts ? "" : ", no relaunch");
        EXPECT_EQ(run(updater, server.url("orvanta-recorder_2.0_all.deb")), c.stage) << what;
        EXPECT_EQ(ui.terminateRequests, c.terminations) << what;
        EXPECT_EQ(ui.sheets.empty(), !c.alert) << what;
        if (c.alert && !ui.sheets.empty()) {
            EXPECT_EQ(ui.sheets[0].style, *c.alert) << what;
            EXPECT_EQ(ui.sheets[0].messageText, c.message) << what;
            if (c.packageKept) {
                // A kept package is named by its full path in the alert, so the user can find it.
                EXPECT_NE(ui.sheets[0].informativeText.find(updater.downloadPath().string()), std::string::npos)
                    << ui.sheets[0].informativeText;
            }
            if (c.install.outcome == Outcome::Failed) {
                EXPECT_NE(ui.sheets[0].informativeText.find(c.install.detail), std::string::npos);
            }
        }
        EXPECT_EQ(fs::exists(updater.downloadPath()), c.packageKept) << what;
        EXPECT_FALSE(sheet.shown);
    }
}

// Cancel stops the download at once and leaves neither the partial file nor its folder; a
// download the server breaks off, or refuses, ends the same way with the reason shown.
TEST_F(UpdateControllerTest, ACancelledOrBrokenDownloadLeavesNothingBehind) {
    ShapedServer server;
    // 64 MiB sent in 16 KiB chunks, 20 ms apart, is 4096 chunks over about 82 s, so the download
    // is still running when it is cancelled.
    const size_t total = 64 * 1024 * 1024;
    std::atomic<size_t> sent{0};
    server.server().Get("/slow.deb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(total, "application/vnd.debian.binary-package",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // False ends the response once the server is shutting down.
                                     if (server.stopping()) return false;
                                     std::this_thread::sleep_for(20ms);
                                     const std::string chunk(std::min<size_t>(16 * 1024, total - offset), 'x');
                                     sent += chunk.size();
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });
    server.server().Get("/broken.deb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(total, "application/vnd.debian.binary-package",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Content-Length announces 64 MiB, but after four 64 KiB
                                     // chunks (256 KiB) the response ends, so the download stops
                                     // short of its length.
                                     if (offset >= 256 * 1024) return false;  // the connection drops
                                     const std::string chunk(64 * 1024, 'x');
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });

    {
        UpdateController updater(loop, ui, sheet, environment());
        updater.installUpdate(server.url("/slow.deb"));
        // Waits for the first progress report, which proves the download is under way.
        ASSERT_TRUE(loop.runUntil([&] { return sheet.lastReceived > 0; }, 20s));
        // The total comes from the announced length.
        EXPECT_EQ(sheet.lastTotal, total);
        const fs::path folder = temporary / "Orvanta Recorder 1.4.2 Update";
        EXPECT_TRUE(fs::exists(folder / ".download.part")) << "written where nobody takes it for whole";
        ASSERT_TRUE(sheet.cancel);
        const auto cancelledAt = std::chrono::steady_clock::now();
        // Cancel is called on the test thread, which also runs the loop, as the sheet's button
        // would be.
        sheet.cancel();
        ASSERT_TRUE(loop.runUntil([&] { return updater.stage().get() == UpdateController::Stage::Cancelled; }, 20s));
        // Cancel must not wait for the rest of the roughly 82 s transfer.
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 5s);
        EXPECT_LT(sent.load(), total);
        // The partial file and its folder are both removed.
        EXPECT_TRUE(temporaryIsEmpty());
        EXPECT_TRUE(ui.sheets.empty()) << "a cancel is no failure";
        EXPECT_FALSE(sheet.shown);
    }

    struct Case {
        std::string path, reason;
    };
    // The broken download's reason is only required to be non-empty. The unregistered path gets
    // the server's 404.
    const Case cases[] = {
        {"/broken.deb", ""},
        {"/missing.deb", "The server answered HTTP 404."},
    };
    for (const auto& c : cases) {
        ui = RecordingUi{};
        UpdateController updater(loop, ui, sheet, environment());
        EXPECT_EQ(run(updater, server.url(c.path)), UpdateController::Stage::Failed) << c.path;
        ASSERT_EQ(ui.sheets.size(), 1u);
        EXPECT_EQ(ui.sheets[0].messageText, "The update could not be downloaded.");
        if (!c.reason.empty()) {
            EXPECT_EQ(ui.sheets[0].informativeText, c.reason);
        } else {
            EXPECT_FALSE(ui.sheets[0].informativeText.empty());
        }
        EXPECT_TRUE(temporaryIsEmpty()) << c.path;
    }
    EXPECT_TRUE(installedFiles.empty());

    // No temporary folder to download into: said so, naming the place.
    ui = RecordingUi{};
    auto env = environment();
    // The temporary folder itself is missing, so the update folder cannot be made, and the message
    // names the folder that was tried.
    env.temporaryFolder = dir.path() / "no-such-folder";
    UpdateController updater(loop, ui, sheet, env);
    EXPECT_EQ(run(updater, server.url("/slow.deb")), UpdateController::Stage::Failed);
    ASSERT_EQ(ui.sheets.size(), 1u);
    EXPECT_EQ(ui.sheets[0].informativeText, "Can't make a temporary directory for the update download at " +
                                                (env.temporaryFolder / "Orvanta Recorder 1.4.2 Update").string() + ".");
}

}  // namespace
