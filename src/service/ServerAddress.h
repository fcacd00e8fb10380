#pragma once

#include <string>

namespace orvanta::service {

// The address a server name stands for: a name stored with "https://" in front ("https://host" or
// "https://host:port") is spoken to over TLS and kept as it is; a plain host name, with its port if
// given, means "http://host".
std::string serverBaseURL(const std::string& serverName);

// Whether the server name asks for TLS.
bool isSecureServerName(const std::string& serverName);

}  // namespace orvanta::service
