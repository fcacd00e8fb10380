#ifndef ORVANTA_CAPTURE_EXTRAS_H
#define ORVANTA_CAPTURE_EXTRAS_H

/*
 * The interface of the screen-capture add-on library, libCaptureExtras.so, loaded at run time.
 *
 * Plain C on purpose: the add-on may be built by another compiler, against another C++ library, or
 * in another language. Nothing but C types crosses the boundary, and no exception may cross it.
 *
 * The library exports one symbol:
 *
 *   const OrvantaCaptureExtrasTable* makeAVScreenCapture(void);
 *
 * It returns the library's table of functions (static data of the library, valid while the library
 * is loaded; the caller never frees it), or null when the library cannot capture at all. The
 * program checks the table before it uses anything in it:
 *   - `version` must be ORVANTA_CAPTURE_EXTRAS_VERSION exactly; a table of another version is
 *     refused (the meaning of its entries may differ).
 *   - `struct_size` (sizeof the table as the library knows it) must be at least the size of the
 *     table of this version; later versions only add entries at the end.
 *   - every entry is required, except `set_stop_callback`.
 * A refused table is logged, and the program captures the screen as if the add-on were missing.
 *
 * A handle is used by one thread at a time (the program's main loop). The library must stay loaded
 * while any handle it made is alive.
 *
 * Version 2 hands each capture the program's log and settings (OrvantaCaptureHost), so that the
 * add-on reads the frame rate the user chose and keeps what it must remember between recordings.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANTA_CAPTURE_EXTRAS_VERSION 2

/* One screen capture of the add-on; what it holds is the add-on's business. */
typedef struct OrvantaCaptureHandle OrvantaCaptureHandle;

/*
 * Told that the capture cannot go on and the recording should stop. `domain`, `code`,
 * `description` and `failure_reason` describe the error (the strings may be empty, never null, and
 * are valid only during the call). The add-on may call it on any of its threads; the program hands
 * it on to its main loop and returns at once. `user` is the value given to set_stop_callback.
 */
typedef void (*OrvantaCaptureStopCallback)(void* user, const char* domain, int32_t code, const char* description,
                                           const char* failure_reason);

/*
 * What the program offers a capture. Every function may be called from any thread of the add-on
 * until destroy of the handle made with this host returns; strings passed in are valid only during
 * the call.
 */
typedef struct OrvantaCaptureHost {
    /* One line for the program's log. */
    void (*log)(const char* line);
    /* The integer setting `key`, read as the program reads integers (0 when absent). */
    int64_t (*integer_setting)(void* context, const char* key);
    /* The text setting `key`: copies at most size - 1 bytes and a terminating NUL into `buffer` and
     * returns the value's whole length in bytes, or -1 when the key holds no text. */
    int32_t (*string_setting)(void* context, const char* key, char* buffer, uint32_t size);
    /* Stores a text setting; a null value removes the key. */
    void (*set_string_setting)(void* context, const char* key, const char* value);
    /* Handed back to the setting functions. */
    void* context;
} OrvantaCaptureHost;

typedef struct OrvantaCaptureExtrasTable {
    uint32_t struct_size;
    uint32_t version;

    /* A new capture, or null when none can be made. `host` stays valid until destroy returns. */
    OrvantaCaptureHandle* (*create)(const OrvantaCaptureHost* host);
    /* Ends a capture still running and frees the handle. After it returns, the stop callback of
     * this handle is never called again and no call made through it is still running. */
    void (*destroy)(OrvantaCaptureHandle* handle);

    /* Chooses the display (an index); the add-on may ignore it and capture the main display. */
    void (*set_screen)(OrvantaCaptureHandle* handle, uint32_t index);
    /* Starts capturing into a new movie file at `path` (UTF-8). Failures, now or later, are
     * reported through the stop callback. */
    void (*capture_to_path)(OrvantaCaptureHandle* handle, const char* path);
    /* Stops capturing and finishes the movie file. */
    void (*end_recording)(OrvantaCaptureHandle* handle);
    /* Where failures that end the capture are reported; a null callback reports nothing. May be
     * null in the table: the add-on then never reports. */
    void (*set_stop_callback)(OrvantaCaptureHandle* handle, OrvantaCaptureStopCallback callback, void* user);
} OrvantaCaptureExtrasTable;

typedef const OrvantaCaptureExtrasTable* (*OrvantaMakeAVScreenCaptureFunction)(void);

/* What the add-on exports. */
const OrvantaCaptureExtrasTable* makeAVScreenCapture(void);

#ifdef __cplusplus
}  /* extern "C" */

namespace orvanta::capture {

inline constexpr uint32_t kCaptureExtrasVersion = ORVANTA_CAPTURE_EXTRAS_VERSION;
inline constexpr const char* kMakeAVScreenCaptureSymbol = "makeAVScreenCapture";
inline constexpr const char* kCaptureExtrasLibraryName = "libCaptureExtras.so";

}  // namespace orvanta::capture
#endif

#endif /* ORVANTA_CAPTURE_EXTRAS_H */
