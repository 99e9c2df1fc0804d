/*
 * Builds the input bar's action controls: a chip that swaps between two models, a chip for the
 * chat's active skill, and a row of buttons for skills, decomposing and workflows. State lives in
 * ChatService and LLMService. The chips write to them on a click and redraw from refresh() when
 * changed is emitted. The bar reaches its editor through two functions and passes every change of
 * its own flags through one refresh(). Pickers, dialogs and model calls can outlast the bar, so
 * their continuations check a QPointer to it before touching a member.
 */
#include "ui/chat/input/input_actions.h"
#include "core/task_start.h"
#include "ui/widgets/theme_palette.h"

#include "app/input_bar_actions.h"
#include "chat/chat_service.h"
#include "core/logger.h"
#include "core/material_colors.h"
#include "desktop/app_theme.h"
#include "ui/chat/cards/chat_colors.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVariantAnimation>

// ---------------------------------------------------------------- ModelChip

ModelChip::ModelChip(LLMService &llm, QWidget *parent)
    : QToolButton(parent)
    , m_llm(llm)
{
    setObjectName(QStringLiteral("modelChip"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_colour = new QVariantAnimation(this);
    m_colour->setDuration(ColourAnimationMs);
    // Each animation step stores the blended colour as the ground, so paintEvent needs to know
    // nothing of the animation.
    connect(m_colour, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_ground = value.value<QColor>();
        update();
    });
    connect(this, &QToolButton::clicked, this, &ModelChip::onClicked);
    connect(&m_llm, &LLMService::changed, this, &ModelChip::refresh);
    // Must come after m_colour is made, because refresh() reads its state. m_showsLlm2 is still
    // empty here, so the first colour is set at once and not animated.
    refresh();
}

namespace {

constexpr int ChipHeight = 26;
constexpr int ChipIcon = 16;
constexpr int ChipPadding = 10;
constexpr int ChipGap = 5;

} // namespace

// Judges the theme by the lightness of the window colour (0 to 255, dark below 128), so the chip
// follows its own palette.
QColor ModelChip::groundOf(bool llm2) const
{
    // LLM 1 in the primary container colour (its label reads on it, white
    // on the primary colour did not), LLM 2 in the secondary container.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const AppTheme::Scheme &scheme = dark ? AppTheme::dark() : AppTheme::light();
    return llm2 ? scheme.secondaryContainer : ChatColors::forTheme(dark).primaryContainer;
}

QSize ModelChip::sizeHint() const
{
    // With a label 100 px wide this gives 20 + 16 + 5 + 100 = 141, and with the swap icon 162.
    int width = ChipPadding * 2 + ChipIcon + ChipGap + fontMetrics().horizontalAdvance(m_label);
    if (m_swaps)
        width += ChipGap + ChipIcon;
    return { width, ChipHeight };
}

// Room for the icons and a stub of the label. A layout may shrink the chip this far, and
// paintEvent then cuts the label with an ellipsis.
QSize ModelChip::minimumSizeHint() const
{
    return { ChipPadding * 2 + ChipIcon * (m_swaps ? 2 : 1) + ChipGap * 2
            + fontMetrics().horizontalAdvance(QStringLiteral("LLM…")),
        ChipHeight };
}

void ModelChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel on each side keeps the antialiased edge inside the widget.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ground = m_ground;
    // Only a chip that reacts to a click lights up under the mouse. A dark ground gets lighter and
    // a light one darker, so the change shows on both.
    if (underMouse() && m_swaps)
        ground = ground.lightness() < 128 ? ground.lighter(115) : ground.darker(106);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);

    // The label takes the contrasting colour of the ground, whatever the theme.
    const QColor ink = ground.lightness() < 150 ? QColor(Qt::white) : MaterialColors::neutral10;
    const bool llm2 = m_showsLlm2.value_or(false);
    int x = ChipPadding;
    const int iconTop = (height() - ChipIcon) / 2;
    p.drawPixmap(x, iconTop,
        AppIcons::named(llm2 ? QStringLiteral("filled/computer") : QStringLiteral("filled/cloud"), ink,
            ChipIcon, devicePixelRatioF()));
    x += ChipIcon + ChipGap;
    // The right edge moves left past whatever is drawn there. At a width of 162 with the swap icon
    // it goes 152, 136, 131; the text starts at 31, which leaves exactly the 100 px that
    // sizeHint() counted for the label.
    int right = width() - ChipPadding;
    if (m_swaps) {
        right -= ChipIcon;
        p.drawPixmap(right, iconTop,
            AppIcons::named(QStringLiteral("filled/swap_horiz"), ink, ChipIcon, devicePixelRatioF()));
        right -= ChipGap;
    }
    p.setPen(ink);
    // A chip narrower than its icons would give a negative width, so the text area stops at zero.
    const QRect textRect(x, 0, std::max(0, right - x), height());
    // Cut only when it does not fit: the rounded advance the size is made
    // of can fall a fraction short of what the eliding measures.
    const bool fits = fontMetrics().horizontalAdvance(m_label) <= textRect.width();
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
        fits ? m_label : fontMetrics().elidedText(m_label, Qt::ElideRight, textRect.width()));
}

void ModelChip::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // A running animation writes m_ground itself at every step, so a new palette sets the ground
    // only while none runs, and only once a model has been shown.
    if (event->type() == QEvent::PaletteChange && m_colour->state() != QAbstractAnimation::Running
        && m_showsLlm2) {
        m_ground = groundOf(*m_showsLlm2);
        update();
    }
}

// Takes the whole state from the service anew, so it can run on any change, however often. The
// colour is animated only when the active model differs from the one last shown.
void ModelChip::refresh()
{
    setVisible(m_llm.isConfigured());
    const bool llm2 = m_llm.activeIsLlm2();
    m_label = InputBarActions::modelChipLabel(m_llm);
    m_swaps = m_llm.isLlm2Configured();
    setToolTip(m_label);
    setAccessibleName(m_label);
    // The label and the swap icon both enter into sizeHint(), so the layout has to ask for it
    // again.
    updateGeometry();
    const QColor target = groundOf(llm2);
    if (m_showsLlm2 && *m_showsLlm2 != llm2) {
        m_colour->stop();
        // Starts from the other model's full colour in the present theme, not from m_ground, so a
        // swap in the middle of an animation begins a complete new one.
        m_colour->setStartValue(groundOf(!llm2));
        m_colour->setEndValue(target);
        m_colour->start();
    } else if (m_colour->state() != QAbstractAnimation::Running) {
        // Reached when the model is the same or is shown for the first time. A running animation
        // is left to finish, so an unrelated change does not make the colour jump.
        m_ground = target;
    }
    // Set only after the comparison above; set earlier, the two would always be equal and no swap
    // would be animated.
    m_showsLlm2 = llm2;
    update();
}

void ModelChip::onClicked()
{
    // Without a complete second configuration there is nothing to swap to, and a workflow test
    // holds the choice of model fixed.
    if (!m_llm.isLlm2Configured() || m_llm.lockedForWorkflowTest())
        return;
    // Only the service is told. The chip's own label and colour follow through changed and
    // refresh().
    m_llm.setActiveIsLlm2(!m_llm.activeIsLlm2());
}

// ---------------------------------------------------------- ActiveSkillChip

ActiveSkillChip::ActiveSkillChip(ChatService &chat, QWidget *parent)
    : QFrame(parent)
    , m_chat(chat)
{
    setObjectName(QStringLiteral("activeSkillChip"));
    // A light ground in both themes, so its texts stay dark in both.
    setStyleSheet(QStringLiteral("#activeSkillChip { background: %1; border-radius: 12px; }"
                                 "#activeSkillChip QLabel, #activeSkillChip QToolButton { color: %2; }")
                      .arg(MaterialColors::amber200.name(), MaterialColors::brown900.name()));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 4, 2);
    row->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/auto_awesome"), MaterialColors::amber800, 16, this));
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("activeSkillName"));
    // The same 200 px that refresh() cuts the name to; change both together.
    m_name->setMaximumWidth(200);
    row->addWidget(m_name);
    auto *remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("removeSkill"));
    remove->setIcon(AppIcons::namedIcon(QStringLiteral("filled/close"), MaterialColors::brown900));
    remove->setIconSize(QSize(14, 14));
    remove->setAutoRaise(true);
    remove->setToolTip(QStringLiteral("Remove skill from chat"));
    // Clears the skill in the chat and leaves the chip alone; refresh() hides it once the chat
    // reports the change.
    connect(remove, &QToolButton::clicked, this, [this] { m_chat.setActiveSkill(std::nullopt); });
    row->addWidget(remove);
    connect(&m_chat, &ChatService::changed, this, &ActiveSkillChip::refresh);
    refresh();
}

QString ActiveSkillChip::skillName() const
{
    return m_chat.activeSkill() ? m_chat.activeSkill()->name : QString();
}

void ActiveSkillChip::refresh()
{
    const bool active = m_chat.activeSkill().has_value();
    setVisible(active);
    // With no active skill the label keeps its old text, which is not seen because the chip is
    // hidden.
    if (active) {
        m_name->setText(m_name->fontMetrics().elidedText(m_chat.activeSkill()->name, Qt::ElideRight, 200));
        // The label may hold a shortened name, so the tooltip carries the full one.
        m_name->setToolTip(m_chat.activeSkill()->name);
    }
}

void ActiveSkillChip::mouseReleaseEvent(QMouseEvent *event)
{
    // Counts as a click only if the left button is released inside the chip, so dragging off it
    // before letting go cancels. The remove button handles its own clicks, so they do not open the
    // text as well.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT showSkillText();
    QFrame::mouseReleaseEvent(event);
}

// ----------------------------------------------------------- InputActionsBar

namespace {

// Reads the palette of the widget it is given, so the colour has to be asked for again after a
// theme change.
QColor tertiary(const QWidget *widget)
{
    const bool dark = widget->palette().color(QPalette::Window).lightness() < 128;
    // The dark scheme's tertiary is a deep teal: its lighter tone reads on the dark ground.
    return dark ? MaterialColors::teal300 : AppTheme::light().tertiary.darker(115);
}

} // namespace

InputActionsBar::InputActionsBar(ChatService &chat, LLMService &llm, Editor editor, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_llm(llm)
    , m_editor(std::move(editor))
{
    setObjectName(QStringLiteral("inputActions"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_skills = SmallWidgets::iconButton(QStringLiteral("filled/auto_awesome"), MaterialColors::amber600,
        QStringLiteral("Open Skills List"), QStringLiteral("openSkills"), this);
    connect(m_skills, &QToolButton::clicked, this, &InputActionsBar::showSkillsPicker);
    row->addWidget(m_skills);
    m_decompose = SmallWidgets::iconButton(QStringLiteral("filled/route"), tertiary(this),
        QStringLiteral("Decompose into sub-tasks (AI)"), QStringLiteral("decompose"), this);
    // The icon is a picture in a fixed colour, so it is made again from the button's current
    // palette.
    ThemePalette::follow(m_decompose, [button = m_decompose] {
        button->setIcon(AppIcons::namedIcon(QStringLiteral("filled/route"), tertiary(button)));
    });
    connect(m_decompose, &QToolButton::clicked, this, &InputActionsBar::decomposePrompt);
    row->addWidget(m_decompose);
    m_decomposeRing = new QProgressBar(this);
    m_decomposeRing->setObjectName(QStringLiteral("decomposeProgress"));
    // An empty range turns the bar into a busy indicator, as the length of a model call is not
    // known.
    m_decomposeRing->setRange(0, 0);
    m_decomposeRing->setTextVisible(false);
    m_decomposeRing->setFixedSize(24, 8);
    row->addWidget(m_decomposeRing);
    m_load = SmallWidgets::iconButton(QStringLiteral("outlined/folder_open"), QStringLiteral("Load workflow"),
        QStringLiteral("loadWorkflow"), this);
    connect(m_load, &QToolButton::clicked, this, &InputActionsBar::showLoadWorkflowDialog);
    row->addWidget(m_load);
    m_save = SmallWidgets::iconButton(QStringLiteral("outlined/save"), QStringLiteral("Save as workflow"),
        QStringLiteral("saveWorkflow"), this);
    connect(m_save, &QToolButton::clicked, this, &InputActionsBar::showSaveWorkflowDialog);
    row->addWidget(m_save);
    row->addStretch(1);
    m_skillChip = new ActiveSkillChip(m_chat, this);
    connect(m_skillChip, &ActiveSkillChip::showSkillText, this, &InputActionsBar::showSkillText);
    row->addWidget(m_skillChip);
    // Comes last because refresh() uses the buttons made above without checking them for null.
    refresh();
}

bool InputActionsBar::hasText() const
{
    // A view is trimmed: a trimmed copy of a pasted text of megabytes cost a
    // copy of it on every change.
    return m_editor.text && !QStringView(m_editor.text()).trimmed().isEmpty();
}

void InputActionsBar::setInputState(bool enabled, bool editorEnabled)
{
    m_enabled = enabled;
    m_editorEnabled = editorEnabled;
    refresh();
}

void InputActionsBar::editorTextChanged() { refresh(); }

void InputActionsBar::setLoadedWorkflowName(std::optional<QString> name)
{
    m_loadedWorkflowName = std::move(name);
    refresh();
}

QToolButton *InputActionsBar::makeCompactSkillsButton(QWidget *parent)
{
    // The QPointer turns null when the parent deletes the button, so a later call makes a new one.
    // While the button exists, the parent passed in is ignored.
    if (!m_compactSkills) {
        m_compactSkills
            = SmallWidgets::iconButton(QStringLiteral("filled/auto_awesome"), MaterialColors::amber600,
                QStringLiteral("Open Skills List"), QStringLiteral("openSkillsCompact"), parent);
        connect(m_compactSkills, &QToolButton::clicked, this, &InputActionsBar::showSkillsPicker);
        // Gives the new button the bar's present enabled state, which may have been set long
        // before.
        refresh();
    }
    return m_compactSkills;
}

// The one place that derives the buttons' states from the flags and the text, so each setter ends
// here. Decompose follows m_editorEnabled, the others m_enabled; decompose and save also need text
// that is more than white space.
void InputActionsBar::refresh()
{
    const bool text = hasText();
    m_skills->setEnabled(m_enabled);
    if (m_compactSkills)
        m_compactSkills->setEnabled(m_enabled);
    // The button and the busy bar take turns in the row, so just one of them is shown.
    m_decompose->setVisible(!m_isDecomposing);
    m_decomposeRing->setVisible(m_isDecomposing);
    m_decompose->setEnabled(m_editorEnabled && text);
    m_load->setEnabled(m_enabled);
    m_save->setEnabled(m_enabled && text);
    m_save->setToolTip(m_loadedWorkflowName
            ? QStringLiteral("Save workflow \"%1\"").arg(*m_loadedWorkflowName)
            : QStringLiteral("Save as workflow"));
}

void InputActionsBar::showSkillsPicker() { startTask(runPicker(), "Run picker"); }

QCoro::Task<> InputActionsBar::runPicker()
{
    // The bar may be deleted while the picker is open. After the co_await, self has to be tested
    // before any member is used.
    QPointer<InputActionsBar> self(this);
    if (!m_pickSkill)
        co_return;
    const std::optional<SkillDef> chosen = co_await m_pickSkill(window());
    // An empty choice leaves the chat's present skill as it is.
    if (!self || !chosen)
        co_return;
    m_chat.setActiveSkill(chosen->toAgentSkill());
    SnackBar::show(this,
        QStringLiteral("Skill \"%1\" attached and ready! Injection active.").arg(chosen->name),
        SnackBar::Kind::success);
}

void InputActionsBar::decomposePrompt()
{
    const QString text = m_editor.text ? m_editor.text().trimmed() : QString();
    if (text.isEmpty())
        return;
    // The text is passed by value, so the coroutine owns its copy and can use it after this method
    // has returned.
    startTask(runDecompose(text), "Run decompose");
}

// Replaces the editor text with the steps the model returns. No result or an exception leaves the
// text as it was.
QCoro::Task<> InputActionsBar::runDecompose(QString text)
{
    if (!m_llm.isConfigured()) {
        SnackBar::show(
            this, QStringLiteral("No LLM configured — connect a model first."), SnackBar::Kind::refusal);
        co_return;
    }
    QPointer<InputActionsBar> self(this);
    // Set before the refresh, which reads it to put the busy bar in place of the button.
    m_isDecomposing = true;
    refresh();
    try {
        const std::optional<QString> steps = co_await InputBarActions::decompose(&m_llm, text);
        if (self && steps && m_editor.setText)
            m_editor.setText(*steps);
    } catch (const std::exception &failure) {
        if (self)
            SnackBar::show(
                this, QStringLiteral("Decompose failed: ") + failureText(failure), SnackBar::Kind::failure);
    }
    // Both success and a caught failure arrive here, so the busy state ends either way, unless the
    // bar itself is gone.
    if (!self)
        co_return;
    m_isDecomposing = false;
    refresh();
}

void InputActionsBar::showLoadWorkflowDialog()
{
    if (!m_workflows.loadDialog) {
        SnackBar::show(this, QStringLiteral("Workflows need the task server, which is not available."),
            SnackBar::Kind::refusal);
        return;
    }
    QPointer<InputActionsBar> self(this);
    // The callback is made before the dialog it has to close. Both share this slot, which is
    // filled once loadDialog returns, and its QPointer turns null when the dialog is deleted.
    auto dialogSlot = std::make_shared<QPointer<QDialog>>();
    QDialog *dialog = m_workflows.loadDialog(window(),
        [self, dialogSlot](const QString &prompt, bool isMultiStep, const QString &templateName, bool) {
            // Logs the prompt's length and not its text.
            appLogger().info(
                QStringLiteral("Workflow selected: isMultiStep=%1, templateName=%2, promptLength=%3")
                    .arg(isMultiStep ? QStringLiteral("true") : QStringLiteral("false"), templateName)
                    .arg(prompt.size()));
            // The dialog belongs to the window and not to the bar, so it can report a choice after
            // the bar has gone.
            if (!self)
                return;
            if (self->m_editor.setText)
                self->m_editor.setText(prompt);
            self->setLoadedWorkflowName(templateName);
            Q_EMIT self->workflowLoaded(templateName);
            // A single prompt is finished once it is in the editor, so the dialog closes. For a
            // multi-step workflow it is left open here.
            if (!isMultiStep && *dialogSlot)
                (*dialogSlot)->close();
        });
    *dialogSlot = dialog;
    // Closing deletes the dialog, which also empties the shared slot, so a late callback finds
    // null and does nothing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    MessageDialogs::openDismissible(dialog, 0.87);
}

void InputActionsBar::showSaveWorkflowDialog()
{
    // The slot is public and can be called while the save button is disabled, so the text is
    // checked here too.
    if (!hasText())
        return;
    if (!m_workflows.saveDialog) {
        SnackBar::show(this, QStringLiteral("Workflows need the task server, which is not available."),
            SnackBar::Kind::refusal);
        return;
    }
    QPointer<InputActionsBar> self(this);
    auto dialogSlot = std::make_shared<QPointer<QDialog>>();
    ScreenOpeners::SaveWorkflow args;
    // The text goes in untrimmed; hasText() trims only a view in order to test it.
    args.text = m_editor.text ? m_editor.text() : QString();
    args.name = m_loadedWorkflowName;
    // Closing needs only the slot, so the dialog closes even when the bar is gone; the text is put
    // back only while the bar exists.
    args.onApply = [self, dialogSlot](const QString &text) {
        if (*dialogSlot)
            (*dialogSlot)->close();
        if (self && self->m_editor.setText)
            self->m_editor.setText(text);
    };
    args.onCancel = [dialogSlot] {
        if (*dialogSlot)
            (*dialogSlot)->close();
    };
    QDialog *dialog = m_workflows.saveDialog(window(), std::move(args));
    *dialogSlot = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    MessageDialogs::openDismissible(dialog);
}

// The actions are made anew at each call with the states of that moment. refresh() does not reach
// them, so a list that is kept goes stale.
QList<QAction *> InputActionsBar::moreActions(QObject *parent)
{
    QList<QAction *> actions;
    if (m_chat.processingType() != ProcessingType::none) {
        auto *stop
            = new QAction(AppIcons::namedIcon(QStringLiteral("filled/stop_circle"), MaterialColors::red600),
                QStringLiteral("Stop processing"), parent);
        stop->setObjectName(QStringLiteral("stopProcessingAction"));
        // Connected straight to the chat, so stopping does not depend on this bar.
        connect(stop, &QAction::triggered, &m_chat, &ChatService::stopProcessing);
        actions << stop;
    }
    const QColor ink = palette().color(QPalette::WindowText);
    auto *decompose = new QAction(AppIcons::namedIcon(QStringLiteral("filled/route"), tertiary(this)),
        QStringLiteral("Decompose into sub-tasks"), parent);
    decompose->setObjectName(QStringLiteral("decomposeAction"));
    // Follows m_enabled here, while the bar's own button follows m_editorEnabled.
    decompose->setEnabled(m_enabled && hasText());
    connect(decompose, &QAction::triggered, this, &InputActionsBar::decomposePrompt);
    auto *load = new QAction(AppIcons::namedIcon(QStringLiteral("outlined/folder_open"), ink),
        QStringLiteral("Load workflow"), parent);
    load->setObjectName(QStringLiteral("loadWorkflowAction"));
    load->setEnabled(m_enabled);
    connect(load, &QAction::triggered, this, &InputActionsBar::showLoadWorkflowDialog);
    auto *save = new QAction(AppIcons::namedIcon(QStringLiteral("outlined/save"), ink),
        QStringLiteral("Save as workflow"), parent);
    save->setObjectName(QStringLiteral("saveWorkflowAction"));
    save->setEnabled(m_enabled && hasText());
    connect(save, &QAction::triggered, this, &InputActionsBar::showSaveWorkflowDialog);
    actions << decompose << load << save;
    return actions;
}
