#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The text of an editor that several views share. Listeners hear every change
// synchronously, inside the write, so a writer can tell its own echo apart.
class TextController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    void clear() { setText(QString()); }

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
};

// A text handed from one screen part to another: set by the sender, taken
// (set back to none) by the receiver. Every write notifies, also a write of none.
class TextNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QString> &value() const { return m_value; }
    void setValue(std::optional<QString> value);

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_value;
};
