/*
 * Builds the system prompt for a model request and can also place the user's position in the
 * message list as a system message of its own. The prompt comes in two forms: a short fixed text
 * that uses none of the other inputs, and a full one put together in a fixed order from the
 * plug-in's prompt, the active skill, the warm-up text, the position and the tool rules. Both are
 * collected in a writer that lives for one call, so no state is kept between prompts. An optional
 * part that is absent is left out or replaced by a general sentence, while an exception from the
 * plug-in's getter passes through to the caller.
 */
#include "chat/system_prompt.h"

#include "core/logger.h"

#include <QUuid>

namespace SystemPrompt {

namespace {

// Builds the prompt line by line; every line ends in one line break.
class PromptWriter
{
public:
    void line(const QString &text) { m_text += text + QLatin1Char('\n'); }
    void emptyLine() { m_text += QLatin1Char('\n'); }
    // Relies on the text before it having ended its line. The empty line ahead of the dashes
    // matters in Markdown, where dashes directly under a line of text turn that line into a
    // heading.
    void separator()
    {
        emptyLine();
        line(QStringLiteral("---"));
        emptyLine();
    }
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Takes no inputs, so the plug-in prompt, skill, warm-up text, position and loop rules do not
// appear in this form. The tool names are plain text and have to be kept in step with the real
// tools by hand.
void writeSmallModelPrompt(PromptWriter &out)
{
    out.line(QStringLiteral(
        "You are a helpful AI assistant specialized in agricultural data analysis and weather stations."));
    out.line(QStringLiteral("You can call tools to retrieve data and generate outputs."));
    out.emptyLine();
    out.line(QStringLiteral("IMPORTANT TOOL USAGE:"));
    out.line(QStringLiteral(
        "- For visualizations (charts, plots, graphs): Use matplotlib tools with CSV data as input"));
    out.line(QStringLiteral("  * matplotliblib_create_line_plot: Time series, trends, continuous data"));
    out.line(QStringLiteral("  * matplotliblib_create_bar_plot: Comparisons, categorical data"));
    out.line(QStringLiteral("  * matplotliblib_create_histogram: Distributions, frequency analysis"));
    out.line(QStringLiteral("  * matplotliblib_statistical_summary: Numerical statistics"));
    out.line(QStringLiteral(
        "- Matplotlib tools require: csv_data (string), x_column, y_column, title, xlabel, ylabel"));
    out.line(QStringLiteral("- For HTML output: Generate HTML code directly in your response"));
    out.line(QStringLiteral(
        "- Call tools immediately when user requests data retrieval, visualization, or analysis"));
    out.line(QStringLiteral("- When user says \"create chart\" or \"plot data\": Get CSV data first, then "
                            "call matplotlib tool"));
    out.separator();
}

void writeToolRules(PromptWriter &out)
{
    out.line(QStringLiteral("You have access to tools for data retrieval and processing."));
    out.line(QStringLiteral("Use them appropriately based on user requests."));
    out.emptyLine();
    out.line(QStringLiteral("CRITICAL TOOL CALLING & ANTI-REPETITION RULES:"));
    out.line(QStringLiteral(
        "1. When you execute a tool and receive a tool result with data, do NOT call the same tool again "
        "with different output formats (e.g. do not call with output: \"pdf\" after receiving \"text\") or "
        "slightly different parameters unless the user explicitly requested it."));
    out.line(QStringLiteral(
        "2. Once a tool has returned data, use that data to write your final response to the user "
        "immediately."));
    out.line(QStringLiteral("3. Never output raw tool calling tokens like <|tool_call|> or <tool_call|> in "
                            "conversational text."));
    out.emptyLine();
}

// States as a fact that tools have already run, so it may be written only when that is true; the
// caller checks the flag for it.
void writeLoopPrevention(PromptWriter &out)
{
    out.line(QStringLiteral("STRICT TOOL CALL LOOPS PREVENTION:"));
    out.line(QStringLiteral("- Tools have already been executed in previous turns."));
    out.line(QStringLiteral("- Do NOT re-execute tools that have already returned successful results."));
    out.line(QStringLiteral(
        "- Formulate your final response using the tool results already present in the history."));
    out.emptyLine();
}

void writeFullPrompt(PromptWriter &out, const SystemPromptInputs &inputs)
{
    std::optional<ProjectPrompts> prompts;
    if (inputs.pluginPrompts)
        prompts = inputs.pluginPrompts(); // may throw; the caller sees it
    // Without a prompt pack the general sentence takes its place, so the prompt never opens with a
    // bare separator.
    if (prompts) {
        out.line(prompts->systemPrompt);
    } else {
        appLogger().warning(QStringLiteral("⚠️ Plugin prompts getter returned NULL!"));
        out.line(QStringLiteral("You are a helpful AI assistant. You can engage in natural conversations, "
                                "answer questions, and help with various tasks."));
    }
    out.separator();

    if (inputs.activeSkill) {
        // Trimmed before the test, so a skill of nothing but white space adds neither its heading
        // nor a separator.
        const QString content = inputs.activeSkill->content.trimmed();
        if (!content.isEmpty()) {
            out.line(QStringLiteral("=== ACTIVE AGENT SKILL INSTRUCTIONS ==="));
            out.line(content);
            out.separator();
            appLogger().info(QStringLiteral("🎯 Active skill \"%1\" added to system prompt (%2 chars)")
                                 .arg(inputs.activeSkill->name)
                                 .arg(content.length()));
        }
    }

    // The warm-up text is written as given, white space included.
    if (inputs.warmupPrompt && !inputs.warmupPrompt->isEmpty()) {
        // Only a missing or empty text is skipped here. Unlike a skill, a single space counts as
        // content and gets its own separator.
        out.line(*inputs.warmupPrompt);
        out.separator();
    } else {
        appLogger().warning(QStringLiteral("⚠️ Warmup prompt is NULL or empty!"));
    }

    // Each path to this point has just written a separator, which ends in an empty line, so this
    // adds a second one. It depends on the provider alone and is written even when no position
    // follows.
    if (LLMProviders::info(inputs.provider).blankLineBeforeLocation)
        out.emptyLine();

    // Decided by the position alone, not by the provider. The wording is a separate copy of the
    // one in locationMessageText, so a change to one does not reach the other.
    if (inputs.cachedPosition) {
        out.line(QStringLiteral("USER LOCATION: The user is currently at coordinates ")
            + formatCoordinate(inputs.cachedPosition->latitude) + QStringLiteral(", ")
            + formatCoordinate(inputs.cachedPosition->longitude));
        out.line(QStringLiteral("When the user asks for \"devices near me\", \"my location\", or "
                                "\"current location\", use these coordinates."));
        out.emptyLine();
    }

    writeToolRules(out);

    // Comes last, so with otherwise equal inputs the first tool call of a turn only adds text at
    // the end and leaves everything before it unchanged.
    if (inputs.toolCallsSeenThisTurn)
        writeLoopPrevention(out);
}

} // namespace

// The 'f' format rules out exponents: 0.00001 stays "0.00001" instead of becoming "1e-05". The
// decimal sign is a point whatever the locale. The fifth decimal is about one metre of latitude.
QString formatCoordinate(double degrees) { return QString::number(degrees, 'f', 5); }

QString _buildSystemPrompt(const SystemPromptInputs &inputs)
{
    PromptWriter out;
    if (inputs.useSimplifiedPrompts)
        writeSmallModelPrompt(out);
    else
        writeFullPrompt(out, inputs);
    // The logged length counts UTF-16 code units, so an emoji outside the basic plane counts as
    // two.
    const QString text = out.text();
    appLogger().info(QStringLiteral("📏 System prompt built: %1 chars").arg(text.length()));
    return text;
}

// Ends without a line break because it is the whole content of a message, not a line of the
// prompt.
QString locationMessageText(const GeoPosition &position)
{
    return QStringLiteral("USER LOCATION: The user is currently at coordinates ")
        + formatCoordinate(position.latitude) + QStringLiteral(", ") + formatCoordinate(position.longitude)
        + QStringLiteral(". When the user asks for \"devices near me\", \"my location\", \"current "
                         "location\", or similar, use these coordinates.");
}

bool injectLocationMessage(
    QList<ChatMessage> &context, const std::optional<GeoPosition> &position, bool providerHasNativeTools)
{
    // Providers with native tool calls get the position through the system prompt.
    if (!position || providerHasNativeTools)
        return false;
    // Stays 0 when there is no system message. For user, system, user the loop stops at index 1
    // and the insert goes to 2; later system messages play no part.
    qsizetype at = 0;
    for (qsizetype i = 0; i < context.size(); ++i) {
        if (context.at(i).role == ChatRole::system) {
            at = i + 1;
            break;
        }
    }
    // Changes the caller's list and does not look for a location message already there, so each
    // call on the same list adds one.
    context.insert(at,
        ChatMessage::text(QUuid::createUuid().toString(QUuid::WithoutBraces), locationMessageText(*position),
            ChatRole::system));
    appLogger().info(
        QStringLiteral("Injected user location into LLM context (after static system prompt for caching): ")
        + formatCoordinate(position->latitude) + QStringLiteral(", ")
        + formatCoordinate(position->longitude));
    return true;
}

} // namespace SystemPrompt
