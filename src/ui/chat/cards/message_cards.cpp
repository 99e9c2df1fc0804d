/*
 * Holds the state and lookup side of the transcript's cards. View state is stored per message and
 * key with change counters beside it, and the registry maps a kind to its provider. The base
 * provider's defaults make mouse handling, tool tips and state keys optional.
 */
#include "ui/chat/cards/message_cards.h"

QVariant MessageViewState::value(const QString &messageId, const QString &key, const QVariant &fallback) const
{
    const auto it = m_values.constFind(messageId);
    if (it == m_values.cend())
        return fallback;
    return it->value(key, fallback);
}

bool MessageViewState::setValue(const QString &messageId, const QString &key, const QVariant &value)
{
    QVariantMap &map = m_values[messageId];
    // A missing key reads as an invalid QVariant, so contains() is needed to count the first
    // storing of such a value as a change. Setting the same value twice raises both counters once.
    if (map.value(key) == value && map.contains(key))
        return false;
    map.insert(key, value);
    ++m_generation[messageId];
    ++m_totalGeneration;
    return true;
}

bool MessageCardProvider::mouseEvent(QMouseEvent *, const QRect &, const MessageCard &, const CardContext &)
{
    return false;
}

QString MessageCardProvider::toolTip(
    const QPoint &, const QRect &, const MessageCard &, const CardContext &) const
{
    return {};
}

QString MessageCardProvider::stateKey(const MessageCard &, const CardContext &) const { return {}; }

BodyPart BodyPart::markdown(QString text, bool linkify, bool linksActive)
{
    BodyPart part;
    part.kind = Kind::Markdown;
    part.text = std::move(text);
    part.linkify = linkify;
    part.linksActive = linksActive;
    return part;
}

BodyPart BodyPart::cardOf(QString kind, QVariant payload)
{
    BodyPart part;
    part.kind = Kind::Card;
    part.card = MessageCard { std::move(kind), std::move(payload) };
    return part;
}

void MessageCardRegistry::setProvider(const QString &kind, std::shared_ptr<MessageCardProvider> provider)
{
    m_providers.insert(kind, std::move(provider));
}

// Null for an unknown kind. The registry keeps ownership, so the pointer must not outlive the
// entry, which setProvider can replace.
MessageCardProvider *MessageCardRegistry::provider(const QString &kind) const
{
    return m_providers.value(kind).get();
}

void MessageCardRegistry::addTextSplitter(TextSplitter splitter) { m_splitters.append(std::move(splitter)); }
