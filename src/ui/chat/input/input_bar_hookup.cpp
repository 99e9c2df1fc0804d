#include "ui/chat/input/input_bar_hookup.h"

#include "core/task_start.h"

#include "app/dovrelai_app.h"
#include "app/palvane_account_usage.h"
#include "chat/chat_service.h"
#include "desktop/language_service.h"
#include "ui/chat/input/chat_send_path.h"
#include "ui/chat/input/input_actions.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <QBoxLayout>

#include <memory>

namespace {

// The skill, decompose and workflow controls and the model chip: in the
// toolbar and under the send button when wide; the chip at the left and
// the rest in the "More actions" sheet when compact.
void installInputActions(MultimediaInputWidget *bar, DovrelAIApp &app, const ScreenOpeners &openers,
    std::function<void()> onShowSkillText)
{
    ChatService &chat = app.chatService();
    TextController *text = &bar->textController();
    InputActionsBar::Editor editor { [text] { return text->text(); },
        [text](const QString &t) { text->setText(t); } };
    auto *actions = new InputActionsBar(chat, app.llmService(), editor, bar);
    actions->setWorkflows({ openers.loadWorkflow, openers.saveWorkflow });
    actions->setSkillPicker(openers.pickSkill);
    // The bar clears its workflow name on a new prompt and on a reset; the
    // save button follows it, and a loaded workflow names it.
    QObject::connect(actions, &InputActionsBar::workflowLoaded, bar,
        [bar](const QString &name) { bar->setLoadedWorkflowName(name); });
    QObject::connect(bar, &MultimediaInputWidget::stateChanged, actions, [bar, actions] {
        if (actions->loadedWorkflowName() != bar->loadedWorkflowName())
            actions->setLoadedWorkflowName(bar->loadedWorkflowName());
    });
    bar->toolbarSlot()->addWidget(actions);
    auto *wideChip = new ModelChip(app.llmService(), bar);
    wideChip->setMaximumWidth(ModelChip::NarrowColumnWidth);
    // The editor gives way, not the chip's label (it was cut in a 984 px bar).
    wideChip->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    bar->underSendSlot()->addWidget(wideChip, 0, Qt::AlignHCenter);
    bar->compactLeadSlot()->addWidget(new ModelChip(app.llmService(), bar));
    bar->compactToolbarSlot()->addWidget(actions->makeCompactSkillsButton(bar));
    QObject::connect(actions, &InputActionsBar::showSkillText, bar, [onShowSkillText] {
        if (onShowSkillText)
            onShowSkillText();
    });
    QObject::connect(text, &TextController::textChanged, actions, &InputActionsBar::editorTextChanged);
    const auto follow = [bar, actions] { actions->setInputState(bar->inputEnabled(), bar->inputEnabled()); };
    QObject::connect(bar, &MultimediaInputWidget::stateChanged, actions, follow);
    follow();

    // The sheet's entries are asked for when it opens, so they show the
    // state of that moment.
    // (The bar has its own "Stop processing" entry.)
    const QStringList ids { QStringLiteral("decomposeAction"), QStringLiteral("loadWorkflowAction"),
        QStringLiteral("saveWorkflowAction") };
    for (int i = 0; i < ids.size(); ++i) {
        const QString id = ids.at(i);
        const auto find = [actions, id]() -> QAction * {
            for (QAction *action : actions->moreActions(actions)) {
                action->deleteLater();
                if (action->objectName() == id)
                    return action;
            }
            return nullptr;
        };
        MultimediaInputWidget::MoreAction entry;
        entry.id = id;
        entry.order = 100 + i;
        entry.text = [find] {
            QAction *a = find();
            return a ? a->text() : QString();
        };
        entry.icon = [find] {
            QAction *a = find();
            return a ? a->icon() : QIcon();
        };
        entry.shown = [find] { return find() != nullptr; };
        entry.enabled = [find] {
            QAction *a = find();
            return a && a->isEnabled();
        };
        entry.run = [find] {
            if (QAction *a = find())
                a->trigger();
        };
        bar->addMoreAction(std::move(entry));
    }
}

} // namespace

InputBarHookup installInputBar(QBoxLayout *slot, QWidget *screen, DovrelAIApp &app,
    const ScreenOpeners &openers, std::function<void()> onShowSkillText, std::function<void()> scrollToBottom)
{
    ChatService &chat = app.chatService();
    InputBarHookup hookup;
    hookup.promptNotifier = new TextNotifier(screen);
    hookup.prefillNotifier = new TextNotifier(screen);
    // The bar needs the send path and the send path the bar: met through this.
    auto pathSlot = std::make_shared<QPointer<ChatSendPath>>();
    const auto enabledNow = [&chat] {
        return chat.processingType() == ProcessingType::none && !chat.isInitializingSemanticFiltering();
    };
    const auto statusNow = [&chat]() -> std::optional<QString> {
        if (chat.isInitializingSemanticFiltering())
            return chat.semanticFilteringStatus();
        return std::nullopt;
    };
    auto *bar = new MultimediaInputWidget(
        [pathSlot](ChatMessage message) {
            if (*pathSlot)
                startTask((*pathSlot)->_handleSend(std::move(message)), "Handle send");
        },
        chat, enabledNow(), statusNow(), hookup.promptNotifier, hookup.prefillNotifier, onShowSkillText,
        screen);
    LanguageService *language = &app.languageService();
    bar->setSpeechLanguage([language] { return language->currentLanguage(); });
    QObject::connect(&chat, &ChatService::changed, bar, [bar, enabledNow, statusNow] {
        bar->setInputEnabled(enabledNow());
        bar->setStatusText(statusNow());
    });
    ChatSendPath::Hooks hooks = ChatSendPath::forChat(chat, screen, bar);
    hooks.scrollToBottom = std::move(scrollToBottom);
    PalvaneAccountUsage *usage = &app.accountUsage();
    hooks.usageReport = [usage]() -> QCoro::Task<> {
        if (usage->isPalvanePlugin())
            co_await usage->reportUsage();
    };
    auto *sendPath = new ChatSendPath(std::move(hooks), screen, bar);
    *pathSlot = sendPath;
    installInputActions(bar, app, openers, std::move(onShowSkillText));
    bar->applyTabOrder();
    slot->addWidget(bar);
    hookup.bar = bar;
    hookup.actions = bar->findChild<InputActionsBar *>();
    hookup.sendPath = sendPath;
    return hookup;
}
