#pragma once

#include "core/http_client.h"
#include "core/json.h"

#include <QString>

#include <stdexcept>

// Shared by the REST tool-server clients.
namespace ToolServerHttp {

// A tool call's failure, as the text the caller shows.
[[noreturn]] inline void fail(const QString &message) { throw std::runtime_error(message.toStdString()); }

// Throws the transport failure when the server did not answer at all.
inline void requireAnswer(const HttpResponse &response)
{
    if (!response.answered())
        throw std::runtime_error((response.transportError.isEmpty() ? QStringLiteral("No answer from server")
                                                                    : response.transportError)
                                     .toStdString());
}

// Whether the body is one JSON object, as every answer of these servers is.
inline bool isJsonObject(const HttpResponse &response) { return JsonUtil::parse(response.body).is_object(); }

// The start of a body for a failure text, masked and on one line.
inline QString preview(const HttpResponse &response)
{
    constexpr qsizetype Shown = 100;
    QString text = response.masked(QString::fromUtf8(response.body.left(Shown * 4))).simplified();
    if (text.size() > Shown || response.body.size() > Shown * 4)
        text = text.left(Shown) + QStringLiteral("…");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace ToolServerHttp
