#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/AppUserInterface.h"
#include "core/ProgramFiles.h"
#include "core/RunLoop.h"

namespace orvanta::presentation {

// Where LibreOffice and our extension live, and the programs the installation runs.
struct ImpressInstallPlaces {
    // LibreOffice's program folder; Impress is installed when its module is there.
    std::filesystem::path officeProgramFolder = "/usr/lib/libreoffice/program";
    // The user's LibreOffice profile (…/libreoffice/4/user); extensions added with unopkg live in it.
    std::filesystem::path userProfile;
    // The extension as a package installs it for everyone.
    std::filesystem::path bundledExtension = core::kBundledImpressExtensionFolder;
    // The extension shipped with the recorder, and its version.
    std::filesystem::path shippedExtension;
    std::string shippedVersion;
    // Installs an extension into the user's profile: run as PROGRAM add -f -s OXT.
    std::filesystem::path unopkg = "/usr/lib/libreoffice/program/unopkg";
    // Starts LibreOffice again.
    std::filesystem::path office = "/usr/bin/soffice";
    // orvanta-relaunch (PID PROGRAM…) and the recorder's own program, started again after it quits.
    std::filesystem::path relaunch;
    std::filesystem::path recorderExecutable;
    // The running LibreOffice processes of this user.
    std::function<std::vector<pid_t>()> runningOffice;
    // How long a running LibreOffice is given to quit.
    std::chrono::milliseconds quitLimit{30000};

    // The places of this machine and user, the recorder's own files found beside its program;
    // $ORVANTA_LIBREOFFICE_PROGRAM_DIR names LibreOffice's program folder when it is not the usual one.
    static ImpressInstallPlaces system();
};

// The running soffice.bin processes of the calling user, from /proc.
std::vector<pid_t> runningOfficeProcesses();

// Offers to install the Impress extension into the user's LibreOffice profile when Impress is
// installed and the extension is missing there and from LibreOffice's shared extensions, or its
// version differs from the one shipped with the recorder. "Enable" quits a running LibreOffice,
// installs with unopkg (off the main loop), and then has orvanta-relaunch start LibreOffice and
// the recorder again once the recorder has quit. A failed installation is told in an alert; the
// recorder goes on without slides from Impress.
//
// Main loop's thread, apart from the installation's own worker.
class ImpressExtensionInstaller {
public:
    ImpressExtensionInstaller(core::RunLoop& mainLoop, core::AppUserInterface& ui, ImpressInstallPlaces places);
    ~ImpressExtensionInstaller();
    ImpressExtensionInstaller(const ImpressExtensionInstaller&) = delete;
    ImpressExtensionInstaller& operator=(const ImpressExtensionInstaller&) = delete;

    void installKeynotePlugin();
    void installKeynotePluginAlert(int returnCode);

    bool isImpressInstalled() const;
    // The version of the extension LibreOffice would load (the user's first), if it is there.
    std::optional<std::string> installedVersion() const;

    // Told on the main loop when an installation ends (true: installed).
    std::function<void(bool)> installationFinished;

private:
    void install();
    void installed(bool ok, const std::string& output, const std::vector<pid_t>& quitOffice);

    core::RunLoop& mainLoop_;
    core::AppUserInterface& ui_;
    ImpressInstallPlaces places_;
    std::thread worker_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The version in an extension's description.xml, if it has one.
std::optional<std::string> extensionVersion(const std::filesystem::path& descriptionXml);

}  // namespace orvanta::presentation
