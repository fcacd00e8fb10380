// Slides from PDF presenters: what one poll of a real Okular costs, and rendering the pages of a
// deck into slide images. Each next to the standard tool doing the same work in the same run
// (`gdbus call` per query; `pdftoppm -jpeg`). Prints the ratio ours / baseline.
//
// Runs the real Okular under an X server and on a message bus of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "RatioReporter.h"
#include "presentation/PdfPresenterBus.h"
#include "presentation/PdfSlideFiles.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/MessageBus.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "support/XServer.h"

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

constexpr int kPages = 10;

// One Okular showing a deck of kPages pages, for the whole run.
struct Presenter {
    test::TempDir dir;
    test::XServer display{1280, 720, 24};
    test::MessageBus bus;
    fs::path deck = dir.path() / "deck.pdf";
    std::unique_ptr<test::ChildProcess> okular;
    std::string name;

    Presenter() {
        test::writeTestPdf(deck, kPages);
        ::setenv("DISPLAY", display.display().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ::setenv("HOME", dir.path().c_str(), 1);
        okular = std::make_unique<test::ChildProcess>(std::vector<std::string>{"okular", deck.string()});
        name = "org.kde.okular-" + std::to_string(okular->pid());
        test::waitForBusName(name, std::chrono::seconds(60));
        for (int i = 0; i < 100 && gdbus("pages").find("uint32 " + std::to_string(kPages)) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string gdbus(const std::string& method) const {
        return test::commandOutput("gdbus call --session --dest " + name +
                                   " --object-path /okular --method org.kde.okular." + method + " 2>&1");
    }
};

Presenter& presenter() {
    static Presenter p;
    return p;
}

// ---- one poll ----------------------------------------------------------------------------------

void BM_PollOkular(benchmark::State& state) {
    auto& p = presenter();
    presentation::PdfPresenterBus bus(p.bus.address(), nullptr);
    for (auto _ : state) {
        auto views = bus.views();
        if (views.size() != 1 || views[0].pages != kPages) state.SkipWithError("Okular did not answer");
        benchmark::DoNotOptimize(views);
    }
}
BENCHMARK(BM_PollOkular)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same four queries (the bus's names, then document, page and pages) with one gdbus each.
void BM_PollBaselineGdbus(benchmark::State& state) {
    auto& p = presenter();
    for (auto _ : state) {
        benchmark::DoNotOptimize(test::commandOutput(
            "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
            "--method org.freedesktop.DBus.ListNames"));
        benchmark::DoNotOptimize(p.gdbus("currentDocument"));
        benchmark::DoNotOptimize(p.gdbus("currentPage"));
        benchmark::DoNotOptimize(p.gdbus("pages"));
    }
}
BENCHMARK(BM_PollBaselineGdbus)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- slide images ------------------------------------------------------------------------------

void BM_RenderDeck1920(benchmark::State& state) {
    test::TempDir dir;
    const fs::path deck = dir.path() / "deck.pdf";
    test::writeTestPdf(deck, kPages);
    for (auto _ : state) {
        if (presentation::renderSlideImages(deck, dir.path(), 1920) != kPages) state.SkipWithError("not rendered");
    }
    state.counters["pages"] = benchmark::Counter(kPages * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderDeck1920)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderBaselinePdftoppm(benchmark::State& state) {
    test::TempDir dir;
    const fs::path deck = dir.path() / "deck.pdf";
    test::writeTestPdf(deck, kPages);
    const std::string command = "pdftoppm -jpeg -scale-to-x 1920 -scale-to-y -1 '" + deck.string() + "' '" +
                                (dir.path() / "page").string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("pdftoppm failed");
    }
    state.counters["pages"] = benchmark::Counter(kPages * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderBaselinePdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_PollOkular/real_time", "BM_PollBaselineGdbus/real_time");
    reporter.printRatio("BM_RenderDeck1920/real_time", "BM_RenderBaselinePdftoppm/real_time");
    benchmark::Shutdown();
    return 0;
}
