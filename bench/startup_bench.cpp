// Starting the desktop program until its window is on the screen, next to a minimal Qt Widgets
// program (bench/qt/minimal_window) doing only that, in the same run on an X server of the
// benchmark's own. Each iteration starts the program and stops the clock when the X server maps
// its first top-level window; the program is then killed. orvanta-recorder starts with a home of
// its own holding a settings file of a user who has run it before, the test devices and no server.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/XServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct XcbConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Watches the X server's root window for the mapping of top-level windows.
class MapWatcher {
public:
    explicit MapWatcher(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_.get())) throw std::runtime_error("cannot connect to " + display);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_.get(), screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_.get());
    }

    // Drops the events of earlier runs.
    void clear() {
        while (auto* event = xcb_poll_for_event(connection_.get())) std::free(event);
    }

    // Waits for a normal (not override-redirect) window to be mapped; false at the time limit.
    bool waitForMap(Clock::time_point deadline) {
        const int fd = xcb_get_file_descriptor(connection_.get());
        while (Clock::now() < deadline) {
            while (auto* event = xcb_poll_for_event(connection_.get())) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                    !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
                std::free(event);
                if (mapped) return true;
            }
            fd_set read;
            FD_ZERO(&read);
            FD_SET(fd, &read);
            timeval tick{0, 1000};
            select(fd + 1, &read, nullptr, nullptr, &tick);
        }
        return false;
    }

private:
    std::unique_ptr<xcb_connection_t, XcbConnectionDeleter> connection_;
};

struct Session {
    orvanta::test::XServer display{1280, 800, 24};
    orvanta::test::TempDir home;
    orvanta::test::ScopedEnvironment env;
    std::unique_ptr<MapWatcher> watcher;

    Session() {
        env.set("DISPLAY", display.display());
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        env.set("XDG_STATE_HOME", (home.path() / "state").string());
        env.set("XDG_DOCUMENTS_DIR", (home.path() / "Documents").string());
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
        env.set("PULSE_SERVER", "unix:" + (home.path() / "no-sound-server").string());
        env.set("ORVANTA_TEST_DEVICES", "1");
        env.set("QT_QPA_PLATFORM", "xcb");
        std::filesystem::create_directories(home.path() / "runtime");
        std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
        env.set("XDG_RUNTIME_DIR", (home.path() / "runtime").string());
        std::filesystem::create_directories(home.path() / "config" / "Orvanta Recorder");
        std::ofstream(home.path() / "config" / "Orvanta Recorder" / "settings.json")
            << R"({"hasRun": true, "AutoUpload": false, "lastVideoDevice": "Test Camera"})";
        watcher = std::make_unique<MapWatcher>(display.display());
    }
};

Session& session() {
    static Session s;  // one X server for the whole run
    return s;
}

// Starts the program and returns the seconds until its window is mapped; the program is killed.
double timeToWindow(const std::string& program) {
    auto& s = session();
    s.watcher->clear();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const auto start = Clock::now();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + program);
    const bool shown = s.watcher->waitForMap(start + std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (!shown) throw std::runtime_error(program + " showed no window within 20 s");
    return seconds;
}

void runStartUp(benchmark::State& state, const std::string& program) {
    timeToWindow(program);  // the first start reads the program from the disk
    for (auto _ : state) state.SetIterationTime(timeToWindow(program));
}

void BM_OrvantaRecorderToWindow(benchmark::State& state) { runStartUp(state, ORVANTA_RECORDER_PATH); }
void BM_MinimalQtWindow(benchmark::State& state) { runStartUp(state, MINIMAL_QT_WINDOW_PATH); }

BENCHMARK(BM_OrvantaRecorderToWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MinimalQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_OrvantaRecorderToWindow/iterations:10/manual_time",
                        "BM_MinimalQtWindow/iterations:10/manual_time");
    benchmark::Shutdown();
    return 0;
}
