/*
 * Builds the form for what becomes of an agent's result, with the fields of the chosen output
 * type. Three local helpers, text, check and plainText, each tie one widget to one SubagentState
 * member: edits go to TaskEditState under the agent's key, and changes made elsewhere come back
 * through follow or onRefresh. Which fields exist is decided from the record during the build, so
 * a new type or a switch that reveals more fields needs another build.
 */
#include "ui/workflows/task_edit_output_section.h"

#include "core/app_localizations.h"
#include "icons/app_icons.h"
#include "ui/workflows/task_edit_dialog_parts.h"
#include "workflows/task_edit_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace TaskEditRules;

TaskEditOutputSection::TaskEditOutputSection(TaskEditContext &context, QWidget *parent)
    : TaskEditSection(context, QStringLiteral("outputSection"), parent)
{
}

TaskEditState::Changes TaskEditOutputSection::rebuildsOn(const SubagentState &) const
{
    // SFTP is offered with the account plug-in.
    return TaskEditState::AgentOutput | TaskEditState::Palvane;
}

void TaskEditOutputSection::build(QVBoxLayout *col, const SubagentState &agent)
{
    const QString key = agent.localKey;
    const AppLocalizations &texts = m_context.texts();

    auto *type = new QComboBox(this);
    type->setObjectName(QStringLiteral("outputTypeCombo"));
    type->addItem(QStringLiteral("None (Intermediate agent)"), int(TaskOutput::none));
    type->addItem(texts.email(), int(TaskOutput::email));
    type->addItem(texts.file(), int(TaskOutput::file));
    // An agent already set to SFTP keeps the entry even when the plug-in is not active. Otherwise
    // findData below would return -1 and the box would show no choice for a stored type.
    if (state().palvaneActive() || agent.outputType == TaskOutput::sftp)
        type->addItem(AppIcons::namedIcon(QStringLiteral("filled/upload"), palette().color(QPalette::Text)),
            QStringLiteral("SFTP Upload"), int(TaskOutput::sftp));
    if (agent.outputType) {
        type->setCurrentIndex(type->findData(int(*agent.outputType)));
    } else {
        type->addItem(agent.keptOutputType); // a stored value shown as it is
        type->setCurrentIndex(type->count() - 1);
    }
    connect(type, &QComboBox::activated, this, [this, type, key](int i) {
        const QVariant output = type->itemData(i);
        // The kept entry was added without data, so its variant is invalid. Converted anyway it
        // would give 0, which could pass for a real output type.
        if (output.isValid())
            state().setOutputType(key, TaskOutput(output.toInt()));
    });
    col->addWidget(labelled(texts.outputType(), type));

    // The helpers capture by reference because they are called only within this build. The
    // handlers they connect run later, so those copy the key and the member pointer.
    const auto text = [&](const char *name, QString SubagentState::*member, const QString &label,
                          const QString &errorField = {}, bool password = false) {
        QLineEdit *edit = TaskEditParts::lineEdit(QString::fromLatin1(name), agent.*member, nullptr);
        if (password)
            edit->setEchoMode(QLineEdit::Password);
        connect(edit, &QLineEdit::textEdited, this,
            [this, key, member](const QString &value) { state().setAgentField(key, member, value); });
        follow(edit, member);
        col->addWidget(labelled(label, edit, errorField));
    };
    const auto check = [&](const char *name, bool SubagentState::*member, const QString &label) {
        auto *box = new QCheckBox(label, this);
        box->setObjectName(QString::fromLatin1(name));
        box->setChecked(agent.*member);
        connect(box, &QCheckBox::toggled, this,
            [this, key, member](bool on) { state().setAgentField(key, member, on); });
        // The refresh callback may outlive the box; the guarded pointer then reads null and the
        // callback does nothing.
        QPointer<QCheckBox> guard(box);
        onRefresh([guard, member](const SubagentState &a) {
            // A check box emits toggled only when its state really changes, so a refresh with the
            // same value writes nothing back.
            if (guard)
                guard->setChecked(a.*member);
        });
        col->addWidget(box);
    };
    const auto plainText = [&](const char *name, QString SubagentState::*member, int lines) {
        auto *edit = new QPlainTextEdit(agent.*member);
        edit->setObjectName(QString::fromLatin1(name));
        // Room for the wanted number of lines plus 16 pixels: three lines at a spacing of 15 give
        // 61.
        edit->setFixedHeight(edit->fontMetrics().lineSpacing() * lines + 16);
        connect(edit, &QPlainTextEdit::textChanged, this,
            [this, key, member, edit] { state().setAgentField(key, member, edit->toPlainText()); });
        QPointer<QPlainTextEdit> guard(edit);
        onRefresh([guard, member](const SubagentState &a) {
            // This signal also fires for setPlainText, and each keystroke can come back as a
            // refresh. The comparison ends that circle; setting the same text again would send the
            // cursor to the start and clear the undo history.
            if (guard && guard->toPlainText() != a.*member)
                guard->setPlainText(a.*member);
        });
        return edit;
    };

    if (agent.outputType == TaskOutput::sftp) {
        // The Field name links the row to the check's message for it. Port and directory pass
        // none.
        text("sftpServerField", &SubagentState::sftpServer, QStringLiteral("SFTP Host *"),
            QString::fromLatin1(Field::sftpServer));
        text("sftpPortField", &SubagentState::sftpPort, QStringLiteral("SFTP Port"));
        text("sftpUsernameField", &SubagentState::sftpUsername, QStringLiteral("Username *"),
            QString::fromLatin1(Field::sftpUsername));
        text("sftpPasswordField", &SubagentState::sftpPassword, QStringLiteral("Password *"),
            QString::fromLatin1(Field::sftpPassword), true);
        text("sftpDirectoryField", &SubagentState::sftpDirectory, QStringLiteral("Remote Directory Path"));
        check("sftpNotifyCheck", &SubagentState::sftpNotifyEmail,
            QStringLiteral("Send Notification Email on SFTP Upload"));
        // Leaving these rows out does not clear their values; the record keeps them for when the
        // switch is turned on again.
        if (agent.sftpNotifyEmail) {
            text("sftpNotifyAddressField", &SubagentState::sftpNotifyAddress,
                QStringLiteral("Notification Email Address *"),
                QString::fromLatin1(Field::sftpNotifyAddress));
            text("sftpNotifySubjectField", &SubagentState::sftpNotifySubject,
                QStringLiteral("Notification Subject"));
            col->addWidget(labelled(QStringLiteral("Notification Message Body (optional)"),
                plainText("sftpNotifyBodyField", &SubagentState::sftpNotifyBody, 3)));
        }
    } else if (agent.outputType == TaskOutput::email) {
        text("emailRecipientsField", &SubagentState::emailRecipients, texts.emailRecipients(),
            QString::fromLatin1(Field::emailRecipients));
        text("emailSubjectField", &SubagentState::emailSubject, texts.emailSubject(),
            QString::fromLatin1(Field::emailSubject));
        check("emailOnDemandCheck", &SubagentState::emailOnDemand, texts.emailOnDemand());
        if (agent.emailOnDemand) {
            col->addWidget(labelled(QStringLiteral("Email Sending Condition"),
                plainText("emailConditionField", &SubagentState::emailCondition, 2)));
        }
    }
    // An output type without a value also differs from none, so an agent with a kept, unknown type
    // gets these two switches as well. For the file type they are the only fields.
    if (agent.outputType != TaskOutput::none) {
        check("addExecutionLogCheck", &SubagentState::addExecutionLog, texts.addExecutionLogToOutput());
        check("zipFilesCheck", &SubagentState::zipFiles, texts.zipOutputFiles());
    }
}
