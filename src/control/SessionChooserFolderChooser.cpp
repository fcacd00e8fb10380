/*
 * Joins the chooser's three observable values into one notification: the selected session, the
 * selected session group and the session name. A change to any of them runs the same callback. The
 * returned subscription ends all three observers at once.
 */
#include "control/SessionChooserFolderChooser.h"

#include <array>

namespace orvanta::control {

core::Subscription SessionChooserFolderChooser::observeChoice(std::function<void()> callback) {
    auto shared = std::make_shared<std::function<void()>>(std::move(callback));
    // The three subscriptions sit in a shared array so that the returned subscription's closure
    // owns them and can reset them together.
    auto subscriptions = std::make_shared<std::array<core::Subscription, 3>>();
    (*subscriptions)[0] = chooser_.selectedSession().observe([shared](const model::ObjectPtr&) { (*shared)(); });
    (*subscriptions)[1] = chooser_.selectedSessionGroup().observe([shared](const SessionGroupPtr&) { (*shared)(); });
    (*subscriptions)[2] = chooser_.sessionName().observe([shared](const std::string&) { (*shared)(); });
    return core::Subscription([subscriptions] {
        for (auto& s : *subscriptions) s.reset();
    });
}

}  // namespace orvanta::control
