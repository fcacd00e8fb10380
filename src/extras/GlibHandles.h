/*
 * Wraps GLib objects, variants, errors, main contexts and g_malloc'd memory in std::unique_ptr
 * types whose deleters call the matching GLib release function, so each owned reference is dropped
 * once when its pointer goes out of scope. takeVariant turns a call's result into such an owner,
 * and errorText turns an optional GError into text.
 */
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace orvanta::extras {

// Owning pointers for the GLib objects the portal client uses.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GMainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

using DBusConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, GObjectUnref>;
using UnixFdListPtr = std::unique_ptr<GUnixFDList, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using MainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;
using GStringPtr = std::unique_ptr<gchar, GFree>;

// A floating or new reference taken over (floating references are sunk).
inline VariantPtr takeVariant(GVariant* value) { return VariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

// Falls back to fixed text when there is no error or it has no message, so callers can always
// build a sentence from the result.
inline std::string errorText(const ErrorPtr& error) { return error && error->message ? error->message : "unknown error"; }

}  // namespace orvanta::extras
