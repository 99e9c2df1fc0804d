#include "ui/workflows/task_scheduler_screen.h"

#include "core/app_localizations.h"
#include "llm/llm_service.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/task_details_screen.h"
#include "ui/workflows/task_execution_dialog.h"
#include "workflows/orvix_service.h"
#include "workflows/run_override.h"
#include "workflows/workflow_list_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QScrollBar>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using WorkflowList::Tone;

namespace {

QColor toneColor(Tone tone)
{
    switch (tone) {
    case Tone::green:
        return QColor("#2E7D32");
    case Tone::red:
        return QColor("#C62828");
    case Tone::blue:
        return QColor("#1565C0");
    case Tone::orange:
        return QColor("#EF6C00");
    case Tone::grey:
        return QColor("#757575");
    }
    return {};
}

bool darkPalette(const QWidget *w) { return w->palette().color(QPalette::Window).lightness() < 128; }

// The filter icon, with a small dot in the error colour while a filter is set.
QIcon filterIcon(const QColor &color, bool badge)
{
    if (!badge)
        return AppIcons::namedIcon(QStringLiteral("filled/filter_alt"), color);
    QIcon icon;
    for (qreal dpr : { 1.0, 2.0 }) {
        QPixmap pm = AppIcons::named(QStringLiteral("filled/filter_alt"), color, 20, dpr).copy();
        pm.setDevicePixelRatio(dpr);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xD32F2F));
        p.drawEllipse(QRectF(13, 1, 7, 7));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// A flat button with an icon of the set: in a fixed colour when one is
// given, else in the theme's text colour.
QToolButton *iconButton(const QString &icon, const QString &tip, const QString &name, QWidget *parent,
    const QColor &color = QColor())
{
    auto *b = new QToolButton(parent);
    b->setToolTip(tip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    if (!icon.isEmpty()) {
        if (color.isValid())
            b->setIcon(AppIcons::namedIcon(icon, color));
        else
            AppIcons::setThemedIcon(b, icon);
    }
    return b;
}

QWidget *smallSpinner(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(24, 6);
    return bar;
}

QLabel *chip(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("agentChip"));
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px;"
                                        " padding: 1px 6px; font-size: 11px; }")
                             .arg(color.name()));
    return label;
}

enum { kSnackPlain = 0, kSnackFailure = 1, kSnackSuccess = 2 };

} // namespace

TaskSchedulerScreen::TaskSchedulerScreen(
    OrvixService &orvix, LLMService &llm, WorkflowListAccount account, WorkflowOpeners openers, QWidget *parent)
    : QWidget(parent)
    , m_orvix(orvix)
    , m_llm(llm)
    , m_account(std::move(account))
    , m_openers(std::move(openers))
{
    setObjectName(QStringLiteral("taskSchedulerScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);

    // App bar row: group, badge, reload, new, filter.
    auto *bar = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    auto *title = new QLabel(QStringLiteral("Workflows"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_group = new QLabel(this);
    m_group->setObjectName(QStringLiteral("groupLabel"));
    QFont small = m_group->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_group->setFont(small);
    titles->addWidget(title);
    titles->addWidget(m_group);
    bar->addLayout(titles);
    bar->addStretch(1);
    m_badgeSpinner = smallSpinner(this);
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("modelBadge"));
    m_reload = iconButton(QStringLiteral("filled/refresh"), QString(), QStringLiteral("reloadButton"), this);
    m_new = iconButton(QStringLiteral("filled/add"), QString(), QStringLiteral("newButton"), this);
    m_filterButton = iconButton(QString(), QString(), QStringLiteral("filterButton"), this);
    bar->addWidget(m_badgeSpinner);
    bar->addWidget(m_badge);
    bar->addWidget(m_reload);
    bar->addWidget(m_new);
    bar->addWidget(m_filterButton);
    column->addLayout(bar);

    // Search and filters (one row; its parts depend on the layout).
    m_filterBar = new QWidget(this);
    auto *filters = new QHBoxLayout(m_filterBar);
    filters->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit(m_filterBar);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setClearButtonEnabled(true);
    m_privateBox = new QCheckBox(m_filterBar);
    m_privateBox->setObjectName(QStringLiteral("privateOnly"));
    m_outputCombo = new QComboBox(m_filterBar);
    m_outputCombo->setObjectName(QStringLiteral("outputTypeFilter"));
    filters->addWidget(m_search, 1);
    filters->addWidget(m_privateBox);
    filters->addWidget(m_outputCombo);
    column->addWidget(m_filterBar);

    m_body = new QStackedWidget(this);
    m_statePage = new QWidget(m_body);
    auto *state = new QVBoxLayout(m_statePage);
    state->addStretch(1);
    m_stateIcon = new QLabel(m_statePage);
    m_stateIcon->setAlignment(Qt::AlignCenter);
    QFont big = m_stateIcon->font();
    big.setPointSizeF(big.pointSizeF() * 3);
    m_stateIcon->setFont(big);
    m_stateText = new QLabel(m_statePage);
    m_stateText->setObjectName(QStringLiteral("stateText"));
    m_stateText->setAlignment(Qt::AlignCenter);
    m_stateText->setWordWrap(true);
    m_stateButton = new QToolButton(m_statePage);
    m_stateButton->setObjectName(QStringLiteral("stateButton"));
    m_stateButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    state->addWidget(m_stateIcon);
    state->addWidget(m_stateText);
    state->addWidget(m_stateButton, 0, Qt::AlignHCenter);
    state->addStretch(1);

    m_listPage = new QWidget(m_body);
    auto *list = new QVBoxLayout(m_listPage);
    list->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableWidget(m_listPage);
    m_table->setObjectName(QStringLiteral("workflowTable"));
    m_table->setColumnCount(9);
    for (int c = 0; c < 9; ++c)
        m_table->setColumnWidth(c, WorkflowList::kColumnWidths[c]);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setFixedHeight(52);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setMinimumSectionSize(60);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_noResults = new QLabel(m_listPage);
    m_noResults->setObjectName(QStringLiteral("noResults"));
    m_noResults->setAlignment(Qt::AlignCenter);
    {
        // The search-off icon just above the centred text.
        auto *iconColumn = new QVBoxLayout(m_noResults);
        iconColumn->addStretch(1);
        iconColumn->addWidget(
            AppIcons::iconLabel(QStringLiteral("filled/search_off"), QColor(0x9E9E9E), 48, m_noResults), 0,
            Qt::AlignHCenter);
        iconColumn->addSpacing(m_noResults->fontMetrics().height() * 2 + 8);
        iconColumn->addStretch(1);
    }
    m_cardsScroll = new QScrollArea(m_listPage);
    m_cardsScroll->setWidgetResizable(true);
    m_cardsScroll->setFrameShape(QFrame::NoFrame);
    m_cardsHost = new QWidget(m_cardsScroll);
    m_cardsHost->setObjectName(QStringLiteral("workflowCards"));
    m_cardsLayout = new QVBoxLayout(m_cardsHost);
    m_cardsScroll->setWidget(m_cardsHost);
    list->addWidget(m_table, 1);
    list->addWidget(m_noResults, 1);
    list->addWidget(m_cardsScroll, 1);
    m_body->addWidget(m_statePage);
    m_body->addWidget(m_listPage);
    column->addWidget(m_body, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_searchQuery = text.toLower();
        rebuild();
    });
    connect(m_privateBox, &QCheckBox::toggled, this, [this](bool on) { setPrivateOnly(on); });
    connect(m_outputCombo, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        setOutputTypeFilter(index <= 0 ? std::nullopt : std::optional<QString>(m_outputCombo->itemText(index)));
    });
    connect(m_reload, &QToolButton::clicked, this, &TaskSchedulerScreen::reload);
    connect(m_new, &QToolButton::clicked, this, [this] { openEditor(std::nullopt, false); });
    connect(m_filterButton, &QToolButton::clicked, this, &TaskSchedulerScreen::openFilterSheet);
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == 1)
            clickNameHeader();
    });
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) {
        const QList<TaskModel> rows = listed();
        if (row >= 0 && row < rows.size())
            openDetails(rows[row]);
    });
    connect(&m_orvix, &OrvixService::changed, this, &TaskSchedulerScreen::rebuild);
    connect(&m_llm, &LLMService::changed, this, &TaskSchedulerScreen::rebuildBar);
    rebuild();
}

TaskSchedulerScreen::~TaskSchedulerScreen() = default;

QString TaskSchedulerScreen::tx(const char *en, const char *de) const
{
    const bool german = AppLocalizations::currentLocale().language() == QLocale::German;
    return QString::fromUtf8(german ? de : en);
}

void TaskSchedulerScreen::start()
{
    if (!m_account.hasPlugin) {
        m_lastMessage = QStringLiteral("No plugin loaded");
        showMessage(m_lastMessage, kSnackFailure);
        return;
    }
    m_orvix.setGrpId(m_account.grpId);
    m_orvix.fetchModelInfo();
    m_orvix.fetchTasks();
}

void TaskSchedulerScreen::reload() { m_orvix.fetchTasks(); }

TaskRules::TaskFilter TaskSchedulerScreen::filter() const
{
    TaskRules::TaskFilter f;
    f.userEmail = m_account.email;
    f.searchQuery = m_searchQuery;
    f.privateOnly = m_privateOnly;
    f.outputTypeFilter = m_outputTypeFilter;
    f.sortColumn = m_sortColumn;
    f.sortAscending = m_sortAscending;
    return f;
}

QList<TaskModel> TaskSchedulerScreen::listed() const { return TaskRules::_filterTasks(m_orvix.tasks(), filter()); }

void TaskSchedulerScreen::setSearchText(const QString &text) { m_search->setText(text); }

void TaskSchedulerScreen::setPrivateOnly(bool on)
{
    m_privateOnly = on;
    if (m_privateBox->isChecked() != on)
        m_privateBox->setChecked(on);
    rebuild();
}

void TaskSchedulerScreen::setOutputTypeFilter(std::optional<QString> type)
{
    m_outputTypeFilter = std::move(type);
    rebuild();
}

void TaskSchedulerScreen::clickNameHeader()
{
    if (m_sortColumn == 1) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortColumn = 1;
        m_sortAscending = true;
    }
    rebuild();
}

bool TaskSchedulerScreen::isAdmin() const { return TaskRules::_isCurrentUserAdmin(m_account.customer); }

bool TaskSchedulerScreen::isOwner(const TaskModel &task) const
{
    return TaskRules::_isTaskOwner(task, isAdmin(), m_account.email);
}

void TaskSchedulerScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isWide() != m_wasWide)
        rebuild();
}

void TaskSchedulerScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Back from the visual builder, which is a page of its own.
    if (m_reloadOnShow) {
        m_reloadOnShow = false;
        reload();
    }
}

bool TaskSchedulerScreen::eventFilter(QObject *watched, QEvent *event)
{
    // A tap on a card outside its buttons opens the details.
    if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QLatin1String("workflowCard")) {
        const qint64 id = watched->property("taskId").toLongLong();
        for (const TaskModel &task : listed()) {
            if (task.id == id) {
                QTimer::singleShot(0, this, [this, task] { openDetails(task); });
                break;
            }
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TaskSchedulerScreen::refreshOutputTypes()
{
    const QStringList types = WorkflowList::outputTypes(m_orvix.tasks());
    QStringList items { isWide() ? tx("All output types", "Alle Ausgabetypen") : QStringLiteral("Alle Workflows") };
    items += types;
    QStringList current;
    for (int i = 0; i < m_outputCombo->count(); ++i)
        current << m_outputCombo->itemText(i);
    if (current != items) {
        m_outputCombo->clear();
        m_outputCombo->addItems(items);
    }
    const int index = m_outputTypeFilter ? m_outputCombo->findText(*m_outputTypeFilter) : 0;
    m_outputCombo->setCurrentIndex(std::max(0, index));
}

void TaskSchedulerScreen::rebuildBar()
{
    m_group->setText(m_orvix.grpId() ? QStringLiteral("Group: %1").arg(*m_orvix.grpId()) : QString());
    m_group->setVisible(m_orvix.grpId().has_value());
    const bool busy = !m_busyIds.isEmpty();
    m_badgeSpinner->setVisible(busy);
    WorkflowList::BadgeInput input;
    input.configured = m_llm.isConfigured();
    input.provider = m_llm.currentProvider();
    input.model = m_llm.currentModel();
    input.serverModel = m_orvix.modelInfo();
    input.languageCode = AppLocalizations::currentLocale().name().left(2);
    const std::optional<WorkflowList::Badge> badge = WorkflowList::modelBadge(input);
    m_badge->setVisible(!busy && badge.has_value());
    if (badge) {
        m_badge->setText(badge->text);
        m_badge->setToolTip(badge->tooltip);
        m_badge->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 9px;"
                                              " padding: 2px 8px; font-size: %1pt; }")
                                   .arg(isWide() ? 13 * 0.75 : 11 * 0.75));
    }
    m_reload->setEnabled(!busy);
    m_new->setEnabled(!busy);
    m_filterButton->setVisible(!isWide());
    const bool filtered = m_privateOnly || m_outputTypeFilter;
    m_filterButton->setIcon(filterIcon(palette().color(QPalette::ButtonText), filtered));
}

void TaskSchedulerScreen::applyTexts()
{
    m_reload->setToolTip(tx("Reload", "Neu laden"));
    m_new->setToolTip(tx("New Workflow", "Neuer Workflow"));
    m_filterButton->setToolTip(tx("Filter", "Filtern"));
    m_search->setPlaceholderText(tx("Search workflows...", "Workflows suchen..."));
    m_privateBox->setText(tx("Private only", "Nur privat"));
    m_table->setHorizontalHeaderLabels({ tx("Actions", "Aktionen"), QStringLiteral("Name"),
        tx("Updated At", "Aktualisiert am"), QStringLiteral("Agents"), tx("Schedule", "Zeitplan"),
        QStringLiteral("Status"), tx("Enabled", "Aktiviert"), tx("Last Run", "Letzte Ausführung"),
        QStringLiteral("Owner") });
    m_noResults->setText(tx("No results found", "Keine Ergebnisse gefunden"));
}

void TaskSchedulerScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The shell sets the window's locale when the language changes.
    if (event->type() == QEvent::LocaleChange && m_table)
        rebuild();
}

void TaskSchedulerScreen::rebuild()
{
    m_wasWide = isWide();
    applyTexts();
    rebuildBar();
    const bool wide = isWide();
    m_privateBox->setVisible(wide);
    refreshOutputTypes();
    const QList<TaskModel> &tasks = m_orvix.tasks();
    if (tasks.isEmpty()) {
        m_body->setCurrentWidget(m_statePage);
        m_filterBar->setVisible(false);
        m_stateButton->disconnect(this);
        if (m_orvix.isLoading()) {
            m_stateIcon->setPixmap(AppIcons::named(
                QStringLiteral("filled/hourglass_empty"), QColor(0x9E9E9E), 48, devicePixelRatioF()));
            m_stateText->setText(QString());
            m_stateButton->hide();
        } else if (m_orvix.errorMessage()) {
            m_stateIcon->setPixmap(
                AppIcons::named(QStringLiteral("filled/error"), QColor(0xD32F2F), 48, devicePixelRatioF()));
            m_stateText->setText(tx("Error: ", "Fehler: ") + *m_orvix.errorMessage());
            m_stateText->setStyleSheet(QStringLiteral("color: #D32F2F;"));
            m_stateButton->setText(tx("Retry", "Wiederholen"));
            AppIcons::setThemedIcon(m_stateButton, QStringLiteral("filled/refresh"));
            m_stateButton->show();
            connect(m_stateButton, &QToolButton::clicked, this, &TaskSchedulerScreen::reload);
        } else {
            m_stateIcon->setPixmap(AppIcons::named(
                QStringLiteral("outlined/schedule"), QColor(0x9E9E9E), 48, devicePixelRatioF()));
            m_stateText->setText(tx("No workflows found", "Keine Workflows gefunden"));
            m_stateText->setStyleSheet(QString());
            m_stateButton->setText(tx("Create Workflow", "Workflow erstellen"));
            AppIcons::setThemedIcon(m_stateButton, QStringLiteral("filled/add"));
            m_stateButton->show();
            connect(m_stateButton, &QToolButton::clicked, this, [this] { openEditor(std::nullopt, false); });
        }
        return;
    }
    m_filterBar->setVisible(true);
    m_body->setCurrentWidget(m_listPage);
    const QList<TaskModel> rows = listed();
    m_table->setVisible(wide);
    m_cardsScroll->setVisible(!wide && !rows.isEmpty());
    m_noResults->setVisible(rows.isEmpty());
    if (wide) {
        m_table->setMaximumHeight(rows.isEmpty() ? 52 + m_table->horizontalScrollBar()->sizeHint().height() + 4
                                                 : QWIDGETSIZE_MAX);
        rebuildTable(rows);
    } else {
        rebuildCards(rows);
    }
}

QWidget *TaskSchedulerScreen::chipsWidget(const TaskModel &task)
{
    auto *host = new QWidget;
    auto *flow = new FlowLayout(host, 4);
    flow->setContentsMargins(2, 4, 2, 4);
    for (const TaskModel &member : TaskRules::_getOrchestrationSubagents(task, m_orvix.tasks()))
        flow->addWidget(chip(member.name, QColor("#00897B"), host));
    return host;
}

QWidget *TaskSchedulerScreen::actionsWidget(const TaskModel &task, bool card)
{
    auto *host = new QWidget;
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(2);
    const bool busy = task.id && m_busyIds.contains(*task.id);
    if (busy && !card) {
        row->addWidget(smallSpinner(host));
        return host;
    }
    const bool owner = isOwner(task);
    const bool de = AppLocalizations::currentLocale().language() == QLocale::German;
    if (card) {
        auto *clock = iconButton(QStringLiteral("outlined/schedule"),
            owner ? (task.enabled ? tx("Enabled", "Aktiviert") : tx("Disabled", "Deaktiviert"))
                  : QStringLiteral("Only owner can toggle schedule"),
            QStringLiteral("toggleButton"), host);
        clock->setEnabled(owner);
        connect(clock, &QToolButton::clicked, this, [this, task] { toggleEnabled(task); });
        row->addWidget(clock);
    }
    if (busy)
        row->addWidget(smallSpinner(host));
    else {
        auto *run = iconButton(QStringLiteral("filled/play_arrow"), tx("Run", "Ausführen"),
            QStringLiteral("runButton"), host, QColor("#2E7D32"));
        connect(run, &QToolButton::clicked, this, [this, task] { runTask(task); });
        row->addWidget(run);
    }
    auto *load = iconButton(QStringLiteral("filled/chat_bubble_outline"), QStringLiteral("Load into Chat"),
        QStringLiteral("loadButton"), host);
    connect(load, &QToolButton::clicked, this, [this, task] { loadIntoChat(task); });
    row->addWidget(load);
    QToolButton *builder = nullptr;
    QToolButton *edit = nullptr;
    if (owner) {
        builder = iconButton(QStringLiteral("filled/account_tree"), QStringLiteral("Visual Builder"),
            QStringLiteral("builderButton"), host);
        connect(builder, &QToolButton::clicked, this, [this, task] { openBuilder(task); });
        edit = iconButton(
            QStringLiteral("outlined/edit"), tx("Edit", "Bearbeiten"), QStringLiteral("editButton"), host);
        connect(edit, &QToolButton::clicked, this, [this, task] { openEditor(task, false); });
        if (card) {
            row->addWidget(edit);
            row->addWidget(builder);
        } else {
            row->addWidget(builder);
            row->addWidget(edit);
        }
    }
    auto *copy = iconButton(
        QStringLiteral("outlined/content_copy"), tx("Copy", "Kopieren"), QStringLiteral("copyButton"), host);
    connect(copy, &QToolButton::clicked, this, [this, task] { openEditor(task, true); });
    row->addWidget(copy);
    if (owner) {
        auto *remove = iconButton(QStringLiteral("outlined/delete"), tx("Delete", "Löschen"),
            QStringLiteral("deleteButton"), host, SmallWidgets::deleteRed());
        connect(remove, &QToolButton::clicked, this, [this, task] { deleteWorkflow(task); });
        row->addWidget(remove);
    }
    Q_UNUSED(de);
    row->addStretch(1);
    return host;
}

void TaskSchedulerScreen::rebuildTable(const QList<TaskModel> &rows)
{
    const QString arrow = m_sortColumn == 1
        ? (m_sortAscending ? QStringLiteral("filled/arrow_upward") : QStringLiteral("filled/arrow_downward"))
        : QStringLiteral("filled/unfold_more");
    m_table->horizontalHeaderItem(1)->setText(QStringLiteral("Name"));
    m_table->horizontalHeaderItem(1)->setIcon(
        AppIcons::namedIcon(arrow, palette().color(QPalette::WindowText)));
    m_table->clearContents();
    m_table->setRowCount(rows.size());
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (int r = 0; r < rows.size(); ++r) {
        const TaskModel &task = rows[r];
        const qreal opacity = task.enabled ? 1.0 : 0.68;
        const auto dimmed = [&](QWidget *w) {
            if (opacity < 1.0)
                w->setStyleSheet(w->styleSheet() + QStringLiteral(" QLabel { color: rgba(128,128,128,220); }"));
            return w;
        };
        m_table->setCellWidget(r, 0, actionsWidget(task, false));

        auto *name = new QWidget;
        auto *nameRow = new QHBoxLayout(name);
        nameRow->setContentsMargins(4, 0, 4, 0);
        if (TaskPluginData::flag(task, TaskPluginData::isPrivate)) {
            QLabel *lock = AppIcons::iconLabel(QStringLiteral("filled/lock"), QColor(0xFB8C00), 16, name);
            lock->setObjectName(QStringLiteral("privateLock"));
            nameRow->addWidget(lock);
        }
        auto *nameText = new QLabel(task.name, name);
        nameText->setWordWrap(true);
        nameText->setMaximumHeight(nameText->fontMetrics().lineSpacing() * 2 + 2);
        QFont nameFont = nameText->font();
        nameFont.setWeight(task.enabled ? QFont::DemiBold : QFont::Normal);
        nameText->setFont(nameFont);
        nameRow->addWidget(nameText, 1);
        m_table->setCellWidget(r, 1, dimmed(name));

        m_table->setItem(r, 2, new QTableWidgetItem(WorkflowList::shortDate(task.updatedAt)));
        m_table->setCellWidget(r, 3, chipsWidget(task));

        auto *schedule = new QWidget;
        auto *scheduleColumn = new QVBoxLayout(schedule);
        scheduleColumn->setContentsMargins(4, 2, 4, 2);
        auto *cron = new QLabel(task.schedule, schedule);
        cron->setFont(mono);
        scheduleColumn->addWidget(cron);
        if (task.scheduleHint && !task.scheduleHint->isEmpty()) {
            auto *hint = new QLabel(*task.scheduleHint, schedule);
            hint->setStyleSheet(QStringLiteral("color: grey; font-size: 10px;"));
            scheduleColumn->addWidget(hint);
        }
        m_table->setCellWidget(r, 4, dimmed(schedule));

        auto *statusCell = new QWidget;
        auto *statusRow = new QHBoxLayout(statusCell);
        statusRow->setContentsMargins(6, 0, 6, 0);
        auto *status = new QLabel(task.status, statusCell);
        status->setObjectName(QStringLiteral("statusChip"));
        status->setAlignment(Qt::AlignCenter);
        status->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 8px;"
                                             " padding: 2px 8px; }")
                                  .arg(toneColor(WorkflowList::statusTone(task.status)).name()));
        statusRow->addWidget(status, 0, Qt::AlignVCenter | Qt::AlignLeft);
        m_table->setCellWidget(r, 5, statusCell);

        auto *enabled = new QToolButton;
        enabled->setObjectName(QStringLiteral("enabledToggle"));
        enabled->setAutoRaise(true);
        enabled->setIcon(task.enabled
                ? AppIcons::namedIcon(QStringLiteral("filled/check_circle"), QColor(0x2E7D32))
                : AppIcons::namedIcon(QStringLiteral("filled/cancel"), QColor(0x9E9E9E)));
        enabled->setIconSize(QSize(20, 20));
        if (isOwner(task)) {
            enabled->setToolTip(task.enabled ? tx("Enabled", "Aktiviert") : tx("Disabled", "Deaktiviert"));
            connect(enabled, &QToolButton::clicked, this, [this, task] { toggleEnabled(task); });
        } else {
            enabled->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_table->setCellWidget(r, 6, enabled);

        m_table->setItem(r, 7,
            new QTableWidgetItem(task.lastRun && !task.lastRun->isEmpty() ? WorkflowList::shortDate(task.lastRun)
                                                                          : tx("Never", "Nie")));
        m_table->setItem(r, 8, new QTableWidgetItem(TaskRules::_getTaskOwner(task).value_or(QStringLiteral("-"))));
        for (int c : { 2, 7, 8 }) {
            if (QTableWidgetItem *item = m_table->item(r, c); item && !task.enabled)
                item->setForeground(QColor(128, 128, 128));
        }
    }
    m_table->resizeRowsToContents();
}

void TaskSchedulerScreen::rebuildCards(const QList<TaskModel> &rows)
{
    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool dark = darkPalette(this);
    const bool german = AppLocalizations::currentLocale().language() == QLocale::German;
    for (const TaskModel &task : rows) {
        auto *card = new QFrame(m_cardsHost);
        card->setObjectName(QStringLiteral("workflowCard"));
        card->setFrameShape(QFrame::StyledPanel);
        card->setProperty("taskId", task.id.value_or(-1));
        auto *column = new QVBoxLayout(card);
        const QString dim = task.enabled ? QString() : QStringLiteral("color: rgba(128,128,128,230);");

        auto *top = new QHBoxLayout;
        if (TaskPluginData::flag(task, TaskPluginData::isPrivate)) {
            QLabel *lock = AppIcons::iconLabel(QStringLiteral("filled/lock"), QColor(0xFB8C00), 16, card);
            lock->setObjectName(QStringLiteral("privateLock"));
            top->addWidget(lock);
        }
        auto *name = new QLabel(task.name, card);
        name->setObjectName(QStringLiteral("cardName"));
        name->setWordWrap(true);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        name->setStyleSheet(dim);
        top->addWidget(name, 1);
        const WorkflowList::Pill pill = WorkflowList::statusPill(task, german);
        const QColor color = toneColor(pill.tone);
        auto *pillLabel = new QLabel(pill.text, card);
        pillLabel->setObjectName(QStringLiteral("statusPill"));
        pillLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px;"
                                                " padding: 1px 6px; background: rgba(%2,%3,%4,%5); }")
                                     .arg(color.name())
                                     .arg(color.red())
                                     .arg(color.green())
                                     .arg(color.blue())
                                     .arg(dark ? 0.2 : 0.1));
        top->addWidget(pillLabel);
        column->addLayout(top);
        column->addWidget(chipsWidget(task));

        auto *scheduleRow = new QHBoxLayout;
        const bool owner = isOwner(task);
        auto *schedule = new QToolButton(card);
        schedule->setObjectName(QStringLiteral("cardSchedule"));
        schedule->setAutoRaise(true);
        const QColor scheduleColour = task.enabled ? QColor(0x2E7D32) : QColor(0x9E9E9E);
        schedule->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        schedule->setIcon(AppIcons::namedIcon(QStringLiteral("outlined/schedule"), scheduleColour));
        schedule->setText(WorkflowList::cardSchedule(task));
        schedule->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(scheduleColour.name()));
        if (owner)
            connect(schedule, &QToolButton::clicked, this, [this, task] { toggleEnabled(task); });
        else
            schedule->setAttribute(Qt::WA_TransparentForMouseEvents);
        scheduleRow->addWidget(schedule);
        scheduleRow->addStretch(1);
        const qsizetype members = TaskRules::_getOrchestrationSubagents(task, m_orvix.tasks()).size();
        const QColor ink = palette().color(QPalette::WindowText);
        scheduleRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/extension"), ink, 16, card));
        auto *count = new QLabel(QString::number(members), card);
        count->setObjectName(QStringLiteral("memberCount"));
        scheduleRow->addWidget(count);
        if (task.emailRecipients && !task.emailRecipients->isEmpty())
            scheduleRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/email"), ink, 16, card));
        if (task.emailCondition && !task.emailCondition->isEmpty())
            scheduleRow->addWidget(
                AppIcons::iconLabel(QStringLiteral("filled/notifications"), ink, 16, card));
        column->addLayout(scheduleRow);

        auto *runs = new QLabel(QStringLiteral("Zuletzt: ") + WorkflowList::shortDate(task.lastRun)
                + QStringLiteral("   Nächste: ") + WorkflowList::shortDate(task.nextRun),
            card);
        runs->setStyleSheet(QStringLiteral("font-size: 11px;") + dim);
        column->addWidget(runs);
        if (const std::optional<QString> owner = TaskRules::_getTaskOwner(task)) {
            auto *ownerRow = new QHBoxLayout;
            ownerRow->addWidget(AppIcons::iconLabel(
                QStringLiteral("filled/person"), palette().color(QPalette::WindowText), 16, card));
            ownerRow->addWidget(new QLabel(*owner, card), 1);
            column->addLayout(ownerRow);
        }
        if (const std::optional<QString> cost = WorkflowList::costLine(task)) {
            auto *costLabel = new QLabel(*cost, card);
            costLabel->setStyleSheet(QStringLiteral("font-size: 11px;"));
            column->addWidget(costLabel);
        }
        auto *line = new QFrame(card);
        line->setFrameShape(QFrame::HLine);
        column->addWidget(line);
        auto *actions = new QScrollArea(card);
        actions->setFrameShape(QFrame::NoFrame);
        actions->setWidgetResizable(true);
        actions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        actions->setWidget(actionsWidget(task, true));
        actions->setFixedHeight(actions->widget()->sizeHint().height() + 4);
        column->addWidget(actions);
        card->installEventFilter(this);
        card->setCursor(Qt::PointingHandCursor);
        m_cardsLayout->addWidget(card);
    }
    m_cardsLayout->addStretch(1);
}

void TaskSchedulerScreen::showMessage(const QString &text, int kind, int ms)
{
    m_lastMessage = text;
    const SnackBar::Kind k = kind == kSnackFailure ? SnackBar::Kind::failure
        : kind == kSnackSuccess                    ? SnackBar::Kind::success
                                                   : SnackBar::Kind::plain;
    if (isVisible())
        SnackBar::show(this, text, k, ms);
}

void TaskSchedulerScreen::openFilterSheet()
{
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("filterSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(tx("Filter", "Filtern"));
    auto *column = new QVBoxLayout(sheet);
    auto *title = new QLabel(tx("Filter", "Filtern"), sheet);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    auto *priv = new QCheckBox(tx("Private only", "Nur privat"), sheet);
    priv->setIcon(AppIcons::namedIcon(QStringLiteral("filled/lock"), QColor(0xFB8C00)));
    priv->setChecked(m_privateOnly);
    connect(priv, &QCheckBox::toggled, this, [this](bool on) { setPrivateOnly(on); });
    column->addWidget(priv);
    column->addWidget(new QLabel(tx("Output Type", "Ausgabetyp"), sheet));
    auto *combo = new QComboBox(sheet);
    combo->addItem(tx("All output types", "Alle Ausgabetypen"));
    combo->addItems(WorkflowList::outputTypes(m_orvix.tasks()));
    if (m_outputTypeFilter)
        combo->setCurrentIndex(std::max(0, combo->findText(*m_outputTypeFilter)));
    connect(combo, qOverload<int>(&QComboBox::activated), sheet, [this, combo, sheet](int index) {
        setOutputTypeFilter(index <= 0 ? std::nullopt : std::optional<QString>(combo->itemText(index)));
        sheet->close();
    });
    column->addWidget(combo);
    if (m_privateOnly || m_outputTypeFilter) {
        auto *clear = new QToolButton(sheet);
        clear->setText(QStringLiteral("Clear filters"));
        connect(clear, &QToolButton::clicked, sheet, [this, sheet] {
            m_privateOnly = false;
            m_privateBox->setChecked(false);
            setOutputTypeFilter(std::nullopt);
            sheet->close();
        });
        column->addWidget(clear);
    }
    sheet->resize(width(), sheet->sizeHint().height());
    sheet->open();
}

// ---- Actions -----------------------------------------------------------------

void TaskSchedulerScreen::runTask(const TaskModel &task) { doRun(task); }

QCoro::Task<> TaskSchedulerScreen::doRun(TaskModel task)
{
    if (!task.id)
        co_return;
    QPointer<TaskSchedulerScreen> self(this);
    QCoro::Task<bool> start = RunOverride::startRun(&m_orvix, task, RunOverride::llm1SettingsOf(m_llm),
        m_llm.llm2Config(), [self] { return !self.isNull(); });
    const bool started = co_await std::move(start);
    if (!self)
        co_return;
    Q_EMIT runStarted(started);
    if (!started) {
        showMessage(tx("Failed to execute workflow: ", "Fehler beim Ausführen des Workflows: ")
                + m_orvix.errorMessage().value_or(QString()),
            kSnackFailure);
        co_return;
    }
    const QList<TaskExecutionDialog *> before = findChildren<TaskExecutionDialog *>();
    QCoro::Task<> closed;
    if (m_openers.runView) {
        closed = m_openers.runView(this, task);
    } else {
        auto *dialog = new TaskExecutionDialog(*task.id, task.name, &m_orvix, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        MessageDialogs::openDismissible(dialog);
        closed = waitFor(dialog);
    }
    if (runViewInterval) {
        for (TaskExecutionDialog *dialog : findChildren<TaskExecutionDialog *>()) {
            if (!before.contains(dialog))
                dialog->setPollInterval(*runViewInterval);
        }
    }
    // Reload once the run view closes.
    co_await std::move(closed);
    if (self)
        reload();
}

QCoro::Task<> TaskSchedulerScreen::waitFor(QDialog *dialog)
{
    QCoro::Task<int> finished = MessageDialogs::untilFinished(dialog);
    co_await std::move(finished);
}

void TaskSchedulerScreen::loadIntoChat(const TaskModel &task)
{
    Q_EMIT workflowLoaded(WorkflowCompiler::buildLoadResult(task, m_orvix.tasks(), WorkflowCompiler::SkillHeader::Include));
}

void TaskSchedulerScreen::deleteWorkflow(const TaskModel &task) { doDelete(task); }

QCoro::Task<> TaskSchedulerScreen::doDelete(TaskModel task)
{
    QPointer<TaskSchedulerScreen> self(this);
    const QList<TaskModel> tasks = m_orvix.tasks();
    const qsizetype members = TaskRules::_getOrchestrationSubagents(task, tasks).size();
    const QString question = WorkflowList::deleteQuestion(task.name, members);
    bool confirmed = false;
    if (confirmHook) {
        confirmed = confirmHook(question);
    } else {
        QCoro::Task<bool> ask = MessageDialogs::confirm(this, tx("Delete Workflow", "Workflow löschen"), question,
            tx("Cancel", "Abbrechen"), tx("Delete", "Löschen"), true);
        confirmed = co_await std::move(ask);
    }
    if (!confirmed || !self || !task.id)
        co_return;
    const qint64 id = *task.id;
    m_busyIds.insert(id);
    rebuild();
    QCoro::Task<TaskChain::ChainDeleteResult> remove = TaskChain::deleteChain(&m_orvix, task, tasks);
    const TaskChain::ChainDeleteResult result = co_await std::move(remove);
    if (!self)
        co_return;
    m_busyIds.remove(id);
    rebuild();
    Q_EMIT deleteFinished(result);
    if (result.ok())
        showMessage(QStringLiteral("Workflow deleted successfully"), kSnackSuccess);
    else
        showMessage(QStringLiteral("Failed to delete some agents: ") + result.failureText(), kSnackFailure, 8000);
    reload();
}

void TaskSchedulerScreen::toggleEnabled(const TaskModel &task)
{
    if (!isOwner(task))
        return;
    doToggle(task);
}

QCoro::Task<> TaskSchedulerScreen::doToggle(TaskModel task)
{
    if (!task.id)
        co_return;
    QPointer<TaskSchedulerScreen> self(this);
    TaskModel::Changes changes;
    changes.enabled = !task.enabled;
    QCoro::Task<std::optional<TaskModel>> update = m_orvix.updateTask(*task.id, task.copyWith(changes));
    const std::optional<TaskModel> updated = co_await std::move(update);
    if (!self || !updated)
        co_return;
    showMessage(updated->enabled ? QStringLiteral("Workflow enabled") : QStringLiteral("Workflow disabled"),
        kSnackPlain, 1000);
    reload();
}

void TaskSchedulerScreen::openDetails(const TaskModel &task)
{
    const bool wide = isWide();
    auto *details = new TaskDetailsScreen(task, wide, m_orvix, m_llm, this);
    details->setAttribute(Qt::WA_DeleteOnClose);
    if (wide) {
        const QSize area = window()->size();
        details->resize(std::min(800, area.width() - 40), std::min(800, area.height() * 9 / 10));
    } else {
        details->resize(window()->size());
    }
    QPointer<TaskSchedulerScreen> self(this);
    connect(details, &TaskDetailsScreen::workflowLoaded, this, [this](const WorkflowLoadResult &result) {
        Q_EMIT workflowLoaded(result);
    });
    connect(details, &TaskDetailsScreen::closedWithoutValue, this, &TaskSchedulerScreen::reload);
    details->open();
}

void TaskSchedulerScreen::openEditor(std::optional<TaskModel> task, bool isCopy)
{
    if (!m_openers.editor) {
        showMessage(tx("The workflow editor is not available yet.", "Der Workflow-Editor ist noch nicht verfügbar."),
            kSnackPlain);
        return;
    }
    doOpenEditor(std::move(task), isCopy);
}

QCoro::Task<> TaskSchedulerScreen::doOpenEditor(std::optional<TaskModel> task, bool isCopy)
{
    QPointer<TaskSchedulerScreen> self(this);
    QCoro::Task<bool> editing = m_openers.editor(this, std::move(task), isCopy, std::nullopt);
    const bool saved = co_await std::move(editing);
    if (self && saved)
        reload();
}

void TaskSchedulerScreen::openBuilder(const TaskModel &task)
{
    if (!m_openers.builder) {
        showMessage(tx("The visual builder is not available yet.", "Der visuelle Builder ist noch nicht verfügbar."),
            kSnackPlain);
        return;
    }
    m_reloadOnShow = true;
    m_openers.builder(this, task);
}
