#pragma once

#include <functional>
#include <utility>

#include <QAbstractButton>
#include <QString>

#include "core/Observable.h"
#include "core/RunLoop.h"

namespace orvanta::ui {

// Shows a property's value now and after every change, the changes delivered on the main loop (the
// GUI thread). The returned subscription ends the binding; keep it in the widget that shows it.
template <typename T, typename Apply>
[[nodiscard]] core::Subscription bindProperty(const core::Property<T>& property, core::RunLoop& loop, Apply apply) {
    apply(property.get());
    return property.observe([apply](const T& value) { apply(value); }, loop);
}

// Follows one key of an observable object: apply now and after each announcement, on the main loop.
template <typename Apply>
[[nodiscard]] core::Subscription bindKey(const core::Observable& object, const std::string& key, core::RunLoop& loop,
                                         Apply apply) {
    apply();
    return object.observe(key, [apply](const std::string&) { apply(); }, loop);
}

// A check box (or any checkable button) and a boolean property kept in step both ways.
[[nodiscard]] inline core::Subscription bindCheckBox(QAbstractButton& box, core::Property<bool>& property,
                                                     core::RunLoop& loop) {
    QObject::connect(&box, &QAbstractButton::toggled, &box, [&property](bool on) { property.set(on); });
    return bindProperty(property, loop, [&box](bool on) {
        if (box.isChecked() != on) box.setChecked(on);
    });
}

inline QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace orvanta::ui
