/*
 * Turns tools, conversations and tool results into the plain text that a model request carries.
 * Both prompt builders read a tool's JSON schema through the same helpers, finish that tool's
 * section and then ask one ToolDeclarationBudget per prompt whether it may be added. Tool results
 * take a path of their own: image and binary items drop out, long tables shrink to a preview, and
 * a closing instruction says whether the call worked. No state is kept here between calls.
 */
#include "llm/llm_shared_steps.h"

#include "core/logger.h"
#include "llm/tool_conversion.h"

#include <QSet>
#include <QStringList>

namespace {

// The names a schema lists as required, looked up once per tool: a scan of
// the list for every property costs n² on a schema of many.
QSet<QString> requiredNames(const Json &schema)
{
    QSet<QString> names;
    // Without a "required" array the set stays empty, and parameterLine then marks every parameter
    // [OPTIONAL].
    const auto required = schema.find("required");
    if (required == schema.end() || !required->is_array())
        return names;
    // Entries that are not strings are skipped, as get<std::string>() throws on them; a name
    // listed twice counts once in the set.
    for (const Json &entry : *required) {
        if (entry.is_string())
            names.insert(QString::fromStdString(entry.get<std::string>()));
    }
    return names;
}

// "## name" and the description line that open a tool in a prompt.
QString toolHeading(const MCPTool &tool)
{
    return QStringLiteral("## ") + tool.name + QLatin1Char('\n') + QStringLiteral("Description: ")
        + tool.description.value_or(QStringLiteral("No description")) + QLatin1Char('\n');
}

// The "properties" object of the tool's schema, or nullptr when there is none.
const Json *schemaProperties(const MCPTool &tool)
{
    // Callers dereference tool.inputSchema as soon as they get a non-null result, so a non-null
    // result must go on implying that the schema is set and is an object. The pointer leads into
    // the tool's own schema and holds only while that tool lives unchanged.
    if (!tool.inputSchema || !tool.inputSchema->is_object())
        return nullptr;
    const auto properties = tool.inputSchema->find("properties");
    if (properties == tool.inputSchema->end() || !properties->is_object())
        return nullptr;
    return &*properties;
}

// "  - name (type) [REQUIRED]" for one parameter; one without a type is a text.
QString parameterLine(const QSet<QString> &required, const std::string &name, const Json &property)
{
    // A property that is no object has nothing to look up, so end() stands in and the object test
    // is repeated before type is read. An optional "depth" without a type gives "  - depth
    // (string) [OPTIONAL]".
    const auto type = property.is_object() ? property.find("type") : property.end();
    const QString key = QString::fromStdString(name);
    return QStringLiteral("  - ") + key + QStringLiteral(" (")
        + (property.is_object() && type != property.end() ? JsonUtil::text(*type) : QStringLiteral("string"))
        + QLatin1Char(')')
        + (required.contains(key) ? QStringLiteral(" [REQUIRED]") : QStringLiteral(" [OPTIONAL]"));
}

// Decides which items _truncateLargeToolResults leaves out; a true answer drops the item's text
// along with its data. The type "image" is enough even without data, while other items need data
// that either has an image MIME type, in whatever letter case, or is longer than the limit: a size
// of 5000 still passes, 5001 does not.
bool isImageOrBinary(const MCPContent &item)
{
    if (item.type == u"image")
        return true;
    if (!item.data)
        return false;
    const bool imageMime = item.mimeType && item.mimeType->toLower().startsWith(u"image/");
    return imageMime || item.data->size() > LLMSharedSteps::BinaryDataLimit;
}

// Long tables are cut to a preview: the model needs the shape, the user sees
// every row in the UI.
QString tablePreview(const QString &text)
{
    // Splitting yields at least one element even for an empty text, so first() below has a line to
    // return.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString header = lines.first().toLower();
    // Only the first line decides: "date" anywhere in it, or more than three comma-separated
    // fields. "a,b,c" is no table, "a,b,c,d" is one.
    const bool tableLike = header.contains(u"date") || header.split(QLatin1Char(',')).size() > 3;
    // The header line counts towards the limit, so a table of 12 lines passes whole and one of 13
    // is cut.
    if (!tableLike || lines.size() <= LLMSharedSteps::TablePreviewLines)
        return text;
    QStringList kept = lines.first(LLMSharedSteps::TablePreviewLines);
    // With 40 lines, the header and the next 11 stay and the note reports 28 omitted, so the model
    // can tell that it sees only a part.
    kept << QStringLiteral("... [%1 more rows omitted from LLM context - full data visible in UI]")
                .arg(lines.size() - LLMSharedSteps::TablePreviewLines);
    appLogger().info(QStringLiteral("📊 Truncated CSV data for LLM: %1 rows → %2 rows preview")
                         .arg(lines.size())
                         .arg(LLMSharedSteps::TablePreviewLines));
    return kept.join(QLatin1Char('\n'));
}

} // namespace

// The opening lines and the usage rules are added without asking the budget; only the tool
// sections are measured against it. Tools are offered to the budget in list order.
QString LLMSharedSteps::_buildToolsPrompt(const QList<MCPTool> &tools, const QString &toolUsageRules)
{
    QString prompt;
    prompt += QStringLiteral("You are a helpful AI assistant with access to tools for specific tasks.\n");
    prompt += QStringLiteral("\n");
    prompt += QStringLiteral("Available tools:\n");
    ToolDeclarationBudget budget;
    for (const MCPTool &tool : tools) {
        QString section = toolHeading(tool);
        if (const Json *properties = schemaProperties(tool)) {
            const QSet<QString> required = requiredNames(*tool.inputSchema);
            section += QStringLiteral("Parameters:\n");
            for (auto it = properties->begin(); it != properties->end(); ++it) {
                // A property may be something other than an object; it then gets "No description"
                // and no list of values, but its name is still shown.
                const Json &property = it.value();
                const bool isObject = property.is_object();
                const auto description = isObject ? property.find("description") : property.end();
                section += parameterLine(required, it.key(), property) + QStringLiteral(": ")
                    + (isObject && description != property.end() ? JsonUtil::text(*description)
                                                                 : QStringLiteral("No description"))
                    + QLatin1Char('\n');
                if (isObject) {
                    const auto values = property.find("enum");
                    if (values != property.end() && values->is_array()) {
                        QStringList shownValues;
                        for (const Json &value : *values)
                            shownValues << JsonUtil::text(value);
                        section += QStringLiteral("    Valid values: ")
                            + shownValues.join(QStringLiteral(", ")) + QLatin1Char('\n');
                    }
                }
            }
            section += QLatin1Char('\n');
        }
        // The budget sees the finished section, so a tool is described in full or left out, never
        // cut in the middle of its parameters.
        if (budget.take(tool.name, section.size()))
            prompt += section;
    }
    prompt += toolUsageRules + QLatin1Char('\n');
    return prompt;
}

// Shorter than _buildToolsPrompt: a parameter shows its name, type and whether it is required, but
// neither its description nor its valid values. With tools unset or empty, the call format is left
// out together with the list, and only the preamble and the conversation remain.
QString LLMSharedSteps::_buildSimplifiedPrompt(
    const QList<ChatMessage> &messages, const std::optional<QList<MCPTool>> &tools)
{
    QString prompt
        = QStringLiteral("You are a helpful AI assistant for Ostrel agricultural data platform.\n");
    if (tools && !tools->isEmpty()) {
        prompt += QStringLiteral("\nAvailable tools with their required parameters:\n");
        ToolDeclarationBudget budget;
        for (const MCPTool &tool : *tools) {
            QString section = QLatin1Char('\n') + toolHeading(tool);
            if (const Json *properties = schemaProperties(tool)) {
                const QSet<QString> required = requiredNames(*tool.inputSchema);
                section += QStringLiteral("Parameters:\n");
                for (auto it = properties->begin(); it != properties->end(); ++it)
                    section += parameterLine(required, it.key(), it.value()) + QLatin1Char('\n');
            }
            if (budget.take(tool.name, section.size()))
                prompt += section;
        }
        prompt += QStringLiteral("\nIMPORTANT: Use EXACT parameter names from the schema above!\n");
        prompt += QStringLiteral("Tool call format:\n");
        prompt += QStringLiteral("```json\n");
        prompt += QStringLiteral(
            "{\"tool_call\": {\"name\": \"tool_name\", \"arguments\": {\"exact_param_name\": \"value\"}}}\n");
        prompt += QStringLiteral("```\n");
    }
    prompt += QLatin1Char('\n');
    // Messages of other roles, tool results among them, are left out, and the content goes in as
    // it stands without passing through _truncateLargeToolResults.
    for (const ChatMessage &message : messages) {
        if (message.role == ChatRole::user)
            prompt += QStringLiteral("User: ") + message.content + QLatin1Char('\n');
        else if (message.role == ChatRole::assistant)
            prompt += QStringLiteral("Assistant: ") + message.content + QLatin1Char('\n');
    }
    return prompt;
}

QString LLMSharedSteps::_truncateLargeToolResults(const ChatMessage &message)
{
    if (message.role != ChatRole::tool)
        return message.content;

    // A filtered result wins whenever it is present, even with empty content; the unfiltered one
    // is then not consulted.
    const std::optional<MCPToolResult> &result
        = message.filteredToolResult ? message.filteredToolResult : message.toolResult;
    const QString toolName = message.lastCalledToolName.value_or(QStringLiteral("tool"));
    // A failed tool must not be reported to the model as a success, or it
    // builds its answer on an error text.
    const bool failed = result && result->isError;

    // With no content items, the message's own text stands in, without an instruction added; the
    // bracketed status is the last resort, so the returned text is not empty.
    if (!result || result->content.isEmpty()) {
        if (!message.content.isEmpty())
            return message.content;
        return failed ? QStringLiteral("[Tool \"%1\" failed]").arg(toolName)
                      : QStringLiteral("[Tool \"%1\" executed successfully]").arg(toolName);
    }

    QString text;
    bool appended = false;
    for (const MCPContent &item : result->content) {
        if (isImageOrBinary(item))
            continue;
        // Blank texts do not count as output, so a result made only of them ends in one of the
        // bracketed lines at the bottom.
        if (!item.text || item.text->trimmed().isEmpty())
            continue;
        // The line break goes between kept items only, so skipped images or blanks leave no gaps.
        if (appended)
            text += QLatin1Char('\n');
        // Each item is previewed on its own: two tables of 40 lines keep 12 lines each.
        text += tablePreview(*item.text);
        appended = true;
    }

    if (appended) {
        // arg() works on the literal alone, so a "%1" inside the tool's own text stays untouched;
        // one call fills every %1 in the instruction.
        if (failed)
            return text
                + QStringLiteral("\n\n[Instruction: Tool \"%1\" failed. The text above is its error "
                                 "message, not a result. Do NOT call \"%1\" again with the same "
                                 "parameters. Correct the parameters or tell the user about the "
                                 "failure.]")
                      .arg(toolName);
        return text
            + QStringLiteral("\n\n[Instruction: Tool \"%1\" executed successfully. The data above is "
                             "complete. Do NOT call \"%1\" again with the same parameters. "
                             "Immediately process this data to answer the user request or call the "
                             "next step tool.]")
                  .arg(toolName);
    }
    // Reached when there were content items but none gave any text. Failure must be tested first,
    // or the success line below would cover it.
    if (failed)
        return QStringLiteral("[Tool \"%1\" failed without an error text. Do NOT call \"%1\" again "
                              "with identical parameters.]")
            .arg(toolName);
    return QStringLiteral("[Tool \"%1\" executed successfully - visual/binary output available in UI. "
                          "Do NOT call \"%1\" again with identical parameters.]")
        .arg(toolName);
}
