// Helper program of screen_bench.sh.
//
//   screen_tool record DISPLAY SECONDS FPS MOVIE   records the display with the screen capture
//                                                  pipeline and prints its counters
//   screen_tool animate DISPLAY                    keeps changing the picture until killed
//   screen_tool lecture DISPLAY                    a still slide changed every 10 s, the pointer
//                                                  moving all the time, until killed
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "capture/screen/GlScreenCapture.h"
#include "core/RunLoop.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"

namespace {

using namespace orvanta;

// Builds its own settings file, named with the process id so runs side by side do not share one,
// and records on a loop of its own. Recording ends after SECONDS, or earlier when the stop handler
// reports an error; the counters are printed either way, and the result is 1 only after such an
// error.
int record(const std::string& display, double seconds, int fps, const std::string& movie) {
    const auto settingsFile =
        std::filesystem::temp_directory_path() / ("screen_tool-" + std::to_string(::getpid()) + ".json");
    int status = 0;
    {
        // Settings lives in the inner block, so it is destroyed before its file is removed below.
        core::Settings settings(settingsFile);
        settings.setInteger(core::kScreenCaptureFrameRate, fps);
        core::RunLoop loop;
        capture::ScreenCaptureEnvironment environment(settings, loop);
        environment.displayName = display;
        capture::GlScreenCapture capture(environment);
        // Setting status both marks the failure and ends the runUntil wait below, since that
        // wait's condition is status != 0.
        capture.setStopRecordingHandler([&](const core::Error& error) {
            std::fprintf(stderr, "capture stopped: %s (%s)\n", error.localizedDescription().c_str(),
                         error.localizedFailureReason().c_str());
            status = 1;
            loop.stop();
        });
        capture.captureScreenToPath(movie);
        // SECONDS is turned into whole milliseconds, cut off rather than rounded: 2.5 gives 2500
        // ms, 0.0004 gives 0.
        loop.runUntil([&] { return status != 0; },
                      std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
        const double refresh = capture.refreshRate();
        capture.endRecording();
        const capture::ScreenCaptureStatistics s = capture.statistics();
        // One line with fixed words before each number, for the script to read; the casts make
        // each counter match %llu.
        std::printf("grabs %llu skipped %llu failed %llu dropped %llu queued %llu repeated %llu cursor %llu refresh %.0f\n",
                    static_cast<unsigned long long>(s.grabsStarted), static_cast<unsigned long long>(s.grabsSkipped),
                    static_cast<unsigned long long>(s.grabsFailed), static_cast<unsigned long long>(s.framesDropped),
                    static_cast<unsigned long long>(s.framesQueued), static_cast<unsigned long long>(s.picturesRepeated),
                    static_cast<unsigned long long>(s.cursorRepaints), refresh);
    }
    // The error_code form of remove throws nothing, so a file that cannot be removed does not
    // replace the returned status.
    std::error_code ec;
    std::filesystem::remove(settingsFile, ec);
    return status;
}

// Draws straight onto the root window of one display through one connection and one graphics
// context. open must have returned true before fill, pointer or sync is used.
struct Painter {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_gcontext_t gc = 0;
    int w = 0, h = 0;

    bool open(const std::string& display) {
        int screenNumber = 0;
        // xcb_connect gives a connection object even when it fails, so failure is read from
        // xcb_connection_has_error. c stays set then, and the destructor still disconnects it.
        c = xcb_connect(display.c_str(), &screenNumber);
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "cannot connect to %s\n", display.c_str());
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // The screen number comes from the display string: ":1.1" gives 1, so the iterator moves
        // past screen 0.
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
        screen = it.data;
        gc = xcb_generate_id(c);
        // Made with no values; fill sets the foreground before every rectangle.
        xcb_create_gc(c, gc, screen->root, 0, nullptr);
        w = screen->width_in_pixels;
        h = screen->height_in_pixels;
        return true;
    }
    ~Painter() {
        if (c) xcb_disconnect(c);
    }
    void fill(int x, int y, int width, int height, std::uint32_t colour) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height)};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
    }
    // With no source window the pointer is moved to the given root-window position wherever it
    // was.
    void pointer(int x, int y) {
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
    }
    // GetInputFocus needs a reply, so this sends every queued request and waits until the server
    // has handled them. False when the connection has broken, for example when the X server has
    // gone; that ends the drawing loops.
    bool sync() {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return !xcb_connection_has_error(c);
    }
};

// A slide: a light page with a title bar and lines of "text", different for every slide number.
void drawSlide(Painter& p, std::uint32_t slide) {
    p.fill(0, 0, p.w, p.h, 0xF4F4F0);
    // The title bar darkens by 0x050505 for each step of slide % 5: slide 7 gives 2, so 0x1E3A6E −
    // 0x0A0A0A = 0x143064. Four steps take at most 0x14 from each channel, so none goes below
    // zero.
    p.fill(0, 0, p.w, p.h / 8, 0x1E3A6E - (slide % 5) * 0x050505);
    for (int line = 0; line < 12; ++line) {
        const int length = static_cast<int>((slide * 37 + static_cast<std::uint32_t>(line) * 101) % 900) + 300;
        p.fill(p.w / 12, p.h / 5 + line * p.h / 18, std::min(length, p.w - p.w / 6), p.h / 40, 0x303030);
    }
}

// A lecture: a still slide that changes every 10 s, the pointer moving all the time.
int lecture(const std::string& display) {
    Painter p;
    if (!p.open(display)) return 1;
    const auto start = std::chrono::steady_clock::now();
    // No slide has this number yet, so the first pass draws slide 0.
    std::uint32_t shown = ~0u;
    for (std::uint32_t step = 0;; ++step) {
        // Whole seconds since the start divided by 10: 0–9 s gives slide 0, 10–19 s gives slide 1.
        const auto slide = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count() / 10);
        if (slide != shown) {
            drawSlide(p, slide);
            shown = slide;
        }
        // x runs from p.w/4 in steps of 4 pixels and wraps after p.w/2: at 1280 wide, x goes from
        // 320 to 956. y runs from p.h/3 in steps of 3 over a range of p.h/3.
        p.pointer(p.w / 4 + static_cast<int>(step * 4 % static_cast<std::uint32_t>(p.w / 2)),
                  p.h / 3 + static_cast<int>(step * 3 % static_cast<std::uint32_t>(p.h / 3)));
        // The loop has no other way out; normally the process is killed first.
        if (!p.sync()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Moving bars and a moving pointer over a changing background: every frame differs.
int animate(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        // A failed connection must still be disconnected to free it.
        xcb_disconnect(c);
        std::fprintf(stderr, "cannot connect to %s\n", display.c_str());
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    for (std::uint32_t step = 0;; ++step) {
        // The background gains 0x010101 a step and wraps every 64 steps, so it differs from one
        // frame to the next.
        std::uint32_t colour = 0x203040 + (step % 64) * 0x010101;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t all{0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &all);
        for (int bar = 0; bar < 8; ++bar) {
            // Each bar keeps its own colour: bar 7 is 0xF0F0F0 − 0xB66923 = 0x3A87CD.
            colour = 0xF0F0F0 - static_cast<std::uint32_t>(bar) * 0x1A0F05;
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            // Bar n moves 7 + 3n pixels a step from a start of 240n and wraps at the screen width:
            // bar 2 at step 10 is at 130 + 480 = 610. The bar is 120 pixels wide, so near the
            // right edge part of it is drawn off screen.
            const int x = static_cast<int>((step * (7 + bar * 3) + bar * 240) % static_cast<std::uint32_t>(w));
            xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(bar * h / 8), 120,
                              static_cast<uint16_t>(h / 8)};
            xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
        }
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<int16_t>(step * 5 % w),
                         static_cast<int16_t>(step * 3 % h));
        // The same round trip as Painter::sync.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_disconnect(c);
    return 0;
}

}  // namespace

// The mode word and the argument count must both match, or the usage is printed and 2 returned.
// SECONDS and FPS are read with atof and atoi, so text that is not a number becomes 0 without an
// error.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc == 6) return record(argv[2], std::atof(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "animate" && argc == 3) return animate(argv[2]);
    if (mode == "lecture" && argc == 3) return lecture(argv[2]);
    std::fprintf(stderr, "usage: %s record DISPLAY SECONDS FPS MOVIE | animate DISPLAY | lecture DISPLAY\n", argv[0]);
    return 2;
}
