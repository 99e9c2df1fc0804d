/*
 * Runs the input bar's secondary actions: attaching, speech to text and the "More actions" sheet.
 * The sheet is built from m_moreActions, a list kept sorted by order, whose entries are callbacks
 * asked afresh when it opens. Choosing an entry finishes the sheet and runs its callback, which
 * for the built-in ones leads to attach(), _toggleSpeechToText() or the chat's stopProcessing().
 * Picking and recording themselves are left to m_pickers and m_recording.
 */
#include "ui/chat/input/multimedia_input_widget.h"
#include "core/task_start.h"
#include "ui/chat/input/attachment_pickers.h"
#include "ui/chat/input/input_bar_look.h"
#include "ui/chat/input/input_recording.h"

#include "chat/chat_service.h"
#include "core/logger.h"
#include "media/image_picker.h"
#include "media/speech_recognizer.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QFrame>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

using namespace InputBarLook;

// ---- The attachment menu

void MultimediaInputWidget::_handleAttachmentAction(const QString &action)
{
    // A name that matches none of these is ignored.
    if (action == u"camera")
        attach(AttachmentSource::camera);
    else if (action == u"gallery")
        attach(AttachmentSource::gallery);
    else if (action == u"file")
        attach(AttachmentSource::file);
    else if (action == u"audio")
        attach(AttachmentSource::audio);
}

void MultimediaInputWidget::attach(AttachmentSource source)
{
    // The widget comes in as a parameter, not a capture: parameters are copied into the
    // coroutine's frame, while captures would go with the lambda when attach() returns, possibly
    // before the picker is done.
    const auto guarded = [](QPointer<MultimediaInputWidget> self, QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            const QString cause = failureText(std::current_exception());
            appLogger().error(QStringLiteral("Attachment action failed: ") + cause);
            if (self)
                SnackBar::show(
                    self, QStringLiteral("Failed to attach file: ") + cause, SnackBar::Kind::failure);
        }
    };
    QPointer<MultimediaInputWidget> self(this);
    switch (source) {
    case AttachmentSource::camera:
        startTask(guarded(self, m_pickers->_takePhoto()), "Take photo");
        break;
    case AttachmentSource::gallery:
        startTask(guarded(self, m_pickers->_pickImage()), "Pick image");
        break;
    case AttachmentSource::file:
        startTask(guarded(self, m_pickers->_pickFile()), "Pick file");
        break;
    case AttachmentSource::audio:
        // Not guarded, because _recordAudio() catches and shows its own failures.
        startTask(m_recording->_recordAudio(), "Record audio");
        break;
    }
}

// ---- Speech input

void MultimediaInputWidget::_toggleSpeechToText()
{
    SpeechRecognizer &recognizer = SpeechRecognizer::instance();
    // Stopping clears the flag at once and does not wait for the recognizer's status callback.
    if (m_isListening) {
        recognizer.stop();
        m_isListening = false;
        refresh();
        return;
    }
    QPointer<MultimediaInputWidget> self(this);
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
            // Listening can also end without a press; these two statuses then clear the flag.
            // Other statuses are only logged.
            if (self && (status == u"done" || status == u"notListening")) {
                self->m_isListening = false;
                self->refresh();
            }
        });
    if (!available) {
        SnackBar::show(this, QStringLiteral("Speech recognition not available"), SnackBar::Kind::refusal);
        return;
    }
    // Set before listen(), so an end reported from within that call is not overwritten.
    m_isListening = true;
    refresh();
    // Each result replaces the editor's whole text: "hello" followed by "hello world" leaves
    // "hello world".
    recognizer.listen([self](const QString &words, bool) {
        if (!self)
            return;
        self->m_textController->setText(words);
        self->m_editor->focusEnd();
    });
}

// ---- "More actions"

void MultimediaInputWidget::addBuiltInMoreActions()
{
    QPointer<MultimediaInputWidget> self(this);
    const auto enabled = [self] { return self && self->m_enabled; };
    // The values are id, order, text, icon, shown, enabled and run. The orders go up in tens, so
    // another entry can be put between two of these.
    addMoreAction({ QStringLiteral("speech"), 10,
        [self] {
            return self && self->m_isListening ? QStringLiteral("Stop listening")
                                               : QStringLiteral("Speech to text");
        },
        [self] {
            return self && self->m_isListening
                ? LineIcons::icon(LineIcons::Kind::micFilled, Red)
                : LineIcons::icon(LineIcons::Kind::mic, self->palette().color(QPalette::WindowText));
        },
        [] { return true; }, enabled,
        [self] {
            if (self)
                self->_toggleSpeechToText();
        } });
    addMoreAction({ QStringLiteral("camera"), 20, [] { return QStringLiteral("Take photo"); },
        [self] {
            return LineIcons::icon(LineIcons::Kind::camera, self->palette().color(QPalette::WindowText));
        },
        [] { return ImagePicker::instance().hasCamera(); }, enabled,
        [self] {
            if (self)
                self->attach(AttachmentSource::camera);
        } });
    addMoreAction({ QStringLiteral("file"), 30, [] { return QStringLiteral("Choose photo / file"); },
        [self] {
            return LineIcons::icon(LineIcons::Kind::photo, self->palette().color(QPalette::WindowText));
        },
        [] { return true; }, enabled,
        [self] {
            if (self)
                self->attach(AttachmentSource::file);
        } });
    // Enabled without looking at m_enabled, which the hookup turns off while the engine is
    // processing, the very time this entry is shown.
    addMoreAction({ QStringLiteral("stopProcessing"), 40, [] { return QStringLiteral("Stop processing"); },
        [] { return LineIcons::icon(LineIcons::Kind::stopCircle, Red); },
        [self] { return self && self->m_chat && self->m_chat->processingType() != ProcessingType::none; },
        [] { return true; },
        [self] {
            if (self && self->m_chat)
                self->m_chat->stopProcessing();
        } });
}

void MultimediaInputWidget::addMoreAction(MoreAction action)
{
    // Finds the first entry with a greater order. With 10, 20, 30 and 40 present, 25 goes before
    // 30, and a second 30 goes after the first, since equal orders do not match. With none greater
    // the action is appended.
    const auto at = std::find_if(m_moreActions.begin(), m_moreActions.end(),
        [&](const MoreAction &a) { return a.order > action.order; });
    m_moreActions.insert(at, std::move(action));
}

QList<MultimediaInputWidget::MoreAction> MultimediaInputWidget::moreActions() const { return m_moreActions; }

void MultimediaInputWidget::_showMobileActionsSheet()
{
    // Created without a parent; setWidget() below gives it to the scroll area.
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
    // The callbacks are asked once per opening, so an entry keeps its text, icon and enabled state
    // while the sheet is up.
    for (const MoreAction &action : std::as_const(m_moreActions)) {
        if (!action.shown())
            continue;
        auto *entry = new QPushButton(action.icon(), action.text(), content);
        entry->setObjectName(QStringLiteral("moreAction_") + action.id);
        entry->setFlat(true);
        entry->setIconSize(QSize(22, 22));
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; }"));
        entry->setEnabled(action.enabled());
        // Copied, so the click does not depend on the list, whose elements may have moved since.
        const std::function<void()> run = action.run;
        connect(entry, &QPushButton::clicked, sheet, [sheet, run] {
            // The sheet is finished before the action runs, as the action may open a picker of its
            // own.
            sheet->finish();
            if (run)
                run();
        });
        list->addWidget(entry);
    }
    // Needs the entries in place, as the hint grows with them. A hint of 240 gives 240, one of
    // 2600 gives 2000.
    scroll->setMinimumHeight(qMin(content->sizeHint().height(), 2000));
    sheet->open();
}
