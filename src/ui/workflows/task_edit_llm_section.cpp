// The LLM Override section: the model choice, its key and host, the price
// box, the connection test and the model list.
#include "core/task_start.h"
#include "ui/workflows/task_edit_dialog.h"

#include "core/material_colors.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "llm/llm_service.h"
#include "llm/model_pricing.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/model_picker_field.h"
#include "ui/widgets/snack_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace TaskEditRules;
using namespace TaskEditParts;

QWidget *TaskEditDialog::buildLlmSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("llmSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    const ShownModel shown = m_state->shownModel(agent);
    const int index = selectedIndex();

    addLlmSource(col, agent, shown, section);
    col->addWidget(labelled(texts().llmProvider(), providerCombo(agent, shown, section)));
    addModelField(col, agent, shown, section);
    if (agent.llmSelection != QLatin1String("llm1"))
        addKeyAndHost(col, agent, shown, section);
    if (QFrame *price = priceBox(shown, section))
        col->addWidget(price);

    auto *advanced = new QCheckBox(texts().advancedSettings(), section);
    advanced->setObjectName(QStringLiteral("advancedCheck"));
    advanced->setChecked(agent.showAdvanced);
    connect(advanced, &QCheckBox::toggled, this, [this, index](bool on) {
        m_state->subagents[index].showAdvanced = on;
        m_state->notifyChanged();
    });
    col->addWidget(advanced);
    col->addWidget(muted(texts().advancedSettingsDescription(), section));
    if (agent.showAdvanced)
        col->addWidget(buildAdvancedFields(agent, shown));

    addConnectionTest(col, section);
    col->addStretch(1);
    return section;
}

// Where the agent's model comes from (LLM 1, LLM 2 or its own), and a
// warning when its host is a local address the task server cannot reach.
void TaskEditDialog::addLlmSource(
    QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown, QWidget *section)
{
    LLMService &llm = *m_services.llm;
    const int index = selectedIndex();
    auto *source = new QComboBox(section);
    source->setObjectName(QStringLiteral("llmSourceCombo"));
    source->addItem(QStringLiteral("LLM 1 (Primary)"), QStringLiteral("llm1"));
    if (llm.isLlm2Configured())
        source->addItem(QStringLiteral("LLM 2 (SLM/Local)"), QStringLiteral("llm2"));
    source->addItem(QStringLiteral("Custom Override"), QStringLiteral("custom"));
    source->setCurrentIndex(source->findData(agent.llmSelection));
    connect(source, &QComboBox::activated, this,
        [this, source, index](int i) { m_state->setLlmSelection(index, source->itemData(i).toString()); });
    col->addWidget(labelled(QStringLiteral("LLM Configuration Source"), source));

    if (agent.llmSelection != QLatin1String("llm1") && _isLocalHost(shown.host)) {
        QFrame *warning = box(MaterialColors::amber700, section);
        auto *row = new QHBoxLayout(warning);
        auto *text = new QLabel(
            QStringLiteral("⚠️ Predefined host URL \"%1\" is a local address and will NOT be "
                           "reachable if the Orvix server runs on a remote server.")
                .arg(shown.host),
            warning);
        text->setObjectName(QStringLiteral("localHostWarning"));
        text->setWordWrap(true);
        row->addWidget(text);
        col->addWidget(warning);
    }
}

// The provider list; chosen only for an agent with its own model.
QComboBox *TaskEditDialog::providerCombo(
    const SubagentState &agent, const ShownModel &shown, QWidget *section)
{
    const bool custom = agent.llmSelection == QLatin1String("custom");
    const int index = selectedIndex();
    auto *provider = new QComboBox(section);
    provider->setObjectName(QStringLiteral("providerCombo"));
    const QStringList providerNames = { QStringLiteral("Google Gemini"), QStringLiteral("OpenAI"),
        QStringLiteral("Mistral AI"), QStringLiteral("Ollama (local)"), QStringLiteral("OpenAI Compatible") };
    for (int i = 0; i < offeredProviders().size(); ++i)
        provider->addItem(providerNames[i], int(offeredProviders()[i]));
    int current = provider->findData(int(shown.provider));
    if (current < 0 || (custom && agent.keptProviderName)) {
        // A value the editor does not offer is shown as it is and kept.
        const QString text = agent.keptProviderName && custom ? *agent.keptProviderName
            : shown.provider == LLMProvider::claude           ? QStringLiteral("Anthropic Claude")
                                                              : shown.providerName;
        provider->addItem(text, -1);
        current = provider->count() - 1;
    }
    provider->setCurrentIndex(current);
    provider->setEnabled(custom);
    connect(provider, &QComboBox::activated, this, [this, provider, index](int i) {
        const int value = provider->itemData(i).toInt();
        if (value >= 0)
            m_state->setProvider(index, LLMProvider(value));
    });
    return provider;
}

// The model: shown, or typed with the server's list, saved custom models and reload.
void TaskEditDialog::addModelField(
    QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown, QWidget *section)
{
    const bool custom = agent.llmSelection == QLatin1String("custom");
    const int index = selectedIndex();
    if (!custom) {
        QLineEdit *model = lineEdit(QStringLiteral("modelField"), shown.model, nullptr);
        model->setReadOnly(true);
        col->addWidget(labelled(texts().model(), model));
    } else {
        ModelPickerField::Spec spec;
        spec.editName = QStringLiteral("modelField");
        spec.saveName = QStringLiteral("saveCustomModelButton");
        spec.listName = QStringLiteral("modelListButton");
        spec.accessibleName = texts().model();
        spec.text = agent.model;
        spec.models = ModelPickerField::sortedByName(agent.serverModels);
        spec.priceOf = [provider = shown.provider, host = shown.host](
                           const QString &name) { return priceSuffix(provider, name, host); };
        spec.isMultimodal = [](const QString &name) { return looksMultimodal(name); };
        spec.flatButtons = true;
        spec.suggestionsMax = QSize(550, 250);
        spec.edited
            = [this, index](const QString &text) { m_state->subagents[index].model = text.trimmed(); };
        spec.chosen = [this, index](const QString &name, ModelPickerField::Source) {
            m_state->subagents[index].model = name;
            m_state->notifyChanged();
        };
        spec.save = [this, index](const QString &text) {
            const QString name = text.trimmed();
            if (m_state->saveCustomModel(index, name))
                SnackBar::show(this, QStringLiteral("Saved custom model: ") + name, SnackBar::Kind::success);
        };
        col->addWidget(labelled(texts().model(), new ModelPickerField(std::move(spec), section)));
        if (agent.provider == LLMProvider::ollama || agent.provider == LLMProvider::openaiCompatible) {
            auto *reload = new QPushButton(QStringLiteral("Reload models from server"), section);
            AppIcons::setThemedIcon(reload, QStringLiteral("filled/refresh"));
            reload->setObjectName(QStringLiteral("reloadModelsButton"));
            connect(reload, &QPushButton::clicked, this,
                [this] { startTask(reloadModels(), "Reloading the models"); });
            col->addWidget(reload, 0, Qt::AlignLeft);
        }
    }
}

// The API key (with its eye) and the host of an LLM 2 or own model.
void TaskEditDialog::addKeyAndHost(
    QVBoxLayout *col, const SubagentState &agent, const ShownModel &shown, QWidget *section)
{
    const bool custom = agent.llmSelection == QLatin1String("custom");
    const int index = selectedIndex();
    auto *keyRow = new QWidget(section);
    auto *row = new QHBoxLayout(keyRow);
    row->setContentsMargins(0, 0, 0, 0);
    QLineEdit *key = nullptr;
    if (custom) {
        key = lineEdit(QStringLiteral("apiKeyField"), agent.apiKey, keyRow);
        connect(key, &QLineEdit::textEdited, this,
            [this, index](const QString &text) { m_state->subagents[index].apiKey = text; });
    } else {
        const QString text = shown.apiKey.isEmpty() ? QString()
            : agent.obscureApiKey ? QStringLiteral("••••••••••••••••")
                                  : shown.apiKey;
        key = lineEdit(QStringLiteral("apiKeyField"), text, keyRow);
        key->setReadOnly(true);
    }
    key->setEchoMode(agent.obscureApiKey ? QLineEdit::Password : QLineEdit::Normal);
    row->addWidget(key, 1);
    auto *eye = new QToolButton(keyRow);
    eye->setObjectName(QStringLiteral("apiKeyToggle"));
    AppIcons::setThemedIcon(eye,
        agent.obscureApiKey ? QStringLiteral("filled/visibility") : QStringLiteral("filled/visibility_off"));
    eye->setAutoRaise(true);
    connect(eye, &QToolButton::clicked, this, [this, index] {
        m_state->subagents[index].obscureApiKey = !m_state->subagents[index].obscureApiKey;
        m_state->notifyChanged();
    });
    row->addWidget(eye);
    col->addWidget(labelled(QStringLiteral("API Key (optional)"), keyRow, {},
        custom ? QStringLiteral("Leave blank to use server environment variable") : QString()));

    QLineEdit *host = lineEdit(QStringLiteral("hostField"), shown.host, nullptr);
    host->setReadOnly(!custom);
    if (custom) {
        connect(host, &QLineEdit::textEdited, this,
            [this, index](const QString &text) { m_state->subagents[index].host = text; });
    }
    col->addWidget(labelled(QStringLiteral("Host URL / Base URL"), host, {},
        custom ? QStringLiteral("Optional for standard cloud APIs. Required for "
                                "Ollama/Custom compatibility.")
               : QString()));
}

// The model's price per million tokens, when it is known.
QFrame *TaskEditDialog::priceBox(const ShownModel &shown, QWidget *section)
{
    if (const std::optional<ModelPricing> price = ModelPricingService::getPricing(
            shown.provider, shown.model, shown.host.isEmpty() ? std::nullopt : std::optional(shown.host))) {
        QFrame *priceBox = box(MaterialColors::priceBlue, section);
        priceBox->setObjectName(QStringLiteral("priceBox"));
        auto *priceCol = new QVBoxLayout(priceBox);
        QString head = QStringLiteral("Price / 1M tokens");
        if (!price->formattedContextWindow().isEmpty())
            head += QStringLiteral(" · Context: ") + price->formattedContextWindow();
        priceCol->addWidget(new QLabel(head, priceBox));
        priceCol->addWidget(new QLabel(QStringLiteral("Input:   $%1  /  €%2")
                                           .arg(money(price->inputPerMillion),
                                               money(price->inputPerMillion * ModelPricingService::UsdToEur)),
            priceBox));
        priceCol->addWidget(
            new QLabel(QStringLiteral("Output: $%1  /  €%2")
                           .arg(money(price->outputPerMillion),
                               money(price->outputPerMillion * ModelPricingService::UsdToEur)),
                priceBox));
        return priceBox;
    }
    return nullptr;
}

// "Test Connection on Server" with its busy mark and the last result.
void TaskEditDialog::addConnectionTest(QVBoxLayout *col, QWidget *section)
{
    auto *testRow = new QHBoxLayout;
    auto *test = new QPushButton(QStringLiteral("Test Connection on Server"), section);
    AppIcons::setThemedIcon(test, QStringLiteral("filled/network_check"));
    test->setObjectName(QStringLiteral("testConnectionButton"));
    test->setEnabled(!m_state->isTestingConnection);
    connect(test, &QPushButton::clicked, this,
        [this] { startTask(testConnection(), "Testing the model connection"); });
    testRow->addWidget(test);
    if (m_state->isTestingConnection) {
        auto *busy = new QProgressBar(section);
        busy->setRange(0, 0);
        busy->setFixedSize(20, 20);
        busy->setTextVisible(false);
        testRow->addWidget(busy);
    }
    testRow->addStretch(1);
    col->addLayout(testRow);
    if (m_state->testResultMessage) {
        const bool ok = m_state->testResultSuccess;
        QFrame *result = box(ok ? MaterialColors::green800 : MaterialColors::red700, section);
        auto *row = new QHBoxLayout(result);
        row->addWidget(
            AppIcons::iconLabel(ok ? QStringLiteral("filled/check_circle") : QStringLiteral("filled/error"),
                ok ? MaterialColors::green800 : MaterialColors::red700, 20, result),
            0, Qt::AlignTop);
        auto *text = new QLabel(*m_state->testResultMessage, result);
        text->setObjectName(QStringLiteral("testResultLabel"));
        text->setWordWrap(true);
        row->addWidget(text);
        col->addWidget(result);
    }
}

QCoro::Task<> TaskEditDialog::testConnection()
{
    const QString key = m_state->selected().localKey;
    QPointer<TaskEditDialog> self(this);
    co_await m_state->testConnection(key);
    if (!self || !m_state->testResultMessage)
        co_return;
    const QString title = m_state->testResultSuccess ? QStringLiteral("Connection Successful")
                                                     : QStringLiteral("Connection Failed");
    const QString message = m_state->testDialogMessage;
    co_await MessageDialogs::alert(this, title, message);
}

QCoro::Task<> TaskEditDialog::reloadModels()
{
    const QString key = m_state->selected().localKey;
    QPointer<TaskEditDialog> self(this);
    const std::optional<int> count = co_await m_state->reloadModels(key);
    if (!self || !count)
        co_return;
    SnackBar::show(this, QStringLiteral("Loaded %1 models").arg(*count), SnackBar::Kind::success);
}
