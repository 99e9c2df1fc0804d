// The orchestration editor: every section of a three-agent workflow, with
// section tabs (wide) and expansion panels (narrow).
#include "shot_registry.h"
#include "shot_support.h"

#include "app/dovrelai_app.h"
#include "ui/app_shell.h"
#include "ui/workflows/task_edit_dialog.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// A workflow that shows something in every section.
void fill(TaskEditState &state)
{
    state.setOrchestrationName(QStringLiteral("Battery watch"));
    // Counts on a new state having one agent already. The key is copied, so it stays good while
    // agents are added to the list below.
    const QString root = state.subagents()[0].localKey;
    state.setAgentField(root, &SubagentState::name, QStringLiteral("Station reader"));
    state.setAgentField(root, &SubagentState::prompt,
        QStringLiteral("Read the last 24 hours of station 4711\n++#++\nList every voltage below 13.7 V"));
    state.setAgentField(root, &SubagentState::schedule, QStringLiteral("0 6 * * 1-5"));
    AgentSkill skill;
    skill.name = QStringLiteral("Battery care");
    skill.content = QStringLiteral("Watch the voltage.");
    state.setSkill(root, skill);
    // Two calls give the agents at index 1 and 2, which the lines below name and link; they have
    // to come first.
    state._addSubagent();
    state._addSubagent();
    state.setAgentField(state.subagents()[1].localKey, &SubagentState::name, QStringLiteral("Assessor"));
    state.setAgentField(state.subagents()[2].localKey, &SubagentState::name, QStringLiteral("Uploader"));
    state.setAgentField(
        state.subagents()[1].localKey, &SubagentState::prompt, QStringLiteral("Rate each low voltage"));
    state.setAgentField(
        state.subagents()[2].localKey, &SubagentState::prompt, QStringLiteral("Upload the rated list"));
    // Links the root to the Assessor by key, not by position.
    state.setMatchTarget(root, state.subagents()[1].localKey);
    state.setLlmSelection(root, TaskLLMSource::Own);
    state.setProvider(root, LLMProvider::ollama);
    // The chosen model is one of the two in serverModels, set next.
    state.setAgentField(root, &SubagentState::model, QStringLiteral("qwen2.5:7b"));
    state.setAgentField(root, &SubagentState::serverModels,
        QStringList { QStringLiteral("llama3.1:latest"), QStringLiteral("qwen2.5:7b") });
    // Opens the advanced part, so that topK and topP can be seen in the extra picture of the llm
    // section.
    state.setAgentField(root, &SubagentState::showAdvanced, true);
    state.setAgentField(root, &SubagentState::topK, QStringLiteral("40"));
    state.setAgentField(root, &SubagentState::topP, QStringLiteral("0.9"));
    state.setOutputType(root, TaskOutput::sftp);
    state.setAgentField(root, &SubagentState::sftpServer, QStringLiteral("sftp.example.org"));
    state.setAgentField(root, &SubagentState::sftpUsername, QStringLiteral("reports"));
    state.setAgentField(root, &SubagentState::sftpPassword, QStringLiteral("secret-pass"));
    state.setAgentField(root, &SubagentState::sftpDirectory, QStringLiteral("/incoming/batteries"));
    state.setAgentField(root, &SubagentState::sftpNotifyEmail, true);
    state.setAgentField(root, &SubagentState::sftpNotifyAddress, QStringLiteral("ops@example.org"));
    state.setAgentField(root, &SubagentState::sftpNotifySubject, QStringLiteral("New battery report"));
    // The outcome of a connection test is put in by hand, so the output section shows a message
    // without a server behind it.
    state.setTestResult(true, QStringLiteral("Connection successful!"));
    // Ends on the root, whichever agent was selected while the others were being added.
    state.selectAgent(root);
}

// The order is part of the code: the index goes to setSelectedSection and setExpandedPanel, and
// the loop below treats 1 as llm and 2 as routing, while the failed save uses 4 for output. The
// names also end up in the picture files.
const QStringList kSections = { QStringLiteral("prompts"), QStringLiteral("llm"), QStringLiteral("routing"),
    QStringLiteral("schedule"), QStringLiteral("output") };

// One dialog serves all pictures of a variant and its state carries on from one to the next: first
// the sections in order, then two saves that do not pass. A change made for one picture is
// therefore still there in the later ones, and moving a step changes what follows it.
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
        // Filling goes through the dialog's own state, after the dialog is shown and settled.
        fill(dialog.state());
        // The pictures show the form, not which button Enter presses.
        if (auto *save = dialog.findChild<QPushButton *>(QStringLiteral("saveButton")))
            save->setDefault(false);
        TaskEditState &state = dialog.state();
        state.setPalvaneActive(true);
        for (int section = 0; section < kSections.size(); ++section) {
            // Each step keeps the form scrolled where the last one left it,
            // as far as the new content reaches.
            QScrollBar *scroll
                = dialog.findChild<QScrollArea *>(QStringLiteral("editorScroll"))->verticalScrollBar();
            // Read before the agent and section change, since new content can move the scroll
            // position.
            const int kept = scroll->value();
            // The conditional routing shows on the second agent.
            state.selectAgent(state.subagents()[section == 2 ? 1 : 0].localKey);
            // With this condition a reading of 13.2 goes on to the third agent, and 13.9 takes the
            // other branch, which has a description here but is given no target. The values stay
            // set after this section, though the next one selects the first agent again.
            if (section == 2) {
                const QString second = state.subagents()[1].localKey;
                state.setRoutingMode(second, RoutingMode::conditional);
                state.setAgentField(second, &SubagentState::matchTargetKey,
                    std::optional<QString>(state.subagents()[2].localKey));
                state.setAgentField(second, &SubagentState::condition, QStringLiteral("voltage < 13.7"));
                state.setAgentField(second, &SubagentState::hasNotMatchBranch, true);
                state.setAgentField(second, &SubagentState::notMatchDesc, QStringLiteral("voltage >= 13.7"));
            }
            // Tabs and panels share the same section numbers, so one index drives both layouts.
            if (dialog.isWide())
                dialog.setSelectedSection(section);
            else
                dialog.setExpandedPanel(section);
            ShotContext::settle(&dialog);
            // Looked up again, as the new section may have come with another scroll area.
            scroll = dialog.findChild<QScrollArea *>(QStringLiteral("editorScroll"))->verticalScrollBar();
            // Needs the settle before it, so that the range belongs to the new content. The bar
            // limits the value to its range: a kept 300 with a maximum of 120 becomes 120.
            scroll->setValue(kept);
            ShotContext::settle(&dialog);
            ctx.save(&dialog, v.fileName(QStringLiteral("workflow_editor_") + kSections[section]));
            // This leaves the form at its end, and the routing section that follows starts from
            // there as far as it reaches.
            if (section == 1) {
                // The model's parameters, at the end of the section.
                ShotSupport::scrollToEnd(&dialog);
                ShotContext::settle(&dialog);
                ctx.save(&dialog, v.fileName(QStringLiteral("workflow_editor_llm_advanced")));
            }
        }
        // A dependent agent's schedule, and the messages of a failed check.
        state.selectAgent(state.subagents()[2].localKey);
        const QString third = state.subagents()[2].localKey;
        state.setOutputType(third, TaskOutput::email);
        // The first entry is a proper address and the second is not, which gives the check
        // something to refuse.
        state.setAgentField(
            third, &SubagentState::emailRecipients, QStringLiteral("ops@example.org, not an address"));
        if (dialog.isWide())
            dialog.setSelectedSection(4);
        else
            dialog.setExpandedPanel(4);
        // save() is a coroutine that finishes later, and its callback sets this flag. The loop
        // keeps events running until then, for at most 100 rounds, so a save that does not finish
        // cannot hold up the run.
        bool done = false;
        QCoro::connect(dialog.save(), &dialog, [&done] { done = true; });
        for (int i = 0; i < 100 && !done; ++i)
            ShotContext::settle(&dialog);
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("workflow_editor_invalid")));
        // An agent without instructions: the save goes to its prompt.
        state.setAgentField(state.subagents()[1].localKey, &SubagentState::prompt, QString());
        // Starts from the first agent, so the picture shows the save itself moving to the second
        // one. The third agent's bad address is still in place.
        state.selectAgent(state.subagents()[0].localKey);
        // Without the reset the flag of the first save would end the next loop at once.
        done = false;
        QCoro::connect(dialog.save(), &dialog, [&done] { done = true; });
        for (int i = 0; i < 100 && !done; ++i)
            ShotContext::settle(&dialog);
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("workflow_editor_prompt_required")));
        dialog.hide();
    }
});

} // namespace
