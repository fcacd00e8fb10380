// A stand-in for the screen-capture add-on library: its capture writes each call it receives into
// the file it was asked to capture to, so that a test can see what crossed the library boundary.
// A path ending in ".fail" makes it report, from a thread of its own, that the capture stopped. It
// reads the frame rate from the program's settings and leaves the path it captured to in them
// ("FakeCaptureExtrasPath"), through the host the program lends it.
//
// Built with FAKE_EXTRAS_VERSION_OFFSET or FAKE_EXTRAS_SIZE_SHORTFALL, it hands out a table that
// the program must refuse.
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/CaptureExtras.h"

#ifndef FAKE_EXTRAS_VERSION_OFFSET
#define FAKE_EXTRAS_VERSION_OFFSET 0
#endif
#ifndef FAKE_EXTRAS_SIZE_SHORTFALL
#define FAKE_EXTRAS_SIZE_SHORTFALL 0
#endif

struct OrvantaCaptureHandle {
    ~OrvantaCaptureHandle() { note("destroyed"); }

    void note(const std::string& line) {
        if (!path.empty()) std::ofstream(path, std::ios::app) << line << "\n";
    }

    const OrvantaCaptureHost* host = nullptr;
    std::string path;
    uint32_t screen = 0;
    std::mutex mutex;
    OrvantaCaptureStopCallback stop = nullptr;  // guarded by mutex, like user
    void* user = nullptr;
};

namespace {

OrvantaCaptureHandle* create(const OrvantaCaptureHost* host) noexcept {
    try {
        auto handle = std::make_unique<OrvantaCaptureHandle>();
        handle->host = host;
        return handle.release();
    } catch (...) {
        return nullptr;
    }
}

void destroy(OrvantaCaptureHandle* handle) noexcept {
    try {
        std::unique_ptr<OrvantaCaptureHandle> owned(handle);
    } catch (...) {
    }
}

void setScreen(OrvantaCaptureHandle* handle, uint32_t index) noexcept { handle->screen = index; }

void captureToPath(OrvantaCaptureHandle* handle, const char* path) noexcept {
    try {
        handle->path = path;
        const OrvantaCaptureHost* host = handle->host;
        const int64_t rate = host->integer_setting(host->context, "ScreenCaptureFrameRate");
        handle->note("capture screen " + std::to_string(handle->screen) + " at " + std::to_string(rate));
        host->set_string_setting(host->context, "FakeCaptureExtrasPath", path);
        host->log("FakeCaptureExtras: capturing");
        if (!handle->path.ends_with(".fail")) return;
        // Reported from another thread, the way a real capture's threads would.
        std::thread([handle] {
            std::lock_guard lock(handle->mutex);
            if (handle->stop)
                handle->stop(handle->user, "FakeCaptureExtras", 7, "The screen could not be captured.",
                             "The portal refused the screen.");
        }).join();
    } catch (const std::exception&) {
    }
}

void endRecording(OrvantaCaptureHandle* handle) noexcept {
    try {
        handle->note("end");
    } catch (const std::exception&) {
    }
}

void setStopCallback(OrvantaCaptureHandle* handle, OrvantaCaptureStopCallback callback, void* user) noexcept {
    try {
        {
            std::lock_guard lock(handle->mutex);
            handle->stop = callback;
            handle->user = user;
        }
        handle->note(callback ? "handler" : "no handler");
    } catch (const std::exception&) {
    }
}

const OrvantaCaptureExtrasTable kTable = {
    static_cast<uint32_t>(sizeof(OrvantaCaptureExtrasTable) - FAKE_EXTRAS_SIZE_SHORTFALL),
    ORVANTA_CAPTURE_EXTRAS_VERSION + FAKE_EXTRAS_VERSION_OFFSET,
    create,
    destroy,
    setScreen,
    captureToPath,
    endRecording,
    setStopCallback,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrvantaCaptureExtrasTable* makeAVScreenCapture(void) {
    return &kTable;
}
