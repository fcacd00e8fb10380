/*
 * Loads a screen-capture add-on library, in Wayland sessions only, and puts a C++ face on the
 * captures it makes. The constructor tries the candidate places in order, looks up the maker
 * function and keeps the library only if the table that function returns passes accept; otherwise
 * the factory offers no screen capture. createScreenCaptureHandler gives each capture its own
 * ExtrasHost, through which the add-on reaches the program's log and settings, and its own
 * StopReports, which hands stop reports to the main loop. Each capture holds its own reference to
 * the library, so the library stays loaded while any capture exists, even after the factory is
 * gone.
 */
#include "capture/AVFCaptureFactory.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "capture/DisplaySession.h"
#include "capture/SharedLibrary.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/ProgramFiles.h"
#include "core/RunLoop.h"
#include "core/Settings.h"

namespace orvanta::capture {

namespace {

// The entries a table of this version has, for the size check: the table as this program knows it.
constexpr std::size_t kTableSize = sizeof(OrvantaCaptureExtrasTable);

// What a handler's stop callback reaches. The add-on holds a pointer to it from
// set_stop_callback until destroy returns, so it lives as long as the handle; reports are handed
// to the main loop from whatever thread the add-on uses.
struct StopReports : std::enable_shared_from_this<StopReports> {
    // loop must outlive every report, since report posts to it from whatever thread the add-on
    // calls on.
    explicit StopReports(core::RunLoop& loop) : loop(loop) {}

    core::RunLoop& loop;
    std::mutex mutex;
    StopRecordingHandler handler;  // guarded by mutex

    // Null strings from the add-on become empty ones. The posted task holds only a weak pointer,
    // so a report that arrives after the capture has dropped its StopReports does nothing.
    // weak_from_this works only because every StopReports is made with make_shared.
    static void report(void* user, const char* domain, int32_t code, const char* description,
                       const char* failureReason) noexcept {
        auto* self = static_cast<StopReports*>(user);
        try {
            core::Error error(domain ? domain : "", code, description ? description : "",
                              failureReason ? failureReason : "");
            self->loop.post([weak = self->weak_from_this(), error = std::move(error)] {
                auto reports = weak.lock();
                if (!reports) return;
                // The handler is copied under the lock and called without it; std::mutex is not
                // recursive, so a handler that calls setStopRecordingHandler would otherwise block
                // itself.
                StopRecordingHandler handler;
                {
                    std::lock_guard lock(reports->mutex);
                    handler = reports->handler;
                }
                if (handler) handler(error);
            });
        } catch (...) {
            // Nothing may go back into the add-on's code; a report that cannot be made is dropped.
            core::logf("CaptureExtras: a stop report could not be handed to the main loop");
        }
    }
};

// The program's log and settings as the add-on sees them. Nothing may go back into the add-on's
// code as an exception, so every entry catches.
struct ExtrasHost {
    // The add-on is given &table together with this as context. The host is held through a
    // unique_ptr, so its address stays fixed while the capture lives.
    explicit ExtrasHost(core::SettingsAccess& settings) : settings(settings) {
        table.log = &log;
        table.integer_setting = &integerSetting;
        table.string_setting = &stringSetting;
        table.set_string_setting = &setStringSetting;
        table.context = this;
    }

    static void log(const char* line) noexcept {
        try {
            core::logLine(line ? line : "");
        } catch (...) {
        }
    }
    // Exceptions and null keys end as 0 or the empty key, so the add-on cannot tell a failed read
    // from a stored 0.
    static int64_t integerSetting(void* context, const char* key) noexcept {
        try {
            return static_cast<ExtrasHost*>(context)->settings.integerForKey(key ? key : "");
        } catch (...) {
            return 0;
        }
    }
    // Copies at most size − 1 bytes and a terminating zero, and returns the whole length, so a
    // result of size or more means the value was cut: "abcdef" with size 4 leaves "abc" and
    // returns 6. With no buffer or size 0 it only returns the length. −1 means no value or a
    // failure.
    static int32_t stringSetting(void* context, const char* key, char* buffer, uint32_t size) noexcept {
        try {
            auto value = static_cast<ExtrasHost*>(context)->settings.stringForKey(key ? key : "");
            if (!value) return -1;
            if (buffer && size > 0) {
                const std::size_t n = std::min<std::size_t>(value->size(), size - 1);
                std::memcpy(buffer, value->data(), n);
                buffer[n] = '\0';
            }
            return static_cast<int32_t>(std::min<std::size_t>(value->size(), INT32_MAX));
        } catch (...) {
            return -1;
        }
    }
    static void setStringSetting(void* context, const char* key, const char* value) noexcept {
        try {
            auto& settings = static_cast<ExtrasHost*>(context)->settings;
            // A null value removes the key instead of storing anything.
            if (value)
                settings.setString(key ? key : "", value);
            else
                settings.removeObjectForKey(key ? key : "");
        } catch (...) {
            core::logf("CaptureExtras: a setting could not be stored");
        }
    }

    // The factory's settings, which must outlive every capture.
    core::SettingsAccess& settings;
    OrvantaCaptureHost table{};
};

// Frees an add-on handle through its own table.
struct HandleDestroyer {
    const OrvantaCaptureExtrasTable* table;
    // destroy is reached through the table that made the handle, and the capture keeps that
    // table's library loaded.
    void operator()(OrvantaCaptureHandle* handle) const { table->destroy(handle); }
};
using CaptureHandle = std::unique_ptr<OrvantaCaptureHandle, HandleDestroyer>;

// The C++ face of one add-on capture.
class ExtrasScreenCapture final : public ScreenCaptureHandler {
public:
    ExtrasScreenCapture(std::shared_ptr<SharedLibrary> library, const OrvantaCaptureExtrasTable* table,
                        std::unique_ptr<ExtrasHost> host, CaptureHandle handle, std::shared_ptr<StopReports> reports)
        : library_(std::move(library)),
          table_(table),
          host_(std::move(host)),
          reports_(std::move(reports)),
          handle_(std::move(handle)) {}
    // The handle is destroyed in the body, before any member, so the add-on stops before its host,
    // its reports and the library go.
    ~ExtrasScreenCapture() override { handle_.reset(); }
    ExtrasScreenCapture(const ExtrasScreenCapture&) = delete;
    ExtrasScreenCapture& operator=(const ExtrasScreenCapture&) = delete;

    // These entries are called without a check; accept refuses any table that lacks them.
    void setScreen(unsigned index) override { table_->set_screen(handle_.get(), index); }
    void endRecording() override { table_->end_recording(handle_.get()); }
    void captureScreenToPath(const std::string& path) override {
        table_->capture_to_path(handle_.get(), path.c_str());
    }
    // The handler is stored before the callback is registered, so a report that comes right away
    // finds it. An empty handler unregisters with a null callback and null user. set_stop_callback
    // is optional: without it the handler is stored but never called.
    void setStopRecordingHandler(StopRecordingHandler handler) override {
        const bool any = static_cast<bool>(handler);
        {
            std::lock_guard lock(reports_->mutex);
            reports_->handler = std::move(handler);
        }
        if (table_->set_stop_callback)
            table_->set_stop_callback(handle_.get(), any ? &StopReports::report : nullptr,
                                      any ? reports_.get() : nullptr);
    }

private:
    // In this order: the handle is destroyed first (the add-on stops calling back), then what its
    // callbacks reached, and the library is let go of last.
    std::shared_ptr<SharedLibrary> library_;
    const OrvantaCaptureExtrasTable* table_;
    std::unique_ptr<ExtrasHost> host_;
    std::shared_ptr<StopReports> reports_;
    CaptureHandle handle_;
};

}  // namespace

AVFCaptureFactory::AVFCaptureFactory(core::SettingsAccess& settings, core::RunLoop& mainLoop)
    : AVFCaptureFactory(settings, mainLoop, defaultLibraryCandidates()) {}

AVFCaptureFactory::AVFCaptureFactory(core::SettingsAccess& settings, core::RunLoop& mainLoop,
                                     const std::vector<std::string>& libraryCandidates)
    : settings_(settings), mainLoop_(mainLoop) {
    loadLibrary(libraryCandidates);
}

AVFCaptureFactory::~AVFCaptureFactory() = default;

// Places in the program's folder come first. The bare library name comes last; with no '/' in it,
// loadLibrary never checks it on disk.
std::vector<std::string> AVFCaptureFactory::defaultLibraryCandidates() {
    std::vector<std::string> candidates;
    for (const auto& path :
         core::programFileCandidates(core::ProgramFileKind::Library, kCaptureExtrasLibraryName, core::programFolder()))
        candidates.push_back(path.string());
    candidates.push_back(kCaptureExtrasLibraryName);
    return candidates;
}

void AVFCaptureFactory::loadLibrary(const std::vector<std::string>& candidates) {
    // table_ stays null here, so supportsScreenCapture is false and createScreenCaptureHandler
    // returns null.
    if (currentDisplaySession() != DisplaySession::Wayland) {
        core::logf("Not a Wayland session: the CaptureExtras library is not loaded");
        return;
    }
    // This text is logged only when the list is empty and the loop never runs.
    std::string error = "no place to look for the library";
    std::shared_ptr<SharedLibrary> library;
    // The search stops at the first library that opens.
    for (std::size_t i = 0; i < candidates.size() && !library; ++i) {
        const std::string& candidate = candidates[i];
        const bool isPath = candidate.find('/') != std::string::npos;
        std::error_code ec;
        // A path that does not exist is passed over, unless it is the last place to look, so that
        // the loader's text says why the library was not found.
        if (isPath && !std::filesystem::exists(candidate, ec) && i + 1 < candidates.size()) continue;
        core::logf("Loading the CaptureExtras library from %s", candidate.c_str());
        library = SharedLibrary::open(candidate, &error);
    }
    if (!library) {
        core::logf("Could not load captureextras.  Error: %s", error.c_str());
        return;
    }
    auto maker = reinterpret_cast<OrvantaMakeAVScreenCaptureFunction>(
        library->symbol(kMakeAVScreenCaptureSymbol, &error));
    if (!maker) {
        core::logf("Could not load makeAVScreenCapture.  Error: %s", error.c_str());
        return;
    }
    // Kept before the check because accept names the library by library_->path() in its log lines.
    // After loadLibrary returns, library_ and table_ are either both set or both empty.
    library_ = std::move(library);
    const OrvantaCaptureExtrasTable* table = maker();
    if (!accept(table)) {
        // Captured as if the add-on were missing: the library is not kept.
        library_.reset();
        return;
    }
    table_ = table;
}

// Checks in order: the exact version, then a table at least as large as this program's, then the
// five entries every capture calls. set_stop_callback is not among them. library_ must be set.
bool AVFCaptureFactory::accept(const OrvantaCaptureExtrasTable* table) const {
    const char* path = library_->path().c_str();
    if (!table) {
        core::logf("CaptureExtras: refused %s: makeAVScreenCapture returned no table", path);
        return false;
    }
    if (table->version != kCaptureExtrasVersion) {
        core::logf("CaptureExtras: refused %s: table version %u, expected %u", path,
                   static_cast<unsigned>(table->version), static_cast<unsigned>(kCaptureExtrasVersion));
        return false;
    }
    // A larger table, from a newer add-on, passes; a smaller one is refused, because reading the
    // fields this program knows would go past its end.
    if (table->struct_size < kTableSize) {
        core::logf("CaptureExtras: refused %s: table of %u bytes, expected at least %zu", path,
                   static_cast<unsigned>(table->struct_size), kTableSize);
        return false;
    }
    const std::pair<const char*, bool> required[] = {
        {"create", table->create != nullptr},
        {"destroy", table->destroy != nullptr},
        {"set_screen", table->set_screen != nullptr},
        {"capture_to_path", table->capture_to_path != nullptr},
        {"end_recording", table->end_recording != nullptr},
    };
    for (const auto& [name, present] : required) {
        if (!present) {
            core::logf("CaptureExtras: refused %s: the table has no %s", path, name);
            return false;
        }
    }
    core::logf("CaptureExtras: using %s, table version %u", path, static_cast<unsigned>(table->version));
    return true;
}

bool AVFCaptureFactory::supportsScreenCapture() const {
    return table_ && currentDisplaySession() == DisplaySession::Wayland;
}

// Returns null when there is no table or create makes nothing.
std::shared_ptr<ScreenCaptureHandler> AVFCaptureFactory::createScreenCaptureHandler() {
    if (!table_) return nullptr;
    auto host = std::make_unique<ExtrasHost>(settings_);
    // Wrapped right away, so the handle is destroyed through the table if anything after this
    // throws.
    CaptureHandle handle(table_->create(&host->table), HandleDestroyer{table_});
    if (!handle) {
        core::logf("CaptureExtras: the library made no screen capture");
        return nullptr;
    }
    // The capture takes its own copy of library_, which keeps the library loaded after the factory
    // is destroyed.
    return std::make_shared<ExtrasScreenCapture>(library_, table_, std::move(host), std::move(handle),
                                                 std::make_shared<StopReports>(mainLoop_));
}

}  // namespace orvanta::capture
