#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::control {

// The folder an update is downloaded into: "<name> <version> Update" in `temporaryFolder`, or, when
// that exists, the same followed by " 1", " 2", … up to 999999: the first that does not exist yet.
// It is made here, readable only by the user, and never an existing folder (nor one put there by
// someone else meanwhile). None, with *failure set to the folder tried last, when none can be made.
std::optional<std::filesystem::path> makeUpdateFolder(const std::filesystem::path& temporaryFolder,
                                                      const std::string& name, const std::string& version,
                                                      std::string* failure);

// The name an update is saved under: the suggested name without a final ".txt" ("x.zip.txt" is
// saved as "x.zip"; a name that is only ".txt" stays).
std::string updateFileName(const std::string& suggestedFilename);

// A Debian package as its control fields and contents describe it.
struct UpdatePackage {
    std::string name;     // Package
    std::string version;  // Version
    // Where it installs the program named when read (an absolute path), if it does.
    std::optional<std::filesystem::path> program;
};

// Reads a package with dpkg-deb; none, with the reason in *failure, when it is not a package.
std::optional<UpdatePackage> readUpdatePackage(const std::filesystem::path& file, const std::string& programName,
                                               std::string* failure);

// Whether `candidate` is a later Debian version than `running` (dpkg --compare-versions … gt …).
bool isNewerVersion(const std::string& candidate, const std::string& running);

// Runs a program (argv[0] a path, or a name looked up on PATH), its standard input /dev/null, and
// waits for it. The exit code (128 + signal when killed), or none when it could not be started;
// its standard output and error, together, go to *output when given.
std::optional<int> runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Starts a program in a session of its own, not waited for (it outlives the recorder). False when
// it could not be started.
bool startDetachedProgram(const std::vector<std::string>& argv);

}  // namespace orvanta::control
