/*
 * Finds the files shipped with the program, such as helpers, libraries and resources. It reads the
 * /proc/self/exe link to get the running program's folder, lists candidate paths relative to that
 * folder and to its parent prefix, and picks the first candidate that exists. programFilePath
 * joins the two steps. programFileCandidates can also be called alone with any folder.
 */
#include "core/ProgramFiles.h"

#include "orvanta/BuildInfo.h"

namespace fs = std::filesystem;

namespace orvanta::core {

fs::path programFolder() {
    std::error_code ec;
    // A program file removed or replaced while it runs reads as "/usr/bin/NAME (deleted)": its
    // folder is still right.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // A failed read or a relative target gives an empty folder, which programFileCandidates treats
    // as unknown.
    if (ec || !program.is_absolute()) return {};
    return program.parent_path();
}

std::vector<fs::path> programFileCandidates(ProgramFileKind kind, const std::string& name, const fs::path& folder) {
    std::vector<fs::path> candidates;
    // The prefix is the folder above the program's, e.g. a program in /opt/x/bin gives /opt/x;
    // installed locations are tried under it before the program's own folder.
    const fs::path prefix = folder.empty() ? fs::path() : folder.parent_path();
    switch (kind) {
        case ProgramFileKind::Helper:
            if (!folder.empty()) {
                candidates.push_back(prefix / build::kInstalledHelperFolder / name);
                candidates.push_back(folder / name);
            }
            break;
        case ProgramFileKind::Library:
            if (!folder.empty()) {
                candidates.push_back(prefix / build::kInstalledLibraryFolder / name);
                candidates.push_back(folder / name);
            }
            break;
        case ProgramFileKind::Resource:
            if (!folder.empty()) candidates.push_back(prefix / build::kInstalledResourceFolder / name);
            candidates.push_back(fs::path(build::kSourceResourceDir) / name);
            break;
    }
    return candidates;
}

fs::path programFilePath(ProgramFileKind kind, const std::string& name) {
    return programFilePath(kind, name, programFolder());
}

fs::path programFilePath(ProgramFileKind kind, const std::string& name, const fs::path& folder) {
    const auto candidates = programFileCandidates(kind, name, folder);
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    // The bare name comes back only when there were no candidates at all, which happens for a
    // helper or library with an empty folder.
    return candidates.empty() ? fs::path(name) : candidates.front();
}

}  // namespace orvanta::core
