/*
 * Shows an HTML text in a dialog that covers its parent's window, and can hand the same text to
 * the system's browser. The dialog keeps the text as it was given for the browser, while the
 * embedded renderer gets a copy with full-height styles added. The browser path registers the text
 * with the local preview server and opens the address it returns; a failure there comes back as
 * text, which the dialog logs and shows in a snack bar.
 */
#include "ui/widgets/html_preview_dialog.h"

#include "ui/widgets/small_widgets.h"
#include "content/html_content.h"
#include "core/logger.h"
#include "core/material_colors.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"
#include "preview/preview_server.h"
#include "icons/app_icons.h"
#include "ui/widgets/html_renderer.h"
#include "ui/widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The icon takes the highlighted-text colour at the moment of the call; it is not redrawn when the
// palette changes.
QIcon browserIcon(const QWidget *widget)
{
    return AppIcons::namedIcon(
        QStringLiteral("filled/open_in_new"), widget->palette().color(QPalette::HighlightedText));
}

} // namespace

// Two steps can fail, each with its own text: the server gives no valid address, or the system
// refuses to open it. The log line is written before the system is asked, so it also appears when
// the opening then fails.
QString openHtmlInExternalBrowser(const QString &html)
{
    HtmlPreviewServer &server = HtmlPreviewServer::instance();
    const QUrl url = server.registerPage(html);
    if (!url.isValid())
        return QStringLiteral("Failed to open external browser: ") + server.errorString();
    appLogger().info(QStringLiteral("🌐 Opening the HTML preview in the browser"));
    if (!Platform::urlOpener().openUrl(url))
        return QStringLiteral("Failed to open external browser: the system did not open ") + url.toString();
    return {};
}

HtmlPreviewDialog::HtmlPreviewDialog(const QString &html, QWidget *parent)
    : QDialog(parent)
    , m_html(html)
{
    setObjectName(QStringLiteral("htmlPreviewDialog"));
    setWindowTitle(QStringLiteral("HTML Preview"));
    // Closing or rejecting the dialog deletes it, so the pointer showPreview() returns is good
    // only until then; whoever keeps it longer needs a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("htmlPreviewAppBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 8, 8);
    auto *title = SmallWidgets::titleLabel(QStringLiteral("HTML Preview"), bar);
    barLayout->addWidget(title, 1);
    m_openInBrowser = new QPushButton(browserIcon(this), QStringLiteral("Open in Browser"), bar);
    m_openInBrowser->setToolTip(QStringLiteral("Open HTML in external web browser"));
    m_openInBrowser->setDefault(false);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then start
    // the browser from elsewhere in the dialog.
    m_openInBrowser->setAutoDefault(false);
    m_openInBrowser->setProperty("filled", true);
    barLayout->addWidget(m_openInBrowser);
    auto *close = new QToolButton(bar);
    AppIcons::setThemedIcon(close, QStringLiteral("filled/close"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Close"));
    barLayout->addWidget(close);
    layout->addWidget(bar);

    auto *notice = new QWidget(this);
    notice->setObjectName(QStringLiteral("htmlPreviewNotice"));
    // Both rules are tied to the object name, so the colours stay on this strip and its labels.
    notice->setStyleSheet(QStringLiteral("#htmlPreviewNotice { background: %1; }"
                                         "#htmlPreviewNotice QLabel { color: %2; }")
                              .arg(MaterialColors::amber200.name(), MaterialColors::brown900.name()));
    auto *noticeLayout = new QHBoxLayout(notice);
    noticeLayout->setContentsMargins(16, 8, 16, 8);
    auto *warning = new QLabel(notice);
    warning->setPixmap(AppIcons::named(
        QStringLiteral("filled/warning"), MaterialColors::orange900, 20, devicePixelRatioF()));
    noticeLayout->addWidget(warning);
    auto *noticeText
        = new QLabel(QStringLiteral("If this HTML contains interactive JavaScript or charts, use "
                                    "\"Open in Browser\" in the top bar for full interactive "
                                    "rendering."),
            notice);
    noticeText->setWordWrap(true);
    noticeLayout->addWidget(noticeText, 1);
    layout->addWidget(notice);

    m_renderer = new HtmlRenderer(HtmlContent::_injectFullHeightStyles(html), this);
    layout->addWidget(m_renderer, 1);

    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    // With the dialog as context object, the connection ends with it and the captured pointer
    // cannot outlive it.
    connect(m_openInBrowser, &QPushButton::clicked, this, [this] {
        // The page as it came, without the full-height styles.
        const QString failure = openHtmlInExternalBrowser(m_html);
        if (!failure.isEmpty()) {
            appLogger().error(failure);
            SnackBar::show(this, failure, SnackBar::Kind::failure);
        }
    });
}

// The geometry is taken anew at each show, before the base class handles the event, so the dialog
// follows a parent window that was moved or resized in between. Without a parent it keeps its own
// size.
void HtmlPreviewDialog::showEvent(QShowEvent *event)
{
    // The whole window, without inset.
    if (QWidget *window = parentWidget() ? parentWidget()->window() : nullptr)
        setGeometry(window->geometry());
    QDialog::showEvent(event);
}

// The dialog is attached to the top-level window of parent, not to parent itself, and deletes
// itself on closing. With a null parent it stands alone.
HtmlPreviewDialog *HtmlPreviewDialog::showPreview(QWidget *parent, const QString &html)
{
    auto *dialog = new HtmlPreviewDialog(html, parent ? parent->window() : nullptr);
    dialog->setModal(true);
    dialog->show();
    return dialog;
}
