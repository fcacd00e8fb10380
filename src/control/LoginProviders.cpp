// Sign-in through an identity provider: the provider pop-up and the provider's page.

#include <algorithm>
#include <exception>

#include "control/LoginController.h"
#include "core/Log.h"
#include "core/SettingsKeys.h"
#include "service/RecorderService.h"

namespace orvanta::control {

namespace {

// Gives an empty string when the key is missing or not text; for example, a provider without
// "Name" yields the prefix "\" below.
std::string textEntry(const model::ResultMap& values, const char* key) {
    auto it = values.find(key);
    return it != values.end() && it->second.isText() ? it->second.text() : std::string();
}

}  // namespace

void LoginController::serverChanged() {
    // Keeps the loaded items and selection, hides the pop-up and shows the button. The button is
    // enabled only when "Server" is not empty.
    auto list = externalProviders_.get();
    list.popUpHidden = true;
    list.updateButtonHidden = false;
    list.updateButtonEnabled = !settings_.stringForKey(core::kServer).value_or("").empty();
    externalProviders_.set(list);
}

void LoginController::getExternalProviders() {
    auto list = externalProviders_.get();
    list.updateButtonHidden = true;
    list.popUpHidden = false;
    list.popUpEnabled = false;
    // A single placeholder entry, selected and disabled, until the server answers.
    list.items = {{kLoadingProviders, std::nullopt}};
    list.selectedIndex = 0;
    externalProviders_.set(list);

    // Shared because the service call fills the vector and the completion callback reads it.
    auto providers = std::make_shared<std::vector<model::ResultMap>>();
    providerCalls_->abandonAll();  // only the newest list counts
    providerCalls_->run([providers](service::RecorderService& service) { *providers = service.GetExternalProviders(); },
                        [this, providers](std::exception_ptr failure) {
                            auto list = externalProviders_.get();
                            if (failure) {
                                try {
                                    std::rethrow_exception(failure);
                                } catch (const std::exception& e) {
                                    core::logf("Exception: %s", e.what());
                                }
                                list.items = {{kErrorLoadingProviders, std::nullopt}};
                                externalProviders_.set(list);
                                return;
                            }
                            const std::string login = settings_.stringForKey(core::kLogin).value_or("");
                            // Entry 0 stands for the server's own accounts and has no provider; it
                            // is selected unless a provider matches.
                            list.items = {{kOwnAccounts, std::nullopt}};
                            list.selectedIndex = 0;
                            for (auto& provider : *providers) {
                                const std::string prefix = textEntry(provider, "Name") + "\\";
                                if (!login.empty() && login.starts_with(prefix))
                                    list.selectedIndex = static_cast<int>(list.items.size());
                                list.items.push_back({textEntry(provider, "Description"), std::move(provider)});
                            }
                            // Enabled only when at least one provider follows the own-accounts
                            // entry.
                            list.popUpEnabled = list.items.size() >= 2;
                            externalProviders_.set(list);
                        });
}

std::optional<std::string> LoginController::setExternalProvider(int index) {
    auto list = externalProviders_.get();
    // An index outside the list changes nothing.
    if (index < 0 || static_cast<size_t>(index) >= list.items.size()) return std::nullopt;
    list.selectedIndex = index;
    externalProviders_.set(list);

    const auto& provider = list.items[static_cast<size_t>(index)].provider;
    // The own-accounts entry hides the provider page and stops its loading state.
    if (!provider) {
        if (externalLoginShowing_.get()) {
            externalLoginShowing_.set(false);
            loadingExternalPage_.set(false);
        }
        return std::nullopt;
    }

    if (!externalLoginShowing_.get()) externalLoginShowing_.set(true);
    // The blank page is published before each provider address.
    externalPageAddress_.set("about:blank");
    const std::string server = normalizeServerName(settings_.stringForKey(core::kServer).value_or(""));
    const std::string address = externalProviderAddress(server, textEntry(*provider, "Name"));
    loadingExternalPage_.set(true);
    loginMessage_.set("");
    core::logf("%s server: %s address: %s", ORV_FUNC, server.c_str(), address.c_str());
    externalPageAddress_.set(address);
    return address;
}

void LoginController::webViewDidFinishLoad(std::optional<std::string> userInfo) {
    // An empty or missing answer means the page has not yet signed the user in.
    if (!userInfo || userInfo->empty()) {
        loadingExternalPage_.set(false);
        loginMessage_.set(kUseProviderPage);
        return;
    }
    // "user\npassword": without a line feed there is no password, and the login does not start.
    const size_t lineFeed = userInfo->find('\n');
    // The login name is everything before the first line feed, or the whole text when there is
    // none.
    settings_.setString(core::kLogin, userInfo->substr(0, lineFeed));
    std::string password;
    if (lineFeed != std::string::npos) {
        password = userInfo->substr(lineFeed + 1);
        // The password stops at a second line feed: "u\np\nx" gives login "u" and password "p".
        // With no further line feed, find returns npos and the whole rest is kept.
        password.resize(std::min(password.size(), password.find('\n')));
    }
    password_.set(password);
    // logIn starts nothing when the password came out empty and no saved password or OAuth address
    // exists.
    logIn();
}

}  // namespace orvanta::control
