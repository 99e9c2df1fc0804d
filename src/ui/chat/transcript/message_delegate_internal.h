#pragma once

// What the files of MessageDelegate share (message_delegate.cpp, message_layout.cpp,
// message_paint.cpp, message_hit.cpp); not for use elsewhere.

#include <QString>

namespace message_delegate_internal {

constexpr int ItemMarginX = 8;
constexpr int ItemMarginY = 6;
constexpr int Gap = 8;
constexpr int BubbleRadius = 12;

// Per-message view state keys.
inline const QString kToolCallExpanded = QStringLiteral("toolCallExpanded");
inline const QString kToolPanelExpanded = QStringLiteral("toolPanelExpanded");

} // namespace message_delegate_internal
