#pragma once

#include "core/GlibHandles.h"

namespace orvanta::control {
namespace glib = core::glib;
}  // namespace orvanta::control
