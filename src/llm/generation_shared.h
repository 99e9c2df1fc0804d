#pragma once

// Small pieces shared by the provider paths of a generation.

#include "records/mcp_models.h"
#include "llm/llm_shared_steps.h"
#include "core/json.h"
#include "core/json_number.h"
#include "core/run_aside.h"
#include "records/chat_message.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <memory>
#include <optional>

namespace GenerationShared {

// A count member of an object; 0 when absent, not a whole number, out of
// range or negative.
inline int count(const Json &object, const char *key)
{
    return std::max(0, JsonUtil::integer<int>(object, key).value_or(0));
}

// The converted conversation behind a system message that describes the
// tools: the retry request of models that refuse native tool declarations.
inline Json withToolsPrompt(const QList<MCPTool> &tools, const QString &rules, Json converted)
{
    Json messages = Json::array();
    messages.push_back(Json { { "role", "system" },
        { "content", JsonUtil::toStd(LLMSharedSteps::_buildToolsPrompt(tools, rules)) } });
    for (Json &message : converted)
        messages.push_back(std::move(message));
    return messages;
}

// A request object with room for the members a request has: the keys are
// kept in order in a vector, whose growth copies every member, and with
// them megabytes of conversation (a member whose key is const is copied,
// not moved).
inline Json requestObject()
{
    Json body = Json::object();
    body.get_ref<Json::object_t &>().reserve(24);
    return body;
}

// A request body that starts with the model and the conversation, moved in:
// a braced list copies what it is given, megabytes when a tool result or a
// long prompt is in it. The caller adds the rest in its order.
inline Json modelAndMessages(std::string model, Json messages)
{
    Json body = requestObject();
    body["model"] = std::move(model);
    body["messages"] = std::move(messages);
    return body;
}

// The characters of a conversation's texts and the bytes of the files it
// carries (a picture goes into the request as base64).
inline qsizetype textSize(const QList<ChatMessage> &messages)
{
    qsizetype size = 0;
    for (const ChatMessage &message : messages) {
        size += message.content.size();
        for (const MessageAttachment &attachment : message.attachments.value_or(QList<MessageAttachment>()))
            size += attachment.bytes ? attachment.bytes->size() : 0;
    }
    return size;
}

// A conversation in a request's form; one that carries megabytes (a tool
// result sent on) is made on a worker, and handed over, not copied. A plain
// function, not a coroutine: the callable and the conversation are copied to
// the worker at once.
template <typename Convert>
QFuture<std::shared_ptr<Json>> convertAside(const QList<ChatMessage> &messages, Convert convert)
{
    if (textSize(messages) < WriteAsideFrom)
        return QtFuture::makeReadyFuture(std::make_shared<Json>(convert(messages)));
    return runAside([messages, convert] { return std::make_shared<Json>(convert(messages)); });
}

} // namespace GenerationShared
