// libCaptureExtras.so: the screen capture of Wayland desktops, behind the C table the program loads.
#include <exception>
#include <memory>
#include <string>

#include "capture/CaptureExtras.h"
#include "core/Log.h"
#include "extras/PortalScreenCapture.h"

// Owns the capture, so deleting the handle in destroy ends the capture with it.
struct OrvantaCaptureHandle {
    std::unique_ptr<orvanta::extras::PortalScreenCapture> capture;
};

namespace {

using orvanta::extras::PortalScreenCapture;

// This library has its own copy of the program's logger: its lines go to the program's log.
void forwardLog(const OrvantaCaptureHost* host) {
    auto& logger = orvanta::core::Logger::instance();
    logger.setSyslogEnabled(false);
    // The lambda copies only the host's log function pointer, so lines keep reaching the program
    // after create returns.
    logger.setSink([log = host->log](std::string_view line) { log(std::string(line).c_str()); });
}

OrvantaCaptureHandle* create(const OrvantaCaptureHost* host) noexcept {
    // All four host callbacks must be set; otherwise nullptr comes back without a log line, since
    // host->log may itself be absent.
    if (!host || !host->log || !host->integer_setting || !host->string_setting || !host->set_string_setting)
        return nullptr;
    try {
        // The log is redirected before PortalScreenCapture is built, so messages from its
        // constructor already reach the host.
        forwardLog(host);
        auto handle = std::make_unique<OrvantaCaptureHandle>();
        handle->capture = std::make_unique<PortalScreenCapture>(*host);
        return handle.release();
    } catch (const std::exception& e) {
        host->log((std::string("CaptureExtras: no screen capture: ") + e.what()).c_str());
        return nullptr;
    }
}

void destroy(OrvantaCaptureHandle* handle) noexcept {
    try {
        // The handle and its capture are destroyed at the end of this scope, inside the try, so a
        // throwing teardown is logged instead of escaping.
        std::unique_ptr<OrvantaCaptureHandle> owned(handle);
    } catch (const std::exception& e) {
        orvanta::core::logf("CaptureExtras: ending the capture failed: %s", e.what());
    }
}

// Accepted and ignored.
void setScreen(OrvantaCaptureHandle*, uint32_t) noexcept {
    // The desktop's dialog chooses the screen.
}

void captureToPath(OrvantaCaptureHandle* handle, const char* path) noexcept {
    try {
        // A null path is passed on as an empty string.
        handle->capture->captureToPath(path ? path : "");
    } catch (const std::exception& e) {
        orvanta::core::logf("CaptureExtras: the capture did not start: %s", e.what());
    }
}

void endRecording(OrvantaCaptureHandle* handle) noexcept {
    try {
        handle->capture->endRecording();
    } catch (const std::exception& e) {
        orvanta::core::logf("CaptureExtras: ending the capture failed: %s", e.what());
    }
}

void setStopCallback(OrvantaCaptureHandle* handle, OrvantaCaptureStopCallback callback, void* user) noexcept {
    handle->capture->setStopCallback(callback, user);
}

const OrvantaCaptureExtrasTable kTable = {
    sizeof(OrvantaCaptureExtrasTable),
    ORVANTA_CAPTURE_EXTRAS_VERSION,
    create,
    destroy,
    setScreen,
    captureToPath,
    endRecording,
    setStopCallback,
};

}  // namespace

// Returns the static table, valid while the library stays loaded.
extern "C" __attribute__((visibility("default"))) const OrvantaCaptureExtrasTable* makeAVScreenCapture(void) {
    return &kTable;
}
