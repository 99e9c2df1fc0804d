#pragma once

#include <QString>

// A run of base64 letters of the given length (a stand-in for encoded file
// content in tool results), the same for every call.
inline QString base64Run(qsizetype length)
{
    static const QString alphabet
        = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    QString s;
    s.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        s.append(alphabet[int((i * 7) % alphabet.size())]);
    return s;
}
