/*
 * Builds a message input bar: a text editor, a strip of attachment tiles, and controls for
 * sending, dictation, attaching and audio recording. User actions change a few fields (text,
 * attachments, the recording and listening flags), and refresh() derives the look of the controls
 * from them. Tiles are separate: rebuildStrip() must run when the attachment list gains or loses
 * an entry that should show. Pickers and the recorder are coroutines that can outlive the widget,
 * so they hold a QPointer and test it after a wait before touching members. Sending builds a
 * message, empties the bar and then passes the message to the callback given at construction. One
 * set of controls serves a wide and a compact layout, and applyLayout() moves the shared widgets
 * between them.
 */
#include "ui/chat/multimedia_input_widget.h"

#include "chat/chat_service.h"
#include "content/input_message.h"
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

#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace {

const QColor Grey(0x9E, 0x9E, 0x9E);
const QColor Red(0xE5, 0x39, 0x35);
const QColor Orange(0xFB, 0x8C, 0x00);
const QString MultimodalImageWarning = QStringLiteral("⚠️ Image upload requires multimodal LLM (Gemini, GPT-4, etc.)");
const QString MultimodalAudioWarning = QStringLiteral("⚠️ Audio upload requires multimodal LLM (Gemini, GPT-4, etc.)");

// Attachment ids are the current time in milliseconds, so two attachments added within the same
// millisecond get the same id. Code that looks one up must not rely on the id alone.
QString nowId() { return QString::number(QDateTime::currentMSecsSinceEpoch()); }

// Maps the file kind that InputMessage finds for a name to a drawable icon. The switch has no
// default label, so a compiler can warn when an enum value is added without a case. The generic
// kind leaves the switch and gets the plain file icon.
LineIcons::Kind iconForFile(const QString &name)
{
    switch (InputMessage::fileIconFor(name)) {
    case InputMessage::FileIcon::pdf:
        return LineIcons::Kind::pdf;
    case InputMessage::FileIcon::document:
        return LineIcons::Kind::document;
    case InputMessage::FileIcon::table:
        return LineIcons::Kind::table;
    case InputMessage::FileIcon::text:
        return LineIcons::Kind::text;
    case InputMessage::FileIcon::archive:
        return LineIcons::Kind::archive;
    case InputMessage::FileIcon::image:
        return LineIcons::Kind::image;
    case InputMessage::FileIcon::audio:
        return LineIcons::Kind::audio;
    case InputMessage::FileIcon::video:
        return LineIcons::Kind::video;
    case InputMessage::FileIcon::generic:
        break;
    }
    return LineIcons::Kind::file;
}

// The parent owns the button, so callers do not delete it. The icon is left unset because several
// callers change it with the state in refresh().
QToolButton *roundButton(QWidget *parent, const QString &objectName, const QString &tooltip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    return button;
}

} // namespace

// The order of construction matters: the text controller comes before the editor that takes it,
// and the shared buttons come before buildWide(), which places some of them. Both layouts must
// exist before applyLayout(), and all the controls before the first refresh(), since it touches
// them without null checks. The notifiers may be null and are then not connected.
MultimediaInputWidget::MultimediaInputWidget(SendCallback onSend, ChatService &chatService, bool enabled,
                                             std::optional<QString> statusText, TextNotifier *promptNotifier,
                                             TextNotifier *prefillNotifier, std::function<void()> onShowSkillText,
                                             QWidget *parent)
    : QWidget(parent)
    , m_onSend(std::move(onSend))
    , m_chat(&chatService)
    , m_enabled(enabled)
    , m_statusText(std::move(statusText))
    , m_promptNotifier(promptNotifier)
    , m_prefillNotifier(prefillNotifier)
    , m_onShowSkillText(std::move(onShowSkillText))
    , m_speechLanguage([] { return QStringLiteral("en"); })
    , m_audioRecorder(AudioRecorders::make())
{
    setObjectName(QStringLiteral("multimediaInput"));
    m_textController = new TextController(this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_bar = new QFrame(this);
    m_bar->setObjectName(QStringLiteral("inputBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground);
    // The #inputBar selector limits the background and the top border to this frame. Without it
    // the rule would cascade to the child widgets.
    m_bar->setStyleSheet(QStringLiteral("#inputBar { background: palette(base); border-top: 1px solid palette(mid); }"));
    root->addWidget(m_bar);
    auto *column = new QVBoxLayout(m_bar);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(4);

    // Attachment strip.
    m_strip = new QWidget(m_bar);
    m_strip->setObjectName(QStringLiteral("attachmentStrip"));
    auto *stripColumn = new QVBoxLayout(m_strip);
    stripColumn->setContentsMargins(0, 0, 0, 0);
    auto *stripHead = new QHBoxLayout;
    auto *clip = new QLabel(m_strip);
    clip->setPixmap(LineIcons::icon(LineIcons::Kind::paperclip, palette().color(QPalette::WindowText)).pixmap(16, 16));
    stripHead->addWidget(clip);
    stripHead->addWidget(new QLabel(QStringLiteral("Attachments"), m_strip));
    stripHead->addStretch(1);
    auto *clearAll = roundButton(m_strip, QStringLiteral("clearAttachments"), QStringLiteral("Clear"));
    clearAll->setIcon(LineIcons::icon(LineIcons::Kind::close, palette().color(QPalette::WindowText)));
    connect(clearAll, &QToolButton::clicked, this, [this] {
        m_attachments.clear();
        refresh();
    });
    stripHead->addWidget(clearAll);
    stripColumn->addLayout(stripHead);
    auto *tileScroll = new QScrollArea(m_strip);
    // The height is fixed slightly above that of a tile. With the vertical bar switched off, a
    // long row of tiles scrolls sideways and the strip does not grow.
    tileScroll->setFixedHeight(TileSize + 4);
    tileScroll->setFrameShape(QFrame::NoFrame);
    tileScroll->setWidgetResizable(true);
    tileScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *tileHost = new QWidget(tileScroll);
    m_tiles = new QHBoxLayout(tileHost);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(8);
    tileScroll->setWidget(tileHost);
    stripColumn->addWidget(tileScroll);
    column->addWidget(m_strip);

    // Editor.
    m_editorScroll = new QScrollArea(m_bar);
    m_editorScroll->setObjectName(QStringLiteral("editorScroll"));
    m_editorScroll->setWidgetResizable(true);
    m_editorScroll->setFrameShape(QFrame::NoFrame);
    m_editorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QList<ToolGroup> groups;
    // Without an MCP manager the editor starts with an empty list of tool groups, and no update
    // connection is made below.
    if (MultiMCPManager *mcp = chatService.context().mcpManager)
        groups = mcp->toolGroups();
    m_editor = new SubPromptListEditor(m_textController, groups, 1, 4, editorHint(), m_enabled && !m_statusText,
                                       m_editorScroll);
    m_editorScroll->setWidget(m_editor);
    if (MultiMCPManager *mcp = chatService.context().mcpManager) {
        // Tool groups can change while the bar is open, so the editor gets a fresh list on each
        // change signal.
        connect(mcp, &MultiMCPManager::changed, this, [this, mcp] { m_editor->setToolGroups(mcp->toolGroups()); });
    }
    connect(m_textController, &TextController::textChanged, this, [this] {
        refresh();
        // The height is measured on a later pass of the event loop, so that the other handlers of
        // this text change can finish first and the size hint reflects the new text.
        QTimer::singleShot(0, this, &MultimediaInputWidget::fitEditorHeight);
    });

    // Shared controls.
    m_sendButton = new QToolButton(m_bar);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setFixedSize(40, 40);
    m_sendButton->setIconSize(QSize(20, 20));
    // One button does two jobs: while recording it ends the recording, otherwise it sends.
    // refresh() switches its icon and tooltip on the same flag, so the two must stay in step.
    connect(m_sendButton, &QToolButton::clicked, this, [this] {
        if (m_isRecording)
            _stopRecording();
        else
            _sendMessage();
    });
    m_speechButton = roundButton(m_bar, QStringLiteral("speechButton"), QStringLiteral("Speech to text"));
    connect(m_speechButton, &QToolButton::clicked, this, &MultimediaInputWidget::_toggleSpeechToText);
    m_attachButton = roundButton(m_bar, QStringLiteral("attachButton"), QStringLiteral("Attach"));
    m_attachButton->setPopupMode(QToolButton::InstantPopup);
    m_attachMenu = new QMenu(m_attachButton);
    m_attachMenu->setObjectName(QStringLiteral("attachmentMenu"));
    // The value string is both stored on the action and passed to _handleAttachmentAction(), which
    // selects the handler by comparing it. A new entry needs a matching branch there.
    const auto addEntry = [this](const QString &text, const QString &value) {
        QAction *action = m_attachMenu->addAction(text);
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value] { _handleAttachmentAction(value); });
        return action;
    };
    m_takePhotoAction = addEntry(QStringLiteral("Take Photo"), QStringLiteral("camera"));
    addEntry(QStringLiteral("Choose Photo"), QStringLiteral("gallery"));
    addEntry(QStringLiteral("Choose File"), QStringLiteral("file"));
    addEntry(QStringLiteral("Record audio to upload"), QStringLiteral("audio"));
    // Camera presence is checked once here for this menu, while the "More actions" sheet asks
    // again each time it opens.
    m_takePhotoAction->setVisible(ImagePicker::instance().hasCamera());
    m_attachButton->setMenu(m_attachMenu);
    m_stopProcessing = roundButton(m_bar, QStringLiteral("stopProcessingButton"), QStringLiteral("Stop processing"));
    m_stopProcessing->setIcon(LineIcons::icon(LineIcons::Kind::stopCircle, Red));
    connect(m_stopProcessing, &QToolButton::clicked, this, [this] {
        if (m_chat)
            m_chat->stopProcessing();
    });
    m_moreButton = roundButton(m_bar, QStringLiteral("moreActionsButton"), QStringLiteral("More actions"));
    m_moreButton->setIcon(LineIcons::icon(LineIcons::Kind::moreHorizontal, palette().color(QPalette::WindowText)));
    connect(m_moreButton, &QToolButton::clicked, this, &MultimediaInputWidget::_showMobileActionsSheet);

    buildWide();
    buildCompact();
    column->addWidget(m_wide);
    column->addWidget(m_compactBox);
    m_compactBox->hide();
    // The editor scroll area is still a direct child of m_bar at this point. That lets the call
    // pass the early return in applyLayout() and place the shared widgets for the first time.
    applyLayout(false);
    addBuiltInMoreActions();

    // Notifiers and the conversation reset.
    if (m_promptNotifier)
        connect(m_promptNotifier, &TextNotifier::changed, this, &MultimediaInputWidget::onPromptUpdate);
    if (m_prefillNotifier)
        connect(m_prefillNotifier, &TextNotifier::changed, this, &MultimediaInputWidget::onPrefillUpdate);
    qInfo("📝 MultimediaInputWidget: Listener added to promptNotifier");
    qInfo("%s", qUtf8Printable(QStringLiteral("📝 promptNotifier value: ")
                              + (m_promptNotifier && m_promptNotifier->value() ? *m_promptNotifier->value()
                                                                              : QStringLiteral("null"))));
    connect(&chatService, &ChatService::conversationReset, this, &MultimediaInputWidget::onConversationReset);
    connect(&chatService, &ChatService::changed, this, &MultimediaInputWidget::refresh);
    // The listeners do not run for state that was already there when they were connected, so the
    // first look is set by hand.
    refresh();
}

MultimediaInputWidget::~MultimediaInputWidget()
{
    // The recogniser is shared: stop only what this bar started.
    if (m_isListening)
        SpeechRecognizer::instance().stop();
}

// Lays out one row: speech and attach buttons, the editor column, then the send column. The editor
// and the send button are not placed here, because applyLayout() moves them in. m_toolbarSlot and
// m_underSendSlot stay empty at this stage and reserve positions for further widgets.
void MultimediaInputWidget::buildWide()
{
    m_wide = new QWidget(m_bar);
    auto *row = new QHBoxLayout(m_wide);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_speechButton, 0, Qt::AlignBottom);
    row->addWidget(m_attachButton, 0, Qt::AlignBottom);
    m_wideEditorColumn = new QVBoxLayout;
    m_wideEditorColumn->setSpacing(2);
    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(2);
    toolbar->addWidget(m_stopProcessing);
    m_toolbarSlot = new QHBoxLayout;
    m_toolbarSlot->setSpacing(2);
    toolbar->addLayout(m_toolbarSlot, 1);
    m_wideEditorColumn->addLayout(toolbar);
    row->addLayout(m_wideEditorColumn, 1);
    m_wideSendColumn = new QVBoxLayout;
    m_wideSendColumn->setSpacing(4);
    m_underSendSlot = new QVBoxLayout;
    // This slot takes index 0 for now. applyLayout() later inserts the send button at index 0,
    // which pushes the slot down and keeps it below the button.
    m_wideSendColumn->addLayout(m_underSendSlot);
    row->addLayout(m_wideSendColumn);
}

// Stacks a slot, then the toolbar. applyLayout() inserts the editor at index 1, between the two,
// so adding an item before the toolbar here means adjusting that index.
void MultimediaInputWidget::buildCompact()
{
    m_compactBox = new QWidget(m_bar);
    m_compactColumn = new QVBoxLayout(m_compactBox);
    m_compactColumn->setContentsMargins(0, 0, 0, 0);
    m_compactColumn->setSpacing(4);
    m_compactAboveEditorSlot = new QVBoxLayout;
    m_compactColumn->addLayout(m_compactAboveEditorSlot);
    m_compactToolbar = new QHBoxLayout;
    m_compactLeadSlot = new QHBoxLayout;
    // The chip at the left at its own width (cut when the row is short), the
    // buttons at the right, whatever the chip shows.
    m_compactToolbar->addLayout(m_compactLeadSlot);
    m_compactToolbar->addStretch(1);
    m_compactToolbarSlot = new QHBoxLayout;
    m_compactToolbar->addLayout(m_compactToolbarSlot);
    m_compactColumn->addLayout(m_compactToolbar);
}

// Switches between the two layouts by moving the same editor, send button and "More actions"
// button. Text, cursor and connections therefore survive the switch. Adding a widget to a layout
// under another parent reparents it and takes it out of its former layout, so no removal step is
// needed.
void MultimediaInputWidget::applyLayout(bool compact)
{
    // An unchanged mode normally needs no work, and resizeEvent() relies on this early exit. The
    // parent test makes the exception for the first call, when the editor still sits directly in
    // m_bar and has not been placed in either layout.
    if (compact == m_compact && m_editorScroll->parentWidget() != m_bar)
        return;
    // Set before the refresh() at the end, which reads it to decide whether the stop-processing
    // button may show.
    m_compact = compact;
    if (compact) {
        m_compactColumn->insertWidget(1, m_editorScroll);
        // The "More actions" button goes in before the send button, which keeps send at the far
        // right, after the stretch and the toolbar slot.
        m_compactToolbar->addWidget(m_moreButton);
        m_compactToolbar->addWidget(m_sendButton);
        // Compact mode has no room for these two. Their functions are reached through the sheet
        // that the "More actions" button opens.
        m_speechButton->hide();
        m_attachButton->hide();
        m_moreButton->show();
        m_wide->hide();
        m_compactBox->show();
    } else {
        m_wideEditorColumn->addWidget(m_editorScroll);
        m_wideSendColumn->insertWidget(0, m_sendButton, 0, Qt::AlignBottom | Qt::AlignHCenter);
        m_speechButton->show();
        m_attachButton->show();
        m_moreButton->hide();
        m_compactBox->hide();
        m_wide->show();
    }
    refresh();
}

// The comparison is strict: a width of exactly NarrowBelow still gets the wide layout. The height
// is fitted afterwards, when the editor is already in the layout it will be shown in.
void MultimediaInputWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout(event->size().width() < NarrowBelow);
    fitEditorHeight();
}

// The scroll area follows the editor's preferred height up to MaxEditorHeight. Beyond that the
// area stops growing and the content scrolls inside it.
void MultimediaInputWidget::fitEditorHeight()
{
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

// A status text replaces the hint and disables the editor for as long as it is set; std::nullopt
// lifts both. An empty string still counts as set, because only the presence of a value is tested.
void MultimediaInputWidget::setStatusText(std::optional<QString> statusText)
{
    if (m_statusText == statusText)
        return;
    m_statusText = std::move(statusText);
    refresh();
}

// Emits stateChanged() directly, without refresh(), because no control in this bar draws the
// workflow name. The signal goes out even if the name is the same as before.
void MultimediaInputWidget::setLoadedWorkflowName(std::optional<QString> name)
{
    m_loadedWorkflowName = std::move(name);
    Q_EMIT stateChanged();
}

// The order gives the priority: a status text wins over the caption prompt, which wins over the
// default hint. With both a status and an attachment, the status is shown.
QString MultimediaInputWidget::editorHint() const
{
    if (m_statusText)
        return *m_statusText;
    if (!m_attachments.isEmpty())
        return QStringLiteral("Add a caption...");
    return QStringLiteral("Type a message…  (+) adds a step");
}

// Text or an attachment is enough on its own. The text is not trimmed here, so a single space
// enables the button. buildUserMessage() has the final say when _sendMessage() runs.
bool MultimediaInputWidget::canSend() const
{
    return m_enabled && (!m_textController->text().isEmpty() || !m_attachments.isEmpty());
}

// Derives the state of the controls from the fields and can be called repeatedly. It shows or
// hides the attachment strip but does not touch its tiles, so a changed list also needs
// rebuildStrip(). It emits stateChanged() on each call, even if nothing differs, so a listener
// must not call back into it unconditionally.
void MultimediaInputWidget::refresh()
{
    const QColor primary = palette().color(QPalette::Highlight);
    m_editor->setHintText(editorHint());
    // The status text blocks typing but leaves the speech and attach buttons alone, since those
    // follow m_enabled only.
    m_editor->setEditorEnabled(m_enabled && !m_statusText);
    m_speechButton->setEnabled(m_enabled);
    m_speechButton->setIcon(m_isListening ? LineIcons::icon(LineIcons::Kind::micFilled, Red)
                                          : LineIcons::icon(LineIcons::Kind::mic, m_enabled ? primary : Grey));
    m_attachButton->setEnabled(m_enabled);
    m_attachButton->setIcon(LineIcons::icon(LineIcons::Kind::paperclip, m_enabled ? palette().color(QPalette::WindowText) : Grey));
    const bool busy = m_chat && m_chat->processingType() != ProcessingType::none;
    // In compact mode this button stays hidden even when the chat is busy. The sheet has its own
    // "Stop processing" entry for that case.
    m_stopProcessing->setVisible(busy && !m_compact);

    // Recording keeps the button active even with no text, no attachment or a disabled input.
    // Otherwise a running recording could not be ended from here.
    const bool filled = m_isRecording || canSend();
    m_sendButton->setEnabled(m_isRecording || canSend());
    m_sendButton->setIcon(LineIcons::icon(m_isRecording ? LineIcons::Kind::stop : LineIcons::Kind::send,
                                          filled ? QColor(Qt::white) : Grey));
    m_sendButton->setToolTip(m_isRecording ? QStringLiteral("Stop recording") : QStringLiteral("Send"));
    m_sendButton->setStyleSheet(QStringLiteral("QToolButton { border-radius: 20px; background: %1; }")
                                    .arg(filled ? primary.name() : palette().color(QPalette::Midlight).name()));
    m_strip->setVisible(!m_attachments.isEmpty());
    Q_EMIT stateChanged();
}

// Drops the current tiles and creates new ones from m_attachments, in list order. Nothing is
// updated in place, so tiles must not be kept across calls.
void MultimediaInputWidget::rebuildStrip()
{
    while (QLayoutItem *item = m_tiles->takeAt(0)) {
        // A tile's own remove button can lead here, which means the tile may still be inside its
        // click handler. deleteLater() postpones its destruction until control is back in the
        // event loop. The stretch at the end has no widget, hence the test.
        if (item->widget())
            item->widget()->deleteLater();
        // takeAt() hands ownership of the layout item to the caller, so it has to be deleted
        // separately from its widget.
        delete item;
    }
    for (const MessageAttachment &attachment : std::as_const(m_attachments)) {
        auto *tile = new QFrame;
        tile->setObjectName(QStringLiteral("attachmentTile"));
        tile->setFixedSize(TileSize, TileSize);
        tile->setStyleSheet(QStringLiteral("#attachmentTile { border: 1px solid palette(mid); border-radius: 8px; }"));
        auto *content = new QLabel(tile);
        content->setObjectName(QStringLiteral("tileContent"));
        content->setGeometry(0, 0, TileSize, TileSize);
        content->setAlignment(Qt::AlignCenter);
        QPixmap picture;
        if (attachment.type == AttachmentType::image) {
            // Bytes in memory are tried first and the path is the fallback. If neither gives a
            // picture, the tile shows an icon and a name like that of any other file.
            if (attachment.bytes)
                picture.loadFromData(*attachment.bytes);
            if (picture.isNull())
                picture.load(attachment.path);
        }
        if (!picture.isNull()) {
            // The picture is scaled until it covers the square, then cropped from its top-left
            // corner. One twice as wide as it is high becomes TileSize high and 2 × TileSize wide,
            // and the copy keeps the left half.
            content->setPixmap(picture.scaled(TileSize, TileSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                   .copy(0, 0, TileSize, TileSize));
        } else {
            auto *inner = new QVBoxLayout(content);
            inner->setContentsMargins(4, 8, 4, 4);
            auto *icon = new QLabel(content);
            icon->setAlignment(Qt::AlignCenter);
            icon->setPixmap(LineIcons::icon(iconForFile(attachment.name), palette().color(QPalette::WindowText))
                                .pixmap(30, 30));
            inner->addWidget(icon);
            auto *name = new QLabel(InputMessage::tileLabel(attachment.name), content);
            name->setObjectName(QStringLiteral("tileName"));
            name->setAlignment(Qt::AlignCenter);
            QFont small = name->font();
            // The name is drawn at 80 percent of the label's font size, so a 10 pt font becomes 8
            // pt.
            small.setPointSizeF(small.pointSizeF() * 0.8);
            name->setFont(small);
            inner->addWidget(name);
        }
        auto *remove = new QToolButton(tile);
        remove->setObjectName(QStringLiteral("removeAttachment"));
        // The button is 20 pixels wide and starts 22 pixels from the right edge, which leaves a
        // margin of 2 pixels on that side, the same as at the top.
        remove->setGeometry(TileSize - 22, 2, 20, 20);
        remove->setIcon(LineIcons::icon(LineIcons::Kind::close, Qt::white, 14));
        remove->setStyleSheet(QStringLiteral("QToolButton { background: #E53935; border-radius: 10px; }"));
        // The handler runs later, when the list may have changed, so it captures copies. A
        // reference to the attachment or its index could point at a different entry by then.
        const QString id = attachment.id;
        const QString name = attachment.name;
        connect(remove, &QToolButton::clicked, this, [this, id, name] {
            for (int i = 0; i < m_attachments.size(); ++i) {
                // The id is a millisecond stamp that two entries may share, so the name is
                // compared as well. The loop stops at the first match, and one click removes at
                // most one attachment.
                if (m_attachments[i].id == id && m_attachments[i].name == name) {
                    m_attachments.removeAt(i);
                    break;
                }
            }
            rebuildStrip();
            refresh();
        });
        m_tiles->addWidget(tile);
    }
    // The stretch takes up the spare width and keeps the tiles together at the left.
    m_tiles->addStretch(1);
}

// The common way in for pictures, files and recordings. Appending, rebuilding the tiles and
// refreshing belong together: the refresh shows the strip and enables sending.
void MultimediaInputWidget::addAttachment(MessageAttachment attachment)
{
    m_attachments.append(std::move(attachment));
    rebuildStrip();
    refresh();
}

// Puts a message back without losing what was typed since. With "a" in the message and "b" in the
// editor, the result is "a", a line break, then "b". An editor holding only blanks is overwritten,
// and an empty message leaves typed text alone.
void MultimediaInputWidget::restoreMessage(const ChatMessage &message)
{
    const QString typed = m_textController->text();
    if (typed.trimmed().isEmpty())
        m_textController->setText(message.content);
    else if (!message.content.isEmpty())
        m_textController->setText(message.content + QStringLiteral("\n") + typed);
    if (message.attachments && !message.attachments->isEmpty()) {
        // The restored attachments go before those added in the meantime, the same order as used
        // for the text.
        m_attachments = *message.attachments + m_attachments;
        rebuildStrip();
    }
    refresh();
}

// Builds the message from the editor and the attachments, empties the bar, then calls the
// callback. It checks m_enabled itself because onPromptUpdate() calls it without going through the
// button.
void MultimediaInputWidget::_sendMessage()
{
    if (!m_enabled)
        return;
    const std::optional<ChatMessage> message = InputMessage::buildUserMessage(
        m_textController->text(), m_attachments, QDateTime::currentMSecsSinceEpoch());
    // No message means there was nothing to send. Returning here, before anything is cleared,
    // leaves the bar as it was.
    if (!message)
        return;
    if (message->processAsMultiStep)
        appLogger().info(QStringLiteral("📋 Multi-step prompt detected, sending as multi-step task"));
    // Emptied before the hand-over: a send path that puts a refused message
    // back may do so before it returns.
    m_textController->clear();
    m_attachments.clear();
    rebuildStrip();
    refresh();
    if (m_onSend)
        m_onSend(*message);
}

// ---- Notifiers and reset

void MultimediaInputWidget::onPromptUpdate()
{
    const std::optional<QString> value = m_promptNotifier->value();
    appLogger().info(QStringLiteral("📝 MultimediaInputWidget: promptNotifier changed: ") + value.value_or(QStringLiteral("null")));
    // This also ends a nested call, should emptying the notifier below raise its change signal
    // again.
    if (!value || value->isEmpty()) {
        appLogger().warning(QStringLiteral("⚠️ MultimediaInputWidget: Prompt was null or empty, ignoring"));
        return;
    }
    m_textController->setText(*value);
    // The new text does not come from the loaded workflow, so that name is dropped.
    setLoadedWorkflowName(std::nullopt);
    m_promptNotifier->setValue(std::nullopt);
    QPointer<MultimediaInputWidget> self(this);
    // The context object is qApp and not this widget. With the widget as context, Qt would drop
    // the call on its destruction and the warning below could not be logged. The QPointer
    // therefore does the check.
    QTimer::singleShot(0, qApp, [self] {
        if (!self) {
            appLogger().warning(QStringLiteral("⚠️ MultimediaInputWidget: gone before the prompt could be sent"));
            return;
        }
        self->_sendMessage();
    });
}

// Fills the editor and leaves the sending to the user. A hidden bar returns without emptying the
// notifier, so the value stays there and is not used up by a bar nobody sees. Existing text is
// replaced.
void MultimediaInputWidget::onPrefillUpdate()
{
    const std::optional<QString> value = m_prefillNotifier->value();
    if (!value || value->isEmpty() || !isVisible())
        return;
    m_textController->setText(*value);
    m_prefillNotifier->setValue(std::nullopt);
}

// Discards unsent text and attachments along with the workflow name. It does not touch a running
// recording or dictation.
void MultimediaInputWidget::onConversationReset()
{
    m_textController->clear();
    m_attachments.clear();
    rebuildStrip();
    setLoadedWorkflowName(std::nullopt);
    refresh();
}

// ---- Attachments

void MultimediaInputWidget::_handleAttachmentAction(const QString &action)
{
    // The lambda captures nothing on purpose. The closure is gone when this function returns while
    // its coroutine may still be suspended. Parameters are copied into the coroutine frame,
    // captures are not, so the pointer and the task come in as parameters.
    const auto guarded = [](QPointer<MultimediaInputWidget> self, QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            const QString cause = failureText(std::current_exception());
            appLogger().error(QStringLiteral("Attachment action failed: ") + cause);
            if (self)
                SnackBar::show(self, QStringLiteral("Failed to attach file: ") + cause, SnackBar::Kind::failure);
        }
    };
    QPointer<MultimediaInputWidget> self(this);
    if (action == u"camera")
        guarded(self, _takePhoto());
    else if (action == u"gallery")
        guarded(self, _pickImage());
    else if (action == u"file")
        guarded(self, _pickFile());
    else if (action == u"audio")
        _recordAudio();
}

QCoro::Task<> MultimediaInputWidget::_takePhoto() { return pickPicture(true); }

QCoro::Task<> MultimediaInputWidget::_pickImage() { return pickPicture(false); }

// Shared by camera and gallery, which differ only in the picker call. Exceptions from the picker
// are not caught here and travel to the wrapper in _handleAttachmentAction().
QCoro::Task<> MultimediaInputWidget::pickPicture(bool camera)
{
    QPointer<MultimediaInputWidget> self(this);
    ImagePicker &picker = ImagePicker::instance();
    std::optional<PickedImage> picked;
    // Two statements: GCC 12 mishandles co_await inside a conditional expression.
    if (camera)
        picked = co_await picker.takePhoto(this);
    else
        picked = co_await picker.pickFromGallery(this);
    // The widget may have been destroyed while the picker was open, so self is tested before any
    // member is used. No picked image ends the action without a message.
    if (!self || !picked)
        co_return;
    QByteArray bytes = picked->bytes;
    // Picked images may come with their content or just with a path, and the file is read only in
    // the second case. If both give nothing, no attachment is added.
    if (bytes.isEmpty()) {
        QFile file(picked->path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    if (bytes.isEmpty()) {
        const QString cause = QStringLiteral("no picture data");
        appLogger().error(QStringLiteral("Failed to read image bytes: ") + cause);
        SnackBar::show(this, QStringLiteral("Failed to attach image: ") + cause, SnackBar::Kind::plain);
    } else {
        addAttachment(MessageAttachment { .id = nowId(),
                                          .type = AttachmentType::image,
                                          .path = picked->path,
                                          .name = picked->name,
                                          .size = bytes.size(),
                                          .mimeType = InputMessage::mimeTypeForName(picked->name),
                                          .bytes = bytes });
    }
    SnackBar::Options warning;
    warning.durationMs = 3000;
    warning.textColor = Orange;
    SnackBar::show(this, MultimodalImageWarning, warning);
}

// Passes a chosen file through three steps: get the bytes, refuse office documents, attach the
// rest. The attachment type follows from the MIME type, so a picture chosen here also gets an
// image tile if its type maps to AttachmentType::image.
QCoro::Task<> MultimediaInputWidget::_pickFile()
{
    QPointer<MultimediaInputWidget> self(this);
    const std::optional<PickedFile> file = co_await Platform::fileDialogs().openFile(QStringLiteral("Choose File"), {});
    if (!self || !file)
        co_return;
    QByteArray bytes = file->content;
    // The dialog's content is used if there is any; otherwise the file is read from disk. A failed
    // open leaves the bytes empty, which is not an error by itself.
    if (bytes.isEmpty() && !file->path.isEmpty()) {
        QFile onDisk(file->path);
        if (onDisk.open(QIODevice::ReadOnly))
            bytes = onDisk.readAll();
    }
    // Only a file with neither bytes nor path is turned down here. One that has a path goes on
    // even if its content is empty.
    if (bytes.isEmpty() && file->path.isEmpty()) {
        appLogger().error(QStringLiteral("File picker returned no path or bytes for: ") + file->name);
        SnackBar::show(this,
                       QStringLiteral("Unable to load file \"") + file->name
                           + QStringLiteral("\". The file may be too large for mobile browsers."),
                       SnackBar::Kind::refusal);
        co_return;
    }
    // The path is preferred for finding the type, with the display name as fallback when there is
    // no path. The attachment's path field below makes the same choice.
    const std::optional<QString> mime = InputMessage::mimeTypeForName(file->path.isEmpty() ? file->name : file->path);
    // The check comes before addAttachment(), so a refused document leaves the list unchanged and
    // the user sees the reason in a dialog.
    if (InputMessage::isRefusedOfficeDocument(file->name, mime)) {
        appLogger().warning(QStringLiteral("Office document not supported: ") + file->name + QStringLiteral(" (")
                            + mime.value_or(QString()) + u')');
        showOfficeRefusal(file->name);
        co_return;
    }
    const qint64 size = file->content.size();
    addAttachment(MessageAttachment { .id = nowId(),
                                      .type = InputMessage::attachmentTypeForMime(mime),
                                      .path = file->path.isEmpty() ? file->name : file->path,
                                      .name = file->name,
                                      .size = size,
                                      .mimeType = mime,
                                      .bytes = bytes });
    appLogger().info(QStringLiteral("📎 File attached: ") + file->name);
    appLogger().info(QStringLiteral("   Size: %1 bytes").arg(size));
    appLogger().info(QStringLiteral("   MIME: ") + mime.value_or(QStringLiteral("null")));
    appLogger().info(QStringLiteral("   Bytes loaded: %1").arg(bytes.size()));
    appLogger().info(QStringLiteral("   Platform: Native"));
    SnackBar::show(this, QStringLiteral("Attached: ") + file->name, SnackBar::Kind::plain, 2000);
}

// The dialog belongs to the top-level window and deletes itself when closed, so no pointer to it
// is kept.
void MultimediaInputWidget::showOfficeRefusal(const QString &name)
{
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("unsupportedFileDialog"));
    dialog->setWindowTitle(QStringLiteral("Unsupported File Type"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(LineIcons::icon(LineIcons::Kind::warning, Orange).pixmap(28, 28));
    head->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Unsupported File Type"), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title, 1);
    layout->addLayout(head);
    auto *text = new QLabel(InputMessage::officeRefusalText(name), dialog);
    text->setObjectName(QStringLiteral("unsupportedFileText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // open() shows the dialog window-modal and returns at once. Unlike exec() it runs no nested
    // event loop, which suits the coroutine that calls this.
    dialog->open();
}

// ---- Audio recording

QCoro::Task<> MultimediaInputWidget::_recordAudio()
{
    QPointer<MultimediaInputWidget> self(this);
    try {
        if (m_isRecording)
            co_await _stopRecording();
        else
            co_await _startRecording();
    } catch (...) {
        const QString cause = failureText(std::current_exception());
        appLogger().error(QStringLiteral("Audio recording error: ") + cause);
        if (self)
            SnackBar::show(self, QStringLiteral("Audio recording failed: ") + cause, SnackBar::Kind::failure);
    }
}

// Asks for permission, marks the bar as recording, then starts the recorder. A refusal returns
// before any state changes. Other failures are passed on to the caller.
QCoro::Task<> MultimediaInputWidget::_startRecording()
{
    QPointer<MultimediaInputWidget> self(this);
    const bool permitted = co_await m_audioRecorder->hasPermission();
    if (!self)
        co_return;
    if (!permitted) {
        SnackBar::show(this, QStringLiteral("Microphone permission denied. Please enable it in settings."),
                       SnackBar::Kind::refusal);
        co_return;
    }
    // Set before the recorder is started, so the send button already acts as a stop button while
    // the start is pending. The catch block below undoes it if the start fails.
    m_isRecording = true;
    refresh();
    try {
        // The time stamp keeps the file names of successive recordings apart. The file is
        // temporary: _stopRecording() reads it into memory and removes it.
        const QString path = Platform::folders().temporary() + QStringLiteral("/audio_")
            + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".m4a");
        co_await m_audioRecorder->start(path, RecordingSettings {});
    } catch (...) {
        if (self) {
            m_isRecording = false;
            refresh();
        }
        // Only the flag is put right here. Rethrowing leaves the message to _recordAudio(), so the
        // user sees one report and not two.
        throw;
    }
    if (!self)
        co_return;
    appLogger().info(QStringLiteral("Started audio recording"));
    SnackBar::Options options;
    options.kind = SnackBar::Kind::plain;
    options.durationMs = 0;
    options.leadingMic = true;
    options.subtitle = MultimodalAudioWarning;
    options.subtitleColor = Orange;
    options.actionLabel = QStringLiteral("STOP");
    // The snack bar may outlast the widget or the recording, so both are checked. As m_isRecording
    // is true at that moment, _recordAudio() takes its stop branch and handles any exception.
    options.action = [self] {
        if (self && self->m_isRecording)
            self->_recordAudio();
    };
    // Kept so that _stopRecording() can dismiss it, whichever button ended the recording.
    m_recordingSnack = SnackBar::show(this, QStringLiteral("Recording audio..."), options);
}

// Stops the recorder and turns its file into an attachment. Errors while reading or removing the
// file are caught here, whereas an exception from the recorder's stop() goes to the caller.
QCoro::Task<> MultimediaInputWidget::_stopRecording()
{
    QPointer<MultimediaInputWidget> self(this);
    if (m_recordingSnack)
        m_recordingSnack->dismiss();
    const std::optional<QString> path = co_await m_audioRecorder->stop();
    if (!self)
        co_return;
    // Cleared once the recorder has answered and before the result is looked at, so the bar leaves
    // recording mode even when no file came back.
    m_isRecording = false;
    refresh();
    if (!path) {
        appLogger().warning(QStringLiteral("Audio recording returned null path"));
        SnackBar::show(this, QStringLiteral("Recording cancelled or failed"), SnackBar::Kind::refusal);
        co_return;
    }
    appLogger().info(QStringLiteral("Audio recording stopped: ") + *path);
    try {
        QByteArray bytes;
        QFile file(*path);
        // A missing file does not throw at this point. It leaves the bytes empty and is reported
        // by the check further down as missing audio data.
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            bytes = file.readAll();
            file.close();
            // The audio is in memory by now and the attachment does not need the file. A failed
            // removal is treated as an error, and the recording is then not attached.
            if (!file.remove())
                throw std::runtime_error(file.errorString().toStdString());
        }
        // Takes the part after the last slash, so "/tmp/audio_1700.m4a" gives "audio_1700.m4a".
        // This bare name also serves as the attachment's path, since the file itself has been
        // removed.
        const QString name = path->section(u'/', -1);
        const QString mime = InputMessage::mimeTypeForName(name).value_or(QStringLiteral("audio/m4a"));
        if (bytes.isEmpty() || name.isEmpty())
            throw std::runtime_error("No audio data captured");
        addAttachment(MessageAttachment { .id = nowId(),
                                          .type = AttachmentType::audio,
                                          .path = name,
                                          .name = name,
                                          .size = bytes.size(),
                                          .mimeType = mime,
                                          .bytes = bytes });
        // The size is given in units of 1024 bytes with one decimal: 2560 bytes show as 2.5 KB.
        SnackBar::show(this, QStringLiteral("Audio recorded: %1 KB").arg(bytes.size() / 1024.0, 0, 'f', 1),
                       SnackBar::Kind::plain, 2000);
    } catch (...) {
        const QString cause = failureText(std::current_exception());
        appLogger().error(QStringLiteral("Failed to process audio recording: ") + cause);
        SnackBar::show(this, QStringLiteral("Failed to save audio: ") + cause, SnackBar::Kind::failure);
    }
}

// ---- Speech input

void MultimediaInputWidget::_toggleSpeechToText()
{
    SpeechRecognizer &recognizer = SpeechRecognizer::instance();
    if (m_isListening) {
        recognizer.stop();
        m_isListening = false;
        refresh();
        return;
    }
    QPointer<MultimediaInputWidget> self(this);
    // The language is asked for on each start, so a change takes effect the next time dictation is
    // switched on.
    const bool available = recognizer.initialize(
        m_speechLanguage(),
        [self](const QString &error) {
            appLogger().error(QStringLiteral("Speech recognition error: ") + error);
            if (self) {
                self->m_isListening = false;
                self->refresh();
            }
        },
        [self](const QString &status) {
            appLogger().info(QStringLiteral("Speech recognition status: ") + status);
            // The recogniser can end by itself, for example after a pause. These two states reset
            // the button, and other states are only logged.
            if (self && (status == u"done" || status == u"notListening")) {
                self->m_isListening = false;
                self->refresh();
            }
        });
    if (!available) {
        SnackBar::show(this, QStringLiteral("Speech recognition not available"), SnackBar::Kind::refusal);
        return;
    }
    // Set before listen(), so that an error or an end reported during that call can still clear
    // it. Setting it afterwards would overwrite the reset.
    m_isListening = true;
    refresh();
    recognizer.listen([self](const QString &words, bool) {
        if (!self)
            return;
        // Each result replaces the whole text, including anything typed before. The flag that
        // comes with the words is ignored, so each report is handled in the same way. The cursor
        // is then moved to the end.
        self->m_textController->setText(words);
        self->m_editor->focusEnd();
    });
}

// ---- "More actions"

void MultimediaInputWidget::addBuiltInMoreActions()
{
    QPointer<MultimediaInputWidget> self(this);
    const auto enabled = [self] { return self && self->m_enabled; };
    addMoreAction({ QStringLiteral("speech"), 10,
                    [self] { return self && self->m_isListening ? QStringLiteral("Stop listening") : QStringLiteral("Speech to text"); },
                    [self] {
                        return self && self->m_isListening ? LineIcons::icon(LineIcons::Kind::micFilled, Red)
                                                           : LineIcons::icon(LineIcons::Kind::mic, self->palette().color(QPalette::WindowText));
                    },
                    [] { return true; }, enabled, [self] { if (self) self->_toggleSpeechToText(); } });
    addMoreAction({ QStringLiteral("camera"), 20, [] { return QStringLiteral("Take photo"); },
                    [self] { return LineIcons::icon(LineIcons::Kind::camera, self->palette().color(QPalette::WindowText)); },
                    [] { return ImagePicker::instance().hasCamera(); }, enabled,
                    [self] { if (self) self->_handleAttachmentAction(QStringLiteral("camera")); } });
    addMoreAction({ QStringLiteral("file"), 30, [] { return QStringLiteral("Choose photo / file"); },
                    [self] { return LineIcons::icon(LineIcons::Kind::photo, self->palette().color(QPalette::WindowText)); },
                    [] { return true; }, enabled, [self] { if (self) self->_handleAttachmentAction(QStringLiteral("file")); } });
    // The enabled function returns true regardless of m_enabled, so processing can be stopped even
    // while the input is disabled. The entry is listed only while the chat is processing
    // something.
    addMoreAction({ QStringLiteral("stopProcessing"), 40, [] { return QStringLiteral("Stop processing"); },
                    [] { return LineIcons::icon(LineIcons::Kind::stopCircle, Red); },
                    [self] { return self && self->m_chat && self->m_chat->processingType() != ProcessingType::none; },
                    [] { return true; }, [self] { if (self && self->m_chat) self->m_chat->stopProcessing(); } });
}

// Keeps the list sorted by order, with entries of equal order in the sequence they were added.
// Given 10, 20 and 30, another 20 goes in front of the 30, after the existing 20. If no larger
// order is found, the entry goes to the end.
void MultimediaInputWidget::addMoreAction(MoreAction action)
{
    const auto at = std::find_if(m_moreActions.begin(), m_moreActions.end(),
                                 [&](const MoreAction &a) { return a.order > action.order; });
    m_moreActions.insert(at, std::move(action));
}

QList<MultimediaInputWidget::MoreAction> MultimediaInputWidget::moreActions() const { return m_moreActions; }

// Builds the sheet anew each time from the registered actions. The entries show the state at the
// moment of opening and do not follow later changes.
void MultimediaInputWidget::_showMobileActionsSheet()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("moreActionsList"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(8, 0, 8, 12);
    list->setSpacing(0);
    BottomSheet::Sizing sizing;
    sizing.fitContent = true;
    sizing.maximum = 0.75;
    sizing.draggable = false;
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto *sheet = new BottomSheet(this, scroll, sizing);
    sheet->setObjectName(QStringLiteral("moreActionsSheet"));
    for (const MoreAction &action : std::as_const(m_moreActions)) {
        // Visibility is tested before the button is created, so a hidden action takes up no space
        // in the list.
        if (!action.shown())
            continue;
        auto *entry = new QPushButton(action.icon(), action.text(), content);
        entry->setObjectName(QStringLiteral("moreAction_") + action.id);
        entry->setFlat(true);
        entry->setIconSize(QSize(22, 22));
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; }"));
        entry->setEnabled(action.enabled());
        // A copy of the function is captured, not a reference to the list element. The list could
        // change while the sheet is open, and the click would then use a dangling reference.
        const std::function<void()> run = action.run;
        connect(entry, &QPushButton::clicked, sheet, [sheet, run] {
            // The sheet is closed before the action runs, so that a picker, dialog or snack bar
            // opened by the action does not compete with it.
            sheet->finish();
            if (run)
                run();
        });
        list->addWidget(entry);
    }
    // Measured after the entries have been added, because the size hint depends on them. The value
    // is capped: a list 300 pixels high asks for 300, one of 2500 asks for 2000.
    scroll->setMinimumHeight(qMin(content->sizeHint().height(), 2000));
    sheet->open();
}
