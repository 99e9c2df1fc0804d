#include "ui/settings/llm_config_dialog.h"
#include "ui/settings/llm_config_look.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "ui/widgets/notice_views.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/toggle_switch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

using namespace LlmConfigLook;

void LLMConfigDialog::addAdvanced(QVBoxLayout *layout, bool isLlm2)
{
    addLimitFields(layout, isLlm2);
    addSamplingFields(layout, isLlm2);
    addModelFlags(layout, isLlm2);
}

// Temperature, the token limits and the tool output cap.
void LLMConfigDialog::addLimitFields(QVBoxLayout *layout, bool isLlm2)
{
    LlmTabValues &v = m_model->tab(isLlm2);
    struct NumberField {
        QString label;
        QString noteText;
        QString placeholder;
        QString tooltip;
        QString value;
        std::function<bool(const QString &)> accept;
    };
    LlmTabValues *values = &v;
    const QList<NumberField> fields {
        { QStringLiteral("Temperature"),
            isLlm2 ? QString() : LlmConfigModel::temperatureNote(v.provider, v.model),
            QStringLiteral("0.0 - 2.0"),
            isLlm2 ? QStringLiteral("Controls response randomness. 0=deterministic, 2=creative.")
                   : QStringLiteral(
                       "Controls response randomness and creativity. Lower values (0-0.5) make output "
                       "more focused and deterministic, higher values (1-2) make it more creative and "
                       "varied."),
            QString::number(v.temperature),
            [values, isLlm2](const QString &t) {
                const auto a = LlmConfigModel::acceptTemperature(t, isLlm2);
                if (a)
                    values->temperature = *a;
                return bool(a);
            } },
        { QStringLiteral("Max Tokens"),
            isLlm2 ? QString() : QStringLiteral("Maximum response length (0 = default/max)"),
            QStringLiteral("0 or 100 - 100000"),
            isLlm2 ? QStringLiteral("Maximum tokens the model may generate (0 = default/max).")
                   : QStringLiteral(
                       "Maximum number of tokens (words/pieces) the AI can generate in its response. "
                       "Higher values allow longer responses but may increase cost and latency. (0 = "
                       "default/max)"),
            QString::number(v.maxTokens),
            [values](const QString &t) {
                const auto a = LlmConfigModel::acceptNonNegative(t);
                if (a)
                    values->maxTokens = *a;
                return bool(a);
            } },
        { QStringLiteral("Max Tool Output Size (chars)"),
            QStringLiteral("Limit tool output size (0 = unlimited)"), QStringLiteral("10000 - 10000000"),
            isLlm2 ? QStringLiteral(
                "Maximum characters allowed in tool output before sending to LLM. Set to 0 for "
                "unlimited.")
                   : QStringLiteral(
                       "Maximum characters allowed in tool output before sending to LLM. Prevents large "
                       "tool results (like massive data lists) from consuming tokens and slowing down "
                       "processing. Set to 0 for unlimited."),
            QString::number(v.maxToolOutputChars),
            [values](const QString &t) {
                const auto a = LlmConfigModel::acceptNonNegative(t);
                if (a)
                    values->maxToolOutputChars = *a;
                return bool(a);
            } },
        { QStringLiteral("Token Warning Threshold"),
            QStringLiteral("Cleanup suggestion after this many tokens"), QStringLiteral("10000 - 5000000"),
            isLlm2 ? QStringLiteral("Number of tokens to use before showing cleanup suggestion.")
                   : QStringLiteral(
                       "Number of tokens to use before showing cleanup suggestion. Lower values = more "
                       "frequent cleanup suggestions."),
            QString::number(v.tokenWarningThreshold),
            [values](const QString &t) {
                const auto a = LlmConfigModel::acceptPositive(t);
                if (a)
                    values->tokenWarningThreshold = *a;
                return bool(a);
            } },
    };
    auto *firstRow = new QHBoxLayout;
    for (int i = 0; i < fields.size(); ++i) {
        const NumberField &f = fields[i];
        auto *box = new QVBoxLayout;
        box->addWidget(new QLabel(f.label));
        auto *edit = new QLineEdit(f.value);
        edit->setObjectName(QStringLiteral("number_") + f.label);
        edit->setPlaceholderText(f.placeholder);
        edit->setToolTip(f.tooltip);
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        const auto accept = f.accept;
        connect(edit, &QLineEdit::textEdited, this, [accept](const QString &t) { accept(t); });
        box->addWidget(edit);
        if (!f.noteText.isEmpty())
            box->addWidget(note(f.noteText));
        if (i < 2)
            firstRow->addLayout(box, 1);
        else
            layout->addLayout(box);
        if (i == 1)
            layout->addLayout(firstRow);
    }
}

// Top K, Top P, seed and repeat penalty, as typed (empty: the provider's own).
void LLMConfigDialog::addSamplingFields(QVBoxLayout *layout, bool isLlm2)
{
    LlmTabValues &v = m_model->tab(isLlm2);
    const struct {
        QString label;
        QString *value;
        QString info;
    } fine[] = {
        { QStringLiteral("Top K"), &v.topK,
            QStringLiteral("Limits vocabulary to the top-K tokens at each step. Lower = more deterministic. "
                           "Range: 1–100.") },
        { QStringLiteral("Top P"), &v.topP,
            QStringLiteral("Nucleus sampling: only tokens whose cumulative probability ≤ Top P are "
                           "considered. Range: 0–1.") },
        { QStringLiteral("Seed"), &v.seed,
            QStringLiteral(
                "Random seed for reproducible outputs. Leave empty for non-deterministic sampling.") },
        { QStringLiteral("Repeat Penalty"), &v.repeatPenalty,
            QStringLiteral("Penalises recently used tokens to reduce repetition. Range: 0.0–2.0. Default: "
                           "1.0 (no penalty).") },
    };
    QHBoxLayout *row = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (i % 2 == 0) {
            row = new QHBoxLayout;
            layout->addLayout(row);
        }
        auto *edit = new QLineEdit(*fine[i].value);
        edit->setPlaceholderText(fine[i].label);
        edit->setAccessibleName(fine[i].label);
        QString *target = fine[i].value;
        connect(edit, &QLineEdit::textEdited, this, [target](const QString &t) { *target = t; });
        m_bound.append({ edit, target });
        auto *info = new QToolButton;
        AppIcons::setThemedIcon(info, QStringLiteral("outlined/info"));
        info->setIconSize(QSize(16, 16));
        const QString title = fine[i].label;
        const QString body = fine[i].info;
        connect(info, &QToolButton::clicked, this, [this, title, body] { showParamInfo(title, body); });
        row->addWidget(new QLabel(fine[i].label));
        row->addWidget(edit, 1);
        row->addWidget(info);
    }
}

void LLMConfigDialog::addModelFlags(QVBoxLayout *layout, bool isLlm2)
{
    LlmTabValues &v = m_model->tab(isLlm2);
    const struct {
        QString title;
        QString subtitle;
        bool *flag;
    } flags[] = {
        { QStringLiteral("Small Language Model (SLM)"),
            QStringLiteral(
                "Use a shorter, directive system prompt that forces immediate tool calls. Recommended for "
                "local/small models (Ollama, Phi, Mistral-small, etc.)."),
            &v.useSimplifiedPrompts },
        { QStringLiteral("Multi-Modal Model"),
            QStringLiteral(
                "Enable multi-modal capabilities (vision, audio, etc.) if supported by the model."),
            &v.isMultiModal },
        { QStringLiteral("Thinking / Reasoning"),
            QStringLiteral(
                "Enable reasoning tokens / hide internal reasoning (<think>...</think>) in responses for "
                "cleaner output."),
            &v.enableThinking },
        { QStringLiteral("Native Tool Call"),
            QStringLiteral("Use provider native tool calling API instead of prompt-based tool formatting."),
            &v.useNativeToolCall },
        { QStringLiteral("Safe Tool Call"),
            QStringLiteral("Validate and sanitize tool call arguments and schemas before invocation."),
            &v.useSafeToolCall },
        { QStringLiteral("Tool Parameter Auto-Recovery"),
            QStringLiteral(
                "Automatically repair missing or malformed tool arguments based on function schema."),
            &v.enableToolParameterAutoRecovery },
    };
    for (const auto &f : flags) {
        auto *check = new QCheckBox(f.title);
        check->setChecked(*f.flag);
        bool *flag = f.flag;
        connect(check, &QCheckBox::toggled, this, [flag](bool on) { *flag = on; });
        layout->addWidget(check);
        layout->addWidget(note(f.subtitle));
    }
}
