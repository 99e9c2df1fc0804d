#pragma once

#include "core/http_client.h"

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

} // namespace ToolServerHttp
