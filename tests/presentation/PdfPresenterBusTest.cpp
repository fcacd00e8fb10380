// The real Okular and zathura, as the poll reads them, under an X server and on a bus of the
// test's own: pages counted from 1 whatever the program counts from, and a program killed in the
// middle simply gone from the next poll.
#include "presentation/PdfPresenterBus.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/MessageBus.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "support/XServer.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using presentation::PresenterView;

// Polls views() every 100 ms for up to 30 s and returns the first view with this bus name that
// satisfies until, or nullopt on timeout. The predicate lets callers wait for a load or a page
// turn to show.
std::optional<PresenterView> viewNamed(presentation::PdfPresenterBus& bus, const std::string& name,
                                       const std::function<bool(const PresenterView&)>& until) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& view : bus.views())
            if (view.name == name && until(view)) return view;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

TEST(PdfPresenterBusTest, RealOkularAndZathuraAreReadAsTheyShowAndAKilledOneIsGone) {
    // Skips rather than fails when either viewer or the virtual X server is absent.
    if (!fs::exists("/usr/bin/okular") || !fs::exists("/usr/bin/zathura") || !fs::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "okular, zathura or Xvfb is missing";
    TempDir dir;
    XServer display(1280, 720, 24);
    MessageBus bus;
    ScopedEnvironment env;
    env.set("DISPLAY", display.display());
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // HOME and the XDG folders point into the temporary directory, so neither viewer reads or
    // writes the user's own settings.
    env.set("HOME", dir.path().string());
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    const fs::path deck = dir.path() / "deck.pdf", other = dir.path() / "other.pdf";
    writeTestPdf(deck, 4);
    writeTestPdf(other, 3);

    // The two decks have 4 and 3 pages, so each viewer's view can be told apart by its document
    // and its page count.
    ChildProcess zathura({"zathura", deck.string()});
    ChildProcess okular({"okular", other.string()});
    const std::string zathuraName = "org.pwmt.zathura.PID-" + std::to_string(zathura.pid());
    const std::string okularName = "org.kde.okular-" + std::to_string(okular.pid());
    ASSERT_TRUE(waitForBusName(zathuraName, 60s)) << zathura.errors();
    ASSERT_TRUE(waitForBusName(okularName, 60s)) << okular.errors();

    presentation::PdfPresenterBus presenters(bus.address(), nullptr);
    // Waiting for a page count of 4 means zathura has finished loading the deck.
    auto z = viewNamed(presenters, zathuraName, [](const PresenterView& v) { return v.pages == 4; });
    ASSERT_TRUE(z);
    EXPECT_EQ(z->document, deck.string());
    EXPECT_EQ(z->page, 1);  // zathura says 0
    auto o = viewNamed(presenters, okularName, [](const PresenterView& v) { return v.pages == 3; });
    ASSERT_TRUE(o);
    EXPECT_EQ(o->document, other.string());
    EXPECT_EQ(o->page, 1);

    // zathura's GotoPage is zero-based, so argument 2 must be read as page 3. Okular's goToPage 3
    // is already page 3.
    commandOutput("gdbus call --session --dest " + zathuraName +
                  " --object-path /org/pwmt/zathura --method org.pwmt.zathura.GotoPage 2");
    EXPECT_TRUE(viewNamed(presenters, zathuraName, [](const PresenterView& v) { return v.page == 3; }));
    commandOutput("gdbus call --session --dest " + okularName +
                  " --object-path /okular --method org.kde.okular.goToPage 3");
    EXPECT_TRUE(viewNamed(presenters, okularName, [](const PresenterView& v) { return v.page == 3; }));

    // Killed in the middle: gone from the next polls, the other still read, nothing waits.
    okular.kill(SIGKILL);
    // Waiting for the exit lets its bus name drop before polling starts.
    okular.wait(10s);
    // Polls up to 50 times at 100 ms. The check passes only when zathura's view is the single one
    // left.
    const auto begin = std::chrono::steady_clock::now();
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        const auto views = presenters.views();
        gone = views.size() == 1 && views[0].name == zathuraName;
        if (!gone) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(gone);
    // The check must finish within 5 s: a viewer that vanished must not stall a poll.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    zathura.kill(SIGTERM);
    zathura.wait(10s);
}

}  // namespace
}  // namespace orvanta::test
