// The real Okular under an X server of the test's own, on a session bus of the test's own, driven
// over the bus while `orvanta record --presentations` records into a folder of the reference
// server; the recording is uploaded and its manifest checked on the server.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "model/XmlDocument.h"
#include "support/ChildProcess.h"
#include "support/CommandLineHome.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/MessageBus.h"
#include "support/TestPdf.h"
#include "support/XServer.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The command-line binary's path comes from a compile-time definition, and every run of the tool
// in this test goes through it.
constexpr const char* kOrvanta = ORVANTA_CLI_PATH;

// Collects the direct element children of node whose tag equals name, in document order. A null
// node gives an empty vector, so lookups chained through a missing element end quietly instead of
// crashing.
std::vector<const xmlNode*> children(const xmlNode* node, const char* name) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == name)
            out.push_back(c);
    return out;
}
// Returns the first match or null, so child(child(x, "A"), "B") falls through to null when any
// level is missing.
const xmlNode* child(const xmlNode* node, const char* name) {
    auto all = children(node, name);
    return all.empty() ? nullptr : all.front();
}
// Returns the concatenated text content, or an empty string for a null node. The libxml buffer is
// freed once it has been copied.
std::string text(const xmlNode* node) {
    if (!node) return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return out;
}

// Every 20 ms, splits whatever errors() returns into lines and checks each for start as a prefix
// (rfind at 0). It gives up as soon as the process has exited or the limit has passed, so a
// crashed recorder does not make the test wait the full minute.
bool waitForLine(ChildProcess& process, const std::string& start, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::istringstream said(process.errors());
        for (std::string line; std::getline(said, line);)
            if (line.rfind(start, 0) == 0) return true;
        if (!process.running() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(PdfEndToEndTest, PagesTurnedInOkularArriveAsOneSlideStreamWithImagesAndTheDocument) {
    // The test skips rather than fails on machines without the viewer or the virtual X server.
    if (!fs::exists("/usr/bin/okular") || !fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "okular or Xvfb is missing";
    CommandLineHome home;
    XServer display(1280, 720, 24);
    MessageBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The display, bus and password are set in the environment of the command-line home, so the
    // tool's processes find the test's own X server and bus.
    home.environment().set("DISPLAY", display.display());
    home.environment().set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    home.environment().set("ORVANTA_PASSWORD", "presenter");
    home.environment().set("QT_QPA_PLATFORM", "xcb");
    // AutoUpload is on and the polling and retry values are small, so the upload finishes while
    // the test waits for the recorder.
    home.writeSettings(R"({"AutoUpload": true, "hasRun": true, "UploadPollingInterval": 0.2, "UploadRetryDelay": 0.5})");
    DevServer server({"--quiet"});
    // The password goes in on stdin with a trailing newline to match --password-stdin.
    auto login = runProcess({kOrvanta, "login", "--server", server.serverName(), "--user", "presenter",
                             "--password-stdin", "--no-save"},
                            "presenter\n");
    ASSERT_EQ(login.code, 0) << login.out << login.err;
    // Fetches the dev server's state afresh on each call: once now to find the folder, and once
    // after recording to find the manifest and the uploaded files.
    auto state = [&] { return nlohmann::json::parse(commandOutput("curl -s " + server.baseUrl() + "/devserver/state")); };
    // The first session's folder is the one the recording is made into, through --folder.
    const std::string folderName = state()["sessions"][0]["folderName"];

    // The deck is open before the recording starts.
    const fs::path deck = home.path() / "lecture.pdf";
    writeTestPdf(deck, 4);
    ChildProcess okular({"okular", deck.string()});
    // Okular's bus name carries its PID, so waiting for the name means this very process is up on
    // the bus.
    const std::string name = "org.kde.okular-" + std::to_string(okular.pid());
    ASSERT_TRUE(waitForBusName(name, 60s)) << okular.errors();
    // Calls a method on Okular's /okular object through gdbus, with stderr merged in so a failed
    // call shows in the returned text.
    auto okularCall = [&](const std::string& method, const std::string& argument = {}) {
        return commandOutput("gdbus call --session --dest " + name + " --object-path /okular --method org.kde.okular." +
                             method + (argument.empty() ? "" : " " + argument) + " 2>&1");
    };
    // It has loaded the document.
    for (int i = 0; i < 100 && okularCall("pages").find("uint32 4") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    // The loop above polls up to 100 times at 100 ms for the four-page answer. This assertion
    // reports the viewer's errors if that answer never came.
    ASSERT_NE(okularCall("pages").find("uint32 4"), std::string::npos) << okular.errors();

    ChildProcess record({kOrvanta, "record", "--presentations", "--mic", "none", "--folder", folderName, "--session",
                         "PDF Lecture", "--duration", "10"});
    // Pages are turned only after the recorder prints its "recording " line, so no turn happens
    // before it is watching.
    ASSERT_TRUE(waitForLine(record, "recording ", 60s)) << record.errors();
    // Page 1 (shown at the start), 2, 3, 4, back to 2.
    std::this_thread::sleep_for(1s);
    // goToPage takes a one-based page, as the expected slides 1, 2, 3, 4, 2 show. The 800 ms gaps
    // give each page time to be seen before the next turn.
    okularCall("goToPage", "2");
    std::this_thread::sleep_for(800ms);
    okularCall("slotNextPage");
    std::this_thread::sleep_for(800ms);
    okularCall("slotNextPage");
    std::this_thread::sleep_for(800ms);
    okularCall("goToPage", "2");
    std::this_thread::sleep_for(800ms);
    // Okular itself must report page 2 before the recording is judged.
    EXPECT_NE(okularCall("currentPage").find("uint32 2"), std::string::npos);
    // The recorder runs for its 10-second duration and then uploads, so up to two minutes are
    // allowed.
    const auto code = record.wait(2min);
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(*code, 0) << record.output() << record.errors();
    // The recorder's output is the GUID, a tab, then the status.
    std::istringstream printed(record.output());
    std::string guid, status;
    std::getline(printed, guid, '\t');
    std::getline(printed, status);
    EXPECT_EQ(status, "Completed") << record.output() << record.errors();

    // The manifest on the server: one slide stream with the pages turned, its zipped document and
    // its page images.
    const auto now = state();
    // The manifest is looked up by the GUID the recorder printed.
    std::string manifestPath;
    for (const auto& m : now["manifests"])
        if (m["recording"] == guid) manifestPath = m["path"];
    ASSERT_FALSE(manifestPath.empty()) << now.dump(2);
    const auto doc = model::XmlDocument::parse(readFile(manifestPath));
    ASSERT_TRUE(doc.root());
    // Exactly one event stream is expected for the single deck.
    const auto eventStreams = children(child(doc.root(), "EventStreams"), "EventStream");
    ASSERT_EQ(eventStreams.size(), 1u) << readFile(manifestPath);
    const xmlNode* stream = eventStreams[0];
    EXPECT_EQ(text(child(stream, "Type")), "PowerPoint");
    const xmlNode* target = child(child(stream, "EventTargets"), "EventTarget");
    const std::string show = text(child(target, "PublicID"));
    // The deck is stored zipped under the show's PublicID with an "_ET" folder.
    EXPECT_EQ(text(child(child(target, "EventSource"), "FilePath")), show + "_ET/" + show + ".pdf.zip");
    // Pairs each event's time stamp with its slide number, then stable-sorts the pairs by time
    // stamp compared as strings; equal stamps keep manifest order.
    std::vector<std::pair<std::string, int>> events;
    for (const xmlNode* e : children(child(target, "Events"), "Event"))
        events.emplace_back(text(child(e, "TimeStamp")), std::stoi(text(child(child(e, "Data"), "SlideNum"))));
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<int> slides;
    for (auto& e : events) slides.push_back(e.second);
    EXPECT_EQ(slides, (std::vector<int>{1, 2, 3, 4, 2})) << readFile(manifestPath);

    // The local copy lives under the home's recordings folder, in the recording's GUID and then
    // the show's ID.
    const fs::path folder = home.path() / "Documents" / "Orvanta Recordings" / guid / show;
    std::map<std::string, std::uint64_t> announced;
    // Maps each announced file name to its declared length. File names only are kept, so files
    // with the same name in different folders would collapse into one entry.
    for (const xmlNode* f : children(child(stream, "EventFiles"), "FileInfo"))
        announced[fs::path(text(child(f, "FilePath"))).filename().string()] = std::stoull(text(child(f, "Length")));
    // Five files: four page images plus the zipped deck.
    EXPECT_EQ(announced.size(), 5u) << readFile(manifestPath);
    // Images are named zero-based, slide.0.jpg to slide.3.jpg. Each one must match its announced
    // size on disk and be a 1920x1440 JPEG according to file.
    for (int i = 0; i < 4; ++i) {
        const std::string image = "slide." + std::to_string(i) + ".jpg";
        ASSERT_TRUE(announced.count(image)) << image;
        EXPECT_EQ(announced[image], fs::file_size(folder / image));
        const std::string kind = commandOutput("file -b '" + (folder / image).string() + "'");
        EXPECT_NE(kind.find("JPEG"), std::string::npos) << kind;
        EXPECT_NE(kind.find("1920x1440"), std::string::npos) << kind;
    }
    const std::string zip = show + ".pdf.zip";
    ASSERT_TRUE(announced.count(zip));
    // unzip -p writes the archive's contents to stdout, which must equal the original PDF byte for
    // byte.
    EXPECT_EQ(commandOutput("unzip -p '" + (folder / zip).string() + "'"), readFile(deck));
    // Every one of them reached the server.
    std::map<std::string, std::uint64_t> received;
    // Server files are keyed by file name, and a size that is not a number is taken as 0.
    for (const auto& f : now["files"])
        received[fs::path(f["name"].get<std::string>()).filename().string()] =
            f["size"].is_number() ? f["size"].get<std::uint64_t>() : 0;
    for (const auto& [file, size] : announced) {
        // The zip keeps its name on the server, while each image is renamed.
        const std::string remote = file == zip ? zip : "Slide" + file.substr(6);  // slide.N.jpg -> SlideN.jpg
        EXPECT_TRUE(received.count(remote)) << remote << " " << now["files"].dump(2);
        if (received.count(remote)) {
            EXPECT_EQ(received[remote], size) << remote;
        }
    }

    // `orvanta show` lists the stream, its events and its files.
    const auto shown = runProcess({kOrvanta, "show", guid});
    // The stream line is tab-separated: ID, format, type and presenter.
    EXPECT_NE(shown.out.find("stream\t" + show + "\tPDF\tPowerPoint\tPDF presenter"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(show + "_ET/images/Slide3.jpg"), std::string::npos) << shown.out;
    std::size_t eventLines = 0;
    // Each search starts one past the previous hit, counting one line per event: five for the five
    // page changes.
    for (auto at = shown.out.find("  event\t"); at != std::string::npos; at = shown.out.find("  event\t", at + 1))
        ++eventLines;
    EXPECT_EQ(eventLines, 5u) << shown.out;
    // Okular was started by the test, so it is stopped here.
    okular.kill(SIGTERM);
    okular.wait(10s);
}

}  // namespace
}  // namespace orvanta::test
