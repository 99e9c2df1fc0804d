/*
 * Keeps the composed message's attachments in one list and emits changed() after each edit, while
 * a clear or a removal that finds nothing stays silent.
 */
#include "ui/chat/input/pending_attachments.h"

PendingAttachments::PendingAttachments(QObject *parent)
    : QObject(parent)
{
}

void PendingAttachments::add(MessageAttachment attachment)
{
    m_items.append(std::move(attachment));
    Q_EMIT changed();
}

void PendingAttachments::remove(const QString &id, const QString &name)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id && m_items[i].name == name) {
            m_items.removeAt(i);
            Q_EMIT changed();
            return;
        }
    }
}

void PendingAttachments::clear()
{
    if (m_items.isEmpty())
        return;
    m_items.clear();
    Q_EMIT changed();
}

void PendingAttachments::putBack(const QList<MessageAttachment> &attachments)
{
    if (attachments.isEmpty())
        return;
    // The returned ones go in front: [a, b] put back onto [c] gives [a, b, c].
    m_items = attachments + m_items;
    Q_EMIT changed();
}
