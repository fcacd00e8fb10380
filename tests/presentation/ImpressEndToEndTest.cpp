// The real LibreOffice Impress with the extension, `orvanta record --presentations` and the
// reference server: two slide shows while one recording runs, as an ordinary user with a display,
// a session bus and a LibreOffice profile of its own (tests/presentation/impress-e2e.sh).
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "model/XmlDocument.h"
#include "support/ChildProcess.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// The system account that runs the script when the test itself runs as root.
constexpr const char* kTestUser = "orvanta-impress";

// Returns the element children of node that have the given name; a null node gives an empty list,
// so chains of child() calls over missing elements end in empty results rather than a crash.
std::vector<const xmlNode*> children(const xmlNode* node, const char* name) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == name)
            out.push_back(c);
    return out;
}
// Returns the first child with that name, or nullptr when there is none.
const xmlNode* child(const xmlNode* node, const char* name) {
    auto all = children(node, name);
    return all.empty() ? nullptr : all.front();
}
// Returns the node's whole text content, or an empty string for a null node; the libxml2 buffer is
// released with xmlFree.
std::string text(const xmlNode* node) {
    if (!node) return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return out;
}

class ImpressEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped unless both the Impress library of a system LibreOffice and Xvfb
        // exist.
        if (!fs::exists("/usr/lib/libreoffice/program/libsdlo.so") || !fs::exists("/usr/bin/Xvfb"))
            GTEST_SKIP() << "LibreOffice Impress or Xvfb is not installed";
        // As root, the script is run through runuser as kTestUser, and the account is created
        // first if it is missing.
        if (geteuid() == 0) {
            if (!getpwnam(kTestUser)) {
                ASSERT_EQ(runProcess({"useradd", "--system", "--no-create-home", "--shell", "/bin/sh", kTestUser}).code,
                          0);
            }
            runAs = {"runuser", "-u", kTestUser, "--"};
            // Group and others may read and enter dir, so kTestUser can reach the work folder
            // inside it.
            fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        }
        work = dir.path() / "work";
        fs::create_directories(work);
        if (geteuid() == 0) {
            // kTestUser is made the owner of work so the script can write there.
            ASSERT_EQ(runProcess({"chown", kTestUser, work.string()}).code, 0);
        }
    }

    TempDir dir;
    fs::path work;
    std::vector<std::string> runAs;
};

TEST_F(ImpressEndToEndTest, TwoShowsDuringARecordingArriveAsTwoSlideStreams) {
    DevServer server({"--quiet"});
    const fs::path script = fs::path(IMPRESS_SHOW_SCRIPT).parent_path() / "impress-e2e.sh";
    std::vector<std::string> command = runAs;
    // The paths fixed at build time are passed as environment assignments through env. When the
    // test is not root, runAs is empty and env is the first word of the command.
    for (std::string s : {"env", "ORVANTA=" ORVANTA_CLI_PATH, "OXT=" ORVANTA_IMPRESS_OXT, "SHOW=" IMPRESS_SHOW_SCRIPT})
        command.push_back(s);
    command.push_back("SERVER=" + server.serverName());
    command.push_back("WORK=" + work.string());
    command.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    // ASAN_OPTIONS is passed on only when the test itself has it set.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) command.push_back(std::string("ASAN_OPTIONS=") + asan);
    command.push_back("bash");
    command.push_back(script.string());
    // The whole script gets at most five minutes.
    const auto run = runProcess(command, {}, std::chrono::minutes(5));
    // stdout and stderr are searched together for the script's "record exit", "GUID" and "upload
    // exit" lines.
    const std::string said = run.out + run.err;
    ASSERT_EQ(run.code, 0) << said << readFile(work / "record.err") << readFile(work / "soffice.log");
    ASSERT_NE(said.find("record exit 0"), std::string::npos)
        << said << readFile(work / "record.err") << readFile(work / "soffice.log") << readFile(work / "show.log");
    std::smatch m;
    // The recording's GUID is the 36 hexadecimal digits and dashes that follow "GUID ".
    ASSERT_TRUE(std::regex_search(said, m, std::regex("GUID ([0-9A-Fa-f-]{36})"))) << said;
    const std::string guid = m[1];
    EXPECT_NE(said.find("upload exit 0"), std::string::npos) << said << readFile(work / "upload.err");
    EXPECT_NE(readFile(work / "show.log").find("modified False"), std::string::npos) << readFile(work / "show.log");

    // On the server: the manifest of the recording with two slide streams.
    const auto state = nlohmann::json::parse(commandOutput("curl -s " + server.baseUrl() + "/devserver/state"));
    std::string manifestPath;
    for (const auto& manifest : state["manifests"])
        if (manifest["recording"] == guid) manifestPath = manifest["path"];
    ASSERT_FALSE(manifestPath.empty()) << state.dump(2);
    const auto doc = model::XmlDocument::parse(readFile(manifestPath));
    ASSERT_TRUE(doc.root());
    const auto eventStreams = children(child(doc.root(), "EventStreams"), "EventStream");
    // One EventStream per slide show: two shows give two streams.
    ASSERT_EQ(eventStreams.size(), 2u) << readFile(manifestPath);

    // Where the recorder kept the files under the HOME that the script sets inside work.
    const fs::path recordingFolder = work / "home" / "Documents" / "Orvanta Recordings" / guid;
    std::vector<std::vector<int>> slideRuns;
    for (const xmlNode* stream : eventStreams) {
        EXPECT_EQ(text(child(stream, "Type")), "PowerPoint");
        const xmlNode* target = child(child(stream, "EventTargets"), "EventTarget");
        const std::string show = text(child(target, "PublicID"));
        // The event source is the zipped presentation under "<PublicID>_ET/".
        EXPECT_EQ(text(child(child(target, "EventSource"), "FilePath")), show + "_ET/" + show + ".odp.zip");
        EXPECT_EQ(text(child(target, "EventContentOnClient")), "false");
        std::vector<std::pair<std::string, int>> events;
        for (const xmlNode* e : children(child(target, "Events"), "Event")) {
            const xmlNode* data = child(e, "Data");
            xmlChar* type = xmlGetProp(data, reinterpret_cast<const xmlChar*>("type"));
            EXPECT_STREQ(reinterpret_cast<const char*>(type), "PowerPointEventData");
            xmlFree(type);
            // Each event is paired with its timestamp text and its SlideNum, and the pairs are
            // sorted by that text before the slide numbers are collected.
            events.emplace_back(text(child(e, "TimeStamp")), std::stoi(text(child(data, "SlideNum"))));
        }
        std::stable_sort(events.begin(), events.end());
        std::vector<int> run;
        for (auto& e : events) run.push_back(e.second);
        slideRuns.push_back(run);

        // Its files: the zipped copy and one image per page (the hidden one too), all on the server.
        std::map<std::string, std::uint64_t> announced;
        // Announced files are keyed by file name and carry their announced Length.
        for (const xmlNode* f : children(child(stream, "EventFiles"), "FileInfo"))
            announced[fs::path(text(child(f, "FilePath"))).filename().string()] = std::stoull(text(child(f, "Length")));
        const fs::path folder = recordingFolder / show;
        // Five files per show: the zip plus one image for each of the four pages, the hidden page
        // included.
        EXPECT_EQ(announced.size(), 5u) << readFile(manifestPath);
        for (const char* name : {"slide.0.jpg", "slide.1.jpg", "slide.2.jpg", "slide.3.jpg"}) {
            ASSERT_TRUE(announced.count(name)) << name;
            // The announced length must equal the size of the local image.
            EXPECT_EQ(announced[name], fs::file_size(folder / name));
            EXPECT_NE(commandOutput("file -b '" + (folder / name).string() + "'").find("JPEG"), std::string::npos);
        }
        const std::string zip = show + ".odp.zip";
        ASSERT_TRUE(announced.count(zip));
        EXPECT_EQ(commandOutput("unzip -Z1 '" + (folder / zip).string() + "'"), show + ".odp\n");
        int onServer = 0;
        for (const auto& f : state["files"]) {
            const std::string name = f["name"];
            // A server file counts toward this show if its name contains the show id or matches an
            // announced file name; at least five are required.
            if (name.find(show) != std::string::npos || announced.count(fs::path(name).filename().string())) ++onServer;
        }
        EXPECT_GE(onServer, 5) << state["files"].dump(2);
    }
    // The manifest does not fix the order of the streams, so runs are sorted longest first: the
    // four-change show comes before the two-change one.
    std::sort(slideRuns.begin(), slideRuns.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
    EXPECT_EQ(slideRuns[0], (std::vector<int>{1, 2, 3, 2}));
    EXPECT_EQ(slideRuns[1], (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace orvanta::test
