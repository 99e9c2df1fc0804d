/*
 * Gives the input bar's source files one set of warning texts, colours and small helpers, so that
 * their notices and buttons look and read alike. Everything is inline, so several source files can
 * include the header and still share one definition. The helpers keep no state of their own: they
 * work from their arguments or the clock.
 */
#pragma once

// What the input bar's parts share: colours, warnings, round buttons.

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

namespace InputBarLook {

// Built during static initialisation, so other static initialisers should not read them.
inline const QColor Grey(0x9E, 0x9E, 0x9E);
inline const QColor Red(0xE5, 0x39, 0x35);
inline const QColor Orange(0xFB, 0x8C, 0x00);
inline const QString MultimodalImageWarning
    = QStringLiteral("⚠️ Image upload requires multimodal LLM (Gemini, GPT-4, etc.)");
inline const QString MultimodalAudioWarning
    = QStringLiteral("⚠️ Audio upload requires multimodal LLM (Gemini, GPT-4, etc.)");

// Milliseconds since 1970 as decimal text, e.g. "1700000000123"; two ids differ only when taken in
// different milliseconds.
inline QString nowId() { return QString::number(QDateTime::currentMSecsSinceEpoch()); }

// The switch has no default, so a compiler can warn about a new FileIcon; generic leaves the
// switch and gets the plain file icon.
inline LineIcons::Kind iconFor(InputMessage::FileIcon icon)
{
    switch (icon) {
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

// The parent owns the button. The caller still has to set the icon and connect the click.
inline QToolButton *roundButton(QWidget *parent, const QString &objectName, const QString &tooltip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    return button;
}

} // namespace InputBarLook
