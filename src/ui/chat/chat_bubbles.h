#pragma once

#include "ui/widgets/snack_bar.h"

#include <QObject>

enum class BubbleAction;
class DovrelAIApp;
class ImageLoader;
class MathTypesetter;
class QWidget;
class TranscriptView;
struct ChatMessage;

// What the transcript's bubbles need and do: their cards, the formula and
// picture sources with one cache each, the links they open, and their
// actions (copy, reset, the prompt's and a tool call's text, full screen).
class ChatBubbles : public QObject
{
    Q_OBJECT
public:
    // screen: where the bubbles' dialogs open.
    ChatBubbles(DovrelAIApp &app, TranscriptView *transcript, QWidget *screen);

    // The formula engine started on its own thread, before a formula needs it.
    void warmUpMath();

Q_SIGNALS:
    // A notice for the screen's snack bar.
    void notice(const QString &text, SnackBar::Kind kind, int ms);

private:
    void onAction(BubbleAction action, const ChatMessage &message);
    void copyMessage(const ChatMessage &message);
    // A text dialog's icon in its header; how it copies: its button, the
    // confirmation and for how long; its width as a share of the window.
    struct TextDialogCopy {
        QString icon;
        QString button;
        QString confirmation;
        int ms = 1000;
        qreal widthShare = 0.92;
    };
    void showText(const QString &title, const QString &text, const TextDialogCopy &copying);
    void resetConversation();

    DovrelAIApp &m_app;
    QWidget *m_screen;
    MathTypesetter *m_math = nullptr;
    ImageLoader *m_images = nullptr;
};
