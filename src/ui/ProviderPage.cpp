/*
 * Hosts the provider's sign-in web view in a fixed-size widget. ensureView() makes the view
 * lazily: it resolves a factory symbol from the add-on library found through programFilePath and
 * puts the view in the page's layout. load(), clear(), userAgent() and evaluate() all cope with
 * the view not existing yet. Each load goes to the blank page first, then extends the user agent,
 * then loads the real address. Results come back through the view's loadEnded callback, and a
 * successful load runs getUserInfo(), whose answer goes to the finished handler.
 */
#include "ui/ProviderPage.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QLibrary>
#include <QPointer>
#include <QVBoxLayout>

#include "core/Log.h"
#include "core/ProgramFiles.h"
#include "ui/ProviderWebView.h"

namespace orvanta::ui {

namespace {

constexpr const char* kBlankPage = "about:blank";

// The sandbox counts as turned off in three cases: QTWEBENGINE_DISABLE_SANDBOX is set to anything
// non-empty other than "0", QTWEBENGINE_CHROMIUM_FLAGS contains "--no-sandbox", or "--no-sandbox"
// follows "--webEngineArgs" in the arguments. For example, QTWEBENGINE_DISABLE_SANDBOX=1 counts
// and =0 does not.
bool sandboxTurnedOffByCaller() {
    const char* disable = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (disable && *disable && std::strcmp(disable, "0") != 0) return true;
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags && std::strstr(flags, "--no-sandbox")) return true;
    // "--webEngineArgs --no-sandbox" on the program's command line.
    const QStringList args = QCoreApplication::arguments();
    const auto engineArgs = args.indexOf(QStringLiteral("--webEngineArgs"));
    return engineArgs >= 0 && args.indexOf(QStringLiteral("--no-sandbox"), engineArgs) > engineArgs;
}

}  // namespace

ProviderPage::ProviderPage(QWidget* parent) : QWidget(parent) {
    setObjectName("providerWebView");
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

ProviderPage::~ProviderPage() = default;

// In an AddressSanitizer build the refusal is always returned. Otherwise the result is empty
// (pages can be shown) when the effective user id is not 0 or when the caller turned the sandbox
// off.
std::string ProviderPage::refusal() {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer stops inside the web engine's own code; this build is for tests only.
    return "The provider's sign-in page is not available in this build of the recorder (built with "
           "AddressSanitizer). Log in with a user name and password.";
#endif
    if (::geteuid() != 0 || sandboxTurnedOffByCaller()) return {};
    return "The provider's sign-in page cannot be shown while the recorder runs as root: its web browser only "
           "runs in a sandbox, which root cannot use. Log in with a user name and password, or start the "
           "recorder as a normal user.";
}

// Once a view exists this returns at once, so the library is only resolved until the first
// success; after a failure, the next load tries again. The new view is a child of this page, and
// its loadEnded is passed on to this page's loadEnded.
bool ProviderPage::ensureView(std::string& error) {
    if (view_) return true;
    const auto path = core::programFilePath(core::ProgramFileKind::Library, kProviderPageLibrary);
    // Never unloaded: the view and the engine's threads live until the program ends.
    QLibrary library(QString::fromStdString(path.string()));
    const auto make = reinterpret_cast<MakeProviderWebView>(library.resolve(kMakeProviderWebViewSymbol));
    if (!make) {
        error = "The web browser for sign-in pages could not be loaded (" + library.errorString().toStdString() + ").";
        core::logf("%s %s", ORV_FUNC, error.c_str());
        return false;
    }
    view_ = make(this);
    layout()->addWidget(view_->widget());
    view_->loadEnded = [this](const std::string& address, bool ok, const std::string& failure) {
        loadEnded(address, ok, failure);
    };
    return true;
}

// The suffix is added only once: a user agent that already contains it is left alone, so repeated
// loads do not stack it. The user agent is logged with the address before and after the change.
void ProviderPage::applyCustomUserAgent(const std::string& address) {
    const std::string before = view_->userAgent();
    core::logf("%s address: %s user agent before: %s", ORV_FUNC, address.c_str(), before.c_str());
    if (!before.empty() && before.find(kUserAgentSuffix) != std::string::npos) return;
    view_->setUserAgent(before + " " + kUserAgentSuffix);
    core::logf("%s user agent after: %s", ORV_FUNC, view_->userAgent().c_str());
}

// If the view cannot be made, the failure goes to the failed handler like a page that failed, with
// the address on a second line.
void ProviderPage::load(const std::string& address) {
    std::string error;
    if (!ensureView(error)) {
        if (failed_) failed_(error + "\n" + address);
        return;
    }
    view_->load(kBlankPage);
    applyCustomUserAgent(address);
    view_->load(address);
}

// Before the first load there is no view and nothing to stop.
void ProviderPage::clear() {
    if (!view_) return;
    view_->stop();
    view_->load(kBlankPage);
}

std::string ProviderPage::userAgent() const { return view_ ? view_->userAgent() : std::string(); }

// Without a view, the callback runs at once with no result.
void ProviderPage::evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) {
    if (!view_) {
        done(std::nullopt);
        return;
    }
    view_->evaluate(script, std::move(done));
}

void ProviderPage::loadEnded(const std::string& address, bool ok, const std::string& error) {
    // The blank page only clears the previous one.
    if (address == kBlankPage) return;
    // The error text and the address go to the failed handler separated by a newline, the same
    // form load() uses when the add-on is missing.
    if (!ok) {
        core::logf("%s %s: %s", ORV_FUNC, address.c_str(), error.c_str());
        if (failed_) failed_(error + "\n" + address);
        return;
    }
    // The page's answer comes later; the page may have gone by then.
    QPointer<ProviderPage> self(this);
    // self turns null if the page is destroyed before the script answers, and the callback then
    // does nothing.
    evaluate("getUserInfo()", [self](std::optional<std::string> userInfo) {
        if (self && self->finished_) self->finished_(std::move(userInfo));
    });
}

}  // namespace orvanta::ui
