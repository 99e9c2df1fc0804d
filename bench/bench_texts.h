#pragma once

// What several benchmarks read: a chat as users keep them, and the long
// markdown answers models write.

#include "records/chat_message.h"

#include <QDateTime>
#include <QList>
#include <QString>

// A chat of count messages: questions, answers with tables, code and (with
// withMath) formulas, tool results.
inline QList<ChatMessage> benchChat(int count, bool withMath = true)
{
    QList<ChatMessage> list;
    const QDateTime start(QDate(2026, 3, 14), QTime(8, 0, 0));
    for (int i = 0; i < count; ++i) {
        QString text;
        ChatRole role = ChatRole::assistant;
        switch (i % 5) {
        case 0:
            role = ChatRole::user;
            text = QStringLiteral("Question %1: how did station %1 do last week?").arg(i);
            break;
        case 1:
            text = QStringLiteral(
                "Station **%1** had a mean of 11.%2 °C.\n\n| Day | °C |\n|---|---|\n| Mon | 10 |\n"
                "| Tue | 12 |\n\nSee https://palvane.example/s/%1")
                       .arg(i)
                       .arg(i % 10);
            break;
        case 2:
            text = QStringLiteral(
                "```python\ndef mean(v):\n    # average of %1 values\n    return sum(v) / len(v)\n```")
                       .arg(i);
            break;
        case 3:
            role = ChatRole::tool;
            text = QStringLiteral("Called tool: get_data\nArguments: {\"station\": %1}").arg(i);
            break;
        case 4:
            text = QStringLiteral(
                "A longer paragraph about the readings of station %1, with several sentences so "
                "that it wraps over a few lines in the bubble and the layout has real work to do.")
                       .arg(i);
            break;
        }
        // The last message has one too, so the end shows a formula.
        if (withMath && (i % 10 == 1 || i == count - 1))
            text += QStringLiteral("\n\nThe spread is $\\sigma_{%1} = \\sqrt{\\frac{1}{n}\\sum x_i^2}$.")
                        .arg(i);
        ChatMessage m = ChatMessage::text(QString::number(i), text, role);
        m.timestamp = start.addSecs(i * 7);
        if (role == ChatRole::tool)
            m.toolResult = MCPToolResult::text(QStringLiteral("{\"ok\":true}"));
        list.append(m);
    }
    return list;
}

// A long markdown answer of the kind models write after reading tool results:
// prose, lists, tables, JSON and code blocks, paths; blankLines line ends
// after each section, prefix before the first.
inline QString benchMarkdownAnswer(qsizetype size, int blankLines = 2, const QString &prefix = QString())
{
    const QString block = QStringLiteral(
        "## Findings for section %1\n\n"
        "The quarterly report (see `/home/user/reports/q%1.pdf`) shows that revenue grew by "
        "4.%1 %% while costs stayed flat. Do not read too much into one quarter, though: the "
        "sample is small and the comparison with last year is not like for like.\n\n"
        "- **Revenue**: 1,2%1 M€ — up from the previous period\n"
        "- **Costs**: 980 k€ — see the breakdown below\n"
        "- Next step: compare with `C:\\\\Data\\\\archive\\\\2023.xlsx`\n\n"
        "| Region | Q%1 | Change |\n|---|---|---|\n| North | 120 | +3 %% |\n| South | 98 | -1 %% |\n\n"
        "```json\n{\"region\": \"north\", \"values\": [1, 2, 3], \"meta\": {\"source\": "
        "\"erp\", \"rows\": %1}}\n```\n\n"
        "If anything is unclear, ask me (I can also export the data). Remember: numbers are "
        "rounded.");
    const QString gap(blankLines, QLatin1Char('\n'));
    QString out = prefix;
    for (int i = 0; out.size() < size; ++i)
        out += block.arg(i) + gap;
    return out;
}
