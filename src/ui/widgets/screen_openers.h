#pragma once

#include "records/skill_def.h"

#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class QDialog;
class QWidget;

// How one screen opens another's pages and dialogs. The shell (ui/) fills
// these in, so the chat, settings, skills and workflow screens are siblings
// that never include each other's headers. An empty function means that page
// or dialog is not available here; callers say so or leave the control out.
struct ScreenOpeners {
    // The agent skills list, as a page over the chat.
    std::function<void()> showSkillsList;
    // The workflow list, as a page over the chat; a workflow loaded there
    // goes into the chat.
    std::function<void()> showWorkflowList;
    // The model configuration dialog, not yet shown. afterSignIn: the one
    // that follows a sign-in.
    std::function<QDialog *(QWidget *parent, bool afterSignIn)> modelConfiguration;
    // The settings dialog, fitted to its window, not yet shown; message
    // takes the notices the dialog gives.
    std::function<QDialog *(QWidget *parent, std::function<void(const QString &)> message)> settings;
    // The skills list as a picker; completes with the skill chosen.
    std::function<QCoro::Task<std::optional<SkillDef>>(QWidget *parent)> pickSkill;
    // "Load workflow", not yet shown: onLoad(prompt, isMultiStep, templateName, fromSaved).
    using OnWorkflowLoad = std::function<void(const QString &, bool, const QString &, bool)>;
    std::function<QDialog *(QWidget *parent, OnWorkflowLoad onLoad)> loadWorkflow;
    // "Save as workflow" of a prompt, not yet shown.
    struct SaveWorkflow {
        QString text;
        std::optional<QString> name;
        std::function<void(const QString &)> onApply;
        std::function<void()> onCancel;
    };
    std::function<QDialog *(QWidget *parent, SaveWorkflow args)> saveWorkflow;
    // The task preferences (SFTP and e-mail), not yet shown; notice takes
    // the text it shows once saved.
    std::function<QDialog *(QWidget *parent, std::function<void(const QString &)> notice)> taskPreferences;
};
