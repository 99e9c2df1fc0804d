/*
 * Lays out the input bar's controls in two containers, a wide and a compact one, and moves the
 * shared controls between them. The constructor builds both with empty slots that others can fill;
 * place() then puts the editor and send into one form and shows it. tabOrder() walks the same
 * slots, so controls added to them later are included the next time it is called.
 */
#include "ui/chat/input/input_bar_forms.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

InputBarForms::InputBarForms(QWidget *bar, Controls controls)
    : m_controls(controls)
{
    // Neither form has the editor or the send button yet, so place() has to be called before the
    // bar is usable.
    buildWide(bar);
    buildCompact(bar);
}

void InputBarForms::buildWide(QWidget *bar)
{
    m_wide = new QWidget(bar);
    auto *row = new QHBoxLayout(m_wide);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Bottom alignment keeps the buttons level with the last line when the editor grows taller.
    row->addWidget(m_controls.speech, 0, Qt::AlignBottom);
    row->addWidget(m_controls.attach, 0, Qt::AlignBottom);
    m_wideEditorColumn = new QVBoxLayout;
    m_wideEditorColumn->setSpacing(2);
    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(2);
    toolbar->addWidget(m_controls.stop);
    m_toolbarSlot = new QHBoxLayout;
    m_toolbarSlot->setSpacing(2);
    toolbar->addLayout(m_toolbarSlot, 1);
    // Added before the editor, which place() appends, so the toolbar stays on top.
    m_wideEditorColumn->addLayout(toolbar);
    row->addLayout(m_wideEditorColumn, 1);
    m_wideSendColumn = new QVBoxLayout;
    m_wideSendColumn->setSpacing(4);
    m_underSendSlot = new QVBoxLayout;
    m_wideSendColumn->addLayout(m_underSendSlot);
    row->addLayout(m_wideSendColumn);
}

void InputBarForms::buildCompact(QWidget *bar)
{
    m_compactBox = new QWidget(bar);
    m_compactColumn = new QVBoxLayout(m_compactBox);
    m_compactColumn->setContentsMargins(0, 0, 0, 0);
    m_compactColumn->setSpacing(4);
    m_compactToolbar = new QHBoxLayout;
    m_compactLeadSlot = new QHBoxLayout;
    // The chip at the left at its own width (cut when the row is short), the
    // buttons at the right, whatever the chip shows.
    m_compactToolbar->addLayout(m_compactLeadSlot);
    // Takes up the spare width between the lead slot and the buttons.
    m_compactToolbar->addStretch(1);
    m_compactToolbarSlot = new QHBoxLayout;
    m_compactToolbar->addLayout(m_compactToolbarSlot);
    m_compactColumn->addLayout(m_compactToolbar);
}

// Adding a widget to a layout takes it out of its former one and gives it the new parent, so
// nothing is removed by hand. Repeating a call with the same value ends in the same order.
void InputBarForms::place(bool compact)
{
    if (compact) {
        // Index 0 puts the editor above the toolbar row, which is already in the column.
        m_compactColumn->insertWidget(0, m_controls.editor);
        m_compactToolbar->addWidget(m_controls.more);
        m_compactToolbar->addWidget(m_controls.send);
        m_controls.speech->hide();
        m_controls.attach->hide();
        m_controls.more->show();
        // One form is hidden before the other is shown, so the two are not visible together.
        m_wide->hide();
        m_compactBox->show();
    } else {
        m_wideEditorColumn->addWidget(m_controls.editor);
        m_wideSendColumn->insertWidget(0, m_controls.send, 0, Qt::AlignBottom | Qt::AlignHCenter);
        m_controls.speech->show();
        m_controls.attach->show();
        m_controls.more->hide();
        m_compactBox->hide();
        m_wide->show();
    }
}

namespace {

// The controls a Tab reaches under a layout, in its order.
void appendInLayoutOrder(QLayout *layout, QList<QWidget *> &order)
{
    // Ends the recursion: a widget without a layout and a spacer item both hand in null.
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget()) {
            // Tests the Tab bit, so click-only controls are left out. A container that takes focus
            // comes before the controls inside it.
            if (w->focusPolicy() & Qt::TabFocus)
                order.append(w);
            appendInLayoutOrder(w->layout(), order);
        } else {
            appendInLayoutOrder(item->layout(), order);
        }
    }
}

} // namespace

// A chip in the lead slot, one text field and two toolbar buttons give, when compact: chip, field,
// both buttons, more, send. Speech, attach and stop are left out there, as is more in the wide
// form.
QList<QWidget *> InputBarForms::tabOrder(bool compact, const QList<QWidget *> &textControls) const
{
    QList<QWidget *> order;
    if (compact) {
        appendInLayoutOrder(m_compactLeadSlot, order);
        order << textControls;
        appendInLayoutOrder(m_compactToolbarSlot, order);
        order << m_controls.more << m_controls.send;
    } else {
        order << m_controls.speech << m_controls.attach << m_controls.stop;
        appendInLayoutOrder(m_toolbarSlot, order);
        order << textControls << m_controls.send;
        appendInLayoutOrder(m_underSendSlot, order);
    }
    // Controls default to null, and one that was not supplied must not reach the caller.
    order.removeAll(nullptr);
    return order;
}
