#pragma once

#include <QIcon>

namespace quorvel {

// The application icon (a water drop over a wave), drawn at the common sizes.
QIcon AppIcon();

}  // namespace quorvel
