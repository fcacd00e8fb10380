#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "control/GlobalShortcuts.h"
#include "core/GlibHandles.h"

namespace orvanta::ui {

// The two keys through the desktop's GlobalShortcuts portal (xdg-desktop-portal, interface
// version 1 or later): a session is created, both shortcuts are bound with Ctrl+Alt+R and
// Ctrl+Alt+P as the preferred keys (the desktop may ask the user, who may choose others), and
// each Activated signal is a press. Closing the session gives them back.
//
// The bus is served by the default GLib main context, which Qt's event loop runs on Linux; where
// Qt runs another event loop the portal is not used (ifAvailable answers none).
class PortalGlobalShortcuts final : public control::GlobalShortcuts {
public:
    // The portal's service, when the session bus has one of a version that knows GlobalShortcuts.
    static std::unique_ptr<PortalGlobalShortcuts> ifAvailable();

    explicit PortalGlobalShortcuts(core::glib::ConnectionPtr bus);
    ~PortalGlobalShortcuts() override;
    PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
    PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

    void bind(std::function<void(control::Hotkey)> pressed) override;
    void unbind() override;

private:
    // Calls a portal method that answers through a Request object's Response signal.
    void request(const char* method, GVariant* parameters, const std::string& token,
                 std::function<void(guint32 response, GVariant* results)> done);
    void sessionCreated(guint32 response, GVariant* results);
    void shortcutsBound(guint32 response, GVariant* results);
    void activated(const char* shortcut);

    core::glib::ConnectionPtr bus_;
    std::string session_;
    guint activatedSubscription_ = 0;
    int tokens_ = 0;
    std::function<void(control::Hotkey)> pressed_;
    // Answers that arrive after unbind() or destruction find out from it that nobody waits.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
    // The same for signals of the Activated subscription that are dispatched after it ended.
    std::shared_ptr<PortalGlobalShortcuts*> self_ = std::make_shared<PortalGlobalShortcuts*>(this);
};

}  // namespace orvanta::ui
