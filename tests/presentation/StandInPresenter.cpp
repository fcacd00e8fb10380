/*
 * Impersonates an Okular or a zathura viewer on a test bus. It registers that program's interface
 * at its object path, takes the requested bus name without queuing, and answers from the document,
 * page and page count set by show and setPage. The loop thread reads these under the same mutex
 * the test thread writes them with. Every method call and property read is counted. While hanging,
 * method calls are held unanswered until they are released, and vanish closes the connection the
 * way a killed program would drop off the bus.
 */
#include "StandInPresenter.h"

#include <gtest/gtest.h>

namespace orvanta::test {

namespace glib = core::glib;

namespace {

// Okular exposes everything as methods, so each value the poll reads costs one call.
constexpr const char* kOkularXml = R"(<node>
  <interface name="org.kde.okular">
    <method name="currentDocument"><arg type="s" direction="out"/></method>
    <method name="currentPage"><arg type="u" direction="out"/></method>
    <method name="pages"><arg type="u" direction="out"/></method>
    <method name="goToPage"><arg type="u" direction="in"/></method>
    <method name="slotNextPage"/>
  </interface>
</node>)";

// zathura exposes the file, page and page count as read-only properties, answered by
// onGetProperty. Only GotoPage is a method.
constexpr const char* kZathuraXml = R"(<node>
  <interface name="org.pwmt.zathura">
    <method name="GotoPage"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
    <property name="filename" type="s" access="read"/>
    <property name="pagenumber" type="u" access="read"/>
    <property name="numberofpages" type="u" access="read"/>
  </interface>
</node>)";

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Clamps a negative page to 0, so it cannot wrap to a huge unsigned value.
guint32 unsignedPage(int page) { return page < 0 ? 0u : static_cast<guint32>(page); }

}  // namespace

StandInPresenter::StandInPresenter(const std::string& busAddress, Kind kind, const std::string& name)
    : kind_(kind), context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
    g_main_context_push_thread_default(context_.get());
    glib::ErrorSlot error;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    EXPECT_TRUE(connection_) << error.message();
    if (connection_) {
        // Keeps a closed connection, for example after vanish(), from ending the test process.
        g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kind == Kind::Okular ? kOkularXml : kZathuraXml, nullptr);
        // There is no set-property handler because every property is read-only. The user data is
        // this object.
        static const GDBusInterfaceVTable vtable{onMethodCall, onGetProperty, nullptr, {}};
        registration_ = g_dbus_connection_register_object(
            connection_.get(), kind == Kind::Okular ? "/okular" : "/org/pwmt/zathura", node->interfaces[0], &vtable,
            this, nullptr, error.out());
        EXPECT_NE(registration_, 0u) << error.message();
        g_dbus_node_info_unref(node);
        // Flag 4 makes RequestName fail instead of queuing. Only the arrival of a reply is
        // checked; its result code is not.
        glib::VariantPtr reply(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, error.out()));
        EXPECT_TRUE(reply) << error.message();
    }
    g_main_context_pop_thread_default(context_.get());
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_.get());
        g_main_loop_run(loop_.get());
        g_main_context_pop_thread_default(context_.get());
    });
}

StandInPresenter::~StandInPresenter() {
    // quitLoop runs on the loop thread, since the idle source is attached to context_.
    glib::SourcePtr quit(g_idle_source_new());
    g_source_set_callback(quit.get(), quitLoop, loop_.get(), nullptr);
    g_source_attach(quit.get(), context_.get());
    thread_.join();
    // Runs after the loop has stopped, so any call still held gets its error reply before the
    // connection closes.
    releaseHeld();
    if (connection_) {
        if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
}

// All three values change under one lock, so a reader never sees a new document paired with an old
// page count.
void StandInPresenter::show(const std::string& document, int pages, int page) {
    std::lock_guard lock(mutex_);
    document_ = document;
    pages_ = pages;
    page_ = page;
}

void StandInPresenter::setPage(int page) {
    std::lock_guard lock(mutex_);
    page_ = page;
}

// releaseHeld takes the lock itself, so it is called only after the scoped lock has been dropped.
void StandInPresenter::setHanging(bool hanging) {
    {
        std::lock_guard lock(mutex_);
        hanging_ = hanging;
    }
    if (!hanging) releaseHeld();
}

// The held list is swapped out under the lock and answered outside it. Each invocation receives
// the error exactly once, and the vector is left empty.
void StandInPresenter::releaseHeld() {
    std::vector<GDBusMethodInvocation*> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (auto* invocation : held)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.orvanta.Test.Hung", "no answer in time");
}

// Closes the connection without unregistering the object; the destructor unregisters it later.
void StandInPresenter::vanish() {
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

// The count includes held calls and property reads.
int StandInPresenter::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void StandInPresenter::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<StandInPresenter*>(self);
    std::unique_lock lock(me->mutex_);
    ++me->calls_;
    // A hanging call is still counted but gets no reply; the invocation stays in held_ until
    // releaseHeld.
    if (me->hanging_) {
        me->held_.push_back(invocation);  // answered later
        return;
    }
    const std::string name = method;
    GVariant* reply = nullptr;
    if (name == "currentDocument") {
        reply = g_variant_new("(s)", me->document_.c_str());
    } else if (name == "currentPage") {
        // Returns 0 while no document is shown. Otherwise it returns page_ as is, since Okular
        // pages count from 1.
        reply = g_variant_new("(u)", me->document_.empty() ? 0u : unsignedPage(me->page_));
    } else if (name == "pages") {
        reply = g_variant_new("(u)", unsignedPage(me->pages_));
    } else if (name == "goToPage" || name == "GotoPage") {
        guint32 page = 0;
        g_variant_get(parameters, "(u)", &page);
        // zathura's GotoPage is zero-based and Okular's goToPage is one-based: GotoPage 2 sets
        // page_ to 3, and goToPage 3 also sets it to 3. Only zathura's method declares a boolean
        // out argument, so Okular gets the empty reply that a null value gives.
        me->page_ = static_cast<int>(page) + (me->kind_ == Kind::Zathura ? 1 : 0);
        reply = me->kind_ == Kind::Zathura ? g_variant_new("(b)", TRUE) : nullptr;
    } else if (name == "slotNextPage") {
        // There is no upper bound: turning past the last page keeps counting.
        ++me->page_;
    }
    // The lock is dropped before replying, so sending the reply does not hold the mutex.
    lock.unlock();
    g_dbus_method_invocation_return_value(invocation, reply);
}

GVariant* StandInPresenter::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* property, GError**, gpointer self) {
    auto* me = static_cast<StandInPresenter*>(self);
    std::lock_guard lock(me->mutex_);
    ++me->calls_;
    const std::string name = property;
    if (name == "filename") return g_variant_new_string(me->document_.c_str());
    // zathura's page number is zero-based: page_ 1 is reported as 0, and page_ 0 also gives 0
    // after the clamp.
    if (name == "pagenumber") return g_variant_new_uint32(unsignedPage(me->page_ - 1));
    // Any other property name, which here can only be numberofpages, gets the page count.
    return g_variant_new_uint32(unsignedPage(me->pages_));
}

}  // namespace orvanta::test
