// libProviderPage.so: the provider's sign-in page on Qt WebEngine, loaded by the program when it
// first shows such a page.
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>

#include "ui/ProviderWebView.h"

namespace orvanta::ui {

namespace {

// Chromium's code for a request given up because another took its place or it was stopped.
constexpr int kAbortedRequest = -3;

std::string describeFailure(const QWebEngineLoadingInfo& info) {
    std::string text = info.errorString().toStdString();
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        text = "The server answered with HTTP status " + std::to_string(info.errorCode()) +
               (text.empty() ? std::string() : " (" + text + ")");
    if (text.empty()) text = "Error " + std::to_string(info.errorCode());
    return text;
}

class WebEngineProviderView : public QWidget, public ProviderWebView {
public:
    explicit WebEngineProviderView(QWidget* parent) : QWidget(parent) {
        // Made in this order, the view (with its page) is released before the profile the page
        // uses: children go in the order they were added.
        view_ = new QWebEngineView(this);
        profile_ = new QWebEngineProfile(this);  // no storage name: nothing of the page is kept on disk
        auto* page = new QWebEnginePage(profile_, view_);
        view_->setPage(page);
        view_->setObjectName("providerWebEngineView");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
        QObject::connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (!loadEnded) return;
            const std::string address = info.url().toString().toStdString();
            switch (info.status()) {
            case QWebEngineLoadingInfo::LoadStartedStatus:
            case QWebEngineLoadingInfo::LoadStoppedStatus:
                return;
            case QWebEngineLoadingInfo::LoadFailedStatus:
                if (info.errorCode() == kAbortedRequest &&
                    info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain)
                    return;
                loadEnded(address, false, describeFailure(info));
                return;
            case QWebEngineLoadingInfo::LoadSucceededStatus:
                loadEnded(address, true, {});
                return;
            }
        });
    }

    QWidget* widget() override { return this; }
    std::string userAgent() const override { return profile_->httpUserAgent().toStdString(); }
    void setUserAgent(const std::string& agent) override { profile_->setHttpUserAgent(QString::fromStdString(agent)); }
    void load(const std::string& address) override { view_->setUrl(QUrl(QString::fromStdString(address))); }
    void stop() override { view_->stop(); }
    void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) override {
        view_->page()->runJavaScript(QString::fromStdString(script), [done = std::move(done)](const QVariant& result) {
            if (result.typeId() == QMetaType::QString)
                done(result.toString().toStdString());
            else
                done(std::nullopt);
        });
    }

private:
    QWebEngineView* view_;
    QWebEngineProfile* profile_;
};

}  // namespace

}  // namespace orvanta::ui

extern "C" __attribute__((visibility("default"))) orvanta::ui::ProviderWebView* orvanta_make_provider_web_view_v1(
    QWidget* parent) {
    return new orvanta::ui::WebEngineProviderView(parent);
}
