#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/GlibHandles.h"

namespace orvanta::presentation {

// What one running PDF presenter shows.
struct PresenterView {
    std::string name;      // its name on the bus
    std::string document;  // the open document's path; empty: none
    int page = -1;         // the page shown, from 1; -1 when none or outside the document
    int pages = 0;         // the document's pages
};

// Bus names and objects of the PDF presenters that can be asked which page they show.
inline constexpr const char* kOkularNamePrefix = "org.kde.okular-";  // then the process id
inline constexpr const char* kOkularUniqueName = "org.kde.okular";   // okular --unique
inline constexpr const char* kOkularObjectPath = "/okular";
inline constexpr const char* kOkularInterface = "org.kde.okular";
inline constexpr const char* kZathuraNamePrefix = "org.pwmt.zathura.PID-";
inline constexpr const char* kZathuraObjectPath = "/org/pwmt/zathura";
inline constexpr const char* kZathuraInterface = "org.pwmt.zathura";

// The PDF presenters on the session bus, asked over one connection: every Okular instance
// (currentDocument, currentPage from 1, pages) and every zathura instance (its filename,
// pagenumber from 0 and numberofpages properties), found by their names on each call of views().
//
// Threads: one thread makes the connection and asks; cancel() may come from any thread and makes a
// call in progress (also the connect) return at once. A presenter that does not answer within the
// call limit is left out, and not asked again for a while, so that one hanging program neither
// hides the others for long nor slows every poll.
class PdfPresenterBus {
public:
    // busAddress: a D-Bus address; empty for the user's session bus. The cancellable is shared
    // with whoever may cancel.
    PdfPresenterBus(std::string busAddress, GCancellable* cancellable,
                    std::chrono::milliseconds callLimit = std::chrono::milliseconds(500));
    ~PdfPresenterBus();
    PdfPresenterBus(const PdfPresenterBus&) = delete;
    PdfPresenterBus& operator=(const PdfPresenterBus&) = delete;

    // Connects on first use; a bus that cannot be reached is logged once and tried again at most
    // every few seconds. False while not connected.
    bool connect();
    bool isConnected() const { return connection_ != nullptr; }

    // The presenters running now, in the order of their names; nothing without a bus.
    std::vector<PresenterView> views();

private:
    std::vector<std::string> presenterNames();
    bool askOkular(const std::string& name, PresenterView& view);
    bool askZathura(const std::string& name, PresenterView& view);
    core::glib::VariantPtr call(const std::string& name, const char* path, const char* interface,
                                const char* method, GVariant* parameters, const char* replyType);
    void quiet(const std::string& name, const std::string& why);

    const std::string busAddress_;
    core::glib::CancellablePtr cancellable_;
    const std::chrono::milliseconds callLimit_;
    core::glib::ConnectionPtr connection_;
    bool connectFailureLogged_ = false;
    std::chrono::steady_clock::time_point nextConnect_{};
    // Presenters that did not answer, and when they are asked again.
    std::map<std::string, std::chrono::steady_clock::time_point> quietUntil_;
    std::set<std::string> quietLogged_;
};

}  // namespace orvanta::presentation
