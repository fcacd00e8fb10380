#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/GlibHandles.h"

namespace orvanta::test {

// A PDF presenter on a test's bus, answering as Okular (org.kde.okular on /okular: currentDocument,
// currentPage from 1, pages, goToPage) or zathura (the filename, pagenumber from 0 and numberofpages
// properties of org.pwmt.zathura on /org/pwmt/zathura) under the given bus name, on a thread of
// its own. What it shows is set by the test.
class StandInPresenter {
public:
    enum class Kind { Okular, Zathura };

    StandInPresenter(const std::string& busAddress, Kind kind, const std::string& name);
    ~StandInPresenter();
    StandInPresenter(const StandInPresenter&) = delete;
    StandInPresenter& operator=(const StandInPresenter&) = delete;

    // Opens a document (empty: none) on a page counted from 1 (any number, also one outside it).
    void show(const std::string& document, int pages, int page);
    void setPage(int page);
    // While hanging, calls get no answer (they are answered with an error when it stops hanging).
    void setHanging(bool hanging);
    // Leaves the bus at once, as when the program crashes.
    void vanish();
    int calls() const;

private:
    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError**, gpointer self);
    void releaseHeld();

    const Kind kind_;
    core::glib::MainContextPtr context_;
    core::glib::MainLoopPtr loop_;
    core::glib::ConnectionPtr connection_;
    guint registration_ = 0;
    mutable std::mutex mutex_;
    std::string document_;
    int pages_ = 0, page_ = 0, calls_ = 0;
    bool hanging_ = false;
    std::vector<GDBusMethodInvocation*> held_;
    std::thread thread_;
};

}  // namespace orvanta::test
