#pragma once

#include "records/mcp_models.h"

#include <QDialog>

#include <optional>

#include <QCoro/QCoroTask>

class MultiMCPManager;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Calls one tool by hand with JSON arguments (pre-filled with examples from
// its schema) and shows what it answered. A result the tool marked as an
// error is shown as an error.
class ToolTestDialog : public QDialog
{
    Q_OBJECT
public:
    ToolTestDialog(MCPTool tool, MultiMCPManager &manager, QWidget *parent = nullptr);

    const MCPTool &tool() const { return m_tool; }
    bool isTesting() const { return m_isTesting; }
    const std::optional<MCPToolResult> &result() const { return m_result; }
    QString argumentsText() const;
    void setArgumentsText(const QString &text);
    // The text shown in the result box.
    QString resultText() const;

public Q_SLOTS:
    void testTool();
    void copyResult();

private:
    QCoro::Task<> runTest();
    void refresh();

    MCPTool m_tool;
    MultiMCPManager &m_manager;
    bool m_isTesting = false;
    std::optional<MCPToolResult> m_result;

    QPlainTextEdit *m_arguments = nullptr;
    QPushButton *m_test = nullptr;
    QLabel *m_errorBanner = nullptr;
    QPlainTextEdit *m_resultBox = nullptr;
    QPushButton *m_copy = nullptr;
};
