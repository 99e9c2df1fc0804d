#include "ui/workflows/task_edit_dialog.h"

#include "core/material_colors.h"
#include "core/task_start.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "desktop/language_service.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "tools/multi_mcp_manager.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/theme_palette.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/workflows/custom_cron_field.h"
#include "workflows/orvix_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

using namespace TaskEditRules;
using namespace TaskEditParts;

namespace {

const char *const kSectionIcons[]
    = { "filled/chat_bubble_outline", "filled/tune", "filled/route", "outlined/schedule", "outlined/output" };

// Keeps a rebuild from dropping the focus and the cursor.
struct FocusMemo {
    QString name;
    int cursor = -1;
    static FocusMemo take(QWidget *root)
    {
        FocusMemo memo;
        QWidget *focus = QApplication::focusWidget();
        if (!focus || !root || !root->isAncestorOf(focus) || focus->objectName().isEmpty())
            return memo;
        memo.name = focus->objectName();
        if (auto *edit = qobject_cast<QLineEdit *>(focus))
            memo.cursor = edit->cursorPosition();
        return memo;
    }
    void restore(QWidget *root) const
    {
        if (name.isEmpty() || !root)
            return;
        if (auto *w = root->findChild<QWidget *>(name)) {
            w->setFocus();
            if (auto *edit = qobject_cast<QLineEdit *>(w); edit && cursor >= 0)
                edit->setCursorPosition(cursor);
        }
    }
};

} // namespace

TaskEditDialog::TaskEditDialog(Services services, std::optional<TaskModel> task, bool isCopy,
    std::optional<qint64> focusAgentId, QWidget *parent)
    : QDialog(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("taskEditDialog"));
    m_state = std::make_unique<TaskEditState>(*m_services.orvix, *m_services.llm, m_services.account);
    const bool hasTask = task.has_value();
    m_state->_initializeOrchestration(std::move(task), isCopy, focusAgentId);
    setWindowTitle(
        hasTask ? QStringLiteral("Edit Agent Orchestration") : QStringLiteral("New Agent Orchestration"));
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    m_wide = width() >= WideFrom;

    connect(m_state.get(), &TaskEditState::changed, this, &TaskEditDialog::scheduleRebuild);
    connect(m_services.llm, &LLMService::changed, this, &TaskEditDialog::scheduleRebuild);
    if (m_services.mcp) {
        // The step editor offers the tools of the moment.
        connect(m_services.mcp, &MultiMCPManager::changed, this, &TaskEditDialog::scheduleRebuild);
    }
    rebuildNow();
}

TaskEditDialog::~TaskEditDialog()
{
    // A save under way finishes its requests; only closing and telling are
    // skipped. The records then go when it ends.
    if (m_state && m_state->isSaving) {
        TaskEditState *state = m_state.release();
        QObject::disconnect(state, nullptr, this, nullptr);
        QObject::connect(state, &TaskEditState::changed, state, [state] {
            if (!state->isSaving)
                state->deleteLater();
        });
    }
}

const AppLocalizations &TaskEditDialog::texts() const
{
    return AppLocalizations::forLocale(m_services.locale);
}

void TaskEditDialog::scheduleRebuild()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildQueued)
            rebuildNow();
    });
}

void TaskEditDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && ThemePalette::isDark(this) != m_builtDark)
        scheduleRebuild();
}

void TaskEditDialog::rebuildNow()
{
    m_rebuildQueued = false;
    // An open schedule picker belongs to its field: rebuilding now would take
    // it and the user's choices away. The body is rebuilt once it closes.
    if (m_body) {
        for (CronPickerDialog *picker : m_body->findChildren<CronPickerDialog *>()) {
            if (m_heldBy == picker)
                return;
            m_heldBy = picker;
            connect(picker, &QDialog::finished, this, [this] {
                m_heldBy = nullptr;
                scheduleRebuild();
            });
            return;
        }
    }
    const FocusMemo focus = FocusMemo::take(m_body);
    int scroll = 0;
    if (m_body) {
        if (auto *area = m_body->findChild<QScrollArea *>(QStringLiteral("editorScroll")))
            scroll = area->verticalScrollBar()->value();
        // Out of the tree at once, deleted later: the sender of the signal that
        // asked for this rebuild may live in it.
        m_root->removeWidget(m_body);
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_tabLabels.clear();
    m_builtDark = ThemePalette::isDark(this);
    m_body = buildBody();
    m_root->addWidget(m_body);
    if (isVisible())
        m_body->show();
    if (auto *area = m_body->findChild<QScrollArea *>(QStringLiteral("editorScroll"))) {
        area->widget()->adjustSize();
        area->verticalScrollBar()->setValue(scroll);
    }
    focus.restore(m_body);
}

void TaskEditDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const bool wide = width() >= WideFrom;
    if (wide != m_wide) {
        m_wide = wide;
        rebuildNow();
    }
}

void TaskEditDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_prefillStarted) {
        m_prefillStarted = true;
        QTimer::singleShot(0, this, [this] { startTask(runPrefill(), "Prefilling the task"); });
    }
}

QCoro::Task<> TaskEditDialog::runPrefill()
{
    m_prefillStarted = true;
    co_await m_state->_loadPalvanePrefs();
}

void TaskEditDialog::closeEvent(QCloseEvent *event)
{
    event->ignore();
    reject();
}

void TaskEditDialog::reject() { startTask(requestClose(), "Closing the task editor"); }

QCoro::Task<bool> TaskEditDialog::requestClose()
{
    if (m_state->_onWillPop()) {
        done(QDialog::Rejected);
        co_return true;
    }
    QPointer<TaskEditDialog> self(this);
    QPointer<QDialog> ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("unsavedChangesDialog"));
    ask->setWindowTitle(QStringLiteral("Unsaved Changes"));
    ask->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(ask);
    auto *text = new QLabel(QStringLiteral("You have unsaved changes in this workflow. "
                                           "Do you want to save your changes or discard them?"),
        ask);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(ask);
    QPushButton *discard = buttons->addButton(QStringLiteral("Discard"), QDialogButtonBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardButton"));
    QPushButton *saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("saveChangesButton"));
    connect(discard, &QPushButton::clicked, ask, [ask] { ask->done(2); });
    connect(saveButton, &QPushButton::clicked, ask, [ask] { ask->done(1); });
    layout->addWidget(buttons);
    ask->open();
    const int answer = co_await qCoro(ask.data(), &QDialog::finished);
    if (ask)
        ask->deleteLater();
    if (!self)
        co_return false;
    if (answer == 2) {
        done(QDialog::Rejected);
        co_return true;
    }
    if (answer == 1)
        startTask(save(), "Saving the task");
    co_return false;
}

void TaskEditDialog::setSelectedSection(int index)
{
    if (m_selectedSection == index)
        return;
    m_selectedSection = index;
    rebuildNow();
}

void TaskEditDialog::scrollToPanel(int index)
{
    auto *area = m_body ? m_body->findChild<QScrollArea *>(QStringLiteral("editorScroll")) : nullptr;
    auto *panel = area ? area->findChild<QWidget *>(QStringLiteral("panel%1").arg(index)) : nullptr;
    if (!panel)
        return;
    area->widget()->adjustSize();
    area->ensureWidgetVisible(panel, 0, 0);
}

void TaskEditDialog::setExpandedPanel(int index)
{
    if (m_expandedPanel == index)
        return;
    const int previous = m_expandedPanel;
    m_expandedPanel = index;
    rebuildNow();
    animatePanel(previous, false);
    animatePanel(index, true);
}

void TaskEditDialog::animatePanel(int index, bool opening)
{
    auto *panel = m_body ? m_body->findChild<QWidget *>(QStringLiteral("panel%1").arg(index)) : nullptr;
    // Under the header: the section.
    QLayoutItem *item = panel && panel->layout() ? panel->layout()->itemAt(1) : nullptr;
    QWidget *content = item ? item->widget() : nullptr;
    if (!content)
        return;
    // The rebuilt form shows the end state; the panel grows to it or shrinks
    // away from its full height.
    const int full = content->sizeHint().height();
    content->show();
    content->setMaximumHeight(opening ? 0 : full);
    auto *animation = new QPropertyAnimation(content, "maximumHeight", content);
    animation->setDuration(PanelAnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(opening ? 0 : full);
    animation->setEndValue(opening ? full : 0);
    connect(animation, &QPropertyAnimation::finished, content, [content, opening] {
        content->setMaximumHeight(QWIDGETSIZE_MAX);
        content->setVisible(opening);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TaskEditDialog::selectAgent(int index)
{
    if (index < 0 || index >= m_state->subagents.size() || index == m_state->selectedAgentIndex)
        return;
    m_state->selectedAgentIndex = index;
    rebuildNow();
}

QCoro::Task<> TaskEditDialog::save()
{
    if (m_state->isSaving)
        co_return;
    QList<Section> built;
    if (m_wide) {
        built.append(Section(m_selectedSection));
    } else {
        built = { Section::Prompts, Section::Llm, Section::Routing, Section::Schedule, Section::Output };
    }
    m_errors.clear();
    for (const FieldError &error : validateForm(m_state->orchestrationName, m_state->selected(), built)) {
        if (!m_errors.contains(error.field))
            m_errors.insert(error.field, error.message);
    }
    if (!m_errors.isEmpty()) {
        // Narrow: an error in a closed panel opens that panel and scrolls to it.
        const auto hasErrors = [this](int panel) {
            return panel >= 0 && !validateSection(m_state->selected(), Section(panel)).isEmpty();
        };
        if (!m_wide && !hasErrors(m_expandedPanel)) {
            for (Section section : built) {
                if (hasErrors(int(section))) {
                    m_expandedPanel = int(section);
                    break;
                }
            }
        }
        rebuildNow();
        if (!m_wide && hasErrors(m_expandedPanel))
            scrollToPanel(m_expandedPanel);
        co_return;
    }
    rebuildNow();
    QPointer<TaskEditDialog> self(this);
    const TaskEditState::SaveOutcome outcome = co_await m_state->_saveOrchestration();
    if (!self)
        co_return;
    if (outcome.ok) {
        if (QWidget *opener = parentWidget())
            SnackBar::show(opener, outcome.message, SnackBar::Kind::success);
        done(QDialog::Accepted);
    } else {
        SnackBar::show(this, outcome.message, SnackBar::Kind::failure);
    }
}

QWidget *TaskEditDialog::buildBody()
{
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("editorBody"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeaderBar());
    if (m_state->subagents.isEmpty()) {
        auto *busy = new QProgressBar(body);
        busy->setRange(0, 0);
        layout->addWidget(busy, 1, Qt::AlignCenter);
        return body;
    }
    QWidget *content = m_wide ? buildWide() : buildNarrow();
    content->setParent(body);
    layout->addWidget(content, 1);
    return body;
}

QWidget *TaskEditDialog::buildHeaderBar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("editorAppBar"));
    bar->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 12, 6);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(AppIcons::icon(AppIcons::Glyph::Close, palette().color(QPalette::WindowText)));
    close->setToolTip(QStringLiteral("Close"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &TaskEditDialog::reject);
    row->addWidget(close);
    auto *title = new QLabel(m_state->hasTask() ? QStringLiteral("Edit Agent Orchestration")
                                                : QStringLiteral("New Agent Orchestration"),
        bar);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.25);
    f.setBold(true);
    title->setFont(f);
    row->addWidget(title, 1);
    if (m_state->isSaving) {
        auto *busy = new QProgressBar(bar);
        busy->setObjectName(QStringLiteral("savingIndicator"));
        busy->setRange(0, 0);
        busy->setFixedSize(20, 20);
        busy->setTextVisible(false);
        row->addWidget(busy);
    } else {
        auto *saveButton = new QPushButton(texts().save(), bar);
        AppIcons::setThemedIcon(saveButton, QStringLiteral("outlined/save"));
        saveButton->setObjectName(QStringLiteral("saveButton"));
        connect(saveButton, &QPushButton::clicked, this, [this] { startTask(save(), "Saving the task"); });
        row->addWidget(saveButton);
    }
    return bar;
}

QWidget *TaskEditDialog::labelled(
    const QString &label, QWidget *field, const QString &errorField, const QString &help)
{
    auto *block = new QWidget;
    auto *col = new QVBoxLayout(block);
    col->setContentsMargins(0, 2, 0, 2);
    col->setSpacing(2);
    if (!label.isEmpty()) {
        auto *caption = new QLabel(label, block);
        QFont f = caption->font();
        f.setPointSizeF(f.pointSizeF() * 0.9);
        caption->setFont(f);
        col->addWidget(caption);
    }
    field->setParent(block);
    col->addWidget(field);
    if (!help.isEmpty()) {
        QLabel *note = muted(help, block);
        QFont f = note->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        note->setFont(f);
        col->addWidget(note);
    }
    if (!errorField.isEmpty() && m_errors.contains(errorField)) {
        auto *error = new QLabel(m_errors.value(errorField), block);
        error->setObjectName(errorField + QStringLiteral("Error"));
        error->setStyleSheet(QStringLiteral("color: %1;").arg(SmallWidgets::errorText(this).name()));
        col->addWidget(error);
    }
    return block;
}

QWidget *TaskEditDialog::workflowNameField()
{
    QLineEdit *edit = lineEdit(QStringLiteral("workflowNameField"), m_state->orchestrationName, nullptr);
    connect(edit, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_state->orchestrationName = text; });
    return labelled(QStringLiteral("Global Workflow Name"), edit, QString::fromLatin1(Field::workflowName));
}

QWidget *TaskEditDialog::agentNameField(const QString &label)
{
    QLineEdit *edit = lineEdit(QStringLiteral("agentNameField"), m_state->selected().name, nullptr);
    connect(edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state->selected().name = text;
        updateTabLabels();
    });
    return labelled(label, edit);
}

void TaskEditDialog::updateTabLabels()
{
    for (int i = 0; i < m_tabLabels.size(); ++i) {
        if (auto *label = qobject_cast<QLabel *>(m_tabLabels[i].data()))
            label->setText(m_state->tabLabel(i));
    }
}

QWidget *TaskEditDialog::buildAgentTabs()
{
    auto *strip = new QWidget;
    strip->setObjectName(QStringLiteral("agentTabStrip"));
    auto *outer = new QHBoxLayout(strip);
    outer->setContentsMargins(0, 4, 0, 4);
    auto *scroll = new QScrollArea(strip);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *tabs = new QWidget;
    auto *row = new QHBoxLayout(tabs);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QColor grey = palette().color(QPalette::PlaceholderText);
    for (int i = 0; i < m_state->subagents.size(); ++i) {
        const bool selected = i == selectedIndex();
        const QColor color = selected ? kAccent : grey;
        auto *tab = new QFrame(tabs);
        tab->setObjectName(QStringLiteral("agentTab%1").arg(i));
        tab->setCursor(Qt::PointingHandCursor);
        tab->setStyleSheet(selected ? QStringLiteral("QFrame#agentTab%1 { border-bottom: 3px solid %2; }")
                                          .arg(i)
                                          .arg(kAccent.name())
                                    : QString());
        auto *tabRow = new QHBoxLayout(tab);
        tabRow->setContentsMargins(8, 4, 4, 4);
        auto *icon = new QLabel(tab);
        icon->setPixmap(AppIcons::pixmap(
            i == 0 ? AppIcons::Glyph::Workflows : AppIcons::Glyph::Robot, color, 16, devicePixelRatioF()));
        tabRow->addWidget(icon);
        auto *label = new QLabel(m_state->tabLabel(i), tab);
        label->setObjectName(QStringLiteral("agentTabLabel%1").arg(i));
        label->setStyleSheet(
            QStringLiteral("color: %1; %2")
                .arg((selected ? accentText(this) : grey).name(), selected ? "font-weight: bold;" : ""));
        tabRow->addWidget(label);
        m_tabLabels.append(label);
        tab->installEventFilter(this);
        if (i > 0) {
            auto *remove = new QToolButton(tab);
            remove->setObjectName(QStringLiteral("deleteAgent%1").arg(i));
            remove->setAutoRaise(true);
            remove->setIcon(AppIcons::icon(AppIcons::Glyph::Close, grey));
            remove->setIconSize(QSize(12, 12));
            remove->setToolTip(QStringLiteral("Delete Agent"));
            connect(remove, &QToolButton::clicked, this,
                [this, i] { startTask(deleteAgent(i), "Deleting an agent"); });
            tabRow->addWidget(remove);
        }
        row->addWidget(tab);
    }
    row->addStretch(1);
    scroll->setWidget(tabs);
    scroll->setFixedHeight(tabs->sizeHint().height() + 12);
    outer->addWidget(scroll, 1);
    auto *add = new QToolButton(strip);
    add->setObjectName(QStringLiteral("addAgentButton"));
    add->setIcon(AppIcons::namedIcon(QStringLiteral("outlined/add_circle"), kAccent));
    add->setIconSize(QSize(24, 24));
    add->setAutoRaise(true);
    add->setToolTip(QStringLiteral("Add Agent to Chain"));
    connect(add, &QToolButton::clicked, this, [this] { m_state->_addSubagent(); });
    outer->addWidget(add);
    return strip;
}

bool TaskEditDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const QString name = watched->objectName();
        if (name.startsWith(QLatin1String("agentTab")) && !name.startsWith(QLatin1String("agentTabLabel"))) {
            bool ok = false;
            const int index = name.mid(8).toInt(&ok);
            if (ok)
                selectAgent(index);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<> TaskEditDialog::deleteAgent(int index)
{
    if (index <= 0 || index >= m_state->subagents.size())
        co_return;
    const QString key = m_state->subagents[index].localKey;
    const QString name = m_state->subagents[index].name.isEmpty() ? QStringLiteral("Agent %1").arg(index)
                                                                  : m_state->subagents[index].name;
    QPointer<TaskEditDialog> self(this);
    const QString title = QStringLiteral("Delete Agent");
    const QString question = QStringLiteral("Are you sure you want to delete \"%1\"?").arg(name);
    const QString cancel = QStringLiteral("Cancel");
    const QString confirm = QStringLiteral("Delete");
    const bool yes = co_await MessageDialogs::confirm(this, title, question, cancel, confirm, true);
    if (!self || !yes)
        co_return;
    const int now = m_state->indexOfKey(key);
    if (now > 0)
        m_state->removeSubagent(now);
}

QWidget *TaskEditDialog::buildWide()
{
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(16, 16, 16, 16);

    auto *card = new QFrame(page);
    card->setObjectName(QStringLiteral("workflowCard"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *cardRow = new QHBoxLayout(card);
    cardRow->addWidget(workflowNameField(), 1);
    // Each label before its switch, as a label reads before what it names.
    auto *privateSwitch = new ToggleSwitch(texts().privateLabel(), card);
    privateSwitch->setObjectName(QStringLiteral("privateSwitch"));
    privateSwitch->setLayoutDirection(Qt::RightToLeft);
    privateSwitch->setChecked(m_state->isPrivate);
    connect(privateSwitch, &QCheckBox::toggled, this, [this](bool on) { m_state->isPrivate = on; });
    cardRow->addWidget(privateSwitch);
    auto *enabledSwitch = new ToggleSwitch(QStringLiteral("Workflow Enabled:"), card);
    enabledSwitch->setObjectName(QStringLiteral("enabledSwitch"));
    enabledSwitch->setLayoutDirection(Qt::RightToLeft);
    enabledSwitch->setChecked(m_state->workflowEnabled);
    connect(enabledSwitch, &QCheckBox::toggled, this, [this](bool on) { m_state->workflowEnabled = on; });
    cardRow->addWidget(enabledSwitch);
    col->addWidget(card);

    col->addWidget(buildAgentTabs());
    col->addWidget(agentNameField(QStringLiteral("Active Agent Tab Label Name")));

    auto *sections = new QWidget(page);
    auto *sectionRow = new QHBoxLayout(sections);
    sectionRow->setContentsMargins(0, 4, 0, 0);
    const QStringList names = { texts().prompt(), QStringLiteral("LLM Override"),
        QStringLiteral("Routing Mode"), texts().schedule(), texts().outputType() };
    for (int i = 0; i < names.size(); ++i) {
        auto *tab = new QPushButton(names[i], sections);
        tab->setObjectName(QStringLiteral("sectionTab%1").arg(i));
        tab->setFlat(true);
        tab->setCursor(Qt::PointingHandCursor);
        if (i == m_selectedSection) {
            tab->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; "
                                              "border-bottom: 3px solid %2; padding: 6px 10px; }")
                                   .arg(accentText(this).name(), kAccent.name()));
        } else {
            tab->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 6px 10px; }"));
        }
        connect(tab, &QPushButton::clicked, this, [this, i] { setSelectedSection(i); });
        sectionRow->addWidget(tab);
    }
    sectionRow->addStretch(1);
    col->addWidget(sections);
    auto *line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);

    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("editorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    QWidget *section = buildSection(m_selectedSection);
    scroll->setWidget(section);
    col->addWidget(scroll, 1);
    return page;
}

QWidget *TaskEditDialog::buildNarrow()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("editorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(16, 16, 16, 16);
    col->addWidget(workflowNameField());
    auto *enabledSwitch = new ToggleSwitch(QStringLiteral("Workflow Enabled"), page);
    enabledSwitch->setObjectName(QStringLiteral("enabledSwitch"));
    enabledSwitch->setLayoutDirection(Qt::RightToLeft);
    enabledSwitch->setChecked(m_state->workflowEnabled);
    connect(enabledSwitch, &QCheckBox::toggled, this, [this](bool on) { m_state->workflowEnabled = on; });
    col->addWidget(enabledSwitch);
    auto *privateSwitch = new ToggleSwitch(texts().privateLabel(), page);
    privateSwitch->setObjectName(QStringLiteral("privateSwitch"));
    privateSwitch->setLayoutDirection(Qt::RightToLeft);
    privateSwitch->setChecked(m_state->isPrivate);
    connect(privateSwitch, &QCheckBox::toggled, this, [this](bool on) { m_state->isPrivate = on; });
    col->addWidget(privateSwitch);
    auto *line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);
    col->addWidget(buildAgentTabs());
    col->addWidget(agentNameField(QStringLiteral("Agent Label Name")));

    const QStringList titles = { QStringLiteral("Prompts / Instructions"), QStringLiteral("LLM Override"),
        QStringLiteral("Routing Mode"), QStringLiteral("Schedule"), QStringLiteral("Output") };
    for (int i = 0; i < titles.size(); ++i) {
        auto *panel = new QFrame(page);
        panel->setObjectName(QStringLiteral("panel%1").arg(i));
        panel->setFrameShape(QFrame::StyledPanel);
        auto *panelCol = new QVBoxLayout(panel);
        panelCol->setContentsMargins(8, 4, 8, 8);
        auto *header = new QPushButton(panel);
        header->setObjectName(QStringLiteral("panelHeader%1").arg(i));
        header->setFlat(true);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const bool open = i == m_expandedPanel;
        header->setText(titles[i]);
        AppIcons::setThemedIcon(header, QLatin1String(kSectionIcons[i]));
        header->setStyleSheet(QStringLiteral(
            "QPushButton { text-align: left; font-weight: bold; padding: 6px; border: none; }"));
        auto *headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 6, 0);
        headerRow->addStretch(1);
        auto *chevron = new QLabel(header);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        AppIcons::setThemedPixmap(
            chevron, open ? QStringLiteral("filled/expand_less") : QStringLiteral("filled/expand_more"), 20);
        headerRow->addWidget(chevron);
        connect(header, &QPushButton::clicked, this,
            [this, i] { setExpandedPanel(m_expandedPanel == i ? -1 : i); });
        panelCol->addWidget(header);
        // Every section is built, open or closed, so the form holds them all.
        QWidget *content = buildSection(i);
        content->setParent(panel);
        content->setVisible(open);
        panelCol->addWidget(content);
        col->addWidget(panel);
    }
    col->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

QWidget *TaskEditDialog::buildSection(int section)
{
    SubagentState &agent = m_state->selected();
    switch (Section(section)) {
    case Section::Prompts:
        return buildPromptsSection(agent);
    case Section::Llm:
        return buildLlmSection(agent);
    case Section::Routing:
        return buildRoutingSection(agent);
    case Section::Schedule:
        return buildScheduleSection(agent);
    case Section::Output:
        return buildOutputSection(agent);
    }
    return new QWidget;
}

TaskEditDialog::Services TaskEditDialog::servicesOf(DovrelAIApp &app)
{
    Services services;
    services.orvix = &app.orvixService();
    services.llm = &app.llmService();
    PluginManager *plugins = &app.pluginManager();
    services.account.palvanePluginActive = [plugins] {
        ProjectPlugin *plugin = plugins->activePlugin();
        return plugin && plugin->id() == QLatin1String(PalvaneAIPlugin::kId);
    };
    services.account.customer = [plugins]() -> std::optional<Json> {
        ProjectPlugin *plugin = plugins->activePlugin();
        const auto *auth = plugin ? qobject_cast<PalvaneAIAuthProvider *>(plugin->authProvider()) : nullptr;
        return auth ? auth->customer() : std::nullopt;
    };
    MultiMCPManager *mcp = &app.multiMcpManager();
    services.mcp = mcp;
    services.toolGroups = [mcp] { return mcp->toolGroups(); };
    services.locale = app.languageService().currentLocale();
    return services;
}

QCoro::Task<bool> TaskEditDialog::openModal(Services services, QWidget *parent, std::optional<TaskModel> task,
    bool isCopy, std::optional<int> focusAgentId)
{
    std::optional<qint64> focus;
    if (focusAgentId)
        focus = *focusAgentId;
    auto *dialog = new TaskEditDialog(std::move(services), std::move(task), isCopy, focus, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A dialog route that fills the window.
    if (QWidget *window = parent ? parent->window() : nullptr)
        dialog->setGeometry(window->geometry());
    else
        dialog->resize(1000, 760);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    QCoro::Task<int> closed = MessageDialogs::untilFinished(dialog);
    const int result = co_await std::move(closed);
    co_return result == QDialog::Accepted;
}
