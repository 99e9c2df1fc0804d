/*
 * Both setters store before they emit, so listeners read the new value; setText skips equal text.
 */
#include "ui/widgets/observable_text.h"

void TextController::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

void TextNotifier::setValue(std::optional<QString> value)
{
    m_value = std::move(value);
    Q_EMIT changed();
}
