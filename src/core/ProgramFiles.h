#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::core {

// The files that come with the program: helper programs, the screen-capture add-on library and
// resources (encoder presets, the program's fixed values). They are found relative to the running
// program, so that an installed tree and a build tree both work:
//
//   installed (<prefix>/bin/orvanta-recorder)     build tree (<build>/orvanta-recorder)
//   helpers    <prefix>/libexec/orvanta/NAME          <build>/NAME
//   libraries  <prefix>/lib/<triplet>/orvanta/NAME    <build>/NAME
//   resources  <prefix>/share/orvanta/NAME            <source>/resources/NAME
enum class ProgramFileKind { Helper, Library, Resource };

// The folder of the running program (/proc/self/exe), also after an upgrade replaced its file.
// Empty when the kernel does not say.
std::filesystem::path programFolder();

// Where a file of this kind may lie for a program in `folder`, best first. An empty folder leaves
// only the places that do not depend on it (the source tree's resources).
std::vector<std::filesystem::path> programFileCandidates(ProgramFileKind kind, const std::string& name,
                                                         const std::filesystem::path& folder);

// The first of the candidates for the running program that exists; when none does, the first
// candidate, so that an error message names the place the file was expected.
std::filesystem::path programFilePath(ProgramFileKind kind, const std::string& name);
// The same for a program in `folder`.
std::filesystem::path programFilePath(ProgramFileKind kind, const std::string& name,
                                      const std::filesystem::path& folder);

// The helper programs.
inline constexpr const char* kValidatorProgram = "orvanta-validator";
inline constexpr const char* kRelaunchProgram = "orvanta-relaunch";

// Where the package puts the LibreOffice Impress extension: LibreOffice's folder of bundled
// extensions, which every user's LibreOffice loads without installing anything.
inline constexpr const char* kBundledImpressExtensionFolder = "/usr/lib/libreoffice/share/extensions/orvanta-impress";

}  // namespace orvanta::core
