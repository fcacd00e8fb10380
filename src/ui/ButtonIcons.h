#pragma once

#include <QIcon>

namespace orvanta::ui {

// The start/stop button's two images, drawn rather than loaded: "record" a red dot, "stop" a square.
QIcon recordIcon();
QIcon stopIcon();

}  // namespace orvanta::ui
