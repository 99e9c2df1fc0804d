/*
 * Shows the skills of the skill service as a table or as cards, depending on the width, and offers
 * to add, edit, delete, import and export them. A load stores the records, the number skipped and
 * the error text, and rebuild() picks the page to show from these. Changes are sent to the service
 * and followed by a new load; the list in memory is not edited in place. In picker mode the same
 * screen sits in a dialog and reports the applied skill through a signal. The actions are
 * coroutines that work on copies of a record, because a load can replace the list while they wait.
 */
#include "ui/skills/skills_list_screen.h"

#include "core/task_start.h"

#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/material_colors.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "desktop/skill_def_api_service.h"
#include "ui/skills/skill_wizard_dialog.h"
#include "icons/app_icons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/theme_palette.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace {

// The table and the cards share this rule: the description if there is one, otherwise the goal.
QString summaryOf(const SkillDef &skill)
{
    return skill.description.isEmpty() ? skill.goal : skill.description;
}

// A card that reports a click anywhere outside its buttons.
class SkillCard : public QFrame
{
public:
    // Takes a callback instead of declaring a signal. It may be empty, in which case a click does
    // nothing.
    SkillCard(std::function<void()> onTap, QWidget *parent)
        : QFrame(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("skillCard"));
        setFrameShape(QFrame::StyledPanel);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Counts when the left button is released inside the card, so pressing and dragging off it
        // cancels. Buttons accept their own mouse events and labels pass theirs on, which makes
        // the rest of the card clickable.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
        // The card is still used after the callback, so the callback must not delete it directly.
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// Uses the shared service instance; the other constructor takes the service as an argument.
SkillsListScreen::SkillsListScreen(
    LLMService &llmService, MultiMCPManager &mcpManager, bool pickerMode, QWidget *parent)
    : SkillsListScreen(llmService, mcpManager, pickerMode, SkillDefApiService::instance(), parent)
{
}

// Builds the bar, the notice and the four pages, then starts the first load. The services are kept
// as references and must outlive the screen.
SkillsListScreen::SkillsListScreen(LLMService &llmService, MultiMCPManager &mcpManager, bool pickerMode,
    SkillDefApiService &api, QWidget *parent)
    : QWidget(parent)
    , m_llm(llmService)
    , m_mcp(mcpManager)
    , m_api(api)
    , m_pickerMode(pickerMode)
{
    setObjectName(QStringLiteral("skillsListScreen"));
    auto *outer = new QVBoxLayout(this);

    auto *bar = new QHBoxLayout;
    auto *title = new QLabel(pickerMode ? localized(&AppLocalizations::selectSkill, "Select Skill")
                                        : localized(&AppLocalizations::skillsManagement, "Skills Management"),
        this);
    title->setObjectName(QStringLiteral("screenTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Scales the font the label already has, so a 10 point font becomes 13 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    bar->addWidget(title, 1);
    auto *add = SmallWidgets::iconButton(QStringLiteral("filled/add"),
        localized(&AppLocalizations::addSkill, "Add Skill"), QStringLiteral("addSkill"), this);
    connect(add, &QToolButton::clicked, this, &SkillsListScreen::addNewSkill);
    bar->addWidget(add);
    auto *refresh = SmallWidgets::iconButton(
        QStringLiteral("filled/refresh"), QStringLiteral("Refresh"), QStringLiteral("refreshSkills"), this);
    connect(refresh, &QToolButton::clicked, this, &SkillsListScreen::loadSkills);
    bar->addWidget(refresh);
    auto *import = SmallWidgets::iconButton(
        QStringLiteral("filled/upload"), QStringLiteral("Import Skill"), QStringLiteral("importSkill"), this);
    connect(import, &QToolButton::clicked, this, &SkillsListScreen::importSkill);
    bar->addWidget(import);
    // Outside the picker the screen has nothing to close, so the button is made in picker mode
    // alone. showPicker turns its signal into a rejected dialog.
    if (pickerMode) {
        auto *close = SmallWidgets::iconButton(
            QStringLiteral("filled/close"), QString(), QStringLiteral("closePicker"), this);
        connect(close, &QToolButton::clicked, this, &SkillsListScreen::closeRequested);
        bar->addWidget(close);
    }
    outer->addLayout(bar);

    m_skippedNotice = new QLabel(this);
    m_skippedNotice->setObjectName(QStringLiteral("skippedNotice"));
    m_skippedNotice->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::orange800.name()));
    m_skippedNotice->setWordWrap(true);
    // Stays hidden until rebuild() finds that a finished load has skipped records.
    m_skippedNotice->hide();
    outer->addWidget(m_skippedNotice);

    // Holds the loading, empty, error and list pages, of which rebuild() shows one.
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);

    m_loadingPage = new QWidget(m_stack);
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    auto *progress = new QProgressBar(m_loadingPage);
    // An empty range makes the bar a busy indicator, as the length of a load is not known.
    progress->setRange(0, 0);
    progress->setMaximumWidth(200);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_stack->addWidget(m_loadingPage);

    m_emptyPage = new QWidget(m_stack);
    m_emptyPage->setObjectName(QStringLiteral("emptyNotice"));
    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/auto_awesome"), MaterialColors::amber600, 64, m_emptyPage),
        0, Qt::AlignCenter);
    emptyLayout->addWidget(
        new QLabel(QStringLiteral("No skills defined on server"), m_emptyPage), 0, Qt::AlignCenter);
    auto *invite
        = new QLabel(QStringLiteral("Tap + to create a new skill in the Agent Skills format."), m_emptyPage);
    invite->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(invite, 0, Qt::AlignCenter);
    emptyLayout->addStretch(1);
    m_stack->addWidget(m_emptyPage);

    m_errorPage = new QWidget(m_stack);
    m_errorPage->setObjectName(QStringLiteral("loadError"));
    auto *errorLayout = new QVBoxLayout(m_errorPage);
    errorLayout->addStretch(1);
    // Filled by rebuild() with the error of the last load.
    m_errorText = new QLabel(m_errorPage);
    m_errorText->setObjectName(QStringLiteral("loadErrorText"));
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::red800.name()));
    errorLayout->addWidget(m_errorText);
    auto *retry = new QPushButton(localized(&AppLocalizations::retry, "Retry"), m_errorPage);
    retry->setObjectName(QStringLiteral("retryLoad"));
    connect(retry, &QPushButton::clicked, this, &SkillsListScreen::loadSkills);
    errorLayout->addWidget(retry, 0, Qt::AlignCenter);
    errorLayout->addStretch(1);
    m_stack->addWidget(m_errorPage);

    // Holds an empty layout; rebuild() puts either the table or the cards into it.
    m_listPage = new QWidget(m_stack);
    auto *listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_listPage);

    // Uses the notice, the error label and the pages, so it has to come after they are made.
    rebuild();
    loadSkills();
}

QCoro::Task<std::optional<SkillDef>> SkillsListScreen::showPicker(
    QWidget *parent, LLMService *llmService, MultiMCPManager *mcpManager)
{
    return showPicker(parent, llmService, mcpManager, &SkillDefApiService::instance());
}

// Runs the screen in a window-modal dialog and completes with the applied skill, or with none if
// the dialog was closed. The service pointers are dereferenced at once and must not be null.
QCoro::Task<std::optional<SkillDef>> SkillsListScreen::showPicker(
    QWidget *parent, LLMService *llmService, MultiMCPManager *mcpManager, SkillDefApiService *api)
{
    // The dialog can be deleted along with its parent during the wait, hence the QPointer and the
    // test before deleteLater.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("skillPicker"));
    dialog->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *screen = new SkillsListScreen(*llmService, *mcpManager, true, *api, dialog);
    layout->addWidget(screen);
    // Shared by the handler and this coroutine, so the value can still be read after the dialog
    // and its connection are gone.
    auto chosen = std::make_shared<std::optional<SkillDef>>();
    connect(screen, &SkillsListScreen::skillApplied, dialog, [dialog, chosen](const SkillDef &skill) {
        *chosen = skill;
        // Comes after the choice is stored, because accepting ends the wait below and the choice
        // is returned then.
        dialog->accept();
    });
    connect(screen, &SkillsListScreen::closeRequested, dialog, &QDialog::reject);
    if (parent)
        dialog->setGeometry(parent->window()->geometry());
    // Returns at once, unlike exec(), so no nested event loop runs; the coroutine waits on the
    // next line.
    dialog->open();
    co_await MessageDialogs::untilFinished(dialog);
    if (dialog)
        dialog->deleteLater();
    // Still empty unless skillApplied was emitted, which covers closing and cancelling.
    co_return *chosen;
}

// Goes by the width of this widget, not of the screen, so a narrow window on a wide display gets
// cards.
bool SkillsListScreen::showsTable() const { return width() >= TableFrom; }

// Rebuilds when the width crosses the limit between table and cards. Other size changes keep the
// widgets, and with them the scroll position.
void SkillsListScreen::resizeEvent(QResizeEvent *event)
{
    // A non-null m_table means that the list was last built as a table, since rebuild() resets the
    // pointer before it builds.
    const bool wasTable = m_table != nullptr;
    QWidget::resizeEvent(event);
    if (!m_isLoading && !m_skills.isEmpty() && wasTable != showsTable())
        rebuild();
}

void SkillsListScreen::loadSkills() { startTask(runLoad(), "Run load"); }

// Shows the loading page, fetches the list and shows the outcome. It is used for the first load,
// Refresh, Retry and after each change.
QCoro::Task<> SkillsListScreen::runLoad()
{
    // The screen may be closed during the request. Checking the pointer before the members are
    // written keeps the answer from reaching a deleted object.
    QPointer<SkillsListScreen> self(this);
    m_isLoading = true;
    rebuild();
    const SkillListResult result = co_await m_api.getAllSkills();
    // A later load (Refresh during a load) may already have set the list;
    // the last one to finish wins either way, as the user expects.
    if (!self)
        co_return;
    m_skills = result.skills;
    m_skipped = result.skippedRecords;
    // A load without an error stores an empty text, which also clears the error of an earlier
    // load.
    m_loadError = result.error.value_or(QString());
    m_isLoading = false;
    rebuild();
    // Emitted after rebuild(), so a receiver finds the new list in place.
    Q_EMIT loaded();
}

// Derives what is shown from the stored state and changes none of the loaded data. The tests run
// in the order loading, error, empty, list, so a failed load with no skills shows its error and
// not the invitation to create one.
void SkillsListScreen::rebuild()
{
    m_skippedNotice->setVisible(!m_isLoading && m_skipped > 0);
    if (m_skipped > 0)
        m_skippedNotice->setText(
            QStringLiteral("%1 skill record(s) on the server could not be read and were skipped.")
                .arg(m_skipped));
    if (m_isLoading) {
        m_stack->setCurrentWidget(m_loadingPage);
        return;
    }
    if (!m_loadError.isEmpty()) {
        m_errorText->setText(QStringLiteral("Could not load skills: ") + m_loadError);
        m_stack->setCurrentWidget(m_errorPage);
        return;
    }
    if (m_skills.isEmpty()) {
        m_stack->setCurrentWidget(m_emptyPage);
        return;
    }
    QLayout *listLayout = m_listPage->layout();
    // The old widgets are deleted right here, so a button in the list must not lead to this point
    // from within its own click. The actions wait for a dialog before they reload.
    while (QLayoutItem *item = listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Both pointers refer to widgets just deleted; buildTable or buildCards then sets the one that
    // applies.
    m_table = nullptr;
    m_cards = nullptr;
    if (showsTable())
        buildTable();
    else
        buildCards();
    m_stack->setCurrentWidget(m_listPage);
}

// Makes the button row of one record, for a table cell or, if compact, for a card. The handlers
// capture a copy of the skill, as a reference into m_skills would dangle once a load replaces the
// list.
QWidget *SkillsListScreen::actionButtons(const SkillDef &skill, QWidget *parent, bool compact)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // Apply exists in picker mode alone; the other buttons are there in both modes. Cards have
    // room for a button with text, table cells get an icon.
    if (m_pickerMode) {
        if (compact) {
            auto *apply = new QPushButton(QStringLiteral("Apply"), box);
            apply->setObjectName(QStringLiteral("applySkill"));
            apply->setFlat(true);
            // The light theme's green reads at under 4:1 on the dark ground.
            ThemePalette::follow(apply, [apply] {
                const QColor green
                    = ThemePalette::isDark(apply) ? MaterialColors::green300 : MaterialColors::green800;
                apply->setIcon(AppIcons::namedIcon(QStringLiteral("filled/check"), green));
                apply->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(green.name()));
            });
            connect(apply, &QPushButton::clicked, this, [this, skill] { applySkill(skill); });
            row->addWidget(apply);
        } else {
            auto *apply = SmallWidgets::iconButton(QStringLiteral("filled/check"), MaterialColors::green800,
                QStringLiteral("Apply skill"), QStringLiteral("applySkill"), box);
            connect(apply, &QToolButton::clicked, this, [this, skill] { applySkill(skill); });
            row->addWidget(apply);
        }
    }
    auto *edit = SmallWidgets::iconButton(
        QStringLiteral("outlined/edit"), QStringLiteral("Edit"), QStringLiteral("editSkill"), box);
    connect(edit, &QToolButton::clicked, this, [this, skill] { editSkill(skill); });
    row->addWidget(edit);
    auto *exportButton = SmallWidgets::iconButton(
        QStringLiteral("filled/download"), QStringLiteral("Export"), QStringLiteral("exportSkill"), box);
    connect(exportButton, &QToolButton::clicked, this, [this, skill] { exportSkill(skill); });
    row->addWidget(exportButton);
    QToolButton *remove
        = SmallWidgets::deleteButton(QStringLiteral("Delete"), QStringLiteral("deleteSkill"), box);
    connect(remove, &QToolButton::clicked, this, [this, skill] { deleteSkill(skill); });
    row->addWidget(remove);
    return box;
}

// Builds one row per skill, in the order of m_skills, with the action buttons in the first column.
void SkillsListScreen::buildTable()
{
    m_table = new QTableWidget(int(m_skills.size()), 4, m_listPage);
    m_table->setObjectName(QStringLiteral("skillsTable"));
    // One language across the header, as the rest of the screen.
    m_table->setHorizontalHeaderLabels(
        { localized(&AppLocalizations::actions, "Actions"), localized(&AppLocalizations::name, "Name"),
            localized(&AppLocalizations::descriptionColumn, "Description"),
            localized(&AppLocalizations::toolsColumn, "Tools") });
    // A blue tint of the table's ground, mixed here: a translucent section
    // ground is drawn over nothing and comes out as a pale blue under light
    // text in the dark theme.
    const QColor ground = palette().color(QPalette::Base);
    const QColor blue(33, 150, 243);
    constexpr double tint = 0.16;
    // Each channel is 84 percent ground and 16 percent blue. On a white ground the red part is 255
    // * 0.84 + 33 * 0.16, about 219. The result is opaque.
    const QColor header = QColor::fromRgbF(ground.redF() * (1 - tint) + blue.redF() * tint,
        ground.greenF() * (1 - tint) + blue.greenF() * tint,
        ground.blueF() * (1 - tint) + blue.blueF() * tint);
    m_table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background: %1; color: %2; border: none; padding: 4px; }")
            .arg(header.name(), palette().color(QPalette::Text).name()));
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setWordWrap(true);
    m_table->setTextElideMode(Qt::ElideRight);
    for (int row = 0; row < m_skills.size(); ++row) {
        const SkillDef &skill = m_skills[row];
        m_table->setCellWidget(row, 0, actionButtons(skill, m_table, false));
        auto *name = new QTableWidgetItem(skill.name);
        QFont bold = name->font();
        bold.setWeight(QFont::DemiBold);
        name->setFont(bold);
        // A long name is cut in its cell, so the tooltip carries it in full; the description gets
        // the same.
        name->setToolTip(skill.name);
        m_table->setItem(row, 1, name);
        auto *description = new QTableWidgetItem(summaryOf(skill));
        description->setToolTip(summaryOf(skill));
        m_table->setItem(row, 2, description);
        // A dash marks a skill that names no tools, instead of a count of zero.
        m_table->setItem(row, 3,
            new QTableWidgetItem(skill.toolNames.isEmpty()
                    ? QStringLiteral("—")
                    : AppLocalizations::forLocale(AppLocalizations::currentLocale())
                          .toolCount(int(skill.toolNames.size()))));
        // Leaves room for two lines of text, but at least 40 px. A line spacing of 16 gives 44; a
        // spacing of 13 gives 38, which is raised to 40.
        m_table->setRowHeight(row, qMax(40, m_table->fontMetrics().lineSpacing() * 2 + 12));
    }
    // Measured after the rows are filled, since the width comes from the cell contents, here the
    // button rows.
    m_table->resizeColumnToContents(0);
    m_table->setColumnWidth(1, 180);
    m_table->resizeColumnToContents(3);
    // The description takes the room the table has beyond its other
    // columns (at least 250 px), not the short tool count at the end.
    QHeaderView *heading = m_table->horizontalHeader();
    heading->setSectionResizeMode(2, QHeaderView::Stretch);
    heading->setStretchLastSection(false);
    m_listPage->layout()->addWidget(m_table);
}

// Builds one card per skill in a scrolling column: title, summary, tool chips and actions.
void SkillsListScreen::buildCards()
{
    m_cards = new QScrollArea(m_listPage);
    m_cards->setObjectName(QStringLiteral("skillsCards"));
    m_cards->setWidgetResizable(true);
    m_cards->setFrameShape(QFrame::NoFrame);
    auto *column = new QWidget(m_cards);
    auto *layout = new QVBoxLayout(column);
    for (const SkillDef &skill : std::as_const(m_skills)) {
        // A click on the card does the main action of the mode: apply in the picker, edit
        // elsewhere. The skill is captured by value for the same reason as in actionButtons.
        auto *card = new SkillCard(
            [this, skill] {
                if (m_pickerMode)
                    applySkill(skill);
                else
                    editSkill(skill);
            },
            column);
        card->setProperty("skillId", skill.id);
        auto *cardLayout = new QVBoxLayout(card);
        auto *titleRow = new QHBoxLayout;
        titleRow->addWidget(
            AppIcons::iconLabel(QStringLiteral("filled/auto_awesome"), MaterialColors::amber600, 16, card));
        auto *title = new ElidedLabel(skill.name, 1, card);
        title->setObjectName(QStringLiteral("cardTitle"));
        QFont titleFont = title->font();
        titleFont.setBold(true);
        title->setFont(titleFont);
        title->setToolTip(skill.name);
        titleRow->addWidget(title, 1);
        cardLayout->addLayout(titleRow);
        auto *summary = new ElidedLabel(summaryOf(skill), 3, card);
        summary->setObjectName(QStringLiteral("cardSummary"));
        cardLayout->addWidget(summary);
        // Without tools there is no chip row, so the card leaves no gap for it.
        if (!skill.toolNames.isEmpty()) {
            auto *chips = new QWidget(card);
            chips->setObjectName(QStringLiteral("toolChips"));
            auto *flow = new FlowLayout(chips, 4);
            for (const QString &tool : skill.toolNames) {
                auto *chip = new QLabel(tool, chips);
                // A translucent mid grey darkens a light ground and lightens a dark one, so the
                // chips need no colour per theme.
                chip->setStyleSheet(QStringLiteral("background: rgba(127,127,127,40); border-radius: 8px; "
                                                   "padding: 2px 8px; font-size: 11px;"));
                flow->addWidget(chip);
            }
            cardLayout->addWidget(chips);
        }
        auto *divider = new QFrame(card);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        cardLayout->addWidget(divider);
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        actions->addWidget(actionButtons(skill, card, true));
        cardLayout->addLayout(actions);
        layout->addWidget(card);
    }
    // Extra room below the last card when scrolled to the end.
    layout->addSpacing(80);
    // Keeps a few cards at the top instead of stretching them over the height.
    layout->addStretch(1);
    m_cards->setWidget(column);
    m_listPage->layout()->addWidget(m_cards);
}

// Has no effect outside picker mode. In the picker, the signal makes showPicker store the skill
// and close the dialog.
void SkillsListScreen::applySkill(const SkillDef &skill)
{
    if (m_pickerMode)
        Q_EMIT skillApplied(skill);
}

void SkillsListScreen::addNewSkill() { startTask(runAdd(), "Run add"); }

// The wizard stores nothing itself; it returns the skill, which is turned into a record and saved
// here. Closing the wizard without saving ends the action quietly.
QCoro::Task<> SkillsListScreen::runAdd()
{
    QPointer<SkillsListScreen> self(this);
    const std::optional<AgentSkill> skill = co_await SkillWizardDialog::edit(this, &m_llm, &m_mcp);
    if (!self || !skill)
        co_return;
    const QString title = QStringLiteral("Save Error");
    const QString prefix = QStringLiteral("Failed to save skill: ");
    // store() returns true just when the record was saved and the screen still exists, so
    // loadSkills needs no further check.
    if (co_await store(SkillDef::fromAgentSkill(*skill), title, prefix))
        loadSkills();
}

void SkillsListScreen::editSkill(const SkillDef &skill) { startTask(runEdit(skill), "Run edit"); }

// Takes the record by value, because the list it came from may be reloaded while the wizard is
// open.
QCoro::Task<> SkillsListScreen::runEdit(SkillDef skill)
{
    QPointer<SkillsListScreen> self(this);
    const std::optional<AgentSkill> edited
        = co_await SkillWizardDialog::edit(this, &m_llm, &m_mcp, skill.toAgentSkill());
    if (!self || !edited)
        co_return;
    // The wizard has no field for the description, so the old one is passed on unchanged while
    // goal, name, content and tools come from the edit.
    const SkillDef updated = skill.copyWith(
        skill.description, edited->goal, edited->name, edited->content, edited->requiredTools);
    const QString title = QStringLiteral("Save Error");
    const QString prefix = QStringLiteral("Failed to save skill: ");
    if (co_await store(updated, title, prefix))
        loadSkills();
}

// Saves one record for the add, edit and import actions and shows an alert if that fails. The
// title and the prefix let the caller name its own action in the alert.
QCoro::Task<bool> SkillsListScreen::store(SkillDef skill, QString alertTitle, QString failurePrefix)
{
    QPointer<SkillsListScreen> self(this);
    QString failure;
    try {
        co_await m_api.saveSkill(skill);
        // True means saved and screen still there. After a save whose screen has gone it returns
        // false, so callers do not touch the deleted object.
        co_return self != nullptr;
    } catch (const std::exception &error) {
        // C++ does not allow co_await inside a catch block, so the text is kept and the alert is
        // shown after it.
        failure = failureText(error);
    }
    if (self) {
        const QString text = failurePrefix + failure;
        co_await MessageDialogs::alert(this, alertTitle, text);
    }
    co_return false;
}

void SkillsListScreen::deleteSkill(const SkillDef &skill) { startTask(runDelete(skill), "Run delete"); }

// Asks first and deletes only after a yes. The question names the skill from the copied record,
// and the same copy supplies the id for the deletion.
QCoro::Task<> SkillsListScreen::runDelete(SkillDef skill)
{
    QPointer<SkillsListScreen> self(this);
    const AppLocalizations *l = AppLocalizations::of();
    const QString title = l ? l->deleteSkill() : QStringLiteral("Delete Skill");
    const QString question = l ? l->deleteSkillConfirmation(skill.name)
                               : QStringLiteral("Delete skill \"%1\" from server?").arg(skill.name);
    const QString no = l ? l->cancel() : QStringLiteral("Cancel");
    const QString yesText = l ? l->deleteLabel() : QStringLiteral("Delete");
    const bool yes = co_await MessageDialogs::confirm(this, title, question, no, yesText, true);
    // The screen may have gone while the question was open, and m_api is a member, so this is
    // tested before the service is used.
    if (!self || !yes)
        co_return;
    co_await m_api.deleteSkill(skill.id);
    // The list is fetched again instead of removing the row here, so it shows what the service
    // holds after the call.
    if (self)
        loadSkills();
}

void SkillsListScreen::exportSkill(const SkillDef &skill) { startTask(runExport(skill), "Run export"); }

// Writes the stored skill text as UTF-8. The skill's name is used for the suggested file name
// alone.
QCoro::Task<> SkillsListScreen::runExport(SkillDef skill)
{
    QPointer<SkillsListScreen> self(this);
    try {
        // Arguments built before the await: GCC 12 cannot keep string
        // literals alive across a co_await inside one expression.
        const QString title = QStringLiteral("Export Skill");
        const QStringList extensions { QStringLiteral("md") };
        // Asks for a starting folder based on the user's documents folder, with no earlier path to
        // go by.
        const QString folder = startingFolder({}, Platform::folders().documents());
        const std::optional<QString> path = co_await Platform::fileDialogs().saveFileIn(
            folder, title, SkillDef::exportFileName(skill.name), extensions, skill.skillDef.toUtf8());
        // No path means that nothing was saved, for instance after a cancel, and then no message
        // appears.
        if (self && path)
            SnackBar::show(this, QStringLiteral("Exported skill to ") + *path, SnackBar::Kind::success);
    } catch (const std::exception &failure) {
        if (self)
            SnackBar::show(this, QStringLiteral("Failed to export skill: ") + failureText(failure),
                SnackBar::Kind::failure);
    }
}

void SkillsListScreen::importSkill() { startTask(runImport(), "Run import"); }

// Turns a Markdown file into a new record and saves it without opening the wizard.
QCoro::Task<> SkillsListScreen::runImport()
{
    QPointer<SkillsListScreen> self(this);
    // Declared outside the try block because the checks after it need the file; the block covers
    // the file dialog alone.
    std::optional<PickedFile> file;
    try {
        const QString title = QStringLiteral("Import Skill");
        const QStringList extensions { QStringLiteral("md") };
        file = co_await Platform::fileDialogs().openFile(title, extensions);
    } catch (const std::exception &failure) {
        if (self)
            SnackBar::show(this, QStringLiteral("Failed to import skill: ") + failureText(failure),
                SnackBar::Kind::failure);
        co_return;
    }
    if (!self || !file)
        co_return;
    // Judged by name and size, before the content is decoded.
    if (const std::optional<QString> refusal = SkillDef::importRefusal(file->name, file->content.size())) {
        SnackBar::show(this, QStringLiteral("Failed to import skill: ") + *refusal, SnackBar::Kind::failure);
        co_return;
    }
    // Stateless makes a character cut off at the end of the file count as an error. Converting to
    // QString runs the decoding, so hasError is valid after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(file->content);
    if (decoder.hasError() || text.trimmed().isEmpty())
        co_return;
    SkillDef skill;
    // Takes the id that fromAgentSkill gives a record made from an empty skill; the other fields
    // are set from the file.
    skill.id = SkillDef::fromAgentSkill({}).id;
    skill.name = SkillDef::importedName(file->name, text);
    // The text is kept exactly as decoded, front to end, without being split into the wizard's
    // fields.
    skill.skillDef = text;
    skill.createdAt = QDateTime::currentDateTime();
    // Copies the creation time, so both stamps of a new record are equal; a second clock reading
    // could differ.
    skill.updatedAt = skill.createdAt;
    const QString title = QStringLiteral("Import Error");
    const QString prefix = QStringLiteral("Failed to import skill: ");
    // store() has already shown the alert if saving failed, so there is nothing more to report.
    if (!co_await store(skill, title, prefix))
        co_return;
    // Starts the load without waiting for it, so the message below can appear while the list is
    // still loading.
    loadSkills();
    SnackBar::show(this, QStringLiteral("Imported skill \"%1\"").arg(skill.name), SnackBar::Kind::success);
}
