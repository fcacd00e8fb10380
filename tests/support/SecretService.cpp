#include "support/SecretService.h"

#include <csignal>

#include "support/MessageBus.h"

namespace orvanta::test {

SecretService::SecretService()
    : daemon_({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "keyring password") {
    started_ = waitForBusName("org.freedesktop.secrets") && daemon_.running();
}

SecretService::~SecretService() {
    setPaused(false);  // a stopped process would not act on the signal that ends it
}

void SecretService::setPaused(bool paused) {
    if (daemon_.running()) daemon_.kill(paused ? SIGSTOP : SIGCONT);
}

}  // namespace orvanta::test
