#include "service/ServerAddress.h"

#include <string_view>

namespace orvanta::service {

namespace {
constexpr std::string_view kSecureScheme = "https://";
}

bool isSecureServerName(const std::string& serverName) { return serverName.starts_with(kSecureScheme); }

std::string serverBaseURL(const std::string& serverName) {
    return isSecureServerName(serverName) ? serverName : "http://" + serverName;
}

}  // namespace orvanta::service
