#pragma once

#include "records/macro_field.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class QVBoxLayout;
class QLabel;
class QLineEdit;

// The date and time pickers the macro dialog opens. The real one shows a
// calendar or a time field in a small dialog; tests install a double.
class DateTimePicker
{
public:
    virtual ~DateTimePicker() = default;
    // A date between first and last, starting at today; none when cancelled.
    virtual QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QDate first, QDate last) = 0;
    // A time starting at now; none when cancelled.
    virtual QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent) = 0;

    static DateTimePicker &instance();
    static void setInstance(std::unique_ptr<DateTimePicker> picker);
};

// Asks for the values of a prompt's macros: one input per macro suited to its
// type, the whole prompt above them. Closes with the trimmed values by name
// (Apply, or confirming the last input) or with none (Cancel, a close button, Escape).
class MacroInputDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int NarrowBelow = 600;

    MacroInputDialog(QList<MacroField> fields, QString content, QWidget *parent);

    // Opens the dialog modal over parent's window and waits for its answer.
    static QCoro::Task<std::optional<MacroValues>> ask(
        QWidget *parent, QList<MacroField> fields, QString content);

    const std::optional<MacroValues> &values() const { return m_values; }
    QString title() const;
    bool isNarrow() const { return m_narrow; }
    QLineEdit *input(const QString &name) const;
    QLabel *syntaxLine(const QString &name) const;
    // The suggestions a list input offers for its current text.
    QStringList suggestions(const QString &name) const;
    // The trailing "Clear date" action of a date input is shown.
    bool clearDateShown(const QString &name) const;
    void _pickDate(const QString &name);
    void _pickDateTime(const QString &name);
    void _submit();

private:
    struct Input {
        MacroField field;
        QLineEdit *edit = nullptr;
        QLabel *syntax = nullptr;
        QAction *clear = nullptr;
    };
    QWidget *buildInput(Input &input, bool last);
    // The constructor's parts, top to bottom.
    void addTitle(QVBoxLayout *outer, QVBoxLayout *body, int screenWidth, const QColor &primary);
    void addPromptAndNotice(QVBoxLayout *body, const QColor &primary);
    void addActions(QVBoxLayout *body);
    QCoro::Task<> pickDateTask(QString name, bool withTime);
    const Input *find(const QString &name) const;

    QList<Input> m_inputs;
    QString m_content;
    QString m_title;
    bool m_narrow = false;
    std::optional<MacroValues> m_values;
};
