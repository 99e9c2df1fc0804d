/*
 * Shows the chat's statistics as cards of label and value rows, above a card of buttons that
 * clear, export or import the chat. The constructor builds the fixed parts, fills the figures once
 * through refresh(), then listens to the three services. Their signals go through
 * scheduleRefresh(), which folds a burst into one queued refresh(); that rebuilds the figure cards
 * if the chat's numbers moved or a rebuild was forced. The services are held by reference and have
 * to outlive the dialog.
 */
#include "ui/chat/dialogs/statistics_dialog.h"

#include "core/task_start.h"

#include "app/chat_statistics.h"
#include "chat/chat_service.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"
#include "ui/chat/dialogs/chat_transfer.h"
#include "icons/app_icons.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Both the action card and the figure cards come from here. The object name and the cardTitle
// property are what shownValue() searches by, and refresh() relies on the layout being a
// QVBoxLayout.
QFrame *card(const QString &title, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("statisticsCard"));
    frame->setProperty("cardTitle", title);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(frame);
    auto *heading = new QLabel(title, frame);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    heading->setFont(font);
    layout->addWidget(heading);
    return frame;
}

// The guarded pointers are taken by value, so they live in the coroutine's frame while it is
// suspended. The chat is a plain pointer and must stay alive until the clearing ends.
QCoro::Task<> clearAndClose(QPointer<QDialog> dialog, QPointer<QWidget> anchor, ChatService *chat)
{
    co_await chat->clearChat();
    // The dialog may have been destroyed during the await; the chat is cleared all the same, but
    // no notice appears.
    if (!dialog)
        co_return;
    dialog->accept();
    if (anchor)
        SnackBar::show(anchor, QStringLiteral("Chat cleared"), SnackBar::Kind::success);
}

} // namespace

StatisticsDialog::StatisticsDialog(ChatService &chat, MultiMCPManager &mcp, LLMService &llm,
    std::optional<double> monthlyAiCost, QWidget *parent)
    : QDialog(parent)
    , m_chat(chat)
    , m_mcp(mcp)
    , m_llm(llm)
    , m_monthlyAiCost(monthlyAiCost)
{
    setObjectName(QStringLiteral("statisticsDialog"));
    setWindowTitle(QStringLiteral("Statistics"));
    QWidget *window = parent ? parent->window() : nullptr;
    // Without a parent there is no window to measure, so the layout is the wide one. A true value
    // also guarantees that window is not null where its geometry is copied below.
    const bool compact = window && window->width() < CompactBelow;
    auto *outer = new QVBoxLayout(this);

    auto *titleRow = new QHBoxLayout;
    if (compact) {
        // The flat close button of the other dialogs that fill the window.
        QToolButton *close = SmallWidgets::closeButton(QStringLiteral("closeStatistics"), this);
        connect(close, &QToolButton::clicked, this, &QDialog::accept);
        titleRow->addWidget(close);
    }
    titleRow->addWidget(SmallWidgets::titleLabel(windowTitle(), this), 1);
    outer->addLayout(titleRow);

    auto *scroll = new FormScrollArea(this);
    // The cards fill the column up to the dialog's content edge, Close's
    // right edge; while the scroll bar shows, it and its gap take their room.
    auto *content = new QWidget(scroll);
    auto *cards = new QVBoxLayout(content);
    // The column on the dialog's margins, level with its title and Close.
    cards->setContentsMargins(0, 0, 0, 0);
    m_cards = cards;
    QFrame *actions = card(QStringLiteral("Actions"), content);
    const auto action = [&](const QString &text, const QString &name, const char *icon) {
        auto *button = new QPushButton(text, actions);
        button->setObjectName(name);
        // An action, never the dialog's default that Enter presses.
        button->setAutoDefault(false);
        AppIcons::setThemedIcon(button, QLatin1String(icon));
        actions->layout()->addWidget(button);
        return button;
    };
    // Notices are anchored to the parent rather than to this dialog, so an export or import that
    // ends after the dialog is gone can still report its outcome.
    QPointer<QWidget> anchor = parent;
    connect(action(QStringLiteral("Clear Chat"), QStringLiteral("clearChat"), "filled/clear_all"),
        &QPushButton::clicked, this,
        [this, anchor] { startTask(clearAndClose(this, anchor, &m_chat), "Clear and close"); });
    connect(action(QStringLiteral("Export Chat"), QStringLiteral("exportChat"), "filled/download"),
        &QPushButton::clicked, this,
        [this, anchor] { startTask(ChatTransfer::exportChat(anchor, &m_chat), "Export chat"); });
    connect(action(QStringLiteral("Import Chat"), QStringLiteral("importChat"), "filled/upload"),
        &QPushButton::clicked, this,
        [this, anchor] { startTask(ChatTransfer::importChat(anchor, &m_chat), "Import chat"); });
    cards->addWidget(actions);
    // The stretch takes the spare height, which keeps the cards together at the top.
    cards->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    if (compact) {
        setGeometry(window->geometry());
    } else {
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *close = new QPushButton(QStringLiteral("Close"), this);
        close->setObjectName(QStringLiteral("closeStatistics"));
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(close);
        close->setDefault(true);
        outer->addLayout(buttons);
        // Room for the cards' column and a scroll bar with its gap beside it.
        const QMargins margins = outer->contentsMargins();
        // The bar's width is added up front so that the cards keep CardsWidth even when it shows.
        // For the height, a window 600 high gives 560, one 900 high is capped at 720, and no
        // window gives 700.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
        resize(CardsWidth + margins.left() + margins.right() + bar + FormScrollArea::BarGap,
            qMin(window ? window->height() - 40 : 700, 720));
    }
    refresh();
    connect(&chat, &ChatService::changed, this, [this] { scheduleRefresh(false); });
    connect(&chat, &ChatService::messagesChanged, this, [this] { scheduleRefresh(false); });
    // These changes are forced because the snapshot compared in refresh() holds chat figures alone
    // and would not notice them.
    connect(&mcp, &MultiMCPManager::changed, this, [this] { scheduleRefresh(true); });
    connect(&llm, &LLMService::changed, this, [this] { scheduleRefresh(true); });
}

void StatisticsDialog::setMonthlyAiCost(std::optional<double> cost)
{
    // Two empty costs count as equal, while a cost of 0 differs from an empty one and causes a
    // rebuild.
    if (cost == m_monthlyAiCost)
        return;
    m_monthlyAiCost = cost;
    scheduleRefresh(true);
}

void StatisticsDialog::scheduleRefresh(bool force)
{
    // The force is remembered before the early return: an unforced request followed by a forced
    // one in the same burst still ends in one forced refresh.
    m_forceRefresh = m_forceRefresh || force;
    if (m_refreshDue)
        return;
    m_refreshDue = true;
    // Being queued, the call runs from the event loop after the signalling code has returned, and
    // Qt drops it if the dialog is destroyed first.
    QMetaObject::invokeMethod(this, &StatisticsDialog::refresh, Qt::QueuedConnection);
}

void StatisticsDialog::refresh()
{
    // Cleared first, so that a request arriving during the rebuild queues another refresh.
    m_refreshDue = false;
    const Seen seen { .messages = m_chat.messages().size(),
        .tokens = m_chat.cumulativeTokens(),
        .sessionCost = m_chat.cumulativeCostUsd(),
        .lastCost = m_chat.lastRequestCostUsd() };
    if (m_seen == seen && !m_forceRefresh)
        return;
    m_seen = seen;
    m_forceRefresh = false;
    // Deleted at once rather than later: a deleted frame leaves the layout and the child list, so
    // the new cards' positions and shownValue() are not disturbed by old ones.
    qDeleteAll(m_figureCards);
    m_figureCards.clear();
    QWidget *content = m_cards->parentWidget();
    int at = 0;
    for (const StatisticsCard &figures : chatStatisticsCards(m_chat, m_mcp, m_llm, m_monthlyAiCost)) {
        QFrame *frame = card(figures.title, content);
        for (const auto &[label, value] : figures.rows) {
            auto *row = new QHBoxLayout;
            row->setSpacing(16);
            auto *name = new QLabel(label, frame);
            name->setWordWrap(true);
            row->addWidget(name, 1);
            auto *shown = new QLabel(value, frame);
            shown->setObjectName(QStringLiteral("statValue"));
            shown->setProperty("statLabel", label);
            QFont font = shown->font();
            font.setBold(true);
            shown->setFont(font);
            row->addWidget(shown);
            static_cast<QVBoxLayout *>(frame->layout())->addLayout(row);
        }
        // Counting from 0 puts the figure cards in order ahead of the action card: three of them
        // take places 0 to 2 and push Actions to 3.
        m_cards->insertWidget(at++, frame);
        m_figureCards.append(frame);
    }
}

// Reads the labels as they stand, so a refresh still queued is not reflected. The first match
// wins, and an empty result means no such row, as distinct from a row whose text is empty.
std::optional<QString> StatisticsDialog::shownValue(const QString &cardTitle, const QString &label) const
{
    for (QFrame *frame : findChildren<QFrame *>(QStringLiteral("statisticsCard"))) {
        if (frame->property("cardTitle").toString() != cardTitle)
            continue;
        for (QLabel *value : frame->findChildren<QLabel *>(QStringLiteral("statValue"))) {
            if (value->property("statLabel").toString() == label)
                return value->text();
        }
    }
    return std::nullopt;
}
