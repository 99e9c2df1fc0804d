/*
 * Builds an editor dialog for one skill and hands the edited skill back when it is saved. The
 * constructor creates the widgets first, then loads the skill, fills the tool list and picks a
 * size, because the later steps work on widgets made by the earlier ones. The tool choice is the
 * state shared by the tick boxes, the header, the generation prompt and the saved skill: no value
 * means all tools, an empty list means none. Generating, importing and saving run as coroutines,
 * and where one touches the dialog after a wait it first checks that the dialog still exists. A
 * save stores the result and accepts the dialog, which lets the waiting edit() return it.
 */
#include "ui/skills/skill_wizard_dialog.h"

#include "ui/widgets/small_widgets.h"
#include "core/task_start.h"

#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"
#include "llm/llm_service.h"
#include "records/skill_def.h"
#include "tools/multi_mcp_manager.h"
#include "icons/app_icons.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/snack_bar.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace {

// The public site of the Agent Skills format.
const char *const kFormatSite = "https://agentskills.io";

// May be null; the callers test for that and fall back to English text.
const AppLocalizations *texts() { return AppLocalizations::of(); }

// Makes a text field whose height limits come from the font, so they follow the font size. With a
// line spacing of 16 px, two to three lines give 16 * 2 + 12 = 44 to 16 * 3 + 12 = 60 px.
QPlainTextEdit *textArea(QWidget *parent, const QString &hint, int minLines, int maxLines)
{
    auto *edit = new QPlainTextEdit(parent);
    edit->setPlaceholderText(hint);
    const int line = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(line * minLines + 12);
    edit->setMaximumHeight(line * maxLines + 12);
    // Tab moves on to the next field instead of typing a tab, so the keyboard can leave the
    // editor.
    edit->setTabChangesFocus(true);
    return edit;
}

// Changes just the weight in a copy of the label's own font, so family and size stay as they were.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

// Keeps references to both services, so they must outlive the dialog. Without an initial skill the
// fields stay empty.
SkillWizardDialog::SkillWizardDialog(LLMService &llmService, MultiMCPManager &mcpManager,
    std::optional<AgentSkill> initialSkill, QWidget *parent)
    : QDialog(parent)
    , m_llm(llmService)
    , m_mcp(mcpManager)
{
    setObjectName(QStringLiteral("skillWizard"));
    // Must come before buildTitleRow, which shows windowTitle() in the dialog.
    setWindowTitle(localized(&AppLocalizations::skillWizardEditor, "Skill Wizard Editor"));
    auto *outer = new QVBoxLayout(this);

    outer->addLayout(buildTitleRow());
    m_importRowCompact = new QWidget(this);
    auto *compactSlot = new QHBoxLayout(m_importRowCompact);
    compactSlot->setContentsMargins(0, 0, 0, 0);
    // The stretch is the first item here; applyGeometry inserts the import button in front of it,
    // which keeps the button at the left.
    compactSlot->addStretch(1);
    outer->addWidget(m_importRowCompact);

    // The scrolling column.
    auto *scroll = new FormScrollArea(this);
    auto *column = new QWidget(scroll);
    auto *form = new QVBoxLayout(column);
    form->addWidget(caption(localized(&AppLocalizations::skillName, "Skill Name"), column));
    m_name = new QLineEdit(column);
    m_name->setObjectName(QStringLiteral("skillName"));
    m_name->setPlaceholderText(localized(&AppLocalizations::enterSkillName, "Enter skill name..."));
    // The slot uses m_generate, which is made further down, so the name must not be set before
    // that.
    connect(m_name, &QLineEdit::textChanged, this, &SkillWizardDialog::refreshGenerateButton);
    form->addWidget(m_name);

    form->addWidget(caption(localized(&AppLocalizations::yourGoal, "Your goal"), column));
    m_goal = textArea(column,
        localized(&AppLocalizations::yourGoalHint,
            "Describe what you want the skill to accomplish (e.g. analyze data, generate HTML "
            "chart)..."),
        2, 3);
    m_goal->setObjectName(QStringLiteral("skillGoal"));
    form->addWidget(m_goal);

    form->addWidget(buildToolsChooser(column));

    // Gets its text, icon and enabled state from refreshGenerateButton at the end of the
    // constructor.
    m_generate = new QPushButton(column);
    m_generate->setObjectName(QStringLiteral("generateSkill"));
    connect(m_generate, &QPushButton::clicked, this, &SkillWizardDialog::generateSkill);
    form->addWidget(m_generate, 0, Qt::AlignLeft);

    auto *contentCaption = new QLabel(column);
    contentCaption->setObjectName(QStringLiteral("contentCaption"));
    // The label is HTML, so the translated caption is escaped; a "&" or "<" in it shows as typed.
    contentCaption->setTextFormat(Qt::RichText);
    contentCaption->setText(
        QStringLiteral("<b>%1</b> (<a href=\"%2\" style=\"font-weight:bold;\">Agent Skills</a> format)")
            .arg(localized(&AppLocalizations::skillContent, "Skill Content").toHtmlEscaped(),
                QString::fromLatin1(kFormatSite)));
    // QLabel emits linkActivated as long as it is not told to open external links itself, so the
    // click is handled here and a failure reaches the log.
    connect(contentCaption, &QLabel::linkActivated, this, [](const QString &link) {
        if (!Platform::urlOpener().openUrl(QUrl(link)))
            appLogger().warning(QStringLiteral("Could not open ") + link);
    });
    form->addWidget(contentCaption);
    m_content = textArea(column,
        localized(
            &AppLocalizations::skillContentHint, "The skill content appears here. You can edit it manually."),
        8, 15);
    m_content->setObjectName(QStringLiteral("skillContent"));
    // At least eight lines, and the rest of the dialog's height: below a
    // fifteen-line editor a tall dialog was left empty.
    m_content->setMaximumHeight(QWIDGETSIZE_MAX);
    form->addWidget(m_content, 1);
    scroll->setWidget(column);
    outer->addWidget(scroll, 1);

    outer->addLayout(buildBottomRow());

    // Keeps the tool list in step with the manager while the dialog is open.
    connect(&m_mcp, &MultiMCPManager::changed, this, &SkillWizardDialog::rebuildTools);
    // Comes before rebuildTools, which ticks the boxes from the choice that loadSkill stores.
    if (initialSkill)
        loadSkill(*initialSkill);
    rebuildTools();
    refreshGenerateButton();
    // Needs the import button and both of its slots, so it runs after the rows are built.
    applyGeometry();
}

// The title with clear, import and close.
QHBoxLayout *SkillWizardDialog::buildTitleRow()
{
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(AppIcons::iconLabel(
        QStringLiteral("filled/psychology"), palette().color(QPalette::Highlight), 22, this));
    titleRow->addWidget(SmallWidgets::titleLabel(windowTitle(), this), 1);
    auto *clear = new QToolButton(this);
    clear->setObjectName(QStringLiteral("clearEditor"));
    AppIcons::setThemedIcon(clear, QStringLiteral("filled/clear_all"));
    clear->setAutoRaise(true);
    clear->setToolTip(QStringLiteral("Clear Editor Content"));
    connect(clear, &QToolButton::clicked, this, &SkillWizardDialog::clearEditor);
    titleRow->addWidget(clear);
    // One of two places for the import button. applyGeometry puts the button into this slot or
    // into the compact row and hides the other.
    m_importSlotWide = new QWidget(this);
    auto *wideSlot = new QHBoxLayout(m_importSlotWide);
    wideSlot->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(m_importSlotWide);
    m_import = new QPushButton(localized(&AppLocalizations::importMd, "Import .md"), this);
    AppIcons::setThemedIcon(m_import, QStringLiteral("filled/upload"));
    m_import->setObjectName(QStringLiteral("importMd"));
    connect(m_import, &QPushButton::clicked, this, &SkillWizardDialog::importSkillFromFile);
    wideSlot->addWidget(m_import);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeWizard"));
    AppIcons::setThemedIcon(close, QStringLiteral("filled/close"));
    close->setAutoRaise(true);
    close->setToolTip(texts() ? texts()->cancel() : QStringLiteral("Close"));
    // Rejecting leaves m_result empty, so edit() completes without a skill.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(close);
    return titleRow;
}

// The tools the skill may name, collapsed at first.
QFrame *SkillWizardDialog::buildToolsChooser(QWidget *column)
{
    auto *toolsFrame = new QFrame(column);
    toolsFrame->setFrameShape(QFrame::StyledPanel);
    auto *toolsLayout = new QVBoxLayout(toolsFrame);
    // Its checked state is the open state of the chooser. It starts unchecked, which matches the
    // hidden body and the right-pointing icon set here.
    m_toolsHeader = new QToolButton(toolsFrame);
    m_toolsHeader->setObjectName(QStringLiteral("toolsHeader"));
    m_toolsHeader->setCheckable(true);
    m_toolsHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    AppIcons::setThemedIcon(m_toolsHeader, QStringLiteral("filled/chevron_right"));
    m_toolsHeader->setAutoRaise(true);
    toolsLayout->addWidget(m_toolsHeader);
    m_toolsSubtitle = new QLabel(toolsFrame);
    m_toolsSubtitle->setObjectName(QStringLiteral("toolsSubtitle"));
    toolsLayout->addWidget(m_toolsSubtitle);
    m_toolsBody = new QWidget(toolsFrame);
    m_toolsBody->setObjectName(QStringLiteral("toolsBody"));
    m_toolsBody->setVisible(false);
    auto *bodyLayout = new QVBoxLayout(m_toolsBody);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    toolsLayout->addWidget(m_toolsBody);
    connect(m_toolsHeader, &QToolButton::toggled, this, [this](bool open) {
        m_toolsBody->setVisible(open);
        AppIcons::setThemedIcon(m_toolsHeader,
            open ? QStringLiteral("filled/expand_more") : QStringLiteral("filled/chevron_right"));
    });
    // rebuildTools empties and refills this layout. The header and the subtitle sit in the outer
    // layout and survive a rebuild.
    m_toolRows = bodyLayout;
    return toolsFrame;
}

// Cancel rejects, as the close button in the title does; Save goes through the checks in runSave
// before the dialog closes.
QHBoxLayout *SkillWizardDialog::buildBottomRow()
{
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto *cancel = new QPushButton(texts() ? texts()->cancel() : QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelWizard"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    auto *saveButton = new QPushButton(localized(&AppLocalizations::save, "Save"), this);
    AppIcons::setThemedIcon(saveButton, QStringLiteral("outlined/save"));
    saveButton->setObjectName(QStringLiteral("saveSkill"));
    // As the default button, Save is pressed by Return while the focus is in the name field.
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, &SkillWizardDialog::save);
    bottom->addWidget(saveButton);
    return bottom;
}

// Both service pointers are dereferenced at once and must not be null. The dialog is opened
// without blocking, and the coroutine resumes when it has finished.
QCoro::Task<std::optional<AgentSkill>> SkillWizardDialog::edit(QWidget *parent, LLMService *llmService,
    MultiMCPManager *mcpManager, std::optional<AgentSkill> initialSkill)
{
    // The parent owns the dialog and may delete it during the wait. The QPointer is then null and
    // the call completes with no skill.
    QPointer<SkillWizardDialog> dialog
        = new SkillWizardDialog(*llmService, *mcpManager, std::move(initialSkill), parent);
    MessageDialogs::openDismissible(dialog);
    co_await MessageDialogs::untilFinished(dialog);
    if (!dialog)
        co_return std::nullopt;
    // The deletion is left to the event loop, so result() can still be read on the next line.
    dialog->deleteLater();
    co_return dialog->result();
}

// Chooses the layout and the size from the window the dialog belongs to, or from the primary
// screen if there is no parent, with a fixed area as the last resort. Runs once, at the end of the
// constructor.
void SkillWizardDialog::applyGeometry()
{
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area = window
        ? window->geometry()
        : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                            : QRect(0, 0, 1024, 768));
    const bool compact = area.width() < CompactBelow;
    if (compact) {
        // Adding the button to another layout takes it out of the one it was in, so a single
        // button and a single connection serve both layouts. The cast holds because the
        // constructor gave this row a QHBoxLayout.
        static_cast<QHBoxLayout *>(m_importRowCompact->layout())->insertWidget(0, m_import);
        layout()->setContentsMargins(16, 16, 16, 16);
        setGeometry(area);
    } else {
        m_importSlotWide->layout()->addWidget(m_import);
        layout()->setContentsMargins(24, 24, 24, 24);
        // Takes 95 percent of the area less 32 px, but at least 320. An area of 1000 by 800 gives
        // 950 - 32 = 918 by 760 - 32 = 728.
        const int width = qMax(320, int(area.width() * 0.95) - 32);
        const int height = qMax(320, int(area.height() * 0.95) - 32);
        resize(width, height);
        move(area.center() - QPoint(width / 2, height / 2));
    }
    m_importRowCompact->setVisible(compact);
    m_importSlotWide->setVisible(!compact);
}

// Fills the fields and stores the tool choice without touching the boxes or the header. The caller
// has to follow with rebuildTools or setSelectedTools to show it.
void SkillWizardDialog::loadSkill(const AgentSkill &skill)
{
    m_name->setText(skill.name);
    m_goal->setPlainText(skill.goal);
    m_content->setPlainText(skill.content);
    m_selectedTools = SkillAuthoring::choiceOf(skill.requiredTools, skill.content);
}

// Asks the manager anew on each call, so the header count and the tick handler work with the tools
// offered at that moment.
QStringList SkillWizardDialog::allToolNames() const
{
    QStringList names;
    for (const ToolGroup &group : m_mcp.toolGroups())
        names += group.toolNames;
    return names;
}

// The one place that changes the choice together with the boxes and the header. The argument is
// taken by value, so passing m_selectedTools itself, as runImport does, works.
void SkillWizardDialog::setSelectedTools(SkillToolChoice tools)
{
    m_selectedTools = std::move(tools);
    for (QCheckBox *box : std::as_const(m_toolBoxes)) {
        // Without the blocker, setChecked would emit toggled, whose handler calls this method
        // again for each changed box.
        const QSignalBlocker block(box);
        box->setChecked(SkillAuthoring::isTicked(m_selectedTools, box->property("toolName").toString()));
    }
    refreshToolsHeader();
}

void SkillWizardDialog::rebuildTools()
{
    // The boxes are deleted just below, so the list of pointers to them is emptied first.
    m_toolBoxes.clear();
    while (QLayoutItem *item = m_toolRows->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so both are deleted.
        delete item->widget();
        delete item;
    }
    const QList<ToolGroup> groups = m_mcp.toolGroups();
    // With nothing to offer, the stored choice is kept, and the boxes are ticked from it again
    // once tools are back.
    if (groups.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("No MCP tools available"), m_toolsBody);
        none->setObjectName(QStringLiteral("noToolsAvailable"));
        m_toolRows->addWidget(none);
        refreshToolsHeader();
        return;
    }
    auto *buttons = new QWidget(m_toolsBody);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(1);
    auto *all = new QPushButton(QStringLiteral("All tools"), buttons);
    all->setObjectName(QStringLiteral("allTools"));
    all->setFlat(true);
    // No value stands for all tools, including tools that appear later; a list would fix the names
    // of today.
    connect(all, &QPushButton::clicked, this, [this] { setSelectedTools(std::nullopt); });
    auto *none = new QPushButton(QStringLiteral("None"), buttons);
    none->setObjectName(QStringLiteral("noTools"));
    none->setFlat(true);
    // An explicit empty list means no tools, unlike the missing value above.
    connect(none, &QPushButton::clicked, this, [this] { setSelectedTools(QStringList {}); });
    buttonRow->addWidget(all);
    buttonRow->addWidget(none);
    m_toolRows->addWidget(buttons);

    auto *area = new QScrollArea(m_toolsBody);
    area->setFixedHeight(220);
    area->setWidgetResizable(true);
    auto *list = new QWidget(area);
    auto *rows = new QVBoxLayout(list);
    rows->setSpacing(2);
    for (const ToolGroup &group : groups) {
        auto *header = new QLabel(group.name.toUpper(), list);
        header->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: bold;"));
        header->setForegroundRole(QPalette::PlaceholderText);
        rows->addWidget(header);
        for (const QString &tool : group.toolNames) {
            auto *box = new QCheckBox(tool, list);
            // setSelectedTools reads this property to find out which tool a box stands for.
            box->setProperty("toolName", tool);
            // Set before the signal is connected, so filling the list does not count as a change
            // by the user.
            box->setChecked(SkillAuthoring::isTicked(m_selectedTools, tool));
            connect(box, &QCheckBox::toggled, this, [this, tool](bool on) {
                setSelectedTools(SkillAuthoring::toggled(m_selectedTools, allToolNames(), tool, on));
            });
            rows->addWidget(box);
            m_toolBoxes.append(box);
            const std::optional<QString> description = group.toolDescriptions.value(tool);
            if (description && !description->isEmpty()) {
                auto *text = new QLabel(list);
                text->setStyleSheet(QStringLiteral("margin-left: 24px;"));
                text->setForegroundRole(QPalette::PlaceholderText);
                // Line breaks and runs of spaces are folded first, so the description fits on one
                // line and is cut at 420 px. The tooltip keeps the full text.
                text->setText(text->fontMetrics().elidedText(description->simplified(), Qt::ElideRight, 420));
                text->setToolTip(*description);
                rows->addWidget(text);
            }
        }
    }
    // Keeps a short list at the top instead of spreading its rows over the height.
    rows->addStretch(1);
    area->setWidget(list);
    m_toolRows->addWidget(area);
    refreshToolsHeader();
}

// Must run after each change of the choice or of the offered tools. Without a localization, 3
// chosen of 12 reads "Required tools (3/12)".
void SkillWizardDialog::refreshToolsHeader()
{
    const int total = int(allToolNames().size());
    const int chosen = SkillAuthoring::chosenCount(m_selectedTools, total);
    const AppLocalizations *l = texts();
    m_toolsHeader->setText(l ? l->requiredTools(chosen, total)
                             : QStringLiteral("Required tools (%1/%2)").arg(chosen).arg(total));
    // Three cases: no value, an empty list, and a list of names. The last one counts the stored
    // names, whether or not a group offers them now.
    if (!m_selectedTools)
        m_toolsSubtitle->setText(localized(&AppLocalizations::allMcpToolsEnabled, "All MCP tools enabled"));
    else if (m_selectedTools->isEmpty())
        m_toolsSubtitle->setText(localized(&AppLocalizations::noMcpToolsEnabled, "No MCP tools enabled"));
    else
        m_toolsSubtitle->setText(l
                ? l->toolsSelected(int(m_selectedTools->size()))
                : QString::number(m_selectedTools->size()) + QStringLiteral(" tool(s) selected"));
}

// While a generation runs the button stays disabled whatever the name is. Otherwise it needs a
// name with more than blanks in it.
void SkillWizardDialog::refreshGenerateButton()
{
    if (m_isGenerating) {
        m_generate->setText(localized(&AppLocalizations::generatingSkill, "Generating Skill..."));
        AppIcons::setThemedIcon(m_generate, QStringLiteral("filled/hourglass_empty"));
        m_generate->setEnabled(false);
        return;
    }
    m_generate->setText(localized(&AppLocalizations::generateSkill, "Generate Skill"));
    AppIcons::setThemedIcon(m_generate, QStringLiteral("filled/auto_fix_high"));
    m_generate->setEnabled(!m_name->text().trimmed().isEmpty());
}

void SkillWizardDialog::clearEditor()
{
    m_name->clear();
    m_goal->clear();
    m_content->clear();
    // Goes back to all tools, the choice a wizard opened without a skill starts with.
    setSelectedTools(std::nullopt);
}

// The tool choice goes into both the content and the required tools, the two values from which
// loadSkill reads it back.
AgentSkill SkillWizardDialog::buildCurrentSkill() const
{
    AgentSkill skill;
    skill.name = m_name->text().trimmed();
    skill.goal = m_goal->toPlainText().trimmed();
    skill.content = SkillAuthoring::savedContent(m_selectedTools, m_content->toPlainText().trimmed());
    skill.requiredTools = SkillAuthoring::savedTools(m_selectedTools);
    return skill;
}

void SkillWizardDialog::generateSkill()
{
    // This is a public slot and can be called without the button, so it repeats the button's
    // conditions.
    if (m_isGenerating || m_name->text().trimmed().isEmpty())
        return;
    startTask(runGeneration(m_name->text().trimmed(), m_goal->toPlainText().trimmed()), "Generate skill");
}

// Name and goal are copies, so they stay valid across the wait and later typing does not change
// the request. A missing goal or model is refused before the busy state is set.
QCoro::Task<> SkillWizardDialog::runGeneration(QString name, QString goal)
{
    if (goal.isEmpty()) {
        SnackBar::show(this, QStringLiteral("Please enter a goal first."), SnackBar::Kind::refusal);
        co_return;
    }
    if (!m_llm.isConfigured()) {
        SnackBar::show(
            this, QStringLiteral("No LLM configured — connect LLM1 first."), SnackBar::Kind::refusal);
        co_return;
    }
    // Set before the wait, so a second call to generateSkill returns at once. It is reset at the
    // end after success and failure alike.
    m_isGenerating = true;
    refreshGenerateButton();
    QPointer<SkillWizardDialog> self(this);
    // The current time in milliseconds is the common stem of the two message ids; a stem of 1000
    // gives "1000_sys" and "1000_usr".
    const QString base = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QList<ChatMessage> messages {
        ChatMessage::text(base + QStringLiteral("_sys"),
            SkillAuthoring::generationPrompt(name, goal, m_selectedTools), ChatRole::system),
        ChatMessage::text(base + QStringLiteral("_usr"), goal, ChatRole::user),
    };
    LLMGenerationOptions options;
    // The answer is wanted as text, so no tools are offered for calling. The chosen tools are
    // passed to generationPrompt instead.
    options.availableTools = QList<MCPTool> {};
    options.forceNoToolCalls = true;
    options.temperature = 0.3;
    try {
        const LLMResponse answer = co_await m_llm.generateChatCompletion(messages, options);
        const QString text = SkillAuthoring::fixGeneratedSkill(answer.content);
        if (self && !text.isEmpty()) {
            m_content->setPlainText(text);
            // The name may have been cleared during the wait; then one is derived from the goal. A
            // name that is there is kept.
            if (m_name->text().trimmed().isEmpty())
                m_name->setText(SkillAuthoring::nameFromGoal(goal));
        } else if (self) {
            // Nothing to put into the form: say what came back instead of nothing.
            const QString what
                = SkillAuthoring::emptyAnswerText(answer.toolCalls.size(), answer.finishReason);
            appLogger().warning(QStringLiteral("Skill generation gave no text: ") + what);
            SnackBar::show(this, QStringLiteral("Generation failed: ") + what, SnackBar::Kind::failure);
        }
    } catch (const std::exception &failure) {
        // The log gets the failure even if the dialog is gone, while the snack bar needs the
        // dialog.
        appLogger().error(QStringLiteral("Skill generation failed: ") + failureText(failure));
        if (self)
            SnackBar::show(
                this, QStringLiteral("Generation failed: ") + failureText(failure), SnackBar::Kind::failure);
    }
    if (!self)
        co_return;
    m_isGenerating = false;
    refreshGenerateButton();
}

void SkillWizardDialog::importSkillFromFile() { startTask(runImport(), "Run import"); }

// Reads a file, checks it and replaces the fields. The form is untouched until the text has been
// parsed, so a refused file leaves it as it was.
QCoro::Task<> SkillWizardDialog::runImport()
{
    QPointer<SkillWizardDialog> self(this);
    try {
        // Arguments built before the await: GCC 12 cannot keep string
        // literals alive across a co_await inside one expression.
        const QString title = localized(&AppLocalizations::importMd, "Import .md");
        const QStringList extensions { QStringLiteral("md"), QStringLiteral("txt"), QStringLiteral("skill") };
        const std::optional<PickedFile> file = co_await Platform::fileDialogs().openFile(title, extensions);
        if (!self || !file)
            co_return;
        // Refusals are thrown so that they end in the same log line and message as other failures.
        if (const std::optional<QString> refusal = SkillDef::importRefusal(file->name, file->content.size()))
            throw std::runtime_error(refusal->toStdString());
        // Stateless makes a character cut off at the end of the file an error instead of input to
        // be continued. The conversion takes place when the result becomes a QString, so hasError
        // is asked after that.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(file->content);
        if (decoder.hasError())
            throw std::runtime_error("the file is not UTF-8 text");
        if (SkillAuthoring::mentionsEmailTools(text)) {
            SnackBar::show(this,
                QStringLiteral(
                    "Skill rejected: Incompatible with PalvaneAI / OstrelAI (contains email tools)."),
                SnackBar::Kind::failure);
            co_return;
        }
        const AgentSkill skill = AgentSkill::parseMarkdown(text, file->name);
        loadSkill(skill);
        // loadSkill stored the new choice without showing it; passing it through here ticks the
        // boxes and refreshes the header.
        setSelectedTools(m_selectedTools);
        SnackBar::show(this, QStringLiteral("Imported skill \"%1\" successfully.").arg(skill.name),
            SnackBar::Kind::success);
    } catch (const std::exception &failure) {
        appLogger().error(QStringLiteral("Error importing skill: ") + failureText(failure));
        if (self)
            SnackBar::show(this, QStringLiteral("Failed to import skill: ") + failureText(failure),
                SnackBar::Kind::failure);
    }
}

void SkillWizardDialog::save() { startTask(runSave(), "Run save"); }

// Checks the typed text and closes the dialog just when it passes; after a refusal the dialog
// stays open with its fields unchanged.
QCoro::Task<> SkillWizardDialog::runSave()
{
    const QString name = m_name->text().trimmed();
    const QString content = m_content->toPlainText().trimmed();
    if (name.isEmpty() || content.isEmpty()) {
        SnackBar::show(
            this, QStringLiteral("Skill name and content cannot be empty."), SnackBar::Kind::refusal);
        co_return;
    }
    if (const std::optional<QString> problem = SkillDef::validateAgentskillsFormat(content)) {
        // Arguments built before the await (see runImport).
        const QString title = QStringLiteral("Validation Error");
        const QString text = QStringLiteral("Invalid Format: ") + *problem;
        // No member is used after this wait, so the dialog may go away during it.
        co_await MessageDialogs::alert(this, title, text);
        co_return;
    }
    // Stored before accept(), since closing is what lets edit() go on and read the result.
    m_result = buildCurrentSkill();
    accept();
}
