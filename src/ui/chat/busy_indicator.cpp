/*
 * Shows what the engine is doing as a row with an avatar and a bubble, which holds a spinner, an
 * icon, a text and the retry controls. The constructor builds the parts once and leaves them
 * hidden. After that refresh() drives everything from the chat service's state, and remembers the
 * colours and the kind last drawn so that frequent calls stay cheap.
 */
#include "ui/chat/busy_indicator.h"

#include "account/login_card_parts.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "icons/app_icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

using AppIcons::Glyph;

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("busyIndicator"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    m_avatar = new QLabel(this);
    m_avatar->setFixedSize(32, 32);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    m_bubble = new QFrame(this);
    m_bubble->setObjectName(QStringLiteral("busyBubble"));
    auto *inner = new QHBoxLayout(m_bubble);
    inner->setContentsMargins(12, 8, 12, 8);
    inner->setSpacing(8);
    m_spinner = new BusyCircle(m_bubble);
    m_spinner->setFixedSize(16, 16);
    m_kind = new QLabel(m_bubble);
    m_status = new QLabel(m_bubble);
    m_status->setObjectName(QStringLiteral("busyStatus"));
    m_status->setTextFormat(Qt::PlainText);
    // The text's own width is ignored, so a long status cannot widen the window; it takes the
    // space left over, but at least 80 pixels.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setMinimumWidth(80);
    QFont italic = m_status->font();
    italic.setItalic(true);
    m_status->setFont(italic);
    m_clock = new QLabel(m_bubble);
    m_stop = new QToolButton(m_bubble);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_stop->setAutoRaise(true);
    m_stop->setToolTip(QStringLiteral("Stop processing"));
    connect(m_stop, &QToolButton::clicked, this, &BusyIndicator::stopClicked);
    inner->addWidget(m_spinner);
    inner->addWidget(m_kind);
    inner->addWidget(m_status, 1);
    inner->addWidget(m_clock);
    inner->addWidget(m_stop);
    row->addWidget(m_bubble, 1);
    row->addStretch(0);
    hide();
}

void BusyIndicator::refresh(const ChatService &chat, const QString &appName, const ChatColors &c)
{
    const ProcessingType type = chat.processingType();
    if (type == ProcessingType::none) {
        // The remembered colours and kind are kept, so the next showing need not draw them again.
        hide();
        return;
    }
    // Called on every change of the engine (each streamed chunk): what
    // depends on the colours alone is made once per theme, and each part
    // below is set only when it shows something else.
    if (m_madeWith != c) {
        m_madeWith = c;
        QPixmap avatar(32, 32);
        avatar.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is handed to the label.
            QPainter p(&avatar);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(c.secondary);
            p.drawEllipse(0, 0, 32, 32);
            // An 18 pixel glyph at 7 is centred in the 32 pixel circle: 7 + 18 + 7.
            AppIcons::paint(&p, QRectF(7, 7, 18, 18), Glyph::Psychology, c.onSecondary);
        }
        m_avatar->setPixmap(avatar);
        // Bound to the object name, so the labels and the button inside the bubble do not take on
        // its background.
        m_bubble->setStyleSheet(QStringLiteral("#busyBubble { background: %1; border-radius: 12px; }")
                                    .arg(c.surfaceHighest.name()));
        m_spinner->setColor(c.primary);
        QPalette pal = m_status->palette();
        pal.setColor(QPalette::WindowText, c.onSurfaceVariant);
        m_status->setPalette(pal);
        m_clock->setPixmap(AppIcons::pixmap(Glyph::Clock, c.orange, 18));
        m_stop->setIcon(AppIcons::icon(Glyph::Stop, c.red));
        // The kind icon is drawn in a theme colour too; clearing this makes the comparison below
        // fail, so it is drawn again even when the kind is the same.
        m_kindShown.reset();
    }
    Glyph glyph = Glyph::Psychology;
    QColor kindColor = c.blue;
    QString status;
    switch (type) {
    case ProcessingType::toolPreselection:
        glyph = Glyph::Filter;
        kindColor = c.teal;
        status = chat.processingStatus().isEmpty() ? appName + QStringLiteral(" is preselecting tools...")
                                                   : chat.processingStatus();
        break;
    case ProcessingType::mcp:
        glyph = Glyph::Extension;
        kindColor = c.orange;
        status = appName + QStringLiteral(" is processing...");
        break;
    case ProcessingType::llm:
    // Already returned above, so only llm gets here; it keeps the glyph and the blue set before
    // the switch.
    case ProcessingType::none:
        status = appName + QStringLiteral(" is thinking...");
        break;
    }
    // An empty optional differs from every kind, so the first call always draws the icon.
    if (m_kindShown != type) {
        m_kindShown = type;
        m_kind->setPixmap(AppIcons::pixmap(glyph, kindColor, 18));
    }
    if (m_status->text() != status)
        m_status->setText(status);
    // The clock and the stop button appear only once an empty reply has led to a retry, not during
    // ordinary work.
    const bool retrying = chat.emptyResponseRetryCount() > 0;
    m_clock->setVisible(retrying);
    m_stop->setVisible(retrying);
    show();
}
