#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/devices/FileDescriptor.h"
#include "capture/screen/CursorImage.h"
#include "extras/ScreenPicture.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_buffer;
struct spa_pod;

namespace orvanta::extras {

// The shared screen as a PipeWire video stream in shared memory (BGRx, BGRA, RGBx or RGBA), read
// on a PipeWire thread of its own.
//
// The desktop sends a picture only when the screen changes, and the cursor's image only when it
// changes (its position with every picture, or alone). The stream keeps the newest picture (it
// holds on to that buffer until a newer one arrives, so nothing is copied on that thread) and the
// cursor, and copies them out on request.
class PipeWireScreenStream {
public:
    // Told once, on the PipeWire thread, that the stream ended: the share was revoked, the screen
    // went away, or PipeWire was lost. `reason` is one sentence.
    using EndedHandler = std::function<void(const std::string& reason)>;

    // Connects through the portal's PipeWire connection to the shared node. Null, with *error set,
    // when that fails.
    static std::unique_ptr<PipeWireScreenStream> open(capture::FileDescriptor pipeWire, std::uint32_t nodeId,
                                                      EndedHandler ended, std::string* error);
    ~PipeWireScreenStream();
    PipeWireScreenStream(const PipeWireScreenStream&) = delete;
    PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

    // The newest picture with the cursor painted, copied into `picture` when the picture or the
    // cursor changed since `*generation` (which is then updated). False when nothing changed or no
    // picture has arrived yet.
    bool copyPicture(ScreenPicture& picture, std::uint64_t* generation);

private:
    PipeWireScreenStream(EndedHandler ended);

    // PipeWire's callbacks, on its thread (states are pw_stream_state values).
    static void onStateChanged(void* self, int oldState, int state, const char* error);
    static void onParamChanged(void* self, std::uint32_t id, const spa_pod* param);
    static void onRemoveBuffer(void* self, pw_buffer* buffer);
    static void onProcess(void* self);
    static void onCoreError(void* self, std::uint32_t id, int seq, int res, const char* message);

    void end(const std::string& reason);
    // Takes the cursor metadata of one buffer; true when the cursor changed. Under mutex_.
    bool readCursor(pw_buffer* buffer);
    // Where a buffer's picture is; null for a buffer that carries only metadata.
    const std::uint8_t* pictureOf(pw_buffer* buffer, std::uint32_t* rowBytes) const;

    struct Listeners;
    EndedHandler ended_;
    std::atomic<bool> endReported_{false};
    bool closing_ = false;  // set under the thread loop's lock

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Listeners> listeners_;

    // The newest picture and cursor.
    std::mutex mutex_;
    std::uint32_t width_ = 0, height_ = 0;
    std::optional<PixelLayout> layout_;
    pw_buffer* held_ = nullptr;   // the newest picture's buffer, not yet given back
    std::uint32_t heldRowBytes_ = 0;
    ScreenPicture kept_;          // the newest picture, once its buffer had to be given back
    bool hasPicture_ = false;
    bool cursorVisible_ = false;
    int cursorX_ = 0, cursorY_ = 0, hotX_ = 0, hotY_ = 0;
    capture::CursorImage cursor_;
    std::uint64_t generation_ = 0;
};

}  // namespace orvanta::extras
