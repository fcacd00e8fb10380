// The server names, login names and addresses the login works with.

#include <algorithm>
#include <cctype>
#include <string_view>

#include "control/LoginController.h"
#include "core/Util.h"
#include "service/ServerAddress.h"

namespace orvanta::control {

namespace {
// Seconds from 1601-01-01 00:00:00 UTC, the server's time origin, to the Unix epoch.
constexpr double kSecondsFrom1601To1970 = 11644473600.0;
}  // namespace

std::string normalizeServerName(const std::string& server) {
    static constexpr std::string_view kScheme = "http://";
    static constexpr std::string_view kSecureScheme = "https://";
    // "https://" is kept: the server is then only ever spoken to over TLS.
    std::string_view rest = server;
    const bool secure = rest.size() >= kSecureScheme.size() &&
                        std::equal(kSecureScheme.begin(), kSecureScheme.end(), rest.begin(),
                                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (secure) rest.remove_prefix(kSecureScheme.size());
    std::string out;
    out.reserve(rest.size());
    for (size_t i = 0; i < rest.size();) {
        if (rest.compare(i, kScheme.size(), kScheme) == 0) {
            i += kScheme.size();
        } else {
            out += rest[i++];
        }
    }
    if (auto slash = out.find('/'); slash != std::string::npos) out.resize(slash);
    if (secure && !out.empty()) out.insert(0, kSecureScheme);
    return out;
}

std::string loginNameFromOAuthURL(const std::string& oauthUrl) {
    std::string query;
    // Only the query is read: the part after the first '?', cut at a '#'. Without a '?' there are
    // no parameters.
    if (auto q = oauthUrl.find('?'); q != std::string::npos) query = oauthUrl.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    const auto params = core::queryParameters(query);
    auto value = [&](const char* key) {
        auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    };
    const std::string userKey = value("userkey");
    const std::string consumerKey = value("oauth_consumer_key");
    // Example: oauth_consumer_key=ab and userkey=jo give "ab\jo". When the consumer key equals
    // kInternalConsumerKey, the user key alone is returned.
    if (consumerKey == kInternalConsumerKey) return userKey;
    return consumerKey + "\\" + userKey;
}

// The result is in seconds and is positive when the server's clock is ahead. Example: at the Unix
// epoch, local time is 11644473600 s after 1601, so a server time of 11644473610 gives 10.
double timeOffsetFromServerTime(double serverTime, std::chrono::system_clock::time_point now) {
    const double localSince1601 =
        std::chrono::duration<double>(now.time_since_epoch()).count() + kSecondsFrom1601To1970;
    return serverTime - localSince1601;
}

std::string externalProviderAddress(const std::string& server, const std::string& providerName) {
    // The provider's name comes from the server; encoded, it cannot add parameters of its own.
    const std::string base = service::serverBaseURL(server);
    return base + "/Orvanta/Pages/Auth/Login.aspx?instance=" + core::urlEncode(providerName) +
           "&action=relogin&returnURL=" + base + "/Orvanta/Pages/Recorder/ExternalLogin.aspx";
}

std::string manageRecordingsAddress(const std::string& server, const std::string& login,
                                    const std::string& encryptedPassword) {
    const std::string base = service::serverBaseURL(server);
    const std::string returnUrl = base + "/Orvanta/Pages/Sessions/List.aspx";
    // The login, the encrypted password and the return address are all encoded; the return address
    // needs it because it carries its own slashes and colon inside the query.
    return base + "/Orvanta/Pages/Recorder/AuthRedirect.aspx?user=" + core::urlEncode(login) +
           "&pass=" + core::urlEncode(encryptedPassword) + "&ReturnURL=" + core::urlEncode(returnUrl);
}

}  // namespace orvanta::control
