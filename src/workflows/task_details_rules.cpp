/*
 * Turns a task record, its execution-log answer, its file list and the model settings into the
 * plain values and texts of a details screen. The JSON readers at the top accept alternative key
 * spellings and absorb missing or null members, so the functions below can read any entry without
 * checking it first. Run figures flow from lastRunStatistics into runOutcome, and file entries
 * from outputFiles into fileSubtitle. Model rows come from llmConfigRows, which works on the
 * snapshot llmRowsOf takes of the model service. No state is kept between calls apart from
 * constant tables and patterns.
 */
#include "workflows/task_details_rules.h"

#include "core/json_number.h"
#include "records/llm_records.h"
#include "records/sub_prompt_types.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace TaskDetails {

namespace {

// Tries the keys in the order given and takes the first one that is present and not null, so a
// null under the first spelling still lets the second one count. The result points into object and
// is good only as long as object lives unchanged.
const Json *memberOf(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = object.find(key);
        if (it != object.end() && !it->is_null())
            return &*it;
    }
    return nullptr;
}

// Gives 0 for a missing member as well as for one that does not read as a whole number. The first
// non-null key decides: when its value does not read, the later spellings are not tried.
qint64 integerOf(const Json &object, std::initializer_list<const char *> keys)
{
    const Json *value = memberOf(object, keys);
    if (!value)
        return 0;
    // Out of range (1e300) counts as absent.
    return JsonUtil::wholePart<qint64>(*value).value_or(0);
}

// Unlike integerOf, this keeps "absent" apart from 0, which the cost handling in lastRunStatistics
// relies on. A number written as a JSON string counts as absent.
std::optional<double> numberOf(const Json &object, std::initializer_list<const char *> keys)
{
    const Json *value = memberOf(object, keys);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

// Twelve significant digits drop binary rounding noise, so 0.1 + 0.2 reads "0.3". A whole value
// gets ".0" to still read as a decimal (1 gives "1.0"), but a text in exponent form such as
// "1e+12" is left alone.
QString decimal(double value)
{
    QString text = QString::number(value, 'g', 12);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// An empty text counts the same as none, so callers fall back to their default in both cases.
bool filled(const std::optional<QString> &text) { return text && !text->isEmpty(); }

} // namespace

QString formatNum(qint64 n)
{
    // The larger limit has to be tested first, because a million also passes the test for a
    // thousand. 1540000 gives "1.5M" and 1540 gives "1.5K"; negative numbers reach the last line
    // and are printed in full.
    if (n >= 1000000)
        return oneDecimal(double(n) / 1000000.0) + QLatin1Char('M');
    if (n >= 1000)
        return oneDecimal(double(n) / 1000.0) + QLatin1Char('K');
    return QString::number(n);
}

// 1500 gives "1.5 s" and 999 gives "999 ms". A log entry without a duration arrives here as 0 from
// integerOf and so shows the dash.
QString formatDuration(qint64 ms)
{
    if (ms > 999)
        return oneDecimal(double(ms) / 1000.0) + QStringLiteral(" s");
    if (ms >= 1)
        return QString::number(ms) + QStringLiteral(" ms");
    return QString(QChar(0x2014));
}

QString formatCost(std::optional<double> usd)
{
    // Only an exact 0 shows the dash. Other amounts get four decimals, so 0.01234 reads "$0.0123".
    if (!usd || *usd == 0.0)
        return QString(QChar(0x2014));
    return QLatin1Char('$') + QString::number(*usd, 'f', 4);
}

QString _formatDateTime(const QString &text)
{
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid())
        return text;
    // A text with "Z" or an offset is converted to the local zone. One without either is already
    // read as local time, so its clock time stays the same.
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

RunStatistics lastRunStatistics(
    const std::optional<Json> &logs, const TaskModel &task, const CostFunction &cost)
{
    // Stays an empty object when there is no usable log entry. The lookups below then give 0 or
    // none, and the status comes from the task itself.
    Json entry = Json::object();
    if (logs && logs->is_object()) {
        const auto history = logs->find("execution_history");
        // The empty() test must come before front(), which is undefined on an empty array.
        if (history != logs->end() && history->is_array() && !history->empty()
            && history->front().is_object())
            entry = history->front();
    }
    RunStatistics s;
    s.durationMs = integerOf(entry, { "duration_ms" });
    const Json *status = memberOf(entry, { "status" });
    s.status = status && status->is_string() ? JsonUtil::toQt(status->get<std::string>()) : task.status;
    // Only the comparison ignores case; s.status keeps its original spelling for display.
    const QString lower = s.status.toLower();
    s.successful = lower == QLatin1String("completed") || lower == QLatin1String("success");
    s.totalTokens = integerOf(entry, { "tokens_used", "total_tokens" });
    s.promptTokens = integerOf(entry, { "prompt_tokens" });
    s.completionTokens = integerOf(entry, { "completion_tokens" });
    s.lastCost = numberOf(entry, { "last_request_cost_usd" });
    s.totalCost = numberOf(entry, { "session_cost_usd", "total_cost_usd" });
    s.charsSent = integerOf(entry, { "sent_chars", "chars_sent" });
    s.toolCalls = integerOf(entry, { "tool_call_count", "tool_calls" });
    s.messages = integerOf(entry, { "message_count", "messages" });

    const bool anyTokens = s.promptTokens > 0 || s.completionTokens > 0 || s.totalTokens > 0;
    // An estimate needs a missing or zero price, at least one token count to work from, and a
    // callable cost: calling an empty std::function throws.
    if ((!s.lastCost || *s.lastCost == 0.0) && anyTokens && cost) {
        qint64 prompt = s.promptTokens;
        qint64 completion = s.completionTokens;
        // When only the total is known it is split 80 to 20: 1000 tokens become 800 for the prompt
        // and 200 for the completion. A side that was reported keeps its own count.
        if (prompt < 1)
            prompt = qint64(std::round(double(s.totalTokens) * 0.8));
        if (completion < 1)
            completion = qint64(std::round(double(s.totalTokens) * 0.2));
        LLMProvider provider = LLMProvider::openaiCompatible;
        if (filled(task.llmProvider)) {
            // Only a value name: the task server's "openai_comp" stays a compatible server.
            const std::optional<LLMProvider> named = LLMProviders::parse(*task.llmProvider);
            if (named && LLMProviders::name(*named) == *task.llmProvider)
                provider = *named;
        }
        const QString model = filled(task.llmModel) ? *task.llmModel : QStringLiteral("Qwen/Qwen3.8-Max");
        s.lastCost = cost(provider, model, prompt, completion, task.llmHost);
        // A session total that the log did report is kept; the estimate of the single request
        // stands in only when there is none.
        if (!s.totalCost)
            s.totalCost = s.lastCost;
        s.estimated = true;
    }
    return s;
}

// Cuts one section out of the combined text: find its header, find where the next section starts,
// then drop the header or whatever comes before the response marker. index counts from 0 and the
// headers from 1, so index 1 looks for "### Step 2".
std::optional<QString> _getAgentOutput(const std::optional<QString> &output, int index)
{
    if (!output || output->isEmpty())
        return std::nullopt;
    const QString &text = *output;
    const int n = index + 1;
    const QString header = QStringLiteral("### Step %1").arg(n);
    // The line break is part of the search, so that "### Step 1" does not match the start of "###
    // Step 10". The second try below covers Windows line ends, which make the header one character
    // longer.
    qsizetype start = text.indexOf(header + QLatin1Char('\n'));
    qsizetype headerLength = header.size() + 1;
    if (start < 0) {
        start = text.indexOf(header + QStringLiteral("\r\n"));
        headerLength = header.size() + 2;
    }
    if (start < 0) {
        if (index == 0 && !text.contains(QLatin1String("### Step ")))
            return text;
        return std::nullopt;
    }
    // Without a later header the section runs to the end of the text.
    qsizetype end = text.size();
    const qsizetype from = start + headerLength;
    // Looks up to five numbers ahead, because a step may have left no section: with steps 1 and 3
    // only, the first section ends at "### Step 3". The lowest number found wins.
    for (int next = n + 1; next <= n + 5; ++next) {
        const qsizetype at = text.indexOf(QStringLiteral("### Step %1").arg(next), from);
        if (at >= 0) {
            end = at;
            break;
        }
    }
    const QString section = text.mid(start, end - start);
    const QString marker = QStringLiteral("**Response:**");
    const qsizetype response = section.indexOf(marker);
    if (response >= 0)
        return section.mid(response + marker.size()).trimmed();
    // Without the multiline option "^" matches only at the start of the section, so just its own
    // header line is removed.
    static const QRegularExpression headerLine(QString::fromUtf8(R"(^### Step \d+\r?\n)"));
    QString body = section;
    body.remove(headerLine);
    return body.trimmed();
}

// A step whose enabledTools() is none allows every tool and settles the label at once. A step with
// an empty list adds nothing, so a prompt with only such steps, or without steps, reads "NONE".
QString _getToolsLabel(const QString &prompt)
{
    QStringList names;
    for (const SubPromptStep &step : decodeAgentPromptSteps(prompt)) {
        if (!step.enabledTools())
            return QStringLiteral("ALL");
        for (const QString &tool : *step.enabledTools()) {
            if (!names.contains(tool))
                names.append(tool);
        }
    }
    return names.isEmpty() ? QStringLiteral("NONE") : names.join(QStringLiteral(", "));
}

// Anything but an array gives an empty list, and entries that are not objects are skipped. Missing
// texts become empty, while a missing size becomes "0" so that fileSubtitle has a number to read.
QList<OutputFile> outputFiles(const std::optional<Json> &files)
{
    QList<OutputFile> list;
    if (!files || !files->is_array())
        return list;
    for (const Json &entry : *files) {
        if (!entry.is_object())
            continue;
        const auto textOf = [&](std::initializer_list<const char *> keys) {
            const Json *value = memberOf(entry, keys);
            return value ? JsonUtil::text(*value) : QString();
        };
        OutputFile file;
        file.filename = textOf({ "filename", "name" });
        file.path = textOf({ "path" });
        const Json *size = memberOf(entry, { "size" });
        file.size = size ? JsonUtil::text(*size) : QStringLiteral("0");
        file.type = textOf({ "type" });
        file.createdAt = textOf({ "created_at", "modified" });
        list.append(file);
    }
    return list;
}

// The division drops the remainder: 2047 bytes show as "1KB" and 1023 as "0KB". A size that does
// not parse counts as 0, and the parentheses appear only with a creation time.
QString fileSubtitle(const OutputFile &file)
{
    bool ok = false;
    const qint64 bytes = file.size.toLongLong(&ok);
    QString text = QStringLiteral("%1KB - %2").arg(ok ? bytes / 1024 : 0).arg(file.type);
    if (!file.createdAt.isEmpty())
        text += QStringLiteral(" (") + _formatDateTime(file.createdAt) + QLatin1Char(')');
    return text;
}

// Copies the settings at this moment, so llmConfigRows can work without the service and later
// changes to it do not alter the rows.
LLMRows llmRowsOf(const LLMService &llm)
{
    LLMRows rows;
    rows.llm1 = llm.llm1Settings();
    rows.llm2 = llm.llm2Config();
    return rows;
}

// Builds the rows in display order for the source taskLlmSource names. For LLM 1 and LLM 2 the
// task's own values go first and the service's fill the gaps; for a task with its own model, host,
// temperature and token rows without a value are left out.
QList<QPair<QString, QString>> llmConfigRows(const TaskModel &task, const LLMRows &llm)
{
    QList<QPair<QString, QString>> rows;
    const auto add = [&](const char *label, const QString &value) {
        rows.append({ QString::fromLatin1(label), value });
    };
    const QString defaultModel = QStringLiteral("Default Model");
    switch (taskLlmSource(task)) {
    case TaskLLMSource::LLM2: {
        add("Provider",
            QStringLiteral("LLM 2 (")
                + (llm.llm2 ? LLMProviders::name(llm.llm2->provider) : QStringLiteral("SLM/Local"))
                + QLatin1Char(')'));
        // The task's model field may hold the name of the LLM 2 slot instead of a model. The
        // configured model is shown then.
        const bool ownModel = filled(task.llmModel) && llmSlotFromName(*task.llmModel) != LLMSlot::llm2;
        add("Model",
            ownModel ? *task.llmModel : (llm.llm2 ? llm.llm2->model : QStringLiteral("Not configured")));
        // A host set on the task wins even when it is empty, which hides the row instead of
        // falling back to the configured URL.
        const QString host
            = task.llmHost ? *task.llmHost : (llm.llm2 ? llm.llm2->url.value_or(QString()) : QString());
        if (!host.isEmpty())
            add("Host", host);
        // Without LLM 2, the defaults of a model configuration.
        const ModelParameters llm2Parameters = llm.llm2 ? ModelParameters(*llm.llm2) : ModelParameters {};
        add("Temperature", decimal(task.llmTemperature.value_or(llm2Parameters.temperature)));
        add("Max Tokens", QString::number(task.llmMaxTokens.value_or(llm2Parameters.maxTokens)));
        break;
    }
    case TaskLLMSource::LLM1:
        add("Provider", QStringLiteral("LLM 1 (") + LLMProviders::name(llm.llm1.provider) + QLatin1Char(')'));
        add("Model",
            filled(task.llmModel) ? *task.llmModel
                                  : (llm.llm1.model.isEmpty() ? defaultModel : llm.llm1.model));
        if (filled(task.llmHost))
            add("Host", *task.llmHost);
        add("Temperature", decimal(task.llmTemperature.value_or(llm.llm1.temperature)));
        add("Max Tokens", QString::number(task.llmMaxTokens.value_or(llm.llm1.maxTokens)));
        break;
    case TaskLLMSource::Own:
        add("Provider", task.llmProvider.value_or(QString()));
        add("Model", filled(task.llmModel) ? *task.llmModel : defaultModel);
        if (filled(task.llmHost))
            add("Host", *task.llmHost);
        if (task.llmTemperature)
            add("Temperature", decimal(*task.llmTemperature));
        if (task.llmMaxTokens)
            add("Max Tokens", QString::number(*task.llmMaxTokens));
        break;
    }
    // Added after the switch because it applies to every source.
    if (task.llmNCtx)
        add("Context Window", QString::number(*task.llmNCtx));
    return rows;
}

// Success was already decided by lastRunStatistics, so only the rest is sorted here. " Timeout "
// is trimmed and lowered and counts as failed, "running" is in no list and counts as not finished,
// and so does any status word not known here.
RunOutcome runOutcome(const RunStatistics &statistics)
{
    if (statistics.successful)
        return RunOutcome::succeeded;
    static const QStringList failures { QStringLiteral("failed"), QStringLiteral("error"),
        QStringLiteral("cancelled"), QStringLiteral("canceled"), QStringLiteral("timeout"),
        QStringLiteral("timed_out") };
    const QString status = statistics.status.trimmed().toLower();
    return status.isEmpty() || failures.contains(status) ? RunOutcome::failed : RunOutcome::notFinished;
}

} // namespace TaskDetails
