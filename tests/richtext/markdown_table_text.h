/*
 * Builds a pipe table of predictable cells for tests, joining before and after on directly, so a
 * text in front of the table has to end with its own line breaks.
 */
#pragma once

#include <QString>

// "| h0 | h1 |…" with its delimiter row and rows of "r<row>c<column>" cells.
inline QString markdownTable(int rows, int columns, const QString &before = {}, const QString &after = {})
{
    QString text = before;
    for (int c = 0; c < columns; ++c)
        text += QStringLiteral("| h%1 ").arg(c);
    text += QStringLiteral("|\n") + QStringLiteral("|---").repeated(columns) + QStringLiteral("|\n");
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            text += QStringLiteral("| r%1c%2 ").arg(r).arg(c);
        text += QStringLiteral("|\n");
    }
    return text + after;
}
