// The orchestration editor: every section of a three-agent workflow, with
// section tabs (wide) and expansion panels (narrow).
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "ui/app_shell.h"
#include "ui/workflows/task_edit_dialog.h"

namespace {

// A workflow that shows something in every section.
void fill(TaskEditState &state)
{
    state.orchestrationName = QStringLiteral("Battery watch");
    SubagentState &root = state.subagents[0];
    root.name = QStringLiteral("Station reader");
    root.prompt
        = QStringLiteral("Read the last 24 hours of station 4711\n++#++\nList every voltage below 13.7 V");
    root.schedule = QStringLiteral("0 6 * * 1-5");
    AgentSkill skill;
    skill.name = QStringLiteral("Battery care");
    skill.content = QStringLiteral("Watch the voltage.");
    root.skill = skill;
    state._addSubagent();
    state._addSubagent();
    state.subagents[1].name = QStringLiteral("Assessor");
    state.subagents[2].name = QStringLiteral("Uploader");
    state.setMatchTarget(0, state.subagents[1].localKey);
    state.setLlmSelection(0, QStringLiteral("custom"));
    state.setProvider(0, LLMProvider::ollama);
    SubagentState &first = state.subagents[0]; // the list grew: take the root afresh
    first.model = QStringLiteral("qwen2.5:7b");
    first.serverModels = { QStringLiteral("llama3.1:latest"), QStringLiteral("qwen2.5:7b") };
    first.showAdvanced = true;
    first.topK = QStringLiteral("40");
    first.topP = QStringLiteral("0.9");
    first.outputType = QStringLiteral("sftp");
    first.sftpServer = QStringLiteral("sftp.example.org");
    first.sftpUsername = QStringLiteral("reports");
    first.sftpPassword = QStringLiteral("secret-pass");
    first.sftpDirectory = QStringLiteral("/incoming/batteries");
    first.sftpNotifyEmail = true;
    first.sftpNotifyAddress = QStringLiteral("ops@example.org");
    first.sftpNotifySubject = QStringLiteral("New battery report");
    state.testResultMessage = QStringLiteral("Connection successful!");
    state.testResultSuccess = true;
    state.selectedAgentIndex = 0;
    state.notifyChanged();
}

const QStringList kSections = { QStringLiteral("prompts"), QStringLiteral("llm"), QStringLiteral("routing"),
    QStringLiteral("schedule"), QStringLiteral("output") };

const ShotRegistration editor(QStringLiteral("workflow_editor"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(true);
        ShotSupport::followVariant(fixture, v);
        fixture.window->resize(v.size);
        TaskEditDialog dialog(TaskEditDialog::servicesOf(*fixture.app), std::nullopt, false, std::nullopt,
            fixture.window.get());
        dialog.resize(v.size);
        dialog.show();
        ShotContext::settle(&dialog);
        fill(dialog.state());
        dialog.state().palvaneActive = true;
        for (int section = 0; section < kSections.size(); ++section) {
            // The conditional routing shows on the second agent.
            dialog.state().selectedAgentIndex = section == 2 ? 1 : 0;
            if (section == 2) {
                dialog.state().setRoutingMode(1, QStringLiteral("conditional"));
                dialog.state().subagents[1].matchTargetKey = dialog.state().subagents[2].localKey;
                dialog.state().subagents[1].condition = QStringLiteral("voltage < 13.7");
                dialog.state().subagents[1].hasNotMatchBranch = true;
                dialog.state().subagents[1].notMatchDesc = QStringLiteral("voltage >= 13.7");
            }
            if (dialog.isWide())
                dialog.setSelectedSection(section);
            else
                dialog.setExpandedPanel(section);
            dialog.rebuildNow();
            ShotContext::settle(&dialog);
            ctx.save(&dialog, v.fileName(QStringLiteral("workflow_editor_") + kSections[section]));
            if (section == 1) {
                // The model's parameters, at the end of the section.
                ShotSupport::scrollToEnd(&dialog);
                ShotContext::settle(&dialog);
                ctx.save(&dialog, v.fileName(QStringLiteral("workflow_editor_llm_advanced")));
            }
        }
        // A dependent agent's schedule, and the messages of a failed check.
        dialog.state().selectedAgentIndex = 2;
        dialog.state().subagents[2].outputType = QStringLiteral("email");
        dialog.state().subagents[2].emailRecipients = QStringLiteral("ops@example.org, not an address");
        if (dialog.isWide())
            dialog.setSelectedSection(4);
        else
            dialog.setExpandedPanel(4);
        dialog.rebuildNow();
        bool done = false;
        QCoro::connect(dialog.save(), &dialog, [&done] { done = true; });
        for (int i = 0; i < 100 && !done; ++i)
            ShotContext::settle(&dialog);
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("workflow_editor_invalid")));
        dialog.hide();
    }
});

} // namespace
