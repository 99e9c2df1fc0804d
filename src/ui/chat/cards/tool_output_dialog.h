#pragma once

#include <QDialog>

class QPlainTextEdit;

// A long text in full, over the whole window: the tool output and the
// answers the bubble offers a full-screen view of. Plain text, so megabytes
// stay cheap.
class ToolOutputDialog final : public QDialog
{
    Q_OBJECT
public:
    ToolOutputDialog(const QString &text, QWidget *parent);

    QString text() const;

private:
    QPlainTextEdit *m_text;
};

// Opens the dialog non-modally over the window of parent; it deletes itself
// on close.
ToolOutputDialog *_showFullScreenOutput(QWidget *parent, const QString &text);
