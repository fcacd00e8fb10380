#include "ui/ProviderPage.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "core/Log.h"

namespace orvanta::ui {

namespace {

constexpr const char* kBlankPage = "about:blank";
// Chromium's code for a request given up because another took its place or it was stopped.
constexpr int kAbortedRequest = -3;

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

std::string describeFailure(const QWebEngineLoadingInfo& info) {
    std::string text = info.errorString().toStdString();
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        text = "The server answered with HTTP status " + std::to_string(info.errorCode()) +
               (text.empty() ? std::string() : " (" + text + ")");
    if (text.empty()) text = "Error " + std::to_string(info.errorCode());
    return text + "\n" + info.url().toString().toStdString();
}

}  // namespace

ProviderPage::ProviderPage(QWidget* parent) : QWidget(parent) {
    setObjectName("providerWebView");
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

ProviderPage::~ProviderPage() = default;

std::string ProviderPage::refusal() {
    if (::geteuid() != 0 || sandboxTurnedOffByCaller()) return {};
    return "The provider's sign-in page cannot be shown while the recorder runs as root: its web browser only "
           "runs in a sandbox, which root cannot use. Log in with a user name and password, or start the "
           "recorder as a normal user.";
}

void ProviderPage::ensureView() {
    if (view_) return;
    // Made in this order, the view (with its page) is released before the profile the page uses:
    // children go in the order they were added.
    view_ = new QWebEngineView(this);
    profile_ = new QWebEngineProfile(this);  // no storage name: nothing of the page is kept on disk
    auto* page = new QWebEnginePage(profile_, view_);
    view_->setPage(page);
    view_->setObjectName("providerWebEngineView");
    layout()->addWidget(view_);
    QObject::connect(page, &QWebEnginePage::loadingChanged, this,
                     [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
}

void ProviderPage::applyCustomUserAgent(const std::string& address) {
    const std::string before = profile_->httpUserAgent().toStdString();
    core::logf("%s address: %s user agent before: %s", ORV_FUNC, address.c_str(), before.c_str());
    if (before.find(kUserAgentSuffix) != std::string::npos) return;
    profile_->setHttpUserAgent(QString::fromStdString(before + " " + kUserAgentSuffix));
    core::logf("%s user agent after: %s", ORV_FUNC, profile_->httpUserAgent().toStdString().c_str());
}

void ProviderPage::load(const std::string& address) {
    ensureView();
    view_->setUrl(QUrl(QString::fromLatin1(kBlankPage)));
    applyCustomUserAgent(address);
    view_->setUrl(QUrl(QString::fromStdString(address)));
}

void ProviderPage::clear() {
    if (!view_) return;
    view_->stop();
    view_->setUrl(QUrl(QString::fromLatin1(kBlankPage)));
}

std::string ProviderPage::userAgent() const {
    return profile_ ? profile_->httpUserAgent().toStdString() : std::string();
}

void ProviderPage::evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) {
    if (!view_) {
        done(std::nullopt);
        return;
    }
    view_->page()->runJavaScript(QString::fromStdString(script), [done = std::move(done)](const QVariant& result) {
        if (result.typeId() == QMetaType::QString)
            done(result.toString().toStdString());
        else
            done(std::nullopt);
    });
}

void ProviderPage::loadingChanged(const QWebEngineLoadingInfo& info) {
    // The blank page only clears the previous one.
    if (info.url() == QUrl(QString::fromLatin1(kBlankPage))) return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus: {
        core::logf("%s %s: %s (%d)", ORV_FUNC, info.url().toString().toStdString().c_str(),
                   info.errorString().toStdString().c_str(), info.errorCode());
        if (info.errorCode() == kAbortedRequest && info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain)
            return;
        if (failed_) failed_(describeFailure(info));
        return;
    }
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    }
    // The page's answer comes later; the view may have gone by then.
    QPointer<ProviderPage> self(this);
    evaluate("getUserInfo()", [self](std::optional<std::string> userInfo) {
        if (self && self->finished_) self->finished_(std::move(userInfo));
    });
}

}  // namespace orvanta::ui
