#pragma once

// What the files of MessageDelegate (message_delegate.cpp, message_layout*.cpp,
// message_paint.cpp, message_hit.cpp) and its MessageLayoutCache share; not
// for use elsewhere.

#include <QString>

namespace message_delegate_internal {

// A bubble's measures (the cache estimates rows not laid out yet with them).
constexpr int NarrowBelow = 600;
constexpr int AvatarSize = 32;
constexpr int Padding = 12;
constexpr int ItemMarginX = 8;
constexpr int ItemMarginY = 6;
constexpr int Gap = 8;
constexpr int BubbleRadius = 12;

// Per-message view state keys.
inline const QString kToolCallExpanded = QStringLiteral("toolCallExpanded");
inline const QString kToolPanelExpanded = QStringLiteral("toolPanelExpanded");

} // namespace message_delegate_internal
