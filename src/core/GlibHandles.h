/*
 * Wraps GLib objects, strings, main contexts, main loops, sources and variants in std::unique_ptr
 * aliases whose deleters call the matching GLib release function, so each handle releases its
 * object once, when destroyed or reset. ErrorSlot serves as a GError out-parameter: it frees any
 * error it holds when destroyed or when out() is asked for again, so one slot can be passed to
 * several calls in a row.
 */
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace orvanta::core::glib {

// Owning handles for GLib objects. Header only: the layers that use GLib link gio-2.0 themselves.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
struct MainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct SourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using GTextPtr = std::unique_ptr<gchar, GFree>;
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;
using MainLoopPtr = std::unique_ptr<GMainLoop, MainLoopUnref>;
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A GError out-parameter that frees what it receives.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() { reset(); }

    // GLib requires the GError** it fills to point at null, so any earlier error is freed before
    // the pointer is handed out.
    GError** out() {
        reset();
        return &error_;
    }
    const GError* get() const { return error_; }
    bool isSet() const { return error_ != nullptr; }
    // Falls back to a fixed text when no error is held or the error has no message, so a caller
    // can log without checking first.
    std::string message() const { return error_ && error_->message ? error_->message : "unknown error"; }

private:
    void reset() {
        if (error_) g_error_free(std::exchange(error_, nullptr));
    }
    GError* error_ = nullptr;
};

}  // namespace orvanta::core::glib
