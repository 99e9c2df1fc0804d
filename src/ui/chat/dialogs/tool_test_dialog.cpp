/*
 * Runs one tool from hand-edited JSON arguments and shows its answer. The constructor builds the
 * widgets once; from then on the state lives in m_isTesting and m_result, and refresh() redraws
 * from those two, so whatever changes either of them has to call refresh() afterwards. A click
 * goes through testTool() to the coroutine runTest(), which parses the arguments, waits for the
 * manager and stores the result. An exception on the way becomes a snack bar notice and leaves the
 * previous result in place.
 */
#include "ui/chat/dialogs/tool_test_dialog.h"

#include "core/task_start.h"

#include "core/logger.h"
#include "core/material_colors.h"
#include "tools/multi_mcp_manager.h"
#include "tools/tool_test_support.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

} // namespace

ToolTestDialog::ToolTestDialog(MCPTool tool, MultiMCPManager &manager, QWidget *parent)
    : QDialog(parent)
    , m_tool(std::move(tool))
    , m_manager(manager)
{
    setObjectName(QStringLiteral("toolTestDialog"));
    setWindowTitle(QStringLiteral("Test ") + m_tool.name);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(SmallWidgets::titleLabel(windowTitle(), this));

    auto *content = new QWidget(this);
    // The size is fixed, so the two editors, both with stretch 1, share equally the height that
    // the labels, the button row and the banner leave over.
    content->setFixedSize(500, 400);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(SmallWidgets::boldLabel(QStringLiteral("Arguments (JSON):"), content));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_arguments = new QPlainTextEdit(content);
    m_arguments->setObjectName(QStringLiteral("toolArguments"));
    m_arguments->setPlaceholderText(QStringLiteral("{}"));
    m_arguments->setFont(mono);
    // Without a schema the editor stays empty and shows only the placeholder, which is not part of
    // the text that runTest() parses.
    if (m_tool.inputSchema)
        m_arguments->setPlainText(ToolTestSupport::exampleArguments(*m_tool.inputSchema));
    layout->addWidget(m_arguments, 1);

    auto *row = new QHBoxLayout;
    m_test = new QPushButton(content);
    m_test->setObjectName(QStringLiteral("runToolTest"));
    connect(m_test, &QPushButton::clicked, this, &ToolTestDialog::testTool);
    row->addWidget(m_test);
    row->addStretch(1);
    row->addWidget(SmallWidgets::boldLabel(QStringLiteral("Result:"), content));
    layout->addLayout(row);

    m_errorBanner = new QLabel(QStringLiteral("The tool reported an error"), content);
    m_errorBanner->setObjectName(QStringLiteral("toolErrorBanner"));
    // The left padding keeps room for the warning icon, which is a child of this label and not in
    // a layout: 18 pixels of icon and 4 of gap make 22.
    m_errorBanner->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; padding-left: 22px;")
                                     .arg(MaterialColors::red800.name()));
    QLabel *warning
        = AppIcons::iconLabel(QStringLiteral("filled/warning"), MaterialColors::red800, 18, m_errorBanner);
    // A style sheet without a selector also reaches child widgets, so without this line the icon
    // would take over the banner's 22 pixels of padding.
    warning->setStyleSheet(QStringLiteral("padding: 0;"));
    warning->move(0, 0);
    layout->addWidget(m_errorBanner);

    m_resultBox = new QPlainTextEdit(content);
    m_resultBox->setObjectName(QStringLiteral("toolResult"));
    m_resultBox->setReadOnly(true);
    QFont small = mono;
    small.setPixelSize(12);
    m_resultBox->setFont(small);
    layout->addWidget(m_resultBox, 1);
    outer->addWidget(content);

    auto *buttons = new QDialogButtonBox(this);
    m_copy = buttons->addButton(QStringLiteral("Copy Result"), QDialogButtonBox::ActionRole);
    m_copy->setObjectName(QStringLiteral("copyResult"));
    connect(m_copy, &QPushButton::clicked, this, &ToolTestDialog::copyResult);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeToolTest"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    outer->addWidget(buttons);
    SmallWidgets::makeDefault(close);
    // Sets the starting state: no result yet, so the copy button and the error banner are hidden.
    refresh();
}

QString ToolTestDialog::argumentsText() const { return m_arguments->toPlainText(); }

void ToolTestDialog::setArgumentsText(const QString &text) { m_arguments->setPlainText(text); }

// Before the first result this returns the text "No result yet"; result() is what tells whether
// there is one.
QString ToolTestDialog::resultText() const { return m_resultBox->toPlainText(); }

// Derives what the widgets show from m_isTesting and m_result. While a repeated test runs, the
// former result and its error marking stay visible, since m_result is replaced only when a new
// answer arrives.
void ToolTestDialog::refresh()
{
    m_test->setEnabled(!m_isTesting);
    m_test->setText(QStringLiteral("Test Tool"));
    AppIcons::setThemedIcon(
        m_test, m_isTesting ? QStringLiteral("filled/hourglass_empty") : QStringLiteral("filled/play_arrow"));
    m_copy->setVisible(m_result.has_value());
    const bool failed = m_result && m_result->isError;
    m_errorBanner->setVisible(failed);
    // Both %1 markers take the same colour from the single arg() call. The empty string removes
    // the red frame again after a later success.
    m_resultBox->setStyleSheet(failed ? QStringLiteral("QPlainTextEdit { border: 2px solid %1; color: %1; }")
                                            .arg(MaterialColors::red800.name())
                                      : QString());
    m_resultBox->setPlainText(
        m_result ? ToolTestSupport::resultText(*m_result) : QStringLiteral("No result yet"));
}

// Ignores a call while a test is running. The disabled button stops clicks, but this is a public
// slot that can also be called directly.
void ToolTestDialog::testTool()
{
    if (!m_isTesting)
        startTask(runTest(), "Run test");
}

QCoro::Task<> ToolTestDialog::runTest()
{
    // The dialog can be destroyed while the call is pending. Each path that resumes after the
    // co_await checks this pointer before it touches a member.
    QPointer<ToolTestDialog> self(this);
    m_isTesting = true;
    refresh();
    try {
        // Parsing happens inside the try block, so an exception it throws is reported like a
        // failed call and the lines after it still release the button.
        const Json arguments = ToolTestSupport::parseArguments(m_arguments->toPlainText());
        // A copy in the coroutine's frame, which stays valid even if the dialog and its m_tool go
        // away during the call.
        const QString name = m_tool.name;
        MCPToolResult result = co_await m_manager.callTool(name, arguments);
        if (!self)
            co_return;
        m_result = std::move(result);
    } catch (const std::exception &failure) {
        if (!self)
            co_return;
        SnackBar::show(
            this, QStringLiteral("Error testing tool: ") + failureText(failure), SnackBar::Kind::failure);
    }
    // Reached after success and after a caught failure alike; leaving it out on either path would
    // keep the button disabled for good.
    m_isTesting = false;
    refresh();
}

void ToolTestDialog::copyResult()
{
    if (!m_result)
        return;
    // The text is made anew from m_result and not read from the box, so the "No result yet" text
    // cannot reach the clipboard.
    QApplication::clipboard()->setText(ToolTestSupport::resultText(*m_result));
    SnackBar::show(this, QStringLiteral("Result copied to clipboard"), SnackBar::Kind::plain);
}
