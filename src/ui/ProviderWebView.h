#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace orvanta::ui {

// The web browser part of an identity provider's sign-in page. It lives in the add-on library
// libProviderPage.so (Qt WebEngine), loaded when the first page is shown: the browser engine's
// libraries would otherwise slow down every start of the program.
class ProviderWebView {
public:
    virtual ~ProviderWebView() = default;

    // The view, owned by the parent it was made with.
    virtual QWidget* widget() = 0;
    // The user agent pages are asked for with, and another one instead.
    virtual std::string userAgent() const = 0;
    virtual void setUserAgent(const std::string& agent) = 0;
    virtual void load(const std::string& address) = 0;
    virtual void stop() = 0;
    // Runs a script in the page; the result when it is text.
    virtual void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) = 0;

    // A main-frame load has ended, with its address: true and no error, or false with the error's
    // description (a load given up for another is not reported).
    std::function<void(const std::string& address, bool ok, const std::string& error)> loadEnded;
};

// The add-on's one entry point: makes the view as a child of `parent`.
using MakeProviderWebView = ProviderWebView* (*)(QWidget* parent);
inline constexpr const char* kProviderPageLibrary = "libProviderPage.so";
inline constexpr const char* kMakeProviderWebViewSymbol = "orvanta_make_provider_web_view_v1";

}  // namespace orvanta::ui
