#pragma once

#include "records/chat_message.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class AttachmentPickers;
class AttachmentStrip;
class ChatService;
class InputBarForms;
class InputRecording;
class PendingAttachments;
class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SubPromptListEditor;
class TextController;
class TextNotifier;

// The strip at the foot of the chat screen in which the user composes a
// prompt: the step editor, speech input, the send button, and the parts it
// is made of: the pending attachments with their strip and pickers, and the
// audio recording. Below 560 pixels of width it takes a compact form whose
// "More actions" sheet holds the attachment and speech entries. Other parts
// add their controls through the slots and the sheet.
class MultimediaInputWidget : public QWidget
{
    Q_OBJECT
public:
    // Started by the bar without waiting.
    using SendCallback = std::function<void(ChatMessage)>;

    static constexpr int NarrowBelow = 560;
    static constexpr int MaxEditorHeight = 230;

    // One entry of the "More actions" sheet. Entries are listed by order.
    struct MoreAction {
        QString id;
        int order = 0;
        std::function<QString()> text;
        std::function<QIcon()> icon;
        std::function<bool()> shown = [] { return true; };
        std::function<bool()> enabled = [] { return true; };
        std::function<void()> run;
    };

    MultimediaInputWidget(SendCallback onSend, ChatService &chatService, bool enabled,
        std::optional<QString> statusText, TextNotifier *promptNotifier, TextNotifier *prefillNotifier,
        std::function<void()> onShowSkillText, QWidget *parent = nullptr);
    ~MultimediaInputWidget() override;

    // The chat screen passes fresh values after every change of the engine.
    void setInputEnabled(bool enabled);
    void setStatusText(std::optional<QString> statusText);
    bool inputEnabled() const { return m_enabled; }
    // The language speech input listens for ("en", "de").
    void setSpeechLanguage(std::function<QString()> language) { m_speechLanguage = std::move(language); }

    // ---- Extension points
    void addMoreAction(MoreAction action);
    QList<MoreAction> moreActions() const;
    QHBoxLayout *toolbarSlot() const; // wide: after "Stop processing"
    QVBoxLayout *underSendSlot() const; // wide: under the send button
    QHBoxLayout *compactLeadSlot() const; // compact: left of the toolbar
    QHBoxLayout *compactToolbarSlot() const; // compact: before "More actions"

    // ---- State
    TextController &textController() const { return *m_textController; }
    SubPromptListEditor *editor() const { return m_editor; }
    const QList<MessageAttachment> &attachments() const;
    void addAttachment(MessageAttachment attachment);
    bool isRecording() const;
    bool isListening() const { return m_isListening; }
    const std::optional<QString> &loadedWorkflowName() const { return m_loadedWorkflowName; }
    void setLoadedWorkflowName(std::optional<QString> name);
    bool isCompact() const { return m_compact; }
    bool canSend() const;
    QString editorHint() const;
    // Puts a message that could not be sent back: its text in front of
    // whatever was typed since, its attachments before any added since.
    void restoreMessage(const ChatMessage &message);
    // The focus into the text of the last step, at its end (where the user
    // types next).
    void focusEditor();
    // Tab moves through the bar in reading order: in the wide form the
    // speech and attach buttons, the toolbar, each step's text and buttons,
    // send and what is under it; in the compact form what leads, the steps,
    // the toolbar, "More actions" and send. Run again whenever controls
    // were added to the slots.
    void applyTabOrder();

    // ---- Controls (for the screen's tests and screenshots)
    QToolButton *sendButton() const { return m_sendButton; }
    QToolButton *speechButton() const { return m_speechButton; }
    QToolButton *attachButton() const { return m_attachButton; }
    QToolButton *stopProcessingButton() const { return m_stopProcessing; }
    QToolButton *moreActionsButton() const { return m_moreButton; }
    QMenu *attachmentMenu() const { return m_attachMenu; }
    QWidget *attachmentStrip() const;
    QScrollArea *editorScroll() const { return m_editorScroll; }

    // ---- Operations
    void _sendMessage();
    enum class AttachmentSource { camera, gallery, file, audio };
    void attach(AttachmentSource source);
    // "camera", "gallery", "file" or "audio", as the attachment menu lists them.
    void _handleAttachmentAction(const QString &action);
    void _toggleSpeechToText();
    void _showMobileActionsSheet();

Q_SIGNALS:
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildEditor(ChatService &chatService);
    void buildControls();
    void applyLayout(bool compact);
    void refresh();
    void fitEditorHeight();
    void onPromptUpdate();
    void onPrefillUpdate();
    void onConversationReset();
    void addBuiltInMoreActions();

    SendCallback m_onSend;
    QPointer<ChatService> m_chat;
    bool m_enabled;
    std::optional<QString> m_statusText;
    QPointer<TextNotifier> m_promptNotifier;
    QPointer<TextNotifier> m_prefillNotifier;
    std::function<void()> m_onShowSkillText;
    std::function<QString()> m_speechLanguage;

    TextController *m_textController = nullptr;
    PendingAttachments *m_attachments = nullptr;
    AttachmentPickers *m_pickers = nullptr;
    InputRecording *m_recording = nullptr;
    bool m_isListening = false;
    std::optional<QString> m_loadedWorkflowName;
    QList<MoreAction> m_moreActions;
    bool m_compact = false;
    // What the controls show now: the engine notifies on every streamed
    // chunk, and setting an icon or a style sheet costs a layout and a polish.
    struct Look {
        bool enabled = false;
        std::optional<QString> statusText;
        bool hasAttachments = false;
        bool listening = false;
        bool recording = false;
        bool busy = false;
        bool compact = false;
        bool canSend = false;
        qint64 palette = 0;
        bool operator==(const Look &) const = default;
    };
    std::optional<Look> m_shownLook;
    // The text had the focus when the engine took the input away (a send):
    // it gets it back when the answer is in.
    bool m_refocusEditor = false;

    QFrame *m_bar = nullptr;
    AttachmentStrip *m_strip = nullptr;
    std::unique_ptr<InputBarForms> m_forms;
    SubPromptListEditor *m_editor = nullptr;
    QScrollArea *m_editorScroll = nullptr;
    QToolButton *m_sendButton = nullptr;
    QToolButton *m_speechButton = nullptr;
    QToolButton *m_attachButton = nullptr;
    QToolButton *m_stopProcessing = nullptr;
    QToolButton *m_moreButton = nullptr;
    QMenu *m_attachMenu = nullptr;
    QAction *m_takePhotoAction = nullptr;
};
