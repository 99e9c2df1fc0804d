/*
 * Builds the form in which an agent's model source, provider, model, key and host are shown or
 * edited. The build reads one SubagentState and the ShownModel derived from it, and the inputs
 * write to the shared TaskEditState under the agent's localKey. Changes come back in two ways:
 * those named by rebuildsOn lead to a new build, while the slots registered with onRefresh renew
 * only their own content. The two coroutines hold on to the context and the host widget, since the
 * section may be gone when their wait ends.
 */
#include "ui/workflows/task_edit_llm_section.h"

#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "core/task_start.h"
#include "icons/app_icons.h"
#include "llm/llm_service.h"
#include "llm/model_pricing.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/model_picker_field.h"
#include "ui/widgets/snack_bar.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "workflows/task_edit_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace TaskEditRules;

TaskEditLLMSection::TaskEditLLMSection(TaskEditContext &context, QWidget *parent)
    : TaskEditSection(context, QStringLiteral("llmSection"), parent)
{
}

TaskEditState::Changes TaskEditLLMSection::rebuildsOn(const SubagentState &agent) const
{
    const TaskEditState::Changes always
        = TaskEditState::AgentModel | TaskEditState::Testing | TaskEditState::LLM2Configured;
    // Typed values follow in place; shown ones (LLM 1's or LLM 2's as the
    // service holds them) are built again.
    if (agent.llmSelection == TaskLLMSource::Own)
        return always;
    // With LLM 1 or LLM 2 the model and host fields are read-only, so a rebuild disturbs no typing
    // and is how they get new values. With an own model the same flags would replace the field
    // under the user's cursor.
    return always | TaskEditState::AgentModelValues | TaskEditState::ServiceModels;
}

void TaskEditLLMSection::build(QVBoxLayout *col, const SubagentState &agent)
{
    // The handlers capture this copy and name the agent by it, so none of them holds the agent
    // reference after the build has returned.
    const QString key = agent.localKey;
    const AppLocalizations &texts = m_context.texts();
    const ShownModel shown = state().shownModel(agent);

    addLlmSource(col, agent);
    col->addWidget(labelled(texts.llmProvider(), providerCombo(agent, shown)));
    addModelField(col, agent, shown);
    if (agent.llmSelection != TaskLLMSource::LLM1)
        addKeyAndHost(col, agent, shown);
    // The key joins the three values that the price lookup uses. Provider 3 with model m and host
    // h gives "3", "m" and "h" on separate lines, so a change in one of them makes a new box,
    // while typing an API key leaves the box alone.
    addFollowingSlot(
        col,
        [](const ShownModel &s) {
            return QStringList { QString::number(int(s.provider)), s.model, s.host }.join(QLatin1Char('\n'));
        },
        [this](const ShownModel &s, QWidget *parent) { return priceBox(s, parent); });

    auto *advanced = new QCheckBox(texts.advancedSettings(), this);
    advanced->setObjectName(QStringLiteral("advancedCheck"));
    // Set before the connect, so that building the box does not write the value back to the state
    // as if the user had toggled it.
    advanced->setChecked(agent.showAdvanced);
    connect(advanced, &QCheckBox::toggled, this,
        [this, key](bool on) { state().setAgentField(key, &SubagentState::showAdvanced, on); });
    col->addWidget(advanced);
    col->addWidget(TaskEditParts::muted(texts.advancedSettingsDescription(), this));
    if (agent.showAdvanced)
        col->addWidget(buildAdvancedFields(agent, shown));

    addConnectionTest(col);
}

void TaskEditLLMSection::addFollowingSlot(QVBoxLayout *col, std::function<QString(const ShownModel &)> key,
    std::function<QFrame *(const ShownModel &, QWidget *)> make)
{
    auto *slot = new QWidget(this);
    auto *slotCol = new QVBoxLayout(slot);
    slotCol->setContentsMargins(0, 0, 0, 0);
    col->addWidget(slot);
    // Runs once during the build and again on each refresh. It works from the agent it is handed,
    // so the shown model is derived anew every time and not kept from the build.
    const auto fill = [this, slot, slotCol, key, make](const SubagentState &agent) {
        const ShownModel shown = state().shownModel(agent);
        const QString now = key(shown);
        // The isValid test tells a slot that was never filled from one whose key is empty. Without
        // it a first key of "" would equal the unset property, the fill would stop here and an
        // empty slot would stay visible. Later calls with an unchanged key do stop here and keep
        // the widgets.
        if (slot->property("key").isValid() && slot->property("key").toString() == now)
            return;
        slot->setProperty("key", now);
        // takeAt hands over the layout item but not its widget, so each is disposed of separately.
        // The widget is hidden first because deleteLater acts only once control is back in the
        // event loop, and until then the old box would show beside the new one.
        while (QLayoutItem *item = slotCol->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        QFrame *content = make(shown, slot);
        if (content)
            slotCol->addWidget(content);
        // A hidden slot takes no room in the column, not even the layout's spacing.
        slot->setVisible(content != nullptr);
    };
    // Filled right away, so that the slot has its content before the first refresh. The agent must
    // be in the state by now, since the result is dereferenced.
    fill(*state().agent(agentKey()));
    onRefresh(fill);
}

// Where the agent's model comes from (LLM 1, LLM 2 or its own), and a
// warning when its host is a local address the task server cannot reach.
void TaskEditLLMSection::addLlmSource(QVBoxLayout *col, const SubagentState &agent)
{
    LLMService &llm = *m_context.services.llm;
    const QString key = agent.localKey;
    auto *source = new QComboBox(this);
    source->setObjectName(QStringLiteral("llmSourceCombo"));
    source->addItem(QStringLiteral("LLM 1 (Primary)"), int(TaskLLMSource::LLM1));
    // The entries carry their source as item data, because positions shift: the custom entry is at
    // index 2 with LLM 2 configured and at index 1 without it.
    if (llm.isLlm2Configured())
        source->addItem(QStringLiteral("LLM 2 (SLM/Local)"), int(TaskLLMSource::LLM2));
    source->addItem(QStringLiteral("Custom Override"), int(TaskLLMSource::Own));
    source->setCurrentIndex(source->findData(int(agent.llmSelection)));
    // The activated signal comes only from a choice by the user, so setting the index in code does
    // not write to the state.
    connect(source, &QComboBox::activated, this, [this, source, key](int i) {
        state().setLlmSelection(key, TaskLLMSource(source->itemData(i).toInt()));
    });
    col->addWidget(labelled(QStringLiteral("LLM Configuration Source"), source));

    // The key is the host itself while it is local, and empty otherwise. Going from one local host
    // to another therefore renews the warning's text, while typing among other hosts keeps the
    // same empty key and builds nothing. Both functions must use the same condition, or the key
    // and the content would disagree.
    addFollowingSlot(
        col,
        [selection = agent.llmSelection](const ShownModel &s) {
            return selection != TaskLLMSource::LLM1 && _isLocalHost(s.host) ? s.host : QString();
        },
        [this, selection = agent.llmSelection](const ShownModel &s, QWidget *parent) -> QFrame * {
            return selection != TaskLLMSource::LLM1 && _isLocalHost(s.host) ? localHostWarning(s, parent)
                                                                            : nullptr;
        });
}

QFrame *TaskEditLLMSection::localHostWarning(const ShownModel &shown, QWidget *parent) const
{
    QFrame *warning = TaskEditParts::box(MaterialColors::amber700, parent);
    auto *row = new QHBoxLayout(warning);
    auto *text
        = new QLabel(QStringLiteral("⚠️ Predefined host URL \"%1\" is a local address and will NOT be "
                                    "reachable if the Orvix server runs on a remote server.")
                         .arg(shown.host),
            warning);
    text->setObjectName(QStringLiteral("localHostWarning"));
    text->setWordWrap(true);
    row->addWidget(text);
    return warning;
}
// The provider list; chosen only for an agent with its own model.
QComboBox *TaskEditLLMSection::providerCombo(const SubagentState &agent, const ShownModel &shown)
{
    const bool custom = agent.llmSelection == TaskLLMSource::Own;
    const QString key = agent.localKey;
    auto *provider = new QComboBox(this);
    provider->setObjectName(QStringLiteral("providerCombo"));
    for (LLMProvider p : offeredProviders())
        provider->addItem(LLMProviders::info(p).taskEditorLabel, int(p));
    int current = provider->findData(int(shown.provider));
    // The extra entry is needed in two cases: the list does not hold the provider, or an own model
    // carries a kept provider name. The second is tested even when findData succeeded, because the
    // kept name goes before the provider value.
    if (current < 0 || (custom && agent.keptProviderName)) {
        // A value the editor does not offer is shown as it is and kept.
        const QString text = agent.keptProviderName && custom ? *agent.keptProviderName
            : !LLMProviders::info(shown.provider).taskEditorLabel.isEmpty()
            ? LLMProviders::info(shown.provider).taskEditorLabel
            : shown.providerName;
        // The entry goes last with -1 as its data. After five offered providers the count becomes
        // 6 and the entry is chosen at index 5.
        provider->addItem(text, -1);
        current = provider->count() - 1;
    }
    provider->setCurrentIndex(current);
    provider->setEnabled(custom);
    connect(provider, &QComboBox::activated, this, [this, provider, key](int i) {
        const int value = provider->itemData(i).toInt();
        // Picking the extra entry again yields -1, which must not be cast to a provider; the
        // stored value is left as it is.
        if (value >= 0)
            state().setProvider(key, LLMProvider(value));
    });
    return provider;
}

// The model: shown, or typed with the server's list, saved custom models and reload.
void TaskEditLLMSection::addModelField(QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown)
{
    const bool custom = agent.llmSelection == TaskLLMSource::Own;
    const QString key = agent.localKey;
    const AppLocalizations &texts = m_context.texts();
    if (!custom) {
        QLineEdit *model = TaskEditParts::lineEdit(QStringLiteral("modelField"), shown.model, nullptr);
        model->setReadOnly(true);
        col->addWidget(labelled(texts.model(), model));
    } else {
        ModelPickerField::Spec spec;
        spec.editName = QStringLiteral("modelField");
        spec.saveName = QStringLiteral("saveCustomModelButton");
        spec.listName = QStringLiteral("modelListButton");
        spec.accessibleName = texts.model();
        spec.text = agent.model;
        spec.models = ModelPickerField::sortedByName(agent.serverModels);
        // The picker may ask for prices after the build has returned, so the function holds copies
        // of provider and host and not a reference to the shown model.
        spec.priceOf = [provider = shown.provider, host = shown.host](
                           const QString &name) { return priceSuffix(provider, name, host); };
        spec.isMultimodal = [](const QString &name) { return looksMultimodal(name); };
        spec.flatButtons = true;
        spec.suggestionsMax = QSize(550, 250);
        // Typed text is trimmed on its way into the state, so " m " is stored as "m". A name
        // chosen from the list is stored unchanged.
        spec.edited = [this, key](const QString &text) {
            state().setAgentField(key, &SubagentState::model, text.trimmed());
        };
        spec.chosen = [this, key](const QString &name, ModelPickerField::Source) {
            state().setAgentField(key, &SubagentState::model, name);
        };
        spec.save = [this, key](const QString &text) {
            const QString name = text.trimmed();
            // The message is tied to the result: when saveCustomModel returns false, nothing is
            // announced here.
            if (state().saveCustomModel(key, name))
                SnackBar::show(
                    m_context.host, QStringLiteral("Saved custom model: ") + name, SnackBar::Kind::success);
        };
        col->addWidget(labelled(texts.model(), new ModelPickerField(std::move(spec), this)));
        // Asked of the agent's own provider, which is the one in use here, since this branch runs
        // only for an own model.
        if (LLMProviders::info(agent.provider).serverListed) {
            auto *reload = new QPushButton(QStringLiteral("Reload models from server"), this);
            AppIcons::setThemedIcon(reload, QStringLiteral("filled/refresh"));
            reload->setObjectName(QStringLiteral("reloadModelsButton"));
            connect(reload, &QPushButton::clicked, this,
                [this] { startTask(reloadModels(), "Reloading the models"); });
            col->addWidget(reload, 0, Qt::AlignLeft);
        }
    }
}

// The API key (with its eye) and the host of an LLM 2 or own model.
void TaskEditLLMSection::addKeyAndHost(QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown)
{
    const bool custom = agent.llmSelection == TaskLLMSource::Own;
    const QString agentKey = agent.localKey;
    auto *keyRow = new QWidget(this);
    auto *row = new QHBoxLayout(keyRow);
    row->setContentsMargins(0, 0, 0, 0);
    QLineEdit *key = nullptr;
    if (custom) {
        key = TaskEditParts::lineEdit(QStringLiteral("apiKeyField"), agent.apiKey, keyRow);
        // Writes the key exactly as typed, without the trimming that the model name gets.
        connect(key, &QLineEdit::textEdited, this, [this, agentKey](const QString &text) {
            state().setAgentField(agentKey, &SubagentState::apiKey, text);
        });
    } else {
        // While LLM 2's key is obscured, the field gets a fixed run of bullets, so neither the key
        // nor its length is in the widget. An empty key stays empty, which shows that none is set.
        const QString text = shown.apiKey.isEmpty() ? QString()
            : agent.obscureApiKey ? QStringLiteral("••••••••••••••••")
                                  : shown.apiKey;
        key = TaskEditParts::lineEdit(QStringLiteral("apiKeyField"), text, keyRow);
        key->setReadOnly(true);
    }
    // An own key remains in the field as real text and only the echo mode hides it, so it can be
    // edited while obscured.
    key->setEchoMode(agent.obscureApiKey ? QLineEdit::Password : QLineEdit::Normal);
    row->addWidget(key, 1);
    auto *eye = new QToolButton(keyRow);
    eye->setObjectName(QStringLiteral("apiKeyToggle"));
    AppIcons::setThemedIcon(eye,
        agent.obscureApiKey ? QStringLiteral("filled/visibility") : QStringLiteral("filled/visibility_off"));
    eye->setAutoRaise(true);
    connect(eye, &QToolButton::clicked, this, [this, agentKey] {
        // The agent is looked up at the click, so the eye flips the present value and not the one
        // from the build. If the agent is gone, the click does nothing.
        if (const SubagentState *a = state().agent(agentKey))
            state().setAgentField(agentKey, &SubagentState::obscureApiKey, !a->obscureApiKey);
    });
    row->addWidget(eye);
    col->addWidget(labelled(QStringLiteral("API Key (optional)"), keyRow, {},
        custom ? QStringLiteral("Leave blank to use server environment variable") : QString()));

    QLineEdit *host = TaskEditParts::lineEdit(QStringLiteral("hostField"), shown.host, nullptr);
    host->setReadOnly(!custom);
    if (custom) {
        // The textEdited signal fires for typing and not for setText, so text set by the program
        // is not stored as an edit.
        connect(host, &QLineEdit::textEdited, this, [this, agentKey](const QString &text) {
            state().setAgentField(agentKey, &SubagentState::host, text);
        });
    }
    col->addWidget(labelled(QStringLiteral("Host URL / Base URL"), host, {},
        custom ? QStringLiteral("Optional for standard cloud APIs. Required for "
                                "Ollama/Custom compatibility.")
               : QString()));
}

// The model's price per million tokens, when it is known.
QFrame *TaskEditLLMSection::priceBox(const ShownModel &shown, QWidget *parent) const
{
    // An empty host is passed as no host at all, not as an address with empty text. An unknown
    // price ends in nullptr, which hides the slot.
    if (const std::optional<ModelPricing> price = ModelPricingService::getPricing(
            shown.provider, shown.model, shown.host.isEmpty() ? std::nullopt : std::optional(shown.host))) {
        QFrame *priceBox = TaskEditParts::box(MaterialColors::priceBlue, parent);
        priceBox->setObjectName(QStringLiteral("priceBox"));
        auto *priceCol = new QVBoxLayout(priceBox);
        QString head = QStringLiteral("Price / 1M tokens");
        if (!price->formattedContextWindow().isEmpty())
            head += QStringLiteral(" · Context: ") + price->formattedContextWindow();
        priceCol->addWidget(new QLabel(head, priceBox));
        // Euro amounts are derived from the dollar price and rounded only when shown: with a
        // factor of 0.9, a price of 2.5 reads $2.50 / €2.25.
        priceCol->addWidget(
            new QLabel(QStringLiteral("Input:   $%1  /  €%2")
                           .arg(TaskEditParts::money(price->inputPerMillion),
                               TaskEditParts::money(price->inputPerMillion * ModelPricingService::UsdToEur)),
                priceBox));
        priceCol->addWidget(
            new QLabel(QStringLiteral("Output: $%1  /  €%2")
                           .arg(TaskEditParts::money(price->outputPerMillion),
                               TaskEditParts::money(price->outputPerMillion * ModelPricingService::UsdToEur)),
                priceBox));
        return priceBox;
    }
    return nullptr;
}

// "Test Connection on Server" with its busy mark and the last result.
void TaskEditLLMSection::addConnectionTest(QVBoxLayout *col)
{
    auto *testRow = new QHBoxLayout;
    auto *test = new QPushButton(QStringLiteral("Test Connection on Server"), this);
    AppIcons::setThemedIcon(test, QStringLiteral("filled/network_check"));
    test->setObjectName(QStringLiteral("testConnectionButton"));
    // The section is rebuilt on the Testing change, which makes this button anew, so it is
    // disabled during a test and cannot start a second one.
    test->setEnabled(!state().isTestingConnection());
    connect(test, &QPushButton::clicked, this,
        [this] { startTask(testConnection(), "Testing the model connection"); });
    testRow->addWidget(test);
    if (state().isTestingConnection()) {
        auto *busy = new QProgressBar(this);
        // A range from 0 to 0 makes Qt draw a moving busy bar in place of a percentage.
        busy->setRange(0, 0);
        busy->setFixedSize(20, 20);
        busy->setTextVisible(false);
        testRow->addWidget(busy);
    }
    testRow->addStretch(1);
    col->addLayout(testRow);
    // The message is optional: without one no result box is built. The success flag picks both the
    // colour and the icon.
    if (state().testResultMessage()) {
        const bool ok = state().testResultSuccess();
        QFrame *result = TaskEditParts::box(ok ? MaterialColors::green800 : MaterialColors::red700, this);
        auto *row = new QHBoxLayout(result);
        row->addWidget(
            AppIcons::iconLabel(ok ? QStringLiteral("filled/check_circle") : QStringLiteral("filled/error"),
                ok ? MaterialColors::green800 : MaterialColors::red700, 20, result),
            0, Qt::AlignTop);
        auto *text = new QLabel(*state().testResultMessage(), result);
        text->setObjectName(QStringLiteral("testResultLabel"));
        text->setWordWrap(true);
        row->addWidget(text);
        col->addWidget(result);
    }
}

// Both outlive this section when the editor's layout changes meanwhile.
QCoro::Task<> TaskEditLLMSection::testConnection()
{
    // Taken before the wait, because m_context is reached through this section. After the first
    // co_await the code must use only the locals, never a member.
    TaskEditContext &context = m_context;
    QPointer<QWidget> host(context.host);
    co_await context.state.testConnection(agentKey());
    // The host is tested first: once it is gone the context is not read at all.
    if (!host || !context.state.testResultMessage())
        co_return;
    const QString title = context.state.testResultSuccess() ? QStringLiteral("Connection Successful")
                                                            : QStringLiteral("Connection Failed");
    // Title and message are both read before the dialog opens, so nothing is needed from the state
    // while it waits for an answer.
    const QString message = context.state.testDialogMessage();
    co_await MessageDialogs::alert(host, title, message);
}

QCoro::Task<> TaskEditLLMSection::reloadModels()
{
    TaskEditContext &context = m_context;
    QPointer<QWidget> host(context.host);
    // The agent key is read here, before the wait begins; the section is not needed after that.
    const std::optional<int> count = co_await context.state.reloadModels(agentKey());
    // This tests whether there is a count, not its value: a reload that finds 0 models still
    // reports "Loaded 0 models", and only a missing count ends without a message.
    if (!host || !count)
        co_return;
    SnackBar::show(host, QStringLiteral("Loaded %1 models").arg(*count), SnackBar::Kind::success);
}
