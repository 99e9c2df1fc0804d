/*
 * Builds a read-only viewer for a long text, with a bar of title, copy and close above it. The
 * editor is the one place the text is kept: both copying and the accessor read it back from there.
 * The function at the end opens the dialog through the shared helper, which sets its size and its
 * deletion on close.
 */
#include "ui/chat/cards/tool_output_dialog.h"

#include "ui/chat/cards/over_window.h"
#include "ui/chat/cards/card_snack.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

ToolOutputDialog::ToolOutputDialog(const QString &text, QWidget *parent)
    : QDialog(parent)
    , m_text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("toolOutputDialog"));
    setWindowTitle(QStringLiteral("Tool Output"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("toolOutputBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 8, 8);
    auto *icon = new QLabel(QStringLiteral("</>"), bar);
    QFont iconFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    iconFont.setBold(true);
    icon->setFont(iconFont);
    QLabel *title = SmallWidgets::titleLabel(QStringLiteral("Tool Output"), bar);
    auto *copy = new QToolButton(bar);
    copy->setObjectName(QStringLiteral("copyButton"));
    copy->setText(QStringLiteral("Copy"));
    copy->setToolTip(QStringLiteral("Copy"));
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("closeButton"));
    AppIcons::setThemedIcon(close, QStringLiteral("filled/close"));
    close->setToolTip(QStringLiteral("Close"));
    barLayout->addWidget(icon);
    // The stretch gives the title the spare width and so pushes both buttons to the right edge.
    barLayout->addWidget(title, 1);
    barLayout->addWidget(copy);
    barLayout->addWidget(close);
    layout->addWidget(bar);

    m_text->setReadOnly(true);
    // Must follow setReadOnly, which sets the interaction flags itself and would drop selection by
    // keyboard.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    m_text->setFont(mono);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->document()->setDocumentMargin(16);
    // Filled last, so that wrapping, font and margin are already set when a long text is laid out.
    m_text->setPlainText(text);
    layout->addWidget(m_text, 1);

    connect(copy, &QToolButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(m_text->toPlainText());
        CardSnack::show(this, QStringLiteral("Copied to clipboard"), SnackBar::Kind::plain, 4000);
    });
    // Rejecting also deletes the dialog when WA_DeleteOnClose is set, as the helper does, so
    // callers must not keep the returned pointer past closing.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
}

QString ToolOutputDialog::text() const { return m_text->toPlainText(); }

// Without a parent the dialog is a window of its own, 1000 by 700.
ToolOutputDialog *_showFullScreenOutput(QWidget *parent, const QString &text)
{
    return showOverWindow<ToolOutputDialog>(parent, text);
}
