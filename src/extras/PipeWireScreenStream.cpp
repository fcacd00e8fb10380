/*
 * Reads the shared screen from a PipeWire node on a thread loop of its own. open builds and
 * connects the loop, context, core and stream, offering four raw video layouts; the loop thread
 * then calls onParamChanged once a format is fixed, onProcess for each batch of buffers, and
 * onStateChanged or onCoreError when the stream dies, which report through end. onProcess keeps
 * the newest picture buffer in held_ and counts changes in generation_, and copyPicture copies out
 * on the caller's thread; both sides meet under mutex_.
 */
#include "extras/PipeWireScreenStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/Log.h"

namespace orvanta::extras {

namespace {

// Bytes of cursor metadata for a bitmap of that size at four bytes per pixel; for 64x64 that is
// both headers plus 16384.
constexpr std::size_t cursorMetaSize(std::uint32_t width, std::uint32_t height) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t{width} * height * 4;
}

}  // namespace

// The event tables and hooks stay registered for the stream's whole life, so they live here until
// the destructor removes them.
struct PipeWireScreenStream::Listeners {
    pw_stream_events stream{};
    pw_core_events core{};
    spa_hook streamHook{};
    spa_hook coreHook{};
};

PipeWireScreenStream::PipeWireScreenStream(EndedHandler ended)
    : ended_(std::move(ended)), listeners_(std::make_unique<Listeners>()) {}

std::unique_ptr<PipeWireScreenStream> PipeWireScreenStream::open(capture::FileDescriptor pipeWire,
                                                                 std::uint32_t nodeId, EndedHandler ended,
                                                                 std::string* error) {
    pw_init(nullptr, nullptr);
    // Each early return below gives back null and destroys `self`, whose destructor releases
    // whatever was made so far.
    std::unique_ptr<PipeWireScreenStream> self(new PipeWireScreenStream(std::move(ended)));
    self->loop_ = pw_thread_loop_new("orvanta-screencast", nullptr);
    if (!self->loop_) {
        *error = "PipeWire's thread could not be made";
        return nullptr;
    }
    self->context_ = pw_context_new(pw_thread_loop_get_loop(self->loop_), nullptr, 0);
    if (!self->context_ || pw_thread_loop_start(self->loop_) < 0) {
        *error = "PipeWire could not be set up";
        return nullptr;
    }

    // The loop thread already runs, so its lock is held while listeners are attached and the
    // stream connects; no callback fires against half-built state.
    pw_thread_loop_lock(self->loop_);
    Listeners& listeners = *self->listeners_;
    listeners.core.version = PW_VERSION_CORE_EVENTS;
    listeners.core.error = &PipeWireScreenStream::onCoreError;
    listeners.stream.version = PW_VERSION_STREAM_EVENTS;
    // The stream's event table passes pw_stream_state values, so a lambda adapts them to
    // onStateChanged's int signature.
    listeners.stream.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        onStateChanged(data, old, state, error);
    };
    listeners.stream.param_changed = &PipeWireScreenStream::onParamChanged;
    listeners.stream.remove_buffer = &PipeWireScreenStream::onRemoveBuffer;
    listeners.stream.process = &PipeWireScreenStream::onProcess;

    // The connection now belongs to PipeWire, also when connecting fails.
    self->core_ = pw_context_connect_fd(self->context_, pipeWire.release(), nullptr, 0);
    // Each failure path after this point unlocks the loop before returning, pairing the lock taken
    // above.
    if (!self->core_) {
        pw_thread_loop_unlock(self->loop_);
        *error = std::string("PipeWire cannot be reached through the desktop's connection: ") + std::strerror(errno);
        return nullptr;
    }
    pw_core_add_listener(self->core_, &listeners.coreHook, &listeners.core, self.get());

    self->stream_ = pw_stream_new(self->core_, "Orvanta Recorder screen",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_DONT_RECONNECT, "true",
                                                    nullptr));
    if (!self->stream_) {
        pw_thread_loop_unlock(self->loop_);
        *error = "the PipeWire stream could not be made";
        return nullptr;
    }
    pw_stream_add_listener(self->stream_, &listeners.streamHook, &listeners.stream, self.get());

    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // Any size from 1x1 to 16384x16384 and any rate from 0/1 up to 360/1 is accepted.
    spa_rectangle defaultSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction defaultRate{0, 1}, minRate{0, 1}, maxRate{360, 1};
    // The count 5 covers the preferred value BGRx followed by the four accepted layouts;
    // layoutFromSpaFormat must map whichever one is chosen.
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
    const spa_pod* params[] = {format};
    // MAP_BUFFERS has PipeWire map the buffers' memory, so pictureOf can read datas[0].data as a
    // pointer.
    const int rc = pw_stream_connect(
        self->stream_, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(self->loop_);
    if (rc < 0) {
        *error = std::string("the shared screen's stream cannot be connected: ") + std::strerror(-rc);
        return nullptr;
    }
    return self;
}

// The loop lock is taken first so no callback runs during teardown, and closing_ set under it
// silences end for the disconnection this causes. Hooks are removed before their objects go; the
// thread is stopped after unlocking and before the context and loop are freed.
PipeWireScreenStream::~PipeWireScreenStream() {
    if (loop_) pw_thread_loop_lock(loop_);
    closing_ = true;
    {
        std::lock_guard lock(mutex_);
        held_ = nullptr;  // its memory goes with the stream
    }
    if (stream_) {
        spa_hook_remove(&listeners_->streamHook);
        pw_stream_destroy(stream_);
    }
    if (core_) {
        spa_hook_remove(&listeners_->coreHook);
        pw_core_disconnect(core_);
    }
    if (loop_) {
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

// Reports at most once, since endReported_ is swapped atomically, and not at all while the
// destructor is tearing down.
void PipeWireScreenStream::end(const std::string& reason) {
    if (closing_ || endReported_.exchange(true)) return;
    core::logf("CaptureExtras: the shared screen's stream ended: %s", reason.c_str());
    if (ended_) ended_(reason);
}

// Only a broken pipe on the core object ends the share; every other error is just logged.
void PipeWireScreenStream::onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message) {
    (void)seq;
    auto* self = static_cast<PipeWireScreenStream*>(data);
    core::logf("CaptureExtras: PipeWire error on %u: %s (%s)", id, message ? message : "", std::strerror(-res));
    if (id == PW_ID_CORE && res == -EPIPE) self->end("The connection to PipeWire was lost.");
}

// ERROR and UNCONNECTED both end the share; every other state is only logged.
void PipeWireScreenStream::onStateChanged(void* data, int oldState, int state, const char* error) {
    auto* self = static_cast<PipeWireScreenStream*>(data);
    const auto previous = static_cast<pw_stream_state>(oldState), now = static_cast<pw_stream_state>(state);
    core::logf("CaptureExtras: stream %s -> %s%s%s", pw_stream_state_as_string(previous),
               pw_stream_state_as_string(now), error ? ": " : "", error ? error : "");
    if (now == PW_STREAM_STATE_ERROR)
        self->end(std::string("The shared screen's stream failed: ") + (error ? error : "unknown error") + ".");
    else if (now == PW_STREAM_STATE_UNCONNECTED)
        self->end("The shared screen's stream was disconnected.");
}

// Size and layout are stored even when the layout is unsupported, so copyPicture then sees no
// layout and returns false.
void PipeWireScreenStream::onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireScreenStream*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const auto layout = layoutFromSpaFormat(info.format);
    core::logf("CaptureExtras: the shared screen is %ux%u in format %u", info.size.width, info.size.height,
               info.format);
    {
        std::lock_guard lock(self->mutex_);
        self->width_ = info.size.width;
        self->height_ = info.size.height;
        self->layout_ = layout;
    }
    if (!layout) {
        self->end("The shared screen's pixel format is not supported.");
        return;
    }

    // The buffers are then negotiated: plain or memfd memory, a header meta to spot corrupted
    // frames, and a cursor meta sized for bitmaps from 1x1 to 1024x1024, 64x64 preferred.
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const int cursorDefault = static_cast<int>(cursorMetaSize(64, 64));
    const int cursorMin = static_cast<int>(cursorMetaSize(1, 1));
    const int cursorMax = static_cast<int>(cursorMetaSize(1024, 1024));
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                   SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                   SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(cursorDefault, cursorMin, cursorMax)));
    pw_stream_update_params(self->stream_, params, 3);
}

void PipeWireScreenStream::onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto* self = static_cast<PipeWireScreenStream*>(data);
    std::lock_guard lock(self->mutex_);
    // Only the held buffer needs handling; without the copy below held_ would point at a buffer
    // PipeWire has taken back.
    if (self->held_ != buffer) return;
    // The newest picture stays, as a copy, for a screen that does not change again.
    if (const std::uint8_t* pixels = self->pictureOf(buffer, &self->heldRowBytes_); pixels && self->layout_)
        self->kept_.assign(pixels, self->width_, self->height_, self->heldRowBytes_, *self->layout_);
    // From here on copyPicture falls back to kept_.
    self->held_ = nullptr;
}

// Checks the first data plane: mapped, non-empty, not flagged corrupted in its chunk or header
// meta, with a stride of at least width*4 and the last row inside maxsize. For 1920x1080 with
// stride 0, rows are 7680 bytes, so offset + 7680*1079 + 7680 = offset + 8294400 must not exceed
// maxsize; the sum is taken in 64 bits so it cannot wrap.
const std::uint8_t* PipeWireScreenStream::pictureOf(pw_buffer* buffer, std::uint32_t* rowBytes) const {
    spa_buffer* spa = buffer->buffer;
    if (spa->n_datas < 1 || width_ == 0 || height_ == 0) return nullptr;
    const spa_data& d = spa->datas[0];
    if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return nullptr;
    if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
        header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
        return nullptr;
    const std::uint32_t stride = d.chunk->stride > 0 ? static_cast<std::uint32_t>(d.chunk->stride) : width_ * 4;
    const std::uint64_t end = std::uint64_t{d.chunk->offset} + std::uint64_t{stride} * (height_ - 1) + width_ * 4;
    if (stride < width_ * 4 || end > d.maxsize) return nullptr;
    *rowBytes = stride;
    return static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
}

bool PipeWireScreenStream::readCursor(pw_buffer* buffer) {
    const spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor);
    if (!meta || meta->size < sizeof(spa_meta_cursor)) return false;
    const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
    // An invalid cursor means hidden: the result is true only if it was visible before, and
    // visibility is cleared.
    if (!spa_meta_cursor_is_valid(cursor)) {
        // No cursor on the shared screen.
        return std::exchange(cursorVisible_, false);
    }
    // Position and hotspot are compared with the stored values, so a buffer that repeats them
    // reports no change.
    bool changed = !cursorVisible_ || cursorX_ != cursor->position.x || cursorY_ != cursor->position.y ||
                   hotX_ != cursor->hotspot.x || hotY_ != cursor->hotspot.y;
    cursorVisible_ = true;
    cursorX_ = cursor->position.x;
    cursorY_ = cursor->position.y;
    hotX_ = cursor->hotspot.x;
    hotY_ = cursor->hotspot.y;
    // The image comes only when it changed; until then the one kept is painted. Its pixels must lie
    // within the metadata.
    if (cursor->bitmap_offset >= sizeof(spa_meta_cursor) &&
        std::size_t{cursor->bitmap_offset} + sizeof(spa_meta_bitmap) <= meta->size) {
        // The bitmap offset is relative to the cursor and the pixel offset to the bitmap, and the
        // whole image must end within meta->size. A bitmap failing these checks replaces the
        // cursor with an empty image; either way a present bitmap counts as a change.
        const auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, const spa_meta_bitmap);
        const std::uint64_t rowBytes = bitmap->stride > 0 ? static_cast<std::uint64_t>(bitmap->stride) : 0;
        const std::uint64_t end = std::uint64_t{cursor->bitmap_offset} + bitmap->offset + rowBytes * bitmap->size.height;
        if (bitmap->size.width > 0 && bitmap->size.height > 0 && bitmap->offset >= sizeof(spa_meta_bitmap) &&
            end <= meta->size)
            cursor_ = cursorFromBitmap(bitmap->format, bitmap->size.width, bitmap->size.height,
                                       static_cast<std::uint32_t>(rowBytes),
                                       SPA_PTROFF(bitmap, bitmap->offset, const std::uint8_t));
        else
            cursor_ = capture::CursorImage{};
        changed = true;
    }
    return changed;
}

// Drains every queued buffer: each one's cursor is read, only the newest with a picture is kept,
// and all others, plus the buffer held before, go back to PipeWire after mutex_ is released, still
// on the loop thread.
void PipeWireScreenStream::onProcess(void* data) {
    auto* self = static_cast<PipeWireScreenStream*>(data);
    pw_buffer* newest = nullptr;
    std::uint32_t newestRowBytes = 0;
    bool cursorChanged = false;
    std::vector<pw_buffer*> giveBack;
    {
        std::lock_guard lock(self->mutex_);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
            // readCursor comes first in the expression so it still runs for every buffer once a
            // change has been seen.
            cursorChanged = self->readCursor(buffer) || cursorChanged;
            std::uint32_t rowBytes = 0;
            if (self->pictureOf(buffer, &rowBytes)) {
                if (newest) giveBack.push_back(newest);
                newest = buffer;
                newestRowBytes = rowBytes;
            } else {
                giveBack.push_back(buffer);  // metadata only, e.g. the cursor moved on a still screen
            }
        }
        if (newest) {
            if (self->held_) giveBack.push_back(self->held_);
            self->held_ = newest;
            self->heldRowBytes_ = newestRowBytes;
            // hasPicture_ stays true after the buffer is given back, because kept_ then holds a
            // copy.
            self->hasPicture_ = true;
        }
        // This is the count copyPicture compares with the caller's generation.
        if (newest || cursorChanged) ++self->generation_;
    }
    for (pw_buffer* buffer : giveBack) pw_stream_queue_buffer(self->stream_, buffer);
}

// False without copying when the caller's generation matches, before any picture, or without a
// supported layout. The held buffer is copied while held, else kept_; the cursor goes to position
// minus hotspot, e.g. position (100, 50) with hotspot (4, 2) gives (96, 48). Painting is done on
// the caller's copy after the lock is released.
bool PipeWireScreenStream::copyPicture(ScreenPicture& picture, std::uint64_t* generation) {
    capture::CursorImage cursor;
    {
        std::lock_guard lock(mutex_);
        if (!hasPicture_ || !layout_ || *generation == generation_) return false;
        if (held_) {
            std::uint32_t rowBytes = 0;
            const std::uint8_t* pixels = pictureOf(held_, &rowBytes);
            if (!pixels) return false;
            picture.assign(pixels, width_, height_, rowBytes, *layout_);
        } else if (!kept_.pixels.empty()) {
            picture = kept_;
        } else {
            return false;
        }
        *generation = generation_;
        // An invisible or imageless cursor leaves `cursor` default-made.
        if (cursorVisible_ && !cursor_.empty()) {
            cursor = cursor_;
            cursor.x = cursorX_ - hotX_;
            cursor.y = cursorY_ - hotY_;
        }
    }
    paintCursor(picture, cursor);
    return true;
}

}  // namespace orvanta::extras
