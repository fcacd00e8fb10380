/*
 * Tests the update sheet in two ways. The first drives an UpdateSheet over a plain window through
 * beginProgress, updateProgress, setStatus and endProgress, checking the bar, the detail text, the
 * cancel paths and teardown. The second runs a whole update through DesktopHarness: a .deb is
 * built on the spot and served over local HTTP. The install and startDetached hooks are replaced
 * by lambdas that only record their arguments, so nothing is installed or started.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "ui/DesktopHarness.h"
#include "ui/UpdateSheet.h"

namespace orvanta::ui::test {
namespace {

namespace fs = std::filesystem;

// The sheet itself: the bar is busy until a total is known; Cancel, Escape and the close button
// cancel while the download runs and do nothing once checking and installing have begun.
TEST(UpdateSheetTest, ProgressAndCancel) {
    // The sheet is window-modal, so it needs a shown and exposed parent window.
    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    UpdateSheet sheet(&window);
    int cancels = 0;
    // The cancel callback only counts calls, so the test can tell which inputs reach it.
    sheet.beginProgress("Downloading update\u2026", [&] { ++cancels; });
    QDialog* dialog = sheet.dialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* bar = dialog->findChild<QProgressBar*>("updateProgress");
    auto* detail = dialog->findChild<QLabel*>("updateDetail");
    auto* cancel = dialog->findChild<QPushButton*>("cancelUpdate");
    EXPECT_EQ(dialog->findChild<QLabel*>("updateTitle")->text(), "Downloading update\u2026");
    EXPECT_EQ(bar->maximum(), 0) << "busy: no total yet";

    // With no total the bar stays busy, and the detail text is whatever describeBytes gives for
    // the same pair.
    sheet.updateProgress(1'500'000, std::nullopt);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(detail->text(), describeBytes(1'500'000, std::nullopt));
    sheet.updateProgress(1'500'000, 6'000'000);
    // 1.5 MB of 6 MB is a quarter, so value times 4 equals the maximum whatever scale the bar
    // uses.
    EXPECT_EQ(bar->value() * 4, bar->maximum());
    EXPECT_TRUE(detail->text().contains(" of ")) << detail->text().toStdString();

    // The click and the Escape key each call the callback once, giving 2, and neither closes the
    // dialog.
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(dialog->isVisible()) << "the controller ends the sheet once the download has stopped";

    // With false the Cancel button is disabled, and Escape and close then leave the count at 2.
    sheet.setStatus("Installing the update\u2026", false);
    EXPECT_FALSE(cancel->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(dialog->findChild<QLabel*>("updateTitle")->text(), "Installing the update\u2026");

    // sheet.dialog() is null at once, but the dialog may be destroyed later; the QPointer turns
    // null when it is, and the test waits for that.
    QPointer<QDialog> gone(dialog);
    sheet.endProgress();
    EXPECT_EQ(sheet.dialog(), nullptr);
    EXPECT_TRUE(waitFor([&] { return gone.isNull(); }));
}

// An update asked for as the new-version sheet does: the sheet comes up over the window, the package
// is downloaded and handed to the installer, and the program quits with the relaunch helper
// started for the installed program.
TEST(UpdateSheetTest, AnUpdateEndsInARelaunch) {
    DesktopHarness h;
    orvanta::test::TempDir served;
    const fs::path root = served.path() / "root";
    // A minimal package tree: a DEBIAN/control file and one script under usr/bin.
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / "usr" / "bin");
    std::ofstream(root / "DEBIAN" / "control") << "Package: orvanta-recorder\nVersion: 99.0\nArchitecture: all\n"
                                                  "Maintainer: Test <t@example.org>\nDescription: fixture\n";
    std::ofstream(root / "usr" / "bin" / "orvanta-recorder") << "#!/bin/sh\n";
    // The output name follows package_version_arch.deb, the name the install hook is expected to
    // receive.
    ASSERT_EQ(orvanta::test::runProcess({"dpkg-deb", "--root-owner-group", "--build", root.string(),
                                         (served.path() / "orvanta-recorder_99.0_all.deb").string()})
                  .code,
              0);
    // Port 0 lets the server pick a free port and print it, and -u keeps that output unbuffered so
    // it can be read while the server runs.
    orvanta::test::ChildProcess server({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                        "--directory", served.path().string(), "0"});
    int port = 0;
    ASSERT_TRUE(waitFor([&] {
        const auto at = server.output().find(" port ");
        // Adding 6 skips the text " port ", and atoi stops at the first non-digit after the
        // number.
        if (at != std::string::npos) port = std::atoi(server.output().c_str() + at + 6);
        return port != 0;
    }));

    std::vector<std::string> installed;
    std::vector<std::vector<std::string>> relaunched;
    // Starts from the system environment, so only the two hooks below differ from a real run.
    auto env = control::UpdateEnvironment::system();
    env.install = [&](const fs::path& package) {
        installed.push_back(package.filename().string());
        // Reports a successful install without touching the system.
        return control::InstallResult{control::InstallResult::Outcome::Installed, "test"};
    };
    env.startDetached = [&](const std::vector<std::string>& argv) {
        relaunched.push_back(argv);
        return true;
    };
    // Set before launch so the desktop uses these hooks from the start.
    h.desktop->setUpdateEnvironment(env);
    h.desktop->launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window()));

    // As the new-version sheet asks for it.
    h.core().app().installUpdate("http://127.0.0.1:" + std::to_string(port) + "/orvanta-recorder_99.0_all.deb");
    QWidget* sheet = h.window().findChild<QDialog*>("updateSheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // Up to 60 seconds for the download, install and quit.
    ASSERT_TRUE(waitFor([&] { return h.desktop->isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(installed, std::vector<std::string>{"orvanta-recorder_99.0_all.deb"});
    ASSERT_EQ(relaunched.size(), 1u);
    // The helper receives the installed program's path and this process's pid.
    EXPECT_EQ(relaunched[0].at(0), env.relaunchHelper.string());
    EXPECT_EQ(relaunched[0].at(1), "/usr/bin/orvanta-recorder");
    EXPECT_EQ(relaunched[0].at(2), std::to_string(::getpid()));
    EXPECT_EQ(h.desktop->updater().stage().get(), control::UpdateController::Stage::Relaunching);
    // The server is stopped and reaped so it does not outlive the test.
    server.kill(SIGTERM);
    server.wait();
}

}  // namespace
}  // namespace orvanta::ui::test
