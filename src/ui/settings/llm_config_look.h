/*
 * Inline factories for widgets the dialog's parts have in common; note, panel and busy return
 * theirs without a parent, so the caller must add them to a layout or own them.
 */
#pragma once

// What the model configuration dialog's parts share: small labels, panels,
// the managed-by lock and the providers LLM 1 offers.

#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "llm/llm_provider.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>

namespace LLMConfigLook {

inline const QString kManaged = QStringLiteral("Managed by PalvaneAI");

inline QLabel *note(const QString &textValue, const char *objectName = "note")
{
    auto *l = new QLabel(textValue);
    l->setObjectName(QLatin1String(objectName));
    l->setWordWrap(true);
    QFont f = l->font();
    // Scaled from the label's own font, so 10 pt becomes 8.5 pt.
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    return l;
}

inline QLabel *lockIcon(QWidget *owner)
{
    QLabel *l = AppIcons::iconLabel(QStringLiteral("filled/lock"), MaterialColors::grey500, 18, owner);
    l->setToolTip(kManaged);
    return l;
}

inline QFrame *panel(const QString &objectName)
{
    auto *f = new QFrame;
    // Style sheets pick the panel by this name, as in "#managedBanner".
    f->setObjectName(objectName);
    f->setFrameShape(QFrame::StyledPanel);
    return f;
}

inline QProgressBar *busy(int height = 6)
{
    auto *p = new QProgressBar;
    // An empty range makes Qt draw a moving bar instead of a percentage.
    p->setRange(0, 0);
    p->setTextVisible(false);
    p->setMaximumHeight(height);
    return p;
}

} // namespace LLMConfigLook
