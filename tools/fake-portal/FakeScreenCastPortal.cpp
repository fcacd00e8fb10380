// A stand-in for a desktop's screen sharing, for tests and benchmarks on machines without a
// compositor: the backend of xdg-desktop-portal's ScreenCast (org.freedesktop.impl.portal.ScreenCast,
// bus name org.freedesktop.impl.portal.desktop.fake) with a synthetic PipeWire video source behind
// it. The real xdg-desktop-portal talks to it when started with XDG_CURRENT_DESKTOP=fake and
// XDG_DESKTOP_PORTAL_DIR pointing at a folder with fake.portal.
//
// The picture: dark blue with a white bar moving along its top 100 rows; it moves for two seconds,
// then stays still for two (sending no pictures, only the cursor's position once a second), and so
// on. The cursor: a 24x24 red square with its hot spot at (4, 4), at --cursor X,Y; its image is sent
// only during the stream's first second (as a desktop sends it only when it changes), its position
// with every buffer.
//
// The "dialog": a Start without restore data counts as the user choosing the screen in the
// desktop's dialog; Start with this backend's restore data shares without asking. Each answer is a
// line in --log. SIGUSR1 ends the share as a user revoking it would: the stream goes away and the
// session is closed. SIGTERM ends the program.
//
// Options: --width W --height H (800x600), --format BGRx|BGRA|RGBx|RGBA, --cursor X,Y (400,300),
// --rate FRAMES_PER_SECOND (30, while moving), --still-every SECONDS (2; 0: always moving),
// --decline yes (the user declines in the dialog), --log FILE.
#include <gio/gio.h>
#include <glib-unix.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

// Introspection for both served interfaces; main registers the first, ScreenCast, at the portal
// path, and CreateSession registers the second, Session, at each session's own path, so the order
// of the two interface elements here must stay as it is.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Vendor string written into the restore data that Start returns; SelectSources counts a session
// as restored only when this string comes back together with version 1.
constexpr const char* kVendor = "orvanta-fake";
constexpr std::uint32_t kCursorSize = 24, kHotSpot = 4;
// Room for the cursor struct, the bitmap header and up to 64x64 RGBA pixels (16384 bytes); the
// 24x24 cursor drawn in fillBuffer needs only 2304 pixel bytes of that.
constexpr std::size_t kCursorMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t{64} * 64 * 4;

// Values read by parse; parse rejects a zero width, zero height or a rate that is not positive, so
// the timer interval and the modulo by the rate never divide by zero.
struct Options {
    std::uint32_t width = 800, height = 600;
    spa_video_format format = SPA_VIDEO_FORMAT_BGRx;
    int cursorX = 400, cursorY = 300;
    int rate = 30;
    // Seconds per moving or still phase; zero or a negative value keeps the picture moving, as
    // onTimer tests it with <= 0.
    int stillEvery = 2;
    bool decline = false;
    std::string log;
};

// One ScreenCast session, keyed in Fake::sessions by its object path.
struct Session {
    // Id from g_dbus_connection_register_object for the session's Session object; Close and
    // onRevoke use it to unregister that object.
    guint registration = 0;
    // Set by SelectSources when matching restore data arrives; Start then skips the dialog and
    // ignores --decline.
    bool restored = false;
};

// State shared by the GLib main thread (D-Bus calls, signals) and the PipeWire thread loop (timer,
// stream events); stream, timer and nodeId are touched from the main thread only under the thread
// loop's lock.
struct Fake {
    Options options;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* info = nullptr;
    GMainLoop* mainLoop = nullptr;
    // At most one stream exists at a time for all sessions: Start on any session replaces it, and
    // Close on any session destroys it.
    std::map<std::string, Session> sessions;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_source* timer = nullptr;
    // Stays SPA_ID_INVALID until onStreamState sees the stream paused or streaming; createStream
    // waits on this change.
    std::uint32_t nodeId = SPA_ID_INVALID;
    // Counts timer firings over the whole run and is not reset for a new stream, which is why
    // firstTick is kept separately.
    std::uint64_t tick = 0;
    std::uint64_t firstTick = 0;  // of the current stream

    void note(const std::string& line) {
        // The log is reopened in append mode for each line and flushed by std::endl, so a test can
        // read it while the program runs.
        if (!options.log.empty()) std::ofstream(options.log, std::ios::app) << line << std::endl;
        std::fprintf(stderr, "fake portal: %s\n", line.c_str());
    }
};

// Pixel bytes of a colour in the source's format.
void putPixel(std::uint8_t* p, spa_video_format format, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The two RGB orders put red first; BGRx and BGRA put blue first, and green always sits in the
    // middle.
    const bool rgb = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
    p[0] = rgb ? r : b;
    p[1] = g;
    p[2] = rgb ? b : r;
    // The fourth byte is 255 in every format, so BGRA and RGBA pictures come out opaque.
    p[3] = 255;
}

// Fills the first data plane with the picture, or leaves it empty when picture is false, and
// always refreshes the cursor metadata when the buffer has it.
void fillBuffer(Fake& fake, spa_buffer* buffer, bool picture) {
    const Options& o = fake.options;
    spa_data& d = buffer->datas[0];
    const std::uint32_t stride = o.width * 4;
    // Draws only into a mapped buffer large enough for a whole frame; otherwise the buffer goes
    // out with an empty chunk, like a still frame.
    if (picture && d.data && d.maxsize >= stride * o.height) {
        auto* base = static_cast<std::uint8_t*>(d.data);
        // The bar moves 8 pixels per tick and wraps at the width: with width 800, tick 110 gives
        // 880 % 800 = 80. Because the x loop stops at the width, a bar near the right edge is cut
        // short instead of wrapping.
        const std::uint32_t barX = static_cast<std::uint32_t>(fake.tick * 8 % o.width);
        for (std::uint32_t y = 0; y < o.height; ++y) {
            std::uint8_t* row = base + std::size_t{y} * stride;
            for (std::uint32_t x = 0; x < o.width; ++x) {
                const bool bar = y < 100 && x >= barX && x < barX + 40;
                if (bar)
                    putPixel(row + x * 4, o.format, 240, 240, 240);
                else
                    putPixel(row + x * 4, o.format, 0, 0, 128);
            }
        }
        d.chunk->offset = 0;
        d.chunk->size = stride * o.height;
        d.chunk->stride = static_cast<std::int32_t>(stride);
        d.chunk->flags = 0;
    } else {
        d.chunk->offset = 0;
        // A zero-sized chunk tells the consumer that no new picture came and that the buffer
        // carries only metadata.
        d.chunk->size = 0;  // the cursor alone
        d.chunk->stride = static_cast<std::int32_t>(stride);
    }
    if (auto* cursor = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        // The cursor keeps the same id; bitmap_offset 0 means the position only, with no image
        // attached.
        cursor->id = 1;
        cursor->flags = 0;
        cursor->position.x = o.cursorX;
        cursor->position.y = o.cursorY;
        cursor->hotspot.x = kHotSpot;
        cursor->hotspot.y = kHotSpot;
        cursor->bitmap_offset = 0;
        // fake.tick was already advanced in onTimer, so the difference starts at 1; at rate 30 the
        // first 30 buffers of each stream carry the bitmap and the later ones do not.
        if (fake.tick - fake.firstTick <= static_cast<std::uint64_t>(o.rate)) {
            cursor->bitmap_offset = sizeof(spa_meta_cursor);
            // The bitmap header sits right after the cursor struct, and its pixels sit right after
            // the header, all within kCursorMetaSize.
            auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
            bitmap->format = SPA_VIDEO_FORMAT_RGBA;
            bitmap->size.width = kCursorSize;
            bitmap->size.height = kCursorSize;
            bitmap->stride = kCursorSize * 4;
            bitmap->offset = sizeof(spa_meta_bitmap);
            auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, std::uint8_t);
            for (std::uint32_t i = 0; i < kCursorSize * kCursorSize; ++i) {
                pixels[i * 4 + 0] = 255;  // red, opaque
                pixels[i * 4 + 1] = 0;
                pixels[i * 4 + 2] = 0;
                pixels[i * 4 + 3] = 255;
            }
        }
    }
}

// Runs on the PipeWire thread loop at the rate set in onStreamState; it does nothing once the
// stream is gone.
void onTimer(void* data, std::uint64_t) {
    auto& fake = *static_cast<Fake*>(data);
    if (!fake.stream) return;
    const std::uint64_t tick = fake.tick++;
    const std::uint64_t perSecond = static_cast<std::uint64_t>(fake.options.rate);
    // With rate 30 and stillEvery 2 a phase lasts 60 ticks: ticks 0 to 59 move, 60 to 119 are
    // still, 120 onward move again.
    const bool moving = fake.options.stillEvery <= 0 ||
                        (tick / (perSecond * static_cast<std::uint64_t>(fake.options.stillEvery))) % 2 == 0;
    // A still screen sends nothing but the cursor's position, once a second.
    if (!moving && tick % perSecond != 0) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(fake.stream);
    // No free buffer, as when the consumer still holds every buffer, skips this tick without
    // blocking.
    if (!buffer) return;
    fillBuffer(fake, buffer->buffer, moving);
    pw_stream_queue_buffer(fake.stream, buffer);
}

// The node id is taken once the stream is paused or streaming, and the signal wakes createStream,
// which waits under the same lock.
void onStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& fake = *static_cast<Fake*>(data);
    // error may be null, and an empty string stands in for it.
    if (state == PW_STREAM_STATE_ERROR) fake.note(std::string("stream error ") + (error ? error : ""));
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        fake.nodeId = pw_stream_get_node_id(fake.stream);
        pw_thread_loop_signal(fake.loop, false);
    }
    // The first expiry of 1 ns starts frames at once. At rate 30 the interval is 33333333 ns. Any
    // state other than streaming disarms the timer with null values.
    timespec interval{0, 1000000000L / fake.options.rate}, first{0, 1};
    pw_loop_update_timer(pw_thread_loop_get_loop(fake.loop), fake.timer,
                         state == PW_STREAM_STATE_STREAMING ? &first : nullptr,
                         state == PW_STREAM_STATE_STREAMING ? &interval : nullptr, false);
    if (state == PW_STREAM_STATE_STREAMING) fake.note("streaming");
}

// Reacts only to a negotiated format, not to its clearing (a null param), by asking for buffers
// sized for one full frame plus the header and cursor metadata.
void onStreamParam(void* data, std::uint32_t id, const spa_pod* param) {
    auto& fake = *static_cast<Fake*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    const std::uint32_t stride = fake.options.width * 4;
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[3];
    // Between 2 and 16 buffers (8 preferred), each one block of stride times height bytes in memfd
    // memory, so fillBuffer's size check passes for a full frame.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int>(stride * fake.options.height)), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(static_cast<int>(stride)), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(kCursorMetaSize))));
    pw_stream_update_params(fake.stream, params, 3);
}

// Built in a lambda so that every callback not set here stays null.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStreamState;
    events.param_changed = onStreamParam;
    return events;
}();

// Under the thread loop's lock.
void destroyStream(Fake& fake) {
    if (!fake.stream) return;
    pw_loop_update_timer(pw_thread_loop_get_loop(fake.loop), fake.timer, nullptr, nullptr, false);
    spa_hook_remove(&fake.streamListener);
    pw_stream_destroy(fake.stream);
    fake.stream = nullptr;
    fake.nodeId = SPA_ID_INVALID;
}

// A new video source; its node id, or SPA_ID_INVALID.
std::uint32_t createStream(Fake& fake) {
    pw_thread_loop_lock(fake.loop);
    // Replaces any earlier stream, so a second Start shares a fresh node.
    destroyStream(fake);
    // Restarts the cursor bitmap window in fillBuffer for the new stream.
    fake.firstTick = fake.tick;
    fake.stream = pw_stream_new(fake.core, "orvanta-fake-screen",
                                pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                                  "orvanta-fake-screen", nullptr));
    pw_stream_add_listener(fake.stream, &fake.streamListener, &kStreamEvents, &fake);
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle size{fake.options.width, fake.options.height};
    // A 0/1 framerate declares a variable rate, capped by maxFramerate at --rate, matching the
    // still phases that send fewer buffers.
    spa_fraction rate{0, 1}, maxRate{static_cast<std::uint32_t>(fake.options.rate), 1};
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(fake.options.format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&maxRate)))};
    // DRIVER lets this stream pace the graph from its own timer; MAP_BUFFERS makes d.data usable
    // in fillBuffer.
    pw_stream_connect(fake.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    // Waits up to 50 one-second timeouts for onStreamState to set the node id; if none comes,
    // Start answers with response 2.
    for (int i = 0; i < 50 && fake.nodeId == SPA_ID_INVALID; ++i) pw_thread_loop_timed_wait(fake.loop, 1);
    const std::uint32_t node = fake.nodeId;
    pw_thread_loop_unlock(fake.loop);
    return node;
}

// A portal reply with the given response code and an empty results dictionary.
GVariant* emptyResults(std::uint32_t response) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    return g_variant_new("(ua{sv})", response, &results);
}

void onSessionCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto& fake = *static_cast<Fake*>(data);
    // Close drops the session's object and also the single shared stream, whichever session it
    // belonged to.
    if (std::strcmp(method, "Close") == 0) {
        fake.note("Close");
        auto it = fake.sessions.find(path);
        if (it != fake.sessions.end()) {
            g_dbus_connection_unregister_object(fake.bus, it->second.registration);
            fake.sessions.erase(it);
        }
        pw_thread_loop_lock(fake.loop);
        destroyStream(fake);
        pw_thread_loop_unlock(fake.loop);
    }
    // Every Session method gets an empty reply, Close included.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onSessionProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
    // The only declared property is version, answered as 1 for any name asked.
    return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kSessionVTable = {onSessionCall, onSessionProperty, nullptr, {}};

void onScreenCastCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& fake = *static_cast<Fake*>(data);
    const gchar* handle = nullptr;
    const gchar* session = nullptr;
    // The borrowed strings point into parameters and stay valid for the whole call.
    g_variant_get_child(parameters, 0, "&o", &handle);
    g_variant_get_child(parameters, 1, "&o", &session);
    if (std::strcmp(method, "CreateSession") == 0) {
        Session entry;
        // Registers the Session interface at the path the frontend chose, so Close calls on that
        // path reach onSessionCall.
        entry.registration = g_dbus_connection_register_object(fake.bus, session, fake.info->interfaces[1],
                                                               &kSessionVTable, &fake, nullptr, nullptr);
        fake.sessions[session] = entry;
        fake.note("CreateSession");
        g_dbus_method_invocation_return_value(invocation, emptyResults(0));
        return;
    }
    auto it = fake.sessions.find(session);
    // SelectSources or Start on a session that was never created, or was already closed or
    // revoked, answers with response 2.
    if (it == fake.sessions.end()) {
        g_dbus_method_invocation_return_value(invocation, emptyResults(2));
        return;
    }
    if (std::strcmp(method, "SelectSources") == 0) {
        GVariant* options = g_variant_get_child_value(parameters, 3);
        std::uint32_t persist = 0, cursorMode = 0;
        g_variant_lookup(options, "persist_mode", "u", &persist);
        g_variant_lookup(options, "cursor_mode", "u", &cursorMode);
        const gchar* vendor = nullptr;
        std::uint32_t version = 0;
        GVariant* restoreData = nullptr;
        // restore_data is a (vendor, version, data) tuple; the data is taken as a new reference
        // and released right away because only vendor and version are checked. Without this key,
        // restored keeps its earlier value.
        if (g_variant_lookup(options, "restore_data", "(&su@v)", &vendor, &version, &restoreData)) {
            it->second.restored = std::strcmp(vendor, kVendor) == 0 && version == 1;
            g_variant_unref(restoreData);
        }
        g_variant_unref(options);
        fake.note("SelectSources persist_mode=" + std::to_string(persist) + " cursor_mode=" +
                  std::to_string(cursorMode) + (it->second.restored ? " restore_data" : ""));
        g_dbus_method_invocation_return_value(invocation, emptyResults(0));
        return;
    }
    // Start
    fake.note(it->second.restored ? "Start restored" : "Start dialog");
    // --decline applies only to the dialog path; a restored session is shared even when declining
    // is set.
    if (fake.options.decline && !it->second.restored) {
        fake.note("declined");
        // Response 1 is the answer used for a declined dialog, as opposed to 2 for other failures.
        g_dbus_method_invocation_return_value(invocation, emptyResults(1));
        return;
    }
    const std::uint32_t node = createStream(fake);
    if (node == SPA_ID_INVALID) {
        fake.note("no stream");
        g_dbus_method_invocation_return_value(invocation, emptyResults(2));
        return;
    }
    GVariantBuilder stream;
    g_variant_builder_init(&stream, G_VARIANT_TYPE_VARDICT);
    // The source type 1 sent here matches the value AvailableSourceTypes reports.
    g_variant_builder_add(&stream, "{sv}", "source_type", g_variant_new_uint32(1));
    g_variant_builder_add(&stream, "{sv}", "position", g_variant_new("(ii)", 0, 0));
    g_variant_builder_add(&stream, "{sv}", "size",
                          g_variant_new("(ii)", static_cast<int>(fake.options.width),
                                        static_cast<int>(fake.options.height)));
    GVariantBuilder streams;
    g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
    g_variant_builder_add(&streams, "(ua{sv})", node, &stream);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
    // The returned restore data carries kVendor and version 1, so a frontend that passes it back
    // in SelectSources takes the restored path in the next Start.
    g_variant_builder_add(&results, "{sv}", "persist_mode", g_variant_new_uint32(2));
    g_variant_builder_add(&results, "{sv}", "restore_data",
                          g_variant_new("(suv)", kVendor, 1u, g_variant_new_string("monitor-0")));
    fake.note("stream node " + std::to_string(node));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0u, &results));
}

GVariant* onScreenCastProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    if (std::strcmp(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(1);
    // Every bit SelectSources' cursor_mode might carry is offered, so the mode the caller asked
    // for appears in the log.
    if (std::strcmp(name, "AvailableCursorModes") == 0) return g_variant_new_uint32(1 | 2 | 4);
    // Any other name, in practice version, answers 4.
    return g_variant_new_uint32(4);
}

const GDBusInterfaceVTable kScreenCastVTable = {onScreenCastCall, onScreenCastProperty, nullptr, {}};

// Runs on the main loop, like the D-Bus handlers, so the sessions map is used from one thread
// only.
gboolean onRevoke(gpointer data) {
    auto& fake = *static_cast<Fake*>(data);
    fake.note("revoked");
    pw_thread_loop_lock(fake.loop);
    destroyStream(fake);
    pw_thread_loop_unlock(fake.loop);
    for (auto& [path, session] : fake.sessions) {
        // Closed is emitted while the object is still registered, then the object is removed, for
        // each session.
        g_dbus_connection_emit_signal(fake.bus, nullptr, path.c_str(), "org.freedesktop.impl.portal.Session", "Closed",
                                      nullptr, nullptr);
        g_dbus_connection_unregister_object(fake.bus, session.registration);
    }
    fake.sessions.clear();
    // Stays installed, so each later SIGUSR1 revokes again.
    return G_SOURCE_CONTINUE;
}

gboolean onTerminate(gpointer data) {
    // Leaving the main loop lets main run its teardown.
    g_main_loop_quit(static_cast<Fake*>(data)->mainLoop);
    return G_SOURCE_REMOVE;
}

bool parse(int argc, char** argv, Options& o) {
    // Reads options in key-value pairs; a key without a value makes argc even, and the final check
    // rejects it.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--width") o.width = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "--height") o.height = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "--rate") o.rate = std::stoi(value);
        else if (key == "--still-every") o.stillEvery = std::stoi(value);
        else if (key == "--log") o.log = value;
        else if (key == "--decline") o.decline = value == "yes";
        else if (key == "--cursor") std::sscanf(value.c_str(), "%d,%d", &o.cursorX, &o.cursorY);
        else if (key == "--format") {
            const std::map<std::string, spa_video_format> formats = {{"BGRx", SPA_VIDEO_FORMAT_BGRx},
                                                                      {"BGRA", SPA_VIDEO_FORMAT_BGRA},
                                                                      {"RGBx", SPA_VIDEO_FORMAT_RGBx},
                                                                      {"RGBA", SPA_VIDEO_FORMAT_RGBA}};
            auto it = formats.find(value);
            if (it == formats.end()) return false;
            o.format = it->second;
        } else {
            return false;
        }
    }
    return (argc % 2) == 1 && o.width > 0 && o.height > 0 && o.rate > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Fake fake;
    if (!parse(argc, argv, fake.options)) {
        std::fprintf(stderr, "usage: %s [--width W] [--height H] [--format BGRx|BGRA|RGBx|RGBA] [--cursor X,Y] "
                             "[--rate N] [--still-every SECONDS] [--decline yes] [--log FILE]\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    fake.loop = pw_thread_loop_new("fake-portal", nullptr);
    fake.context = pw_context_new(pw_thread_loop_get_loop(fake.loop), nullptr, 0);
    // The timer is added unarmed; onStreamState arms it only while a stream is streaming.
    fake.timer = pw_loop_add_timer(pw_thread_loop_get_loop(fake.loop), onTimer, &fake);
    pw_thread_loop_start(fake.loop);
    // The loop thread is already running, so connecting needs the lock.
    pw_thread_loop_lock(fake.loop);
    fake.core = pw_context_connect(fake.context, nullptr, 0);
    pw_thread_loop_unlock(fake.loop);
    if (!fake.core) {
        std::fprintf(stderr, "fake portal: PipeWire cannot be reached\n");
        return 1;
    }

    GError* error = nullptr;
    fake.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!fake.bus) {
        std::fprintf(stderr, "fake portal: no session bus: %s\n", error->message);
        return 1;
    }
    fake.info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Registered before the name is requested, so a call arriving right after the name is owned
    // finds the object.
    g_dbus_connection_register_object(fake.bus, "/org/freedesktop/portal/desktop", fake.info->interfaces[0],
                                      &kScreenCastVTable, &fake, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(fake.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.impl.portal.desktop.fake", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) {
        std::fprintf(stderr, "fake portal: the bus name is not ours: %s\n", error->message);
        return 1;
    }
    g_variant_unref(owned);
    fake.note("ready");

    fake.mainLoop = g_main_loop_new(nullptr, FALSE);
    // These handlers are dispatched from the main loop, not in signal context, so they may call
    // into GLib and PipeWire.
    g_unix_signal_add(SIGUSR1, onRevoke, &fake);
    g_unix_signal_add(SIGTERM, onTerminate, &fake);
    g_unix_signal_add(SIGINT, onTerminate, &fake);
    g_main_loop_run(fake.mainLoop);

    // Teardown order: drop the stream and disconnect under the lock, stop the loop thread, and
    // only then destroy the context and the loop it used.
    pw_thread_loop_lock(fake.loop);
    destroyStream(fake);
    pw_core_disconnect(fake.core);
    pw_thread_loop_unlock(fake.loop);
    pw_thread_loop_stop(fake.loop);
    pw_context_destroy(fake.context);
    pw_thread_loop_destroy(fake.loop);
    g_main_loop_unref(fake.mainLoop);
    g_dbus_node_info_unref(fake.info);
    g_object_unref(fake.bus);
    return 0;
}
