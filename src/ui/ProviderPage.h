#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

namespace orvanta::ui {

class ProviderWebView;

// An identity provider's sign-in page, shown in the login sheet: a web view with a profile of its
// own (nothing kept on disk) whose user agent ends in "Version/5.0 Safari/533.16", as the providers'
// pages expect. Once a page has loaded, its script getUserInfo() is evaluated and the answer handed
// on ("user\npassword", or none when the page has no such function or it returns nothing). A page
// that fails to load is reported with its error text; a load that was cancelled (a newer one took its
// place) is not.
//
// The browser engine (in the add-on library libProviderPage.so, see ProviderWebView) is loaded and
// started only when the first page is loaded; an add-on that cannot be loaded is reported as a page
// that failed. The engine refuses to run as root with
// its sandbox on; the program never turns the sandbox off by itself, so as root the page is refused
// (see refusal()) unless whoever started the program turned it off in the environment.
class ProviderPage : public QWidget {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr const char* kUserAgentSuffix = "Version/5.0 Safari/533.16";

    explicit ProviderPage(QWidget* parent = nullptr);
    ~ProviderPage() override;

    // The page has loaded; the answer of its getUserInfo().
    void setFinishedHandler(std::function<void(std::optional<std::string> userInfo)> handler) {
        finished_ = std::move(handler);
    }
    // A page or the connection to it failed: the error's description.
    void setFailedHandler(std::function<void(const std::string& error)> handler) { failed_ = std::move(handler); }

    // Loads "about:blank" (the previous provider's page goes at once), then the address.
    void load(const std::string& address);
    // Stops loading and shows an empty page.
    void clear();

    // The user agent the page is sent with; empty before the first load.
    std::string userAgent() const;
    // Runs a script in the page; the result as text, none when it gave no text (for tests).
    void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done);
    // Whether the browser engine has been loaded (by the first page).
    bool hasView() const { return view_ != nullptr; }

    // Why the browser engine cannot show pages in this process: running as root without the
    // sandbox turned off in the environment. Empty when it can.
    static std::string refusal();

private:
    // Loads the add-on and makes the view; false (with `error` set) when it cannot.
    bool ensureView(std::string& error);
    void applyCustomUserAgent(const std::string& address);
    void loadEnded(const std::string& address, bool ok, const std::string& error);

    ProviderWebView* view_ = nullptr;  // a child widget of this page
    std::function<void(std::optional<std::string>)> finished_;
    std::function<void(const std::string&)> failed_;
};

}  // namespace orvanta::ui
