#pragma once

#include "ui/widgets/screen_openers.h"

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

// openers: the skill picker and the workflow dialogs of the bar's actions.
InputBarHookup installInputBar(QBoxLayout *slot, QWidget *screen, DovrelAIApp &app,
    const ScreenOpeners &openers, std::function<void()> onShowSkillText,
    std::function<void()> scrollToBottom);
