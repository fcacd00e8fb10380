#pragma once

#include <filesystem>
#include <string>

namespace orvanta::control {

// How the installation of a package ended.
struct InstallResult {
    enum class Outcome {
        Installed,        // in place: the program can start again
        HandedToDesktop,  // opened in the desktop's software installer, which takes it from here
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    // What happened, for the log and, on failure, for the user.
    std::string detail;
};

// Installs a Debian package the way the desktop lets a user do it: through PackageKit (its
// InstallFiles transaction on the system bus, which asks for the password with the desktop's own
// dialog), else `pkexec apt-get install -y ./FILE`, else the file is handed to the desktop
// (xdg-open). Blocks until the installation has ended: run it on a worker.
InstallResult installPackage(const std::filesystem::path& package);

// Each road on its own.
InstallResult installWithPackageKit(const std::filesystem::path& package);
InstallResult installWithPkexec(const std::filesystem::path& package);
InstallResult openWithDesktop(const std::filesystem::path& package);

}  // namespace orvanta::control
