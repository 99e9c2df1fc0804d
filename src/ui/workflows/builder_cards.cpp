/*
 * Builds the cards of the builder's graph: the orchestrator's, one for an agent and the small one
 * that labels a loop. Each is a new widget without a parent, made from the task as it is at that
 * moment, so a change of the run or of a record shows only when the card is made again. The agent
 * card is put together from a top row, the body and a row of actions. Clicks open dialogs or start
 * the screen's add, configure and delete operations through startTask(), with a copy of the task
 * held by the button.
 */
#include "ui/workflows/visual_builder_screen.h"
#include "records/sub_prompt_types.h"
#include "core/material_colors.h"
#include "core/task_start.h"
#include "ui/workflows/builder_look.h"
#include "ui/widgets/overlay_widgets.h"

#include "core/app_localizations.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "workflows/builder_edits.h"
#include "workflows/builder_graph.h"
#include "workflows/builder_run.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsEllipseItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

using namespace BuilderLook;
using namespace OverlayWidgets;

QWidget *VisualBuilderScreen::makeOrchestratorCard(const TaskModel &root, bool active)
{
    const bool isDark = dark();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("orchestratorCard"));
    // The border is tied to the card's object name because a label is a QFrame as well; a rule for
    // all frames would draw a box around the labels inside.
    card->setStyleSheet(QStringLiteral(
        "QFrame#orchestratorCard { background: %1; border: 1.5px solid %2; border-radius: 12px; }"
        "QLabel { background: transparent; border: none; }")
                            .arg(cardSurface(isDark).name(), MaterialColors::cssRgba(kAccent, 0.5)));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    auto *head = new QHBoxLayout;
    head->addWidget(AppIcons::iconLabel(QStringLiteral("filled/hub"), kAccent, 20, card));
    auto *kind = SmallWidgets::boldLabel(QStringLiteral("Orchestrator"), card);
    kind->setStyleSheet(QStringLiteral("color: %1;").arg(kAccent.name()));
    head->addWidget(kind, 1);
    layout->addLayout(head);
    // Made empty first, so that the text is cut with the metrics of the label's own font. The name
    // is limited to 200 pixels and ends in an ellipsis when it is longer.
    auto *name = SmallWidgets::boldLabel(QString(), card);
    name->setText(name->fontMetrics().elidedText(root.name, Qt::ElideRight, 200));
    name->setObjectName(QStringLiteral("orchestratorName"));
    layout->addWidget(name);
    auto *schedule = new QLabel(card);
    schedule->setWordWrap(true);
    schedule->setText(
        elidedLines(root.schedule.isEmpty() ? QStringLiteral("No schedule (on-demand)") : root.schedule,
            schedule->fontMetrics(), 200, 2));
    layout->addWidget(schedule);
    // Absorbs the spare height and keeps the button at the bottom of the card.
    layout->addStretch(1);
    auto *add = new QPushButton(QStringLiteral("Add Agent"), card);
    add->setObjectName(QStringLiteral("addAgentButton"));
    // Read once, when the card is made: the button does not follow the run by itself.
    add->setEnabled(!m_run->isRunning());
    add->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 6px; padding: 6px; color: %1; }"
                       "QPushButton:disabled { border-color: grey; color: grey; }")
            .arg(kAccent.name()));
    // The click comes long after this call, when root may no longer refer to a living task, so the
    // lambda gets its own copy.
    const TaskModel rootCopy = root;
    connect(add, &QPushButton::clicked, this,
        [this, rootCopy] { startTask(addSubagent(rootCopy), "Adding a sub-agent"); });
    layout->addWidget(add);
    // Active is decided by the caller; the veil marks the orchestrator as thinking.
    if (active)
        veil(card, QStringLiteral("thinkingVeil"), QStringLiteral("thinking"), QString(), kAccent,
            cardSurface(isDark));
    return card;
}

// The status mark, output channel and instructions buttons of an agent card.
QHBoxLayout *VisualBuilderScreen::agentCardTopRow(const TaskModel &task, QFrame *card)
{
    // The layout has no parent yet and belongs to the caller, which must add it to the card's
    // layout. The buttons are children of the card from the start.
    auto *top = new QHBoxLayout;
    // Letter case is ignored, so "Completed" and "completed" give the same mark. Two words count
    // as success and two as failure; with another status, such as an empty one, the row starts
    // with no mark.
    const QString status = task.status.toLower();
    if (status == QLatin1String("completed") || status == QLatin1String("success")) {
        auto *mark = SmallWidgets::iconButton(QStringLiteral("filled/check_circle"), kGreen,
            QStringLiteral("Agent execution successful"), QStringLiteral("statusSuccess"), card);
        top->addWidget(mark);
    } else if (status == QLatin1String("failed") || status == QLatin1String("error")) {
        auto *mark = SmallWidgets::iconButton(QStringLiteral("filled/error"), kRed,
            QStringLiteral("Agent execution failed. Click to view error."), QStringLiteral("statusFailed"),
            card);
        // Only the failure mark reacts to a click. It holds the task as it was when the card was
        // made, so the dialog gets the error of that state.
        connect(mark, &QToolButton::clicked, this, [this, task] { showErrorDialog(task); });
        top->addWidget(mark);
    }
    top->addStretch(1);
    const std::optional<TaskOutput> output = taskOutputFromName(task.outputType);
    // An output type that is set but not recognised gives an empty optional, which is unequal to
    // none: the button still appears, with the folder icon, since the value is not email either.
    // An empty type or none shows no button.
    if (!task.outputType.isEmpty() && output != TaskOutput::none) {
        const bool email = output == TaskOutput::email;
        auto *channel = SmallWidgets::iconButton(
            email ? QStringLiteral("filled/email") : QStringLiteral("filled/folder_shared"), kTeal,
            QStringLiteral("Output channel"), QStringLiteral("outputChannelButton"), card);
        connect(channel, &QToolButton::clicked, this, [this, task] { showOutputChannelDialog(task); });
        top->addWidget(channel);
    }
    auto *instructions = SmallWidgets::iconButton(QStringLiteral("outlined/description"),
        QStringLiteral("Agent Instructions"), QStringLiteral("instructionsButton"), card);
    connect(instructions, &QToolButton::clicked, this, [this, task] { showPromptsDialog(task); });
    top->addWidget(instructions);
    return top;
}

// Configure, delete and link, below the card's divider; none while a run is on.
void VisualBuilderScreen::addAgentCardActions(
    QVBoxLayout *layout, const TaskModel &root, const TaskModel &task, bool hasMatch, QFrame *card)
{
    // While a run is on the buttons stay in place but are disabled. The state is taken once here,
    // so the card has to be made again when the run starts or ends.
    const bool running = m_run->isRunning();
    auto *divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::cssRgba(kTeal, 0.3)));
    layout->addWidget(divider);
    auto *actions = new QHBoxLayout;
    // Added after each button's own colour rule; the :disabled state makes it the more specific
    // one, so grey wins while the button is off.
    const QString disabledStyle
        = QStringLiteral("QPushButton:disabled, QToolButton:disabled { color: grey; }");
    auto *configure = new QPushButton(QStringLiteral("Configure"), card);
    configure->setObjectName(QStringLiteral("configureButton"));
    configure->setFlat(true);
    configure->setEnabled(!running);
    configure->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(kTeal.name()) + disabledStyle);
    connect(configure, &QPushButton::clicked, this,
        [this, task] { startTask(openConfigure(task), "Configuring an agent"); });
    actions->addWidget(configure);
    actions->addStretch(1);
    // The root can have a card of this kind too, and it gets no delete button here.
    if (task.id != root.id) {
        auto *remove = SmallWidgets::deleteButton(
            QStringLiteral("Delete Agent"), QStringLiteral("deleteAgentButton"), card);
        remove->setEnabled(!running);
        connect(remove, &QToolButton::clicked, this,
            [this, task] { startTask(deleteSubagent(task), "Deleting a sub-agent"); });
        actions->addWidget(remove);
    }
    // Offered only when the caller found no match for this agent. It calls the same addSubagent()
    // as the orchestrator's Add Agent, with this agent in the root's place.
    if (!hasMatch) {
        auto *link = new QPushButton(QStringLiteral("Link"), card);
        link->setObjectName(QStringLiteral("linkButton"));
        link->setFlat(true);
        link->setEnabled(!running);
        link->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(kAccent.name()) + disabledStyle);
        connect(link, &QPushButton::clicked, this,
            [this, task] { startTask(addSubagent(task), "Linking a sub-agent"); });
        actions->addWidget(link);
    }
    layout->addLayout(actions);
}

QWidget *VisualBuilderScreen::makeAgentCard(
    const TaskModel &root, const TaskModel &task, int depth, bool hasMatch)
{
    const bool isDark = dark();
    const bool running = m_run->isRunning();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("agentCard"));
    // Lets a card be traced back to its task; a task without an id carries -1.
    card->setProperty("taskId", QVariant::fromValue(task.id.value_or(-1)));
    card->setStyleSheet(
        QStringLiteral("QFrame#agentCard { background: %1; border: 1.5px solid %2; border-radius: 12px; }"
                       "QLabel { background: transparent; border: none; }")
            .arg(cardSurface(isDark).name(), kTeal.name()));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);

    layout->addLayout(agentCardTopRow(task, card));

    auto *avatar = new QLabel(card);
    avatar->setObjectName(QStringLiteral("agentAvatar"));
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setFixedSize(40, 40);
    // The icon tells the level: depth 0 or 1 gives the toy robot, 2 the psychology glyph, 3 and
    // deeper the compass.
    avatar->setPixmap(AppIcons::named(depth <= 1 ? QStringLiteral("filled/smart_toy")
            : depth == 2                         ? QStringLiteral("filled/psychology")
                                                 : QStringLiteral("filled/explore"),
        kTeal, 22, devicePixelRatioF()));
    // The radius is half the fixed size of 40, which makes the background a circle.
    avatar->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 20px; }")
                              .arg(MaterialColors::cssRgba(kTeal, 0.18)));
    layout->addWidget(avatar, 0, Qt::AlignHCenter);

    auto *name = SmallWidgets::boldLabel(QString(), card);
    name->setObjectName(QStringLiteral("agentName"));
    name->setAlignment(Qt::AlignCenter);
    name->setText(name->fontMetrics().elidedText(task.name, Qt::ElideRight, 200));
    layout->addWidget(name);
    auto *prompt = new QLabel(card);
    prompt->setObjectName(QStringLiteral("agentPrompt"));
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    prompt->setForegroundRole(QPalette::PlaceholderText);
    // The test for emptiness is made on the display text, not on the raw prompt, so a prompt that
    // leaves nothing to display also reads as having no instructions.
    const QString promptText = agentPromptDisplayText(task.prompt);
    prompt->setText(promptText.isEmpty() ? QStringLiteral("No instructions set")
                                         : elidedLines(promptText, prompt->fontMetrics(), 200, 2));
    layout->addWidget(prompt);

    auto *indicators = new QHBoxLayout;
    // With a stretch at each end the indicators stay centred, whether there are none, one or two.
    indicators->addStretch(1);
    // The expression is optional, and one that is set but empty counts as not set. The tooltip
    // carries the full expression, as the icon alone only says that there is one.
    if (task.taskResultExpression && !task.taskResultExpression->isEmpty()) {
        QLabel *icon = AppIcons::iconLabel(QStringLiteral("filled/functions"), kPurple, 18, card);
        icon->setObjectName(QStringLiteral("resultExpressionIndicator"));
        icon->setToolTip(QStringLiteral("Result extraction:\n") + *task.taskResultExpression);
        indicators->addWidget(icon);
    }
    if (task.runTaskCondition && !task.runTaskCondition->isEmpty()) {
        QLabel *icon = AppIcons::iconLabel(QStringLiteral("filled/call_split"), kOrange, 18, card);
        icon->setObjectName(QStringLiteral("conditionIndicator"));
        icon->setToolTip(QStringLiteral("Chaining condition:\n") + *task.runTaskCondition);
        indicators->addWidget(icon);
    }
    indicators->addStretch(1);
    layout->addLayout(indicators);
    // Pushes the divider and the actions to the bottom, so they line up on cards of equal height
    // whatever the text above takes.
    layout->addStretch(1);

    addAgentCardActions(layout, root, task, hasMatch, card);

    // Both conditions are needed: a task whose status reads as running while no run is on here
    // gets no veil, and during a run only the agents at work are covered.
    if (running && BuilderRun::isRunningStatus(task.status)) {
        QString model;
        // Provider and model are shown as "provider: model" only when both are set; with one of
        // them missing the veil gets an empty text instead of half a name.
        if (task.llmProvider && task.llmModel)
            model = *task.llmProvider + QStringLiteral(": ") + *task.llmModel;
        veil(card, QStringLiteral("runningVeil"), QStringLiteral("Running..."), model, kTeal,
            cardSurface(isDark));
    }
    return card;
}

QWidget *VisualBuilderScreen::makeLoopCard(const QString &label)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("loopCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame#loopCard { background: %1; border: 1px solid grey; border-radius: 8px; }"
                       "QLabel { background: transparent; border: none; }")
            .arg((dark() ? MaterialColors::inkRaised : MaterialColors::grey50).name()));
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(AppIcons::iconLabel(QStringLiteral("filled/loop"), MaterialColors::grey500, 18, card));
    auto *text = new QLabel(card);
    text->setObjectName(QStringLiteral("loopLabel"));
    // The loop card is narrower than the others, so its label is cut at 140 pixels; the tooltip
    // keeps the whole text readable.
    text->setText(text->fontMetrics().elidedText(label, Qt::ElideRight, 140));
    text->setToolTip(label);
    layout->addWidget(text, 1);
    return card;
}
