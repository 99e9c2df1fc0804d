#pragma once

#include <QList>

class QHBoxLayout;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The input bar's two forms and where its controls sit in each. Wide: the
// speech and attach buttons, the text under a toolbar, send with what is
// under it. Compact: the text over one row of what leads, the toolbar,
// "More actions" and send. Other parts add controls to the slots.
class InputBarForms
{
public:
    struct Controls {
        QScrollArea *editor = nullptr;
        QToolButton *send = nullptr;
        QToolButton *speech = nullptr;
        QToolButton *attach = nullptr;
        QToolButton *stop = nullptr;
        QToolButton *more = nullptr;
    };
    // Both forms are made in bar; the controls go to one with place().
    InputBarForms(QWidget *bar, Controls controls);

    QWidget *wide() const { return m_wide; }
    QWidget *compact() const { return m_compactBox; }
    QHBoxLayout *toolbarSlot() const { return m_toolbarSlot; } // wide: after "Stop processing"
    QVBoxLayout *underSendSlot() const { return m_underSendSlot; } // wide: under the send button
    QHBoxLayout *compactLeadSlot() const { return m_compactLeadSlot; } // compact: left of the toolbar
    QHBoxLayout *compactToolbarSlot() const { return m_compactToolbarSlot; } // compact: before "More actions"

    // The controls into the wide or the compact form, that one shown.
    void place(bool compact);
    // The controls a Tab reaches in reading order, the text's (its steps'
    // fields and buttons) where the text is.
    QList<QWidget *> tabOrder(bool compact, const QList<QWidget *> &textControls) const;

private:
    void buildWide(QWidget *bar);
    void buildCompact(QWidget *bar);

    Controls m_controls;
    QWidget *m_wide = nullptr;
    QWidget *m_compactBox = nullptr;
    QVBoxLayout *m_wideEditorColumn = nullptr;
    QVBoxLayout *m_wideSendColumn = nullptr;
    QVBoxLayout *m_compactColumn = nullptr;
    QHBoxLayout *m_compactToolbar = nullptr;
    QHBoxLayout *m_toolbarSlot = nullptr;
    QVBoxLayout *m_underSendSlot = nullptr;
    QHBoxLayout *m_compactLeadSlot = nullptr;
    QHBoxLayout *m_compactToolbarSlot = nullptr;
};
