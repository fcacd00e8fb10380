/*
 * Tests the installer that offers to enable capture in LibreOffice Impress. Each test works inside
 * a temporary folder laid out as an office program folder, a user profile, a shared extension
 * folder and a shipped .oxt. Three small shell scripts take the places of unopkg, the relaunch
 * helper and soffice, and each one logs its arguments to its own file. The fixture fills
 * ImpressInstallPlaces, and check() builds an installer on the shared run loop and test interface,
 * presets the answer to the question and waits only when the question was asked and Enable was
 * pressed. Tests then read the script logs to see which programs ran, and count
 * terminateApplication calls to see whether the recorder tried to quit.
 */
#include "presentation/ImpressCaptureInstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TestUserInterface.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using presentation::ImpressExtensionInstaller;
using presentation::ImpressInstallPlaces;

// Counts each terminateApplication call in terminations, so a test can assert how many times the
// installer asked the recorder to quit; zero means it never did.
class QuittingInterface : public TestUserInterface {
public:
    void terminateApplication() override { ++terminations; }
    int terminations = 0;
};

// Writes a minimal description.xml with the extension identifier and the given version, creating
// the folder first; the cases table shows that this version, found in the profile or the shared
// folder, decides whether the question is asked.
void writeDescription(const fs::path& folder, const std::string& version) {
    fs::create_directories(folder);
    std::ofstream(folder / "description.xml")
        << "<?xml version=\"1.0\"?>\n<description xmlns=\"http://openoffice.org/extensions/description/2006\">\n"
           "  <identifier value=\"org.orvanta.impress\"/>\n  <version value=\"" << version << "\"/>\n</description>\n";
}

// A stand-in program: appends its arguments as one line to `log` and exits with `status`.
fs::path standIn(const fs::path& dir, const std::string& name, const fs::path& log, int status = 0) {
    const fs::path path = dir / name;
    // The script appends "$*" (all arguments joined by single spaces) as one line to the log and
    // exits with status; the log path sits in single quotes, so it must not contain a quote.
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\nexit " << status << "\n";
    // owner_all includes execute permission, without which the installer could not start the
    // script.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

class ImpressCaptureInstallTest : public ::testing::Test {
protected:
    // The default layout has Impress present, nothing installed in the profile or shared folder,
    // no office running, and a shipped version of 1.2.0, so by default the question is asked.
    ImpressCaptureInstallTest() {
        places.officeProgramFolder = dir.path() / "program";
        fs::create_directories(places.officeProgramFolder);
        // This empty libsdlo.so is what the first test adds or removes to mean "Impress is
        // installed or not".
        std::ofstream(places.officeProgramFolder / "libsdlo.so") << "";
        places.userProfile = dir.path() / "profile";
        places.bundledExtension = dir.path() / "shared" / "orvanta-impress";
        places.shippedExtension = dir.path() / "orvanta-impress.oxt";
        std::ofstream(places.shippedExtension) << "oxt";
        places.shippedVersion = "1.2.0";
        // Each script logs to its own file, so a log that does not exist proves that program never
        // ran.
        places.unopkg = standIn(dir.path(), "unopkg", dir.path() / "unopkg.log");
        places.relaunch = standIn(dir.path(), "relaunch", dir.path() / "relaunch.log");
        places.office = standIn(dir.path(), "soffice", dir.path() / "soffice.log");
        places.recorderExecutable = "/usr/bin/orvanta-recorder";
        places.runningOffice = [] { return std::vector<pid_t>{}; };
        // quitLimit bounds how long the installer waits for a running office to quit.
        places.quitLimit = std::chrono::seconds(5);
    }

    // Places the description one package folder deep inside uno_packages/cache/uno_packages of the
    // profile, where the "profile" cases expect an installed copy to be found.
    void installIntoProfile(const std::string& version) {
        writeDescription(places.userProfile / "uno_packages" / "cache" / "uno_packages" / "lu123.tmp_" /
                             "orvanta-impress.oxt",
                         version);
    }

    // Runs the check, answers the question with `button` if it is asked, and waits for the outcome.
    std::optional<bool> check(int button) {
        // The installer exists only for this call, so every check starts with no state left over
        // from an earlier one.
        ImpressExtensionInstaller installer(loop, ui, places);
        std::optional<bool> outcome;
        // outcome stays empty when installationFinished is never called, which is what happens
        // after Cancel or when no question is asked.
        installer.installationFinished = [&](bool ok) { outcome = ok; };
        // sheetAnswer is the index of the pressed button in {"Enable", "Cancel"}, so 0 means
        // Enable and 1 means Cancel.
        ui.sheetAnswer = button;
        installer.installKeynotePlugin();
        // Runs the loop only when a sheet was shown and Enable was pressed. In the other cases no
        // finish callback is waited for, and waiting would only spend the full ten seconds; after
        // ten seconds without a result, outcome is returned empty.
        if (!ui.sheets.empty() && button == 0) loop.runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(10));
        return outcome;
    }

    TempDir dir;
    core::RunLoop loop;
    QuittingInterface ui;
    ImpressInstallPlaces places;
};

// Each case starts from empty profile and shared folders, sets up Impress and the installed
// versions, and answers Cancel. The "newer in the profile" case shows that any version other than
// 1.2.0, not only an older one, leads to the question.
TEST_F(ImpressCaptureInstallTest, AsksOnlyWhenImpressIsThereAndOurExtensionIsMissingOrAnotherVersion) {
    struct Case {
        const char* name;
        bool impress;
        const char* user;    // version in the user's profile, or none
        const char* shared;  // version in LibreOffice's shared extensions, or none
        bool asked;
    } cases[] = {
        {"no Impress", false, nullptr, nullptr, false},
        {"missing", true, nullptr, nullptr, true},
        {"same in the profile", true, "1.2.0", nullptr, false},
        {"older in the profile", true, "1.1.0", nullptr, true},
        {"newer in the profile", true, "1.3.0", nullptr, true},
        {"same shared", true, nullptr, "1.2.0", false},
        {"older shared", true, nullptr, "0.9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing both install locations keeps one case's installed copy from deciding the next
        // case.
        fs::remove_all(places.userProfile);
        fs::remove_all(places.bundledExtension);
        if (c.impress)
            std::ofstream(places.officeProgramFolder / "libsdlo.so") << "";
        else
            fs::remove(places.officeProgramFolder / "libsdlo.so");
        if (c.user) installIntoProfile(c.user);
        if (c.shared) writeDescription(places.bundledExtension, c.shared);
        // Sheets pile up across calls, so they are cleared here to count only this case's
        // question.
        ui.sheets.clear();
        check(1);  // Cancel
        // ASSERT stops at the first failing case, and SCOPED_TRACE adds that case's name to the
        // failure.
        ASSERT_EQ(ui.sheets.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(ui.sheets[0].messageText, "Would you like to enable capture support in LibreOffice Impress?");
            EXPECT_EQ(ui.sheets[0].buttons, (std::vector<std::string>{"Enable", "Cancel"}));
            EXPECT_NE(ui.sheets[0].informativeText.find("quit and relaunch Orvanta Recorder and LibreOffice Impress"),
                      std::string::npos);
        }
    }
    // Cancel installs nothing.
    EXPECT_FALSE(fs::exists(dir.path() / "unopkg.log"));
    // Over all seven cases Cancel never made the recorder quit.
    EXPECT_EQ(ui.terminations, 0);
}

// A child process running sleep 60 plays a running office, and runningOffice reports its pid so
// the installer has something to quit.
TEST_F(ImpressCaptureInstallTest, EnableQuitsLibreOfficeInstallsAndRelaunchesBoth) {
    ChildProcess office({"sleep", "60"});
    places.runningOffice = [pid = office.pid()] { return std::vector<pid_t>{pid}; };
    EXPECT_EQ(check(0), true);
    // By the time check returns, the child has ended, so the office was made to quit while the
    // installation was still in progress.
    EXPECT_FALSE(office.running());  // asked to quit before the profile was changed
    // unopkg ran exactly once, with "add -f -s" followed by the shipped .oxt path.
    EXPECT_EQ(readFile(dir.path() / "unopkg.log"), "add -f -s " + places.shippedExtension.string() + "\n");
    // The recorder's own pid is the expected last argument to both relaunch calls.
    const std::string self = std::to_string(getpid());
    // The relaunch helpers run on their own, not waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Counts the lines in relaunch.log, giving 0 while the file does not exist yet.
    auto lines = [&] {
        const std::string log = fs::exists(dir.path() / "relaunch.log") ? readFile(dir.path() / "relaunch.log") : "";
        return std::count(log.begin(), log.end(), '\n');
    };
    // Polls every 20 ms for up to ten seconds until both detached relaunch calls have logged their
    // lines.
    while (lines() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string log = readFile(dir.path() / "relaunch.log");
    // The two helpers may finish in either order. If the recorder's line comes first, it is moved
    // to the end: "R\nS\n" becomes "S\n" + "R\n", so the comparison below always sees the soffice
    // line first.
    if (log.find("orvanta-recorder") < log.find("soffice")) log = log.substr(log.find('\n') + 1) + log.substr(0, log.find('\n') + 1);
    EXPECT_EQ(log,
              places.office.string() + " " + self + "\n/usr/bin/orvanta-recorder " + self + "\n");
    // One termination: the recorder quits itself so that it can be relaunched.
    EXPECT_EQ(ui.terminations, 1);
    EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(ImpressCaptureInstallTest, AFailedInstallationIsToldAndTheRecorderGoesOn) {
    // This script exits with status 1, so unopkg reports a failure.
    places.unopkg = standIn(dir.path(), "unopkg-failing", dir.path() / "unopkg.log", 1);
    // The finish callback reports false for the failed installation.
    EXPECT_EQ(check(0), false);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, "Failed to install Orvanta LibreOffice Impress Capture Plugin");
    EXPECT_EQ(ui.alerts[0].informativeText,
              "You must be logged into an administrator account to install LibreOffice Impress functionality.");
    // After the failure, nothing quits and nothing is relaunched.
    EXPECT_EQ(ui.terminations, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "relaunch.log"));
}

}  // namespace
}  // namespace orvanta::test
