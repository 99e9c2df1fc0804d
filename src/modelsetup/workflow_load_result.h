#pragma once

#include <QString>

#include <optional>

// What "Load into Chat" of the workflow list hands to the chat screen: the
// compiled prompt, the workflow's name and the model to run it with.
struct WorkflowLoadResult {
    QString prompt;
    QString name;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<QString> apiKey;
    std::optional<QString> host;
    bool useLlm2 = false;
};
