#include "core/ProgramFiles.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/Resources.h"
#include "orvanta/BuildInfo.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace orvanta::core;

namespace {

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// A program finds its own files in the installed layout (<prefix>/bin beside libexec, lib, share)
// and in the build tree (everything beside the program, resources in the source tree); the
// installed place wins when both exist, and when neither does the installed place is named.
TEST(ProgramFilesTest, InstalledTreeThenBuildTree) {
    orvanta::test::TempDir dir;
    const fs::path prefix = dir.path() / "usr";
    const fs::path bin = prefix / "bin";
    const fs::path source = fs::path(orvanta::build::kSourceResourceDir);
    struct Case {
        const char* what;
        ProgramFileKind kind;
        std::string name;
        fs::path installed;  // where the package puts it
        fs::path besideProgram;  // where the build tree has it
    } cases[] = {
        {"helper", ProgramFileKind::Helper, "orvanta-validator", prefix / "libexec/orvanta/orvanta-validator",
         bin / "orvanta-validator"},
        {"add-on", ProgramFileKind::Library, "libCaptureExtras.so",
         prefix / orvanta::build::kInstalledLibraryFolder / "libCaptureExtras.so", bin / "libCaptureExtras.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(bin);
        EXPECT_EQ(programFilePath(c.kind, c.name, bin), c.installed) << "nothing there: the installed place";
        touch(c.besideProgram);
        EXPECT_EQ(programFilePath(c.kind, c.name, bin), c.besideProgram);
        touch(c.installed);
        EXPECT_EQ(programFilePath(c.kind, c.name, bin), c.installed);
        fs::remove_all(prefix);
    }
    EXPECT_EQ(programFilePath(ProgramFileKind::Resource, "Resources.json", bin), source / "Resources.json");
    touch(prefix / "share/orvanta/presets/h264");
    EXPECT_EQ(programFilePath(ProgramFileKind::Resource, "presets/h264", bin), prefix / "share/orvanta/presets/h264");
    // Without a folder only the source tree is left.
    EXPECT_EQ(programFileCandidates(ProgramFileKind::Resource, "Resources.json", {}),
              std::vector<fs::path>{source / "Resources.json"});
    EXPECT_TRUE(programFileCandidates(ProgramFileKind::Helper, "orvanta-relaunch", {}).empty());
}

// This test program runs from the build tree: its resources are the source tree's, and an
// explicitly named resource folder overrides that.
TEST(ProgramFilesTest, TheRunningProgramFindsItsResources) {
    orvanta::test::ScopedEnvironment env;
    env.set("ORVANTA_RESOURCE_DIR", std::nullopt);
    const fs::path folder = programFolder();
    ASSERT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(fs::exists(folder / "core_tests"));
    EXPECT_TRUE(fs::exists(resourcePath("Resources.json")));
    EXPECT_TRUE(bundleInteger("Max Screen Capture Area").has_value());
    orvanta::test::TempDir other;
    env.set("ORVANTA_RESOURCE_DIR", other.path().string());
    EXPECT_EQ(resourcePath("Resources.json"), other.path() / "Resources.json");
    EXPECT_FALSE(bundleInteger("Max Screen Capture Area").has_value());
}

}  // namespace
