#pragma once

#include <QPointer>

#include <functional>

class ChatSendPath;
class InputActionsBar;
class DovrelAIApp;
class MultimediaInputWidget;
class QBoxLayout;
class QWidget;
class TextNotifier;

// The chat screen's input bar with its send path, put into the screen's
// slot. The bar follows the engine: accepting input only while the engine
// is idle and its tool router ready, showing the router's status meanwhile.
struct InputBarHookup {
    QPointer<MultimediaInputWidget> bar;
    QPointer<ChatSendPath> sendPath;
    // The skill picker, decompose and workflow controls.
    QPointer<InputActionsBar> actions;
    // A prompt to put into the bar and send; a text to put in without sending.
    QPointer<TextNotifier> promptNotifier;
    QPointer<TextNotifier> prefillNotifier;
};

InputBarHookup installInputBar(QBoxLayout *slot, QWidget *screen, DovrelAIApp &app,
                               std::function<void()> onShowSkillText, std::function<void()> scrollToBottom);
