/*
 * Holds a named prompt text that converts to and from JSON.
 */
#pragma once

#include "core/json.h"

#include <QString>

struct PromptTemplate {
    QString name;
    QString prompt;

    static PromptTemplate fromJson(const Json &object);
    Json toJson() const;
};
