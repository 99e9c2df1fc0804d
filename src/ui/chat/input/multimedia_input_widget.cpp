/*
 * Builds the chat input bar and keeps its controls in step with the engine, the text and the
 * attachments. The constructor makes the shared text controller and attachment list first, then
 * the editor, buttons and layouts that use them. Changes in the chat service, text, attachments or
 * recording lead to refresh(), which compares a snapshot of the state with the one last shown and
 * redraws only on a difference. Sending builds a message from text and attachments, empties the
 * bar and only then calls the send callback; restoreMessage() can put a refused message back.
 */
#include "ui/chat/input/multimedia_input_widget.h"
#include "core/task_start.h"
#include "ui/widgets/theme_palette.h"
#include "core/material_colors.h"
#include "ui/chat/input/attachment_pickers.h"
#include "ui/chat/input/attachment_strip.h"
#include "ui/chat/input/input_bar_forms.h"
#include "ui/chat/input/input_bar_look.h"
#include "ui/chat/input/input_recording.h"
#include "ui/chat/input/pending_attachments.h"

#include "chat/chat_service.h"
#include "content/input_message.h"
#include "llm/llm_service.h"
#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"
#include "media/audio_recorder.h"
#include "media/image_picker.h"
#include "media/speech_recognizer.h"
#include "tools/multi_mcp_manager.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

using namespace InputBarLook;

// Both notifiers may be null, and the bar then simply doesn't listen to them. The speech language
// is "en" until setSpeechLanguage() supplies another source.
MultimediaInputWidget::MultimediaInputWidget(SendCallback onSend, ChatService &chatService, bool enabled,
    std::optional<QString> statusText, TextNotifier *promptNotifier, TextNotifier *prefillNotifier,
    std::function<void()> onShowSkillText, QWidget *parent)
    : QWidget(parent)
    , m_onSend(std::move(onSend))
    , m_chat(&chatService)
    , m_enabled(enabled)
    , m_statusText(std::move(statusText))
    , m_promptNotifier(promptNotifier)
    , m_prefillNotifier(prefillNotifier)
    , m_onShowSkillText(std::move(onShowSkillText))
    , m_speechLanguage([] { return QStringLiteral("en"); })
{
    setObjectName(QStringLiteral("multimediaInput"));
    // These objects come before the widgets because the editor is built on the text controller,
    // the strip and pickers on the attachments, and editorHint(), called while the editor is
    // built, reads the attachments.
    m_textController = new TextController(this);
    m_attachments = new PendingAttachments(this);
    // The lambda holds a copy of the QPointer, so it sees null once the chat service is destroyed.
    // With no service or no model service the answer is true; otherwise the model service is asked
    // at each call.
    m_pickers = new AttachmentPickers(*m_attachments, *this, [chat = m_chat] {
        const LLMService *llm = chat ? chat->context().llmService : nullptr;
        return !llm || llm->isMultiModal();
    });
    m_recording = new InputRecording(*m_attachments, *this);
    // refresh() touches the editor and buttons, which don't exist yet at this point: nothing may
    // change the attachments or the recording before buildEditor() and buildControls() have run.
    connect(m_attachments, &PendingAttachments::changed, this, &MultimediaInputWidget::refresh);
    connect(m_recording, &InputRecording::changed, this, &MultimediaInputWidget::refresh);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_bar = new QFrame(this);
    m_bar->setObjectName(QStringLiteral("inputBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground);
    // Edged all round: on the dark ground the bar's own black reads as no edge.
    m_bar->setStyleSheet(QStringLiteral(
        "#inputBar { background: palette(base); border: 1px solid palette(mid); border-radius: 10px; }"));
    root->addWidget(m_bar);
    auto *column = new QVBoxLayout(m_bar);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(4);

    m_strip = new AttachmentStrip(*m_attachments, m_bar);
    column->addWidget(m_strip);
    buildEditor(chatService);
    buildControls();

    // The forms receive the finished control pointers, so this has to follow buildEditor() and
    // buildControls().
    m_forms = std::make_unique<InputBarForms>(m_bar,
        InputBarForms::Controls {
            m_editorScroll, m_sendButton, m_speechButton, m_attachButton, m_stopProcessing, m_moreButton });
    column->addWidget(m_forms->wide());
    column->addWidget(m_forms->compact());
    m_forms->compact()->hide();
    // m_compact is already false here, yet the call takes effect: the editor's scroll area still
    // has m_bar as its parent, and applyLayout() treats that as not placed yet.
    applyLayout(false);
    addBuiltInMoreActions();

    // Notifiers and the conversation reset.
    if (m_promptNotifier)
        connect(m_promptNotifier, &TextNotifier::changed, this, &MultimediaInputWidget::onPromptUpdate);
    if (m_prefillNotifier)
        connect(m_prefillNotifier, &TextNotifier::changed, this, &MultimediaInputWidget::onPrefillUpdate);
    qInfo("📝 MultimediaInputWidget: Listener added to promptNotifier");
    qInfo("%s",
        qUtf8Printable(QStringLiteral("📝 promptNotifier value: ")
            + (m_promptNotifier && m_promptNotifier->value() ? *m_promptNotifier->value()
                                                             : QStringLiteral("null"))));
    // The reset signal empties the bar, while the general change signal only redraws it. The
    // latter can fire very often, which is why refresh() has an early exit.
    connect(&chatService, &ChatService::conversationReset, this, &MultimediaInputWidget::onConversationReset);
    connect(&chatService, &ChatService::changed, this, &MultimediaInputWidget::refresh);
    // Ctrl+Enter sends from anywhere in the bar (Enter adds a line).
    for (const QKeySequence &keys :
        { QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter) }) {
        // Qt gives the main Return key and the keypad's Enter different key codes, so each needs
        // its own shortcut. Both go through the send button's click, so during a recording
        // Ctrl+Enter stops the recording instead of sending.
        auto *send = new QShortcut(keys, this);
        send->setObjectName(QStringLiteral("sendShortcut"));
        send->setContext(Qt::WidgetWithChildrenShortcut);
        connect(send, &QShortcut::activated, this, [this] {
            if (m_sendButton->isEnabled())
                m_sendButton->click();
        });
    }
    // Steps that are added or removed bring new fields and buttons, which have to be linked into
    // the tab chain again.
    connect(m_editor, &SubPromptListEditor::rowsChanged, this, &MultimediaInputWidget::applyTabOrder);
    refresh();
    applyTabOrder();
}

// The step editor in its scroll area, following the tool servers' groups.
void MultimediaInputWidget::buildEditor(ChatService &chatService)
{
    m_editorScroll = new QScrollArea(m_bar);
    m_editorScroll->setObjectName(QStringLiteral("editorScroll"));
    // The steps' fields and buttons take the focus, not the area around them.
    m_editorScroll->setFocusPolicy(Qt::NoFocus);
    m_editorScroll->setWidgetResizable(true);
    m_editorScroll->setFrameShape(QFrame::NoFrame);
    m_editorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a tool server manager the list stays empty and the editor starts with no groups.
    // With one, the connection below replaces the groups on each change.
    QList<ToolGroup> groups;
    if (MultiMCPManager *mcp = chatService.context().mcpManager)
        groups = mcp->toolGroups();
    m_editor = new SubPromptListEditor(
        m_textController, groups, 1, 4, editorHint(), m_enabled && !m_statusText, m_editorScroll);
    m_editorScroll->setWidget(m_editor);
    if (MultiMCPManager *mcp = chatService.context().mcpManager) {
        connect(mcp, &MultiMCPManager::changed, this,
            [this, mcp] { m_editor->setToolGroups(mcp->toolGroups()); });
    }
    // The height is fitted on the next pass of the event loop, so that the editor can first update
    // its size hint for the new text.
    connect(m_textController, &TextController::textChanged, this, [this] {
        refresh();
        QTimer::singleShot(0, this, &MultimediaInputWidget::fitEditorHeight);
    });
    // A field grows when its lines are laid out, which may be after its
    // text changed: the area then grows with it, so the row's buttons under
    // the field keep their place below it.
    connect(m_editor, &SubPromptListEditor::rowResized, this,
        [this] { QTimer::singleShot(0, this, &MultimediaInputWidget::fitEditorHeight); });
}

// Send, speech, attach, stop and more: placed by the wide and compact layouts.
void MultimediaInputWidget::buildControls()
{
    m_sendButton = new QToolButton(m_bar);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setFixedSize(40, 40);
    m_sendButton->setIconSize(QSize(20, 20));
    // The one button has two roles, chosen at the moment of the click: during a recording it stops
    // it, otherwise it sends. Stopping is a coroutine, so it is started as a task and the click
    // handler returns without waiting for its end.
    connect(m_sendButton, &QToolButton::clicked, this, [this] {
        if (m_recording->isRecording())
            startTask(m_recording->_stopRecording(), "Stop recording");
        else
            _sendMessage();
    });
    m_speechButton = roundButton(m_bar, QStringLiteral("speechButton"), QStringLiteral("Speech to text"));
    connect(m_speechButton, &QToolButton::clicked, this, &MultimediaInputWidget::_toggleSpeechToText);
    m_attachButton = roundButton(m_bar, QStringLiteral("attachButton"), QStringLiteral("Attach"));
    // With InstantPopup a press opens the menu directly, so this button needs no clicked handler
    // of its own.
    m_attachButton->setPopupMode(QToolButton::InstantPopup);
    m_attachMenu = new QMenu(m_attachButton);
    m_attachMenu->setObjectName(QStringLiteral("attachmentMenu"));
    // The value is both stored as the action's data and passed to _handleAttachmentAction(), so it
    // must be one of the strings that method takes. The visible text can change freely.
    const auto addEntry = [this](const QString &text, const QString &value) {
        QAction *action = m_attachMenu->addAction(text);
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value] { _handleAttachmentAction(value); });
        return action;
    };
    // Kept in a member because its visibility is decided anew each time the menu opens; the other
    // entries are always listed.
    m_takePhotoAction = addEntry(QStringLiteral("Take Photo"), QStringLiteral("camera"));
    addEntry(QStringLiteral("Choose Photo"), QStringLiteral("gallery"));
    addEntry(QStringLiteral("Choose File"), QStringLiteral("file"));
    addEntry(QStringLiteral("Record audio to upload"), QStringLiteral("audio"));
    // Asked when the menu opens, not when the bar is made: the answer loads
    // the capture devices.
    connect(m_attachMenu, &QMenu::aboutToShow, this,
        [this] { m_takePhotoAction->setVisible(ImagePicker::instance().hasCamera()); });
    m_attachButton->setMenu(m_attachMenu);
    m_stopProcessing
        = roundButton(m_bar, QStringLiteral("stopProcessingButton"), QStringLiteral("Stop processing"));
    m_stopProcessing->setIcon(LineIcons::icon(LineIcons::Kind::stopCircle, Red));
    connect(m_stopProcessing, &QToolButton::clicked, this, [this] {
        if (m_chat)
            m_chat->stopProcessing();
    });
    m_moreButton = roundButton(m_bar, QStringLiteral("moreActionsButton"), QStringLiteral("More actions"));
    // refresh() doesn't draw this icon, so its colour is tied to the palette here.
    ThemePalette::follow(m_moreButton, [more = m_moreButton] {
        more->setIcon(
            LineIcons::icon(LineIcons::Kind::moreHorizontal, more->palette().color(QPalette::WindowText)));
    });
    connect(m_moreButton, &QToolButton::clicked, this, &MultimediaInputWidget::_showMobileActionsSheet);
}

MultimediaInputWidget::~MultimediaInputWidget()
{
    // The recogniser is shared: stop only what this bar started.
    if (m_isListening)
        SpeechRecognizer::instance().stop();
}

QHBoxLayout *MultimediaInputWidget::toolbarSlot() const { return m_forms->toolbarSlot(); }

QVBoxLayout *MultimediaInputWidget::underSendSlot() const { return m_forms->underSendSlot(); }

QHBoxLayout *MultimediaInputWidget::compactLeadSlot() const { return m_forms->compactLeadSlot(); }

QHBoxLayout *MultimediaInputWidget::compactToolbarSlot() const { return m_forms->compactToolbarSlot(); }

// Switches between the wide and compact forms. It runs on every resize, so it returns at once if
// the form stays the same and the controls have already been placed. After a switch the look is
// redrawn, since it depends on the form, and the tab chain is rebuilt for the new reading order.
void MultimediaInputWidget::applyLayout(bool compact)
{
    if (compact == m_compact && m_editorScroll->parentWidget() != m_bar)
        return;
    m_compact = compact;
    m_forms->place(compact);
    refresh();
    applyTabOrder();
}

void MultimediaInputWidget::applyTabOrder()
{
    // Qt sets the tab order pair by pair: for speech, attach, send the loop links speech to attach
    // and then attach to send. A list of one widget or none makes no link.
    const QList<QWidget *> order = m_forms->tabOrder(m_compact, m_editor->controlsInOrder());
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// When the editor is locked, the request is only remembered; refresh() carries it out and clears
// it as soon as the text becomes editable.
void MultimediaInputWidget::focusEditor()
{
    // A text that takes no input yet (the engine is busy) gets the focus
    // once it does.
    if (m_editor->editorEnabled())
        m_editor->focusEnd();
    else
        m_refocusEditor = true;
}

void MultimediaInputWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The limit itself belongs to the wide form: 559 pixels gives compact, 560 gives wide.
    applyLayout(event->size().width() < NarrowBelow);
    // A new width can wrap the lines differently, so the height is fitted again after the form is
    // settled.
    fitEditorHeight();
}

void MultimediaInputWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icons refresh draws are in the palette's colours; its texts are
    // in the interface's language.
    if (event->type() == QEvent::PaletteChange)
        refresh();
    if (event->type() == QEvent::LanguageChange) {
        // The language isn't part of the snapshot, so without this reset refresh() would find
        // nothing changed and keep the old texts. A palette change needs no reset, because the
        // palette's cache key is in the snapshot.
        m_shownLook.reset();
        refresh();
    }
}

void MultimediaInputWidget::fitEditorHeight()
{
    // The area takes the editor's wanted height up to the cap: 120 stays 120, while 300 becomes
    // 230 and the rest is reached by scrolling.
    const int wanted = m_editor->sizeHint().height();
    m_editorScroll->setFixedHeight(qMin(wanted, MaxEditorHeight));
}

void MultimediaInputWidget::setInputEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    refresh();
}

// A status text replaces the editor's hint and locks the editor, whatever m_enabled says. Passing
// nullopt lifts that lock.
void MultimediaInputWidget::setStatusText(std::optional<QString> statusText)
{
    if (m_statusText == statusText)
        return;
    m_statusText = std::move(statusText);
    refresh();
}

void MultimediaInputWidget::setLoadedWorkflowName(std::optional<QString> name)
{
    // The name isn't part of the snapshot refresh() compares, so listeners are told directly, even
    // if the same name is set again.
    m_loadedWorkflowName = std::move(name);
    Q_EMIT stateChanged();
}

// The first match wins: a status text hides both other hints, and pending attachments turn the
// general hint into the caption hint.
QString MultimediaInputWidget::editorHint() const
{
    if (m_statusText)
        return *m_statusText;
    if (!m_attachments->isEmpty())
        return localized(&AppLocalizations::addACaptionHint, "Add a caption...");
    return localized(&AppLocalizations::typeAMessageHint, "Type a message…  (+) adds a step");
}

bool MultimediaInputWidget::canSend() const
{
    // A blank text would light the button for a press that sends nothing.
    return m_enabled && InputMessage::hasSomethingToSend(m_textController->text(), !m_attachments->isEmpty());
}

// Brings every control it draws in line with the current state and then emits stateChanged. It is
// cheap to call after any change, because an unchanged snapshot returns before anything is touched
// or emitted.
void MultimediaInputWidget::refresh()
{
    const bool busy = m_chat && m_chat->processingType() != ProcessingType::none;
    const bool recording = m_recording->isRecording();
    // Whatever the code below displays must be represented in this snapshot. A new input left out
    // of it would not show until some other field happened to change.
    const Look look { m_enabled, m_statusText, !m_attachments->isEmpty(), m_isListening, recording, busy,
        m_compact, canSend(), palette().cacheKey() };
    if (m_shownLook == look)
        return;
    m_shownLook = look;
    const QColor primary = palette().color(QPalette::Highlight);
    m_editor->setHintText(editorHint());
    const bool editable = m_enabled && !m_statusText;
    // Only the step from editable to locked records the focus; a later refresh while still locked
    // leaves the flag alone, so a request from focusEditor() survives. This must come before
    // setEditorEnabled(), since disabling the field moves the focus away.
    if (!editable && m_editor->editorEnabled()) {
        const QWidget *focus = QApplication::focusWidget();
        m_refocusEditor = focus && m_editor->isAncestorOf(focus);
    }
    m_editor->setEditorEnabled(editable);
    if (editable && m_refocusEditor) {
        // Cleared even if another window keeps the focus below, so the request is dropped rather
        // than carried out at some later moment.
        m_refocusEditor = false;
        // The toolkit moved it on when the text was taken away; back unless
        // another window (a dialog) has it now.
        const QWidget *focus = QApplication::focusWidget();
        if (!focus || focus->window() == window())
            m_editor->focusEnd();
    }
    m_speechButton->setEnabled(m_enabled);
    // Red wins while listening, even if the bar is disabled; otherwise the highlight colour marks
    // a usable button and grey a disabled one.
    m_speechButton->setIcon(m_isListening
            ? LineIcons::icon(LineIcons::Kind::micFilled, Red)
            : LineIcons::icon(LineIcons::Kind::mic, m_enabled ? primary : Grey));
    m_attachButton->setEnabled(m_enabled);
    m_attachButton->setIcon(LineIcons::icon(
        LineIcons::Kind::paperclip, m_enabled ? palette().color(QPalette::WindowText) : Grey));
    m_stopProcessing->setVisible(busy && !m_compact);

    const bool filled = recording || canSend();
    // A recording keeps the button enabled even with no text or with the bar disabled, because
    // this button is what stops it.
    m_sendButton->setEnabled(recording || canSend());
    m_sendButton->setIcon(LineIcons::icon(
        recording ? LineIcons::Kind::stop : LineIcons::Kind::send, filled ? QColor(Qt::white) : Grey));
    m_sendButton->setToolTip(recording ? QStringLiteral("Stop recording")
                                       : localized(&AppLocalizations::sendWithKeys, "Send (Ctrl+Enter)"));
    // The radius of 20 is half the button's fixed 40 pixels, which makes the background a circle.
    m_sendButton->setStyleSheet(
        QStringLiteral("QToolButton { border-radius: 20px; background: %1; }")
            .arg(filled ? primary.name() : palette().color(QPalette::Midlight).name()));
    Q_EMIT stateChanged();
}

const QList<MessageAttachment> &MultimediaInputWidget::attachments() const { return m_attachments->items(); }

void MultimediaInputWidget::addAttachment(MessageAttachment attachment)
{
    m_attachments->add(std::move(attachment));
}

bool MultimediaInputWidget::isRecording() const { return m_recording->isRecording(); }

QWidget *MultimediaInputWidget::attachmentStrip() const { return m_strip; }

void MultimediaInputWidget::restoreMessage(const ChatMessage &message)
{
    const QString typed = m_textController->text();
    // With "b" typed since and "a" coming back, the text becomes "a", a line break, then "b". If
    // only blanks were typed they are replaced, and a message without text leaves what was typed
    // untouched.
    if (typed.trimmed().isEmpty())
        m_textController->setText(message.content);
    else if (!message.content.isEmpty())
        m_textController->setText(message.content + QStringLiteral("\n") + typed);
    if (message.attachments)
        m_attachments->putBack(*message.attachments);
    refresh();
}

// Called by the send button and, for prompts arriving through the notifier, by a timer. The second
// path doesn't pass the button's enabled state, so the checks are made here again.
void MultimediaInputWidget::_sendMessage()
{
    if (!m_enabled)
        return;
    // The message has to be built while the text and attachments are still there, as both are
    // cleared below. No value means there was nothing to send, and the bar is left as it is.
    const std::optional<ChatMessage> message = InputMessage::buildUserMessage(
        m_textController->text(), m_attachments->items(), QDateTime::currentMSecsSinceEpoch());
    if (!message)
        return;
    if (message->processAsMultiStep)
        appLogger().info(QStringLiteral("📋 Multi-step prompt detected, sending as multi-step task"));
    // Emptied before the hand-over: a send path that puts a refused message
    // back may do so before it returns. Emptied, the steps are made anew: the
    // focus stays in the text (it comes back there after the answer).
    const QWidget *focus = QApplication::focusWidget();
    const bool typing = focus && m_editor->isAncestorOf(focus);
    m_textController->clear();
    m_attachments->clear();
    if (typing)
        m_editor->focusEnd();
    // The bar is redrawn as empty before the callback runs, so anything the callback puts back is
    // drawn on top of a settled state.
    refresh();
    if (m_onSend)
        m_onSend(*message);
}

// ---- Notifiers and reset

void MultimediaInputWidget::onPromptUpdate()
{
    const std::optional<QString> value = m_promptNotifier->value();
    appLogger().info(QStringLiteral("📝 MultimediaInputWidget: promptNotifier changed: ")
        + value.value_or(QStringLiteral("null")));
    if (!value || value->isEmpty()) {
        appLogger().warning(
            QStringLiteral("⚠️ MultimediaInputWidget: Prompt was null or empty, ignoring"));
        return;
    }
    m_textController->setText(*value);
    setLoadedWorkflowName(std::nullopt);
    // The value is consumed so that it isn't taken twice. If clearing it notifies again, that
    // nested call ends at the check for null above.
    m_promptNotifier->setValue(std::nullopt);
    QPointer<MultimediaInputWidget> self(this);
    // Sending waits for the next pass of the event loop, when the bar may already be gone. The
    // timer therefore runs in the application's context with a guarded pointer: with the bar as
    // context it would be dropped silently, without the warning. If the bar is disabled by then,
    // _sendMessage() returns and the prompt stays in the editor.
    QTimer::singleShot(0, qApp, [self] {
        if (!self) {
            appLogger().warning(
                QStringLiteral("⚠️ MultimediaInputWidget: gone before the prompt could be sent"));
            return;
        }
        self->_sendMessage();
    });
}

// Unlike a prompt, a prefill is only put into the editor for the user to go on with. A hidden bar
// ignores it and leaves the value in the notifier; a visible one replaces the typed text and
// consumes it.
void MultimediaInputWidget::onPrefillUpdate()
{
    const std::optional<QString> value = m_prefillNotifier->value();
    if (!value || value->isEmpty() || !isVisible())
        return;
    m_textController->setText(*value);
    m_prefillNotifier->setValue(std::nullopt);
}

// A new conversation starts with an empty bar: text, attachments and the loaded workflow's name
// all belong to the old one.
void MultimediaInputWidget::onConversationReset()
{
    m_textController->clear();
    m_attachments->clear();
    setLoadedWorkflowName(std::nullopt);
    refresh();
}
