#include "ui/workflows/task_edit_dialog.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "desktop/language_service.h"
#include "llm/llm_service.h"
#include "llm/model_pricing.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "tools/multi_mcp_manager.h"
#include "ui/skills/skills_list_screen.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/sub_prompt_list_editor.h"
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

namespace {

const QColor kAccent(0xF5, 0x7C, 0x00);
const QColor kTeal(0x00, 0x89, 0x7B);

const char *const kSectionIcons[]
    = { "filled/chat_bubble_outline", "filled/tune", "filled/route", "outlined/schedule", "outlined/output" };

QLabel *muted(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    label->setPalette(p);
    return label;
}

QFrame *box(const QColor &color, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("noticeBox"));
    frame->setStyleSheet(QStringLiteral("QFrame#noticeBox { border: 1px solid %1; border-radius: 6px; "
                                        "background: rgba(%2, %3, %4, 28); }")
                             .arg(color.name())
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue()));
    return frame;
}

QLineEdit *lineEdit(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    return edit;
}

QString money(double value) { return QString::number(value, 'f', 2); }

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
    setWindowTitle(hasTask ? QStringLiteral("Edit Agent Orchestration") : QStringLiteral("New Agent Orchestration"));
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

QString TaskEditDialog::tr2(const char *english, const char *german) const
{
    return QString::fromUtf8(m_services.german ? german : english);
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
        QTimer::singleShot(0, this, [this] { QCoro::connect(runPrefill(), this, [] {}); });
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

void TaskEditDialog::reject()
{
    QCoro::connect(requestClose(), this, [](bool) {});
}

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
        QCoro::connect(save(), this, [] {});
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
        auto *saveButton = new QPushButton(tr2("Save", "Speichern"), bar);
        AppIcons::setThemedIcon(saveButton, QStringLiteral("outlined/save"));
        saveButton->setObjectName(QStringLiteral("saveButton"));
        connect(saveButton, &QPushButton::clicked, this, [this] { QCoro::connect(save(), this, [] {}); });
        row->addWidget(saveButton);
    }
    return bar;
}

QWidget *TaskEditDialog::labelled(const QString &label, QWidget *field, const QString &errorField, const QString &help)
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
        error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
        col->addWidget(error);
    }
    return block;
}

QWidget *TaskEditDialog::workflowNameField()
{
    QLineEdit *edit = lineEdit(QStringLiteral("workflowNameField"), m_state->orchestrationName, nullptr);
    connect(edit, &QLineEdit::textEdited, this, [this](const QString &text) { m_state->orchestrationName = text; });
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
        icon->setPixmap(AppIcons::pixmap(i == 0 ? AppIcons::Glyph::Workflows : AppIcons::Glyph::Robot, color, 16,
                                         devicePixelRatioF()));
        tabRow->addWidget(icon);
        auto *label = new QLabel(m_state->tabLabel(i), tab);
        label->setObjectName(QStringLiteral("agentTabLabel%1").arg(i));
        label->setStyleSheet(QStringLiteral("color: %1; %2").arg(color.name(), selected ? "font-weight: bold;" : ""));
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
                    [this, i] { QCoro::connect(deleteAgent(i), this, [] {}); });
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
    auto *privateSwitch = new ToggleSwitch(tr2("Private", "Privat"), card);
    privateSwitch->setObjectName(QStringLiteral("privateSwitch"));
    privateSwitch->setChecked(m_state->isPrivate);
    connect(privateSwitch, &QCheckBox::toggled, this, [this](bool on) { m_state->isPrivate = on; });
    cardRow->addWidget(privateSwitch);
    auto *enabledSwitch = new ToggleSwitch(QStringLiteral("Workflow Enabled:"), card);
    enabledSwitch->setObjectName(QStringLiteral("enabledSwitch"));
    enabledSwitch->setChecked(m_state->workflowEnabled);
    connect(enabledSwitch, &QCheckBox::toggled, this, [this](bool on) { m_state->workflowEnabled = on; });
    cardRow->addWidget(enabledSwitch);
    col->addWidget(card);

    col->addWidget(buildAgentTabs());
    col->addWidget(agentNameField(QStringLiteral("Active Agent Tab Label Name")));

    auto *sections = new QWidget(page);
    auto *sectionRow = new QHBoxLayout(sections);
    sectionRow->setContentsMargins(0, 4, 0, 0);
    const QStringList names = { tr2("Prompt", "Eingabeaufforderung"), QStringLiteral("LLM Override"),
                                QStringLiteral("Routing Mode"), tr2("Schedule", "Zeitplan"),
                                tr2("Output Type", "Ausgabetyp") };
    for (int i = 0; i < names.size(); ++i) {
        auto *tab = new QPushButton(names[i], sections);
        tab->setObjectName(QStringLiteral("sectionTab%1").arg(i));
        tab->setFlat(true);
        tab->setCursor(Qt::PointingHandCursor);
        if (i == m_selectedSection) {
            tab->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; "
                                              "border-bottom: 3px solid %1; padding: 6px 10px; }")
                                   .arg(kAccent.name()));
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
    auto *privateSwitch = new ToggleSwitch(tr2("Private", "Privat"), page);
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
                                 QStringLiteral("Routing Mode"), QStringLiteral("Schedule"),
                                 QStringLiteral("Output") };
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
        header->setStyleSheet(QStringLiteral("QPushButton { text-align: left; font-weight: bold; padding: 6px; border: none; }"));
        auto *headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 6, 0);
        headerRow->addStretch(1);
        auto *chevron = new QLabel(header);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        AppIcons::setThemedPixmap(
            chevron, open ? QStringLiteral("filled/expand_less") : QStringLiteral("filled/expand_more"), 20);
        headerRow->addWidget(chevron);
        connect(header, &QPushButton::clicked, this, [this, i] { setExpandedPanel(m_expandedPanel == i ? -1 : i); });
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

QWidget *TaskEditDialog::buildPromptsSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("promptsSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    auto *heading = new QLabel(tr2("Prompt", "Eingabeaufforderung"), section);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    col->addWidget(heading);

    auto *skillRow = new QHBoxLayout;
    skillRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/psychology"), kAccent, 20, section));
    QLabel *skillText = nullptr;
    if (agent.skill) {
        skillText = new QLabel(QStringLiteral("Skill attached: \"%1\"").arg(agent.skill->name), section);
        skillText->setStyleSheet(QStringLiteral("color: %1;").arg(kAccent.name()));
    } else {
        skillText = muted(QStringLiteral("No Skill attached (1 skill per agent)"), section);
    }
    skillText->setObjectName(QStringLiteral("skillLabel"));
    skillText->setWordWrap(false);
    skillText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    skillRow->addWidget(skillText, 1);
    if (agent.skill) {
        auto *remove = new QToolButton(section);
        remove->setObjectName(QStringLiteral("removeSkillButton"));
        remove->setAutoRaise(true);
        remove->setIcon(AppIcons::icon(AppIcons::Glyph::Close, palette().color(QPalette::WindowText)));
        remove->setToolTip(QStringLiteral("Remove attached Skill"));
        connect(remove, &QToolButton::clicked, this, [this] {
            m_state->selected().skill.reset();
            m_state->notifyChanged();
        });
        skillRow->addWidget(remove);
    }
    auto *attach = new QPushButton(QStringLiteral("Attach Skill"), section);
    attach->setIcon(AppIcons::namedIcon(QStringLiteral("filled/auto_awesome"), QColor(0xffb300)));
    attach->setObjectName(QStringLiteral("attachSkillButton"));
    connect(attach, &QPushButton::clicked, this, [this] { QCoro::connect(attachSkill(), this, [] {}); });
    skillRow->addWidget(attach);
    col->addLayout(skillRow);

    // The step editor works on a controller; its text goes straight into the
    // agent's record.
    auto *controller = new TextController(section);
    controller->setText(agent.prompt);
    const QString key = agent.localKey;
    connect(controller, &TextController::textChanged, this, [this, controller, key] {
        const int index = m_state->indexOfKey(key);
        if (index >= 0)
            m_state->subagents[index].prompt = controller->text();
    });
    auto *editor = new SubPromptListEditor(controller, m_services.toolGroups(), 4, 12,
                                           tr2("Prompt", "Eingabeaufforderung"), true, section);
    editor->setObjectName(QStringLiteral("stepListEditor"));
    col->addWidget(editor);
    col->addStretch(1);
    return section;
}

QCoro::Task<> TaskEditDialog::attachSkill()
{
    if (!m_services.pickSkill)
        co_return;
    const QString key = m_state->selected().localKey;
    QPointer<TaskEditDialog> self(this);
    const std::optional<SkillDef> picked = co_await m_services.pickSkill(this);
    if (!self || !picked)
        co_return;
    const int index = m_state->indexOfKey(key);
    if (index < 0)
        co_return;
    AgentSkill skill;
    skill.name = picked->name;
    skill.goal = picked->goal;
    skill.content = picked->skillDef;
    skill.requiredTools = picked->toolNames;
    m_state->subagents[index].skill = skill;
    m_state->notifyChanged();
}

QWidget *TaskEditDialog::buildLlmSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("llmSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    LLMService &llm = *m_services.llm;
    const ShownModel shown = m_state->shownModel(agent);
    const bool custom = agent.llmSelection == QLatin1String("custom");
    const int index = selectedIndex();

    auto *source = new QComboBox(section);
    source->setObjectName(QStringLiteral("llmSourceCombo"));
    source->addItem(QStringLiteral("LLM 1 (Primary)"), QStringLiteral("llm1"));
    if (llm.isLlm2Configured())
        source->addItem(QStringLiteral("LLM 2 (SLM/Local)"), QStringLiteral("llm2"));
    source->addItem(QStringLiteral("Custom Override"), QStringLiteral("custom"));
    source->setCurrentIndex(source->findData(agent.llmSelection));
    connect(source, &QComboBox::activated, this, [this, source, index](int i) {
        m_state->setLlmSelection(index, source->itemData(i).toString());
    });
    col->addWidget(labelled(QStringLiteral("LLM Configuration Source"), source));

    if (agent.llmSelection != QLatin1String("llm1") && _isLocalHost(shown.host)) {
        QFrame *warning = box(QColor(0xFF, 0xA0, 0x00), section);
        auto *row = new QHBoxLayout(warning);
        auto *text = new QLabel(QStringLiteral("⚠️ Predefined host URL \"%1\" is a local address and will NOT be "
                                               "reachable if the Orvix server runs on a remote server.")
                                    .arg(shown.host),
                                warning);
        text->setObjectName(QStringLiteral("localHostWarning"));
        text->setWordWrap(true);
        row->addWidget(text);
        col->addWidget(warning);
    }

    auto *provider = new QComboBox(section);
    provider->setObjectName(QStringLiteral("providerCombo"));
    const QStringList providerNames = { QStringLiteral("Google Gemini"), QStringLiteral("OpenAI"),
                                        QStringLiteral("Mistral AI"), QStringLiteral("Ollama (local)"),
                                        QStringLiteral("OpenAI Compatible") };
    for (int i = 0; i < offeredProviders().size(); ++i)
        provider->addItem(providerNames[i], int(offeredProviders()[i]));
    int current = provider->findData(int(shown.provider));
    if (current < 0 || (custom && agent.keptProviderName)) {
        // A value the editor does not offer is shown as it is and kept.
        const QString text = agent.keptProviderName && custom ? *agent.keptProviderName
            : shown.provider == LLMProvider::claude            ? QStringLiteral("Anthropic Claude")
                                                               : shown.providerName;
        provider->addItem(text, -1);
        current = provider->count() - 1;
    }
    provider->setCurrentIndex(current);
    provider->setEnabled(custom);
    connect(provider, &QComboBox::activated, this, [this, provider, index](int i) {
        const int value = provider->itemData(i).toInt();
        if (value >= 0)
            m_state->setProvider(index, LLMProvider(value));
    });
    col->addWidget(labelled(tr2("LLM Provider", "LLM-Anbieter"), provider));

    if (!custom) {
        QLineEdit *model = lineEdit(QStringLiteral("modelField"), shown.model, nullptr);
        model->setReadOnly(true);
        col->addWidget(labelled(tr2("Model", "Modell"), model));
    } else {
        auto *modelRow = new QWidget(section);
        auto *row = new QHBoxLayout(modelRow);
        row->setContentsMargins(0, 0, 0, 0);
        QLineEdit *model = lineEdit(QStringLiteral("modelField"), agent.model, modelRow);
        QStringList models = agent.serverModels;
        std::sort(models.begin(), models.end(),
                  [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        auto *completer = new QCompleter(models, model);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        model->setCompleter(completer);
        connect(model, &QLineEdit::textEdited, this,
                [this, index](const QString &text) { m_state->subagents[index].model = text.trimmed(); });
        connect(completer, qOverload<const QString &>(&QCompleter::activated), this,
                [this, index](const QString &text) {
                    m_state->subagents[index].model = text;
                    m_state->notifyChanged();
                });
        row->addWidget(model, 1);
        auto *saveModel = new QToolButton(modelRow);
        saveModel->setObjectName(QStringLiteral("saveCustomModelButton"));
        AppIcons::setThemedIcon(saveModel, QStringLiteral("outlined/save"));
        saveModel->setAutoRaise(true);
        saveModel->setToolTip(QStringLiteral("Save custom model"));
        connect(saveModel, &QToolButton::clicked, this, [this, model, index] {
            const QString name = model->text().trimmed();
            if (m_state->saveCustomModel(index, name))
                SnackBar::show(this, QStringLiteral("Saved custom model: ") + name, SnackBar::Kind::success);
        });
        row->addWidget(saveModel);
        if (!models.isEmpty()) {
            auto *list = new QToolButton(modelRow);
            list->setObjectName(QStringLiteral("modelListButton"));
            AppIcons::setThemedIcon(list, QStringLiteral("filled/keyboard_arrow_down"));
            list->setAutoRaise(true);
            // The icon is the arrow: no second one from the style.
            list->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
            list->setPopupMode(QToolButton::InstantPopup);
            auto *menu = new QMenu(list);
            for (const QString &name : models) {
                QString text = name;
                const QString price = priceSuffix(shown.provider, name, shown.host);
                if (!price.isEmpty())
                    text += QStringLiteral("   ") + price;
                QAction *entry = menu->addAction(text, this, [this, index, name] {
                    m_state->subagents[index].model = name;
                    m_state->notifyChanged();
                });
                if (looksMultimodal(name))
                    entry->setIcon(
                        AppIcons::namedIcon(QStringLiteral("filled/visibility"), QColor(0x1E88E5)));
            }
            list->setMenu(menu);
            row->addWidget(list);
        }
        col->addWidget(labelled(tr2("Model", "Modell"), modelRow));
        if (agent.provider == LLMProvider::ollama || agent.provider == LLMProvider::openaiCompatible) {
            auto *reload = new QPushButton(QStringLiteral("Reload models from server"), section);
            AppIcons::setThemedIcon(reload, QStringLiteral("filled/refresh"));
            reload->setObjectName(QStringLiteral("reloadModelsButton"));
            connect(reload, &QPushButton::clicked, this, [this] { QCoro::connect(reloadModels(), this, [] {}); });
            col->addWidget(reload, 0, Qt::AlignLeft);
        }
    }

    if (agent.llmSelection != QLatin1String("llm1")) {
        auto *keyRow = new QWidget(section);
        auto *row = new QHBoxLayout(keyRow);
        row->setContentsMargins(0, 0, 0, 0);
        QLineEdit *key = nullptr;
        if (custom) {
            key = lineEdit(QStringLiteral("apiKeyField"), agent.apiKey, keyRow);
            connect(key, &QLineEdit::textEdited, this,
                    [this, index](const QString &text) { m_state->subagents[index].apiKey = text; });
        } else {
            const QString text = shown.apiKey.isEmpty() ? QString()
                : agent.obscureApiKey                   ? QStringLiteral("••••••••••••••••")
                                                        : shown.apiKey;
            key = lineEdit(QStringLiteral("apiKeyField"), text, keyRow);
            key->setReadOnly(true);
        }
        key->setEchoMode(agent.obscureApiKey ? QLineEdit::Password : QLineEdit::Normal);
        row->addWidget(key, 1);
        auto *eye = new QToolButton(keyRow);
        eye->setObjectName(QStringLiteral("apiKeyToggle"));
        AppIcons::setThemedIcon(eye,
            agent.obscureApiKey ? QStringLiteral("filled/visibility")
                                : QStringLiteral("filled/visibility_off"));
        eye->setAutoRaise(true);
        connect(eye, &QToolButton::clicked, this, [this, index] {
            m_state->subagents[index].obscureApiKey = !m_state->subagents[index].obscureApiKey;
            m_state->notifyChanged();
        });
        row->addWidget(eye);
        col->addWidget(labelled(QStringLiteral("API Key (optional)"), keyRow, {},
                                custom ? QStringLiteral("Leave blank to use server environment variable") : QString()));

        QLineEdit *host = lineEdit(QStringLiteral("hostField"), shown.host, nullptr);
        host->setReadOnly(!custom);
        if (custom) {
            connect(host, &QLineEdit::textEdited, this,
                    [this, index](const QString &text) { m_state->subagents[index].host = text; });
        }
        col->addWidget(labelled(QStringLiteral("Host URL / Base URL"), host, {},
                                custom ? QStringLiteral("Optional for standard cloud APIs. Required for "
                                                        "Ollama/Custom compatibility.")
                                       : QString()));
    }

    if (const std::optional<ModelPricing> price = ModelPricingService::getPricing(
            shown.provider, shown.model, shown.host.isEmpty() ? std::nullopt : std::optional(shown.host))) {
        QFrame *priceBox = box(QColor(0x42, 0x85, 0xF4), section);
        priceBox->setObjectName(QStringLiteral("priceBox"));
        auto *priceCol = new QVBoxLayout(priceBox);
        QString head = QStringLiteral("Price / 1M tokens");
        if (!price->formattedContextWindow().isEmpty())
            head += QStringLiteral(" · Context: ") + price->formattedContextWindow();
        priceCol->addWidget(new QLabel(head, priceBox));
        priceCol->addWidget(new QLabel(QStringLiteral("Input:   $%1  /  €%2")
                                           .arg(money(price->inputPerMillion),
                                                money(price->inputPerMillion * ModelPricingService::UsdToEur)),
                                       priceBox));
        priceCol->addWidget(new QLabel(QStringLiteral("Output: $%1  /  €%2")
                                           .arg(money(price->outputPerMillion),
                                                money(price->outputPerMillion * ModelPricingService::UsdToEur)),
                                       priceBox));
        col->addWidget(priceBox);
    }

    auto *advanced = new QCheckBox(tr2("Advanced Settings", "Erweiterte Einstellungen"), section);
    advanced->setObjectName(QStringLiteral("advancedCheck"));
    advanced->setChecked(agent.showAdvanced);
    connect(advanced, &QCheckBox::toggled, this, [this, index](bool on) {
        m_state->subagents[index].showAdvanced = on;
        m_state->notifyChanged();
    });
    col->addWidget(advanced);
    col->addWidget(muted(tr2("Configure temperature and max tokens", "Temperatur und Max. Tokens konfigurieren"),
                         section));
    if (agent.showAdvanced)
        col->addWidget(buildAdvancedFields(agent, shown));

    auto *testRow = new QHBoxLayout;
    auto *test = new QPushButton(QStringLiteral("Test Connection on Server"), section);
    AppIcons::setThemedIcon(test, QStringLiteral("filled/network_check"));
    test->setObjectName(QStringLiteral("testConnectionButton"));
    test->setEnabled(!m_state->isTestingConnection);
    connect(test, &QPushButton::clicked, this, [this] { QCoro::connect(testConnection(), this, [] {}); });
    testRow->addWidget(test);
    if (m_state->isTestingConnection) {
        auto *busy = new QProgressBar(section);
        busy->setRange(0, 0);
        busy->setFixedSize(20, 20);
        busy->setTextVisible(false);
        testRow->addWidget(busy);
    }
    testRow->addStretch(1);
    col->addLayout(testRow);
    if (m_state->testResultMessage) {
        const bool ok = m_state->testResultSuccess;
        QFrame *result = box(ok ? QColor(0x2E, 0x7D, 0x32) : QColor(0xD3, 0x2F, 0x2F), section);
        auto *row = new QHBoxLayout(result);
        row->addWidget(
            AppIcons::iconLabel(ok ? QStringLiteral("filled/check_circle") : QStringLiteral("filled/error"),
                ok ? QColor(0x2E, 0x7D, 0x32) : QColor(0xD3, 0x2F, 0x2F), 20, result),
            0, Qt::AlignTop);
        auto *text = new QLabel(*m_state->testResultMessage, result);
        text->setObjectName(QStringLiteral("testResultLabel"));
        text->setWordWrap(true);
        row->addWidget(text);
        col->addWidget(result);
    }
    col->addStretch(1);
    return section;
}

QWidget *TaskEditDialog::buildAdvancedFields(SubagentState &agent, const ShownModel &shown)
{
    auto *fields = new QWidget;
    fields->setObjectName(QStringLiteral("advancedFields"));
    auto *grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    const bool custom = agent.llmSelection == QLatin1String("custom");
    const int index = selectedIndex();
    LLMService &llm = *m_services.llm;

    const auto numberField = [&](const char *name, const QString &text, const QString &hint,
                                 std::function<void(const QString &)> store) {
        QLineEdit *edit = lineEdit(QString::fromLatin1(name), text, nullptr);
        edit->setPlaceholderText(hint);
        edit->setReadOnly(!custom);
        if (custom)
            connect(edit, &QLineEdit::textEdited, this, std::move(store));
        return edit;
    };
    const bool o1 = shown.provider == LLMProvider::openai && shown.model.contains(QLatin1String("o1"));
    QLineEdit *temperature = numberField("temperatureField", QString::number(shown.temperature), QStringLiteral("0.0 - 2.0"),
        [this, index](const QString &text) {
            if (const auto value = parseTemperature(text))
                m_state->subagents[index].temperature = *value;
        });
    temperature->setToolTip(QStringLiteral("Controls response randomness and creativity. Lower values (0-0.5) make "
                                           "output more focused and deterministic, higher values (1-2) make it more "
                                           "creative and varied."));
    grid->addWidget(labelled(QStringLiteral("Temperature"), temperature, {},
                             o1 ? QStringLiteral("o1 models only support temperature=1")
                                : QStringLiteral("Controls randomness (0=focused, 2=creative)")),
                    0, 0);
    QLineEdit *maxTokens = numberField("maxTokensField", QString::number(shown.maxTokens),
        QStringLiteral("100 - 100000"), [this, index](const QString &text) {
            if (const auto value = parseMaxTokens(text))
                m_state->subagents[index].maxTokens = *value;
        });
    maxTokens->setToolTip(QStringLiteral("Maximum number of tokens (words/pieces) the AI can generate in its response. "
                                         "Higher values allow longer responses but may increase cost and latency."));
    grid->addWidget(labelled(QStringLiteral("Max Tokens"), maxTokens, {}, QStringLiteral("Maximum response length")),
                    0, 1);
    QLineEdit *toolOutput = numberField("toolOutputField", QString::number(agent.maxToolOutputChars), {},
        [this, index](const QString &text) {
            if (const auto value = parseAnyInteger(text))
                m_state->subagents[index].maxToolOutputChars = *value;
        });
    grid->addWidget(labelled(QStringLiteral("Max Tool Output Size (chars)"), toolOutput, {},
                             QStringLiteral("Limit tool output size (0 = unlimited)")),
                    1, 0);
    QLineEdit *warning = numberField("tokenWarningField", QString::number(agent.tokenWarningThreshold), {},
        [this, index](const QString &text) {
            if (const auto value = parseAnyInteger(text))
                m_state->subagents[index].tokenWarningThreshold = *value;
        });
    grid->addWidget(labelled(QStringLiteral("Token Warning Threshold"), warning, {},
                             QStringLiteral("Cleanup suggestion after this many tokens")),
                    1, 1);
    const auto textField = [&](const char *name, QString SubagentState::*member, const QString &label,
                               const QString &help, int row, int column) {
        QLineEdit *edit = numberField(name, agent.*member, {}, [this, index, member](const QString &text) {
            m_state->subagents[index].*member = text;
        });
        grid->addWidget(labelled(label, edit, {}, help), row, column);
    };
    textField("topKField", &SubagentState::topK, QStringLiteral("Top K"), QStringLiteral("Top-K tokens (1-100)"), 2, 0);
    textField("topPField", &SubagentState::topP, QStringLiteral("Top P"), QStringLiteral("Nucleus sampling (0.0-1.0)"),
              2, 1);
    textField("seedField", &SubagentState::seed, QStringLiteral("Seed"),
              QStringLiteral("Random seed for reproducibility"), 3, 0);
    textField("repeatPenaltyField", &SubagentState::repeatPenalty, QStringLiteral("Repeat Penalty"),
              QStringLiteral("Penalty for repetition (>1.0)"), 3, 1);

    struct Flag {
        const char *name;
        const char *title;
        const char *subtitle;
        bool SubagentState::*member;
        bool llm1;
        bool llm2;
    };
    const Flag flags[] = {
        { "slmCheck", "Small Language Model (SLM)",
          "Use a shorter, directive system prompt that forces immediate tool calls. Recommended for local/small "
          "models (Ollama, Phi, Mistral-small, etc.).",
          &SubagentState::useSimplifiedPrompts, llm.llm1UseSimplifiedPrompts(), llm.llm2UseSimplifiedPrompts },
        { "multimodalCheck", "Multi-Modal Model",
          "Enable multi-modal capabilities (vision, audio, etc.) if supported by the model.",
          &SubagentState::isMultimodal, llm.isMultiModal, llm.llm2IsMultiModal },
        { "thinkingCheck", "Thinking / Reasoning",
          "Enable reasoning tokens / hide internal reasoning (<think>...</think>) in responses for cleaner output.",
          &SubagentState::enableThinking, llm.enableThinking, llm.llm2EnableThinking },
        { "nativeToolCallCheck", "Native Tool Call",
          "Use provider native tool calling API instead of prompt-based tool formatting.",
          &SubagentState::useNativeToolCall, llm.llm1UseNativeToolCall(), llm.llm2UseNativeToolCall },
        { "safeToolCallCheck", "Safe Tool Call",
          "Validate and sanitize tool call arguments and schemas before invocation.", &SubagentState::useSafeToolCall,
          llm.useSafeToolCall, llm.llm2UseSafeToolCall },
        { "autoRecoveryCheck", "Tool Parameter Auto-Recovery",
          "Automatically repair missing or malformed tool arguments based on function schema.",
          &SubagentState::enableToolParameterAutoRecovery, llm.llm1EnableToolParameterAutoRecovery(),
          llm.llm2EnableToolParameterAutoRecovery },
    };
    int row = 4;
    for (const Flag &flag : flags) {
        auto *check = new QCheckBox(QString::fromUtf8(flag.title), fields);
        check->setObjectName(QString::fromLatin1(flag.name));
        const bool value = custom ? agent.*(flag.member)
            : agent.llmSelection == QLatin1String("llm2") ? flag.llm2
                                                          : flag.llm1;
        check->setChecked(value);
        check->setEnabled(custom);
        bool SubagentState::*member = flag.member;
        connect(check, &QCheckBox::toggled, this,
                [this, index, member](bool on) { m_state->subagents[index].*member = on; });
        auto *block = new QWidget(fields);
        auto *blockCol = new QVBoxLayout(block);
        blockCol->setContentsMargins(0, 0, 0, 0);
        blockCol->setSpacing(0);
        blockCol->addWidget(check);
        QLabel *sub = muted(QString::fromUtf8(flag.subtitle), block);
        sub->setContentsMargins(24, 0, 0, 4);
        blockCol->addWidget(sub);
        grid->addWidget(block, row++, 0, 1, 2);
    }
    return fields;
}

QCoro::Task<> TaskEditDialog::testConnection()
{
    const QString key = m_state->selected().localKey;
    QPointer<TaskEditDialog> self(this);
    co_await m_state->testConnection(key);
    if (!self || !m_state->testResultMessage)
        co_return;
    const QString title = m_state->testResultSuccess ? QStringLiteral("Connection Successful")
                                                     : QStringLiteral("Connection Failed");
    const QString message = m_state->testDialogMessage;
    co_await MessageDialogs::alert(this, title, message);
}

QCoro::Task<> TaskEditDialog::reloadModels()
{
    const QString key = m_state->selected().localKey;
    QPointer<TaskEditDialog> self(this);
    const std::optional<int> count = co_await m_state->reloadModels(key);
    if (!self || !count)
        co_return;
    SnackBar::show(this, QStringLiteral("Loaded %1 models").arg(*count), SnackBar::Kind::success);
}

QWidget *TaskEditDialog::buildRoutingSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("routingSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    const int index = selectedIndex();
    const QString mode = agent.routingMode();

    auto *modeCombo = new QComboBox(section);
    modeCombo->setObjectName(QStringLiteral("routingModeCombo"));
    const QColor ink = palette().color(QPalette::Text);
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("outlined/stop_circle"), ink),
        QStringLiteral("None (End of Chain)"), QStringLiteral("none"));
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("filled/arrow_forward"), ink),
        QStringLiteral("Sequential (Unconditional)"), QStringLiteral("sequential"));
    modeCombo->addItem(AppIcons::namedIcon(QStringLiteral("filled/call_split"), ink),
        QStringLiteral("Conditional LLM"), QStringLiteral("conditional"));
    modeCombo->setCurrentIndex(modeCombo->findData(mode));
    connect(modeCombo, &QComboBox::activated, this, [this, modeCombo, index](int i) {
        m_state->setRoutingMode(index, modeCombo->itemData(i).toString());
    });
    col->addWidget(labelled(QStringLiteral("Routing Mode"), modeCombo));

    // The other agents, by local key.
    const auto targetCombo = [&](const QString &objectName, const std::optional<QString> &current,
                                 std::function<void(std::optional<QString>)> apply) {
        auto *combo = new QComboBox;
        combo->setObjectName(objectName);
        combo->addItem(QStringLiteral("End of Chain (No execution)"), QString());
        for (int i = 0; i < m_state->subagents.size(); ++i) {
            const SubagentState &other = m_state->subagents[i];
            if (other.localKey == agent.localKey)
                continue;
            combo->addItem(other.name, other.localKey);
        }
        combo->setCurrentIndex(current ? std::max(0, combo->findData(*current)) : 0);
        connect(combo, &QComboBox::activated, this, [combo, apply](int i) {
            const QString key = combo->itemData(i).toString();
            apply(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
        });
        return combo;
    };

    if (mode == QLatin1String("none")) {
        auto *notice = new QLabel(QStringLiteral("ℹ  No downstream routing — this agent is the end of the chain."),
                                  section);
        notice->setObjectName(QStringLiteral("endOfChainNotice"));
        notice->setStyleSheet(QStringLiteral("color: grey; font-style: italic;"));
        notice->setWordWrap(true);
        col->addWidget(notice);
    } else if (mode == QLatin1String("sequential")) {
        QComboBox *next = targetCombo(QStringLiteral("sequentialTargetCombo"), agent.matchTargetKey,
                                      [this, index](std::optional<QString> key) {
                                          m_state->setMatchTarget(index, std::move(key));
                                      });
        col->addWidget(labelled(QStringLiteral("Next Sequential Agent (default)"), next));
    } else {
        auto *heading = new QLabel(QStringLiteral("Branching conditions (evaluated by LLM):"), section);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        col->addWidget(heading);

        const auto branch = [&](const QString &title, const QColor &color, const QString &removeTip,
                                const QString &removeName, std::function<void()> remove, QComboBox *target,
                                QLineEdit *condition, const QString &hint) {
            QFrame *frame = box(color, section);
            auto *frameCol = new QVBoxLayout(frame);
            auto *head = new QHBoxLayout;
            auto *label = new QLabel(title, frame);
            label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(color.name()));
            head->addWidget(label, 1);
            auto *removeButton = new QToolButton(frame);
            removeButton->setObjectName(removeName);
            removeButton->setAutoRaise(true);
            removeButton->setIcon(
                AppIcons::namedIcon(QStringLiteral("outlined/delete"), SmallWidgets::deleteRed()));
            removeButton->setToolTip(removeTip);
            connect(removeButton, &QToolButton::clicked, this, std::move(remove));
            head->addWidget(removeButton);
            frameCol->addLayout(head);
            frameCol->addWidget(labelled(QStringLiteral("Target Agent"), target));
            condition->setPlaceholderText(hint);
            frameCol->addWidget(labelled(QStringLiteral("Condition description"), condition));
            col->addWidget(frame);
        };
        QLineEdit *condition = lineEdit(QStringLiteral("conditionField"), agent.condition, nullptr);
        connect(condition, &QLineEdit::textEdited, this,
                [this, index](const QString &text) { m_state->subagents[index].condition = text; });
        branch(QStringLiteral("Branch #1"), kAccent, QStringLiteral("Remove Chaining"),
               QStringLiteral("removeChainingButton"), [this, index] { m_state->removeChaining(index); },
               targetCombo(QStringLiteral("matchTargetCombo"), agent.matchTargetKey,
                           [this, index](std::optional<QString> key) {
                               m_state->subagents[index].matchTargetKey = std::move(key);
                               m_state->notifyChanged();
                           }),
               condition, QStringLiteral("e.g. voltage < 13.7"));
        if (agent.hasNotMatchBranch) {
            QLineEdit *otherwise = lineEdit(QStringLiteral("notMatchDescField"), agent.notMatchDesc, nullptr);
            connect(otherwise, &QLineEdit::textEdited, this,
                    [this, index](const QString &text) { m_state->subagents[index].notMatchDesc = text; });
            branch(QStringLiteral("Branch #2"), kTeal, QStringLiteral("Remove Branch #2"),
                   QStringLiteral("removeBranch2Button"), [this, index] { m_state->removeNotMatchBranch(index); },
                   targetCombo(QStringLiteral("notMatchTargetCombo"), agent.notMatchTargetKey,
                               [this, index](std::optional<QString> key) {
                                   m_state->subagents[index].notMatchTargetKey = std::move(key);
                                   m_state->notifyChanged();
                               }),
                   otherwise, QStringLiteral("e.g. voltage >= 13.7"));
        }
        auto *add = new QPushButton(QStringLiteral("+  Add Branching Condition"), section);
        add->setObjectName(QStringLiteral("addBranchButton"));
        add->setMinimumHeight(48);
        add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; }")
                               .arg(kAccent.name()));
        connect(add, &QPushButton::clicked, this, [this, index] {
            m_state->subagents[index].hasNotMatchBranch = true;
            m_state->notifyChanged();
        });
        col->addWidget(add);
    }
    col->addStretch(1);
    return section;
}

QWidget *TaskEditDialog::cronField(SubagentState &agent)
{
    auto *field = new CustomCronField;
    field->setObjectName(QStringLiteral("cronField"));
    field->setLabel(tr2("Schedule (Cron) *", "Zeitplan (Cron) *"));
    field->setCron(agent.schedule);
    const QString key = agent.localKey;
    connect(field, &CustomCronField::cronChanged, this, [this, key](const QString &text) {
        const int index = m_state->indexOfKey(key);
        if (index >= 0)
            m_state->subagents[index].schedule = text;
    });
    return field;
}

QWidget *TaskEditDialog::buildScheduleSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("scheduleSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    if (!agent.isDependent) {
        col->addWidget(cronField(agent));
    } else {
        QFrame *notice = box(QColor(0xFF, 0xA0, 0x00), section);
        notice->setObjectName(QStringLiteral("dependentScheduleNotice"));
        auto *row = new QHBoxLayout(notice);
        row->addWidget(AppIcons::iconLabel(QStringLiteral("filled/warning"), QColor(0xE65100), 20, notice));
        auto *text = new QLabel(
            tr2("Schedule is ignored for dependent agents", "Zeitplan wird für abhängige Agents ignoriert"),
            notice);
        text->setStyleSheet(QStringLiteral("font-weight: bold;"));
        text->setWordWrap(true);
        row->addWidget(text);
        col->addWidget(notice);
    }
    col->addStretch(1);
    return section;
}

QWidget *TaskEditDialog::buildOutputSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("outputSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    const int index = selectedIndex();

    auto *type = new QComboBox(section);
    type->setObjectName(QStringLiteral("outputTypeCombo"));
    type->addItem(QStringLiteral("None (Intermediate agent)"), QStringLiteral("none"));
    type->addItem(tr2("Email", "E-Mail"), QStringLiteral("email"));
    type->addItem(tr2("File", "Datei"), QStringLiteral("file"));
    if (m_state->palvaneActive || agent.outputType == QLatin1String("sftp"))
        type->addItem(AppIcons::namedIcon(QStringLiteral("filled/upload"), palette().color(QPalette::Text)),
            QStringLiteral("SFTP Upload"), QStringLiteral("sftp"));
    int current = type->findData(agent.outputType);
    if (current < 0) {
        type->addItem(agent.outputType, agent.outputType); // a stored value shown as it is
        current = type->count() - 1;
    }
    type->setCurrentIndex(current);
    connect(type, &QComboBox::activated, this, [this, type, index](int i) {
        m_state->subagents[index].outputType = type->itemData(i).toString();
        m_state->notifyChanged();
    });
    col->addWidget(labelled(tr2("Output Type", "Ausgabetyp"), type));

    const auto text = [&](const char *name, QString SubagentState::*member, const QString &label,
                          const QString &errorField = {}, bool password = false) {
        QLineEdit *edit = lineEdit(QString::fromLatin1(name), agent.*member, nullptr);
        if (password)
            edit->setEchoMode(QLineEdit::Password);
        connect(edit, &QLineEdit::textEdited, this,
                [this, index, member](const QString &value) { m_state->subagents[index].*member = value; });
        col->addWidget(labelled(label, edit, errorField));
    };
    const auto check = [&](const char *name, bool SubagentState::*member, const QString &label, bool rebuild) {
        auto *box = new QCheckBox(label, section);
        box->setObjectName(QString::fromLatin1(name));
        box->setChecked(agent.*member);
        connect(box, &QCheckBox::toggled, this, [this, index, member, rebuild](bool on) {
            m_state->subagents[index].*member = on;
            if (rebuild)
                m_state->notifyChanged();
        });
        col->addWidget(box);
    };

    if (agent.outputType == QLatin1String("sftp")) {
        text("sftpServerField", &SubagentState::sftpServer, QStringLiteral("SFTP Host *"),
             QString::fromLatin1(Field::sftpServer));
        text("sftpPortField", &SubagentState::sftpPort, QStringLiteral("SFTP Port"));
        text("sftpUsernameField", &SubagentState::sftpUsername, QStringLiteral("Username *"),
             QString::fromLatin1(Field::sftpUsername));
        text("sftpPasswordField", &SubagentState::sftpPassword, QStringLiteral("Password *"),
             QString::fromLatin1(Field::sftpPassword), true);
        text("sftpDirectoryField", &SubagentState::sftpDirectory, QStringLiteral("Remote Directory Path"));
        check("sftpNotifyCheck", &SubagentState::sftpNotifyEmail, QStringLiteral("Send Notification Email on SFTP Upload"),
              true);
        if (agent.sftpNotifyEmail) {
            text("sftpNotifyAddressField", &SubagentState::sftpNotifyAddress,
                 QStringLiteral("Notification Email Address *"), QString::fromLatin1(Field::sftpNotifyAddress));
            text("sftpNotifySubjectField", &SubagentState::sftpNotifySubject, QStringLiteral("Notification Subject"));
            auto *body = new QPlainTextEdit(agent.sftpNotifyBody);
            body->setObjectName(QStringLiteral("sftpNotifyBodyField"));
            body->setFixedHeight(body->fontMetrics().lineSpacing() * 3 + 16);
            connect(body, &QPlainTextEdit::textChanged, this,
                    [this, index, body] { m_state->subagents[index].sftpNotifyBody = body->toPlainText(); });
            col->addWidget(labelled(QStringLiteral("Notification Message Body (optional)"), body));
        }
    } else if (agent.outputType == QLatin1String("email")) {
        text("emailRecipientsField", &SubagentState::emailRecipients, tr2("Email Recipients *", "E-Mail-Empfänger *"),
             QString::fromLatin1(Field::emailRecipients));
        text("emailSubjectField", &SubagentState::emailSubject, tr2("Email Subject *", "E-Mail-Betreff *"),
             QString::fromLatin1(Field::emailSubject));
        check("emailOnDemandCheck", &SubagentState::emailOnDemand, tr2("Email On Demand", "E-Mail bei Bedarf"), true);
        if (agent.emailOnDemand) {
            auto *condition = new QPlainTextEdit(agent.emailCondition);
            condition->setObjectName(QStringLiteral("emailConditionField"));
            condition->setFixedHeight(condition->fontMetrics().lineSpacing() * 2 + 16);
            connect(condition, &QPlainTextEdit::textChanged, this, [this, index, condition] {
                m_state->subagents[index].emailCondition = condition->toPlainText();
            });
            col->addWidget(labelled(QStringLiteral("Email Sending Condition"), condition));
        }
    }
    if (agent.outputType != QLatin1String("none")) {
        check("addExecutionLogCheck", &SubagentState::addExecutionLog,
              tr2("Add Execution Log to Output", "Ausführungsprotokoll zur Ausgabe hinzufügen"), false);
        check("zipFilesCheck", &SubagentState::zipFiles, tr2("Zip Output Files", "Ausgabedateien zippen"), false);
    }
    col->addStretch(1);
    return section;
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
    LLMService *llm = &app.llmService();
    services.pickSkill = [llm, mcp](QWidget *parent) { return SkillsListScreen::showPicker(parent, *llm, *mcp); };
    services.german = app.languageService().currentLocale().language() == QLocale::German;
    return services;
}

QCoro::Task<bool> TaskEditDialog::openModal(DovrelAIApp &app, QWidget *parent, std::optional<TaskModel> task,
                                            bool isCopy, std::optional<int> focusAgentId)
{
    std::optional<qint64> focus;
    if (focusAgentId)
        focus = *focusAgentId;
    auto *dialog = new TaskEditDialog(servicesOf(app), std::move(task), isCopy, focus, parent);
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
