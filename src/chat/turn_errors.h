#pragma once

#include "llm/llm_provider.h"

#include <QString>

#include <exception>

// What the user reads when a turn fails: the failure's text made plain, by
// where the turn began.
namespace TurnErrors {

// The user-facing text of a failed turn, by entry point.
enum class ErrorColumn { chatMessage, message, multiStep };

// What a failed model request tells beyond its text: the provider it went
// to and how many times it was sent again (nothing for other failures).
struct FailureOrigin {
    LLMProvider provider = LLMProvider::none;
    int retries = 0;
};

FailureOrigin failureOrigin(const std::exception_ptr &failure);
QString userErrorText(const QString &failureText, ErrorColumn column, const FailureOrigin &origin = {});

} // namespace TurnErrors
