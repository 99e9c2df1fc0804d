// The Output section.
#include "ui/workflows/task_edit_dialog.h"

#include "ui/workflows/task_edit_dialog_parts.h"
#include "icons/app_icons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace TaskEditRules;
using namespace TaskEditParts;

QWidget *TaskEditDialog::buildOutputSection(SubagentState &agent)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("outputSection"));
    auto *col = new QVBoxLayout(section);
    col->setContentsMargins(0, 8, 0, 8);
    const int index = selectedIndex();

    auto *type = new QComboBox(section);
    type->setObjectName(QStringLiteral("outputTypeCombo"));
    type->addItem(QStringLiteral("None (Intermediate agent)"), QStringLiteral("none"));
    type->addItem(texts().email(), QStringLiteral("email"));
    type->addItem(texts().file(), QStringLiteral("file"));
    if (m_state->palvaneActive || agent.outputType == QLatin1String("sftp"))
        type->addItem(AppIcons::namedIcon(QStringLiteral("filled/upload"), palette().color(QPalette::Text)),
            QStringLiteral("SFTP Upload"), QStringLiteral("sftp"));
    int current = type->findData(agent.outputType);
    if (current < 0) {
        type->addItem(agent.outputType, agent.outputType); // a stored value shown as it is
        current = type->count() - 1;
    }
    type->setCurrentIndex(current);
    connect(type, &QComboBox::activated, this, [this, type, index](int i) {
        m_state->subagents[index].outputType = type->itemData(i).toString();
        m_state->notifyChanged();
    });
    col->addWidget(labelled(texts().outputType(), type));

    const auto text = [&](const char *name, QString SubagentState::*member, const QString &label,
                          const QString &errorField = {}, bool password = false) {
        QLineEdit *edit = lineEdit(QString::fromLatin1(name), agent.*member, nullptr);
        if (password)
            edit->setEchoMode(QLineEdit::Password);
        connect(edit, &QLineEdit::textEdited, this,
            [this, index, member](const QString &value) { m_state->subagents[index].*member = value; });
        col->addWidget(labelled(label, edit, errorField));
    };
    const auto check
        = [&](const char *name, bool SubagentState::*member, const QString &label, bool rebuild) {
              auto *box = new QCheckBox(label, section);
              box->setObjectName(QString::fromLatin1(name));
              box->setChecked(agent.*member);
              connect(box, &QCheckBox::toggled, this, [this, index, member, rebuild](bool on) {
                  m_state->subagents[index].*member = on;
                  if (rebuild)
                      m_state->notifyChanged();
              });
              col->addWidget(box);
          };

    if (agent.outputType == QLatin1String("sftp")) {
        text("sftpServerField", &SubagentState::sftpServer, QStringLiteral("SFTP Host *"),
            QString::fromLatin1(Field::sftpServer));
        text("sftpPortField", &SubagentState::sftpPort, QStringLiteral("SFTP Port"));
        text("sftpUsernameField", &SubagentState::sftpUsername, QStringLiteral("Username *"),
            QString::fromLatin1(Field::sftpUsername));
        text("sftpPasswordField", &SubagentState::sftpPassword, QStringLiteral("Password *"),
            QString::fromLatin1(Field::sftpPassword), true);
        text("sftpDirectoryField", &SubagentState::sftpDirectory, QStringLiteral("Remote Directory Path"));
        check("sftpNotifyCheck", &SubagentState::sftpNotifyEmail,
            QStringLiteral("Send Notification Email on SFTP Upload"), true);
        if (agent.sftpNotifyEmail) {
            text("sftpNotifyAddressField", &SubagentState::sftpNotifyAddress,
                QStringLiteral("Notification Email Address *"),
                QString::fromLatin1(Field::sftpNotifyAddress));
            text("sftpNotifySubjectField", &SubagentState::sftpNotifySubject,
                QStringLiteral("Notification Subject"));
            auto *body = new QPlainTextEdit(agent.sftpNotifyBody);
            body->setObjectName(QStringLiteral("sftpNotifyBodyField"));
            body->setFixedHeight(body->fontMetrics().lineSpacing() * 3 + 16);
            connect(body, &QPlainTextEdit::textChanged, this,
                [this, index, body] { m_state->subagents[index].sftpNotifyBody = body->toPlainText(); });
            col->addWidget(labelled(QStringLiteral("Notification Message Body (optional)"), body));
        }
    } else if (agent.outputType == QLatin1String("email")) {
        text("emailRecipientsField", &SubagentState::emailRecipients, texts().emailRecipients(),
            QString::fromLatin1(Field::emailRecipients));
        text("emailSubjectField", &SubagentState::emailSubject, texts().emailSubject(),
            QString::fromLatin1(Field::emailSubject));
        check("emailOnDemandCheck", &SubagentState::emailOnDemand, texts().emailOnDemand(), true);
        if (agent.emailOnDemand) {
            auto *condition = new QPlainTextEdit(agent.emailCondition);
            condition->setObjectName(QStringLiteral("emailConditionField"));
            condition->setFixedHeight(condition->fontMetrics().lineSpacing() * 2 + 16);
            connect(condition, &QPlainTextEdit::textChanged, this, [this, index, condition] {
                m_state->subagents[index].emailCondition = condition->toPlainText();
            });
            col->addWidget(labelled(QStringLiteral("Email Sending Condition"), condition));
        }
    }
    if (agent.outputType != QLatin1String("none")) {
        check("addExecutionLogCheck", &SubagentState::addExecutionLog, texts().addExecutionLogToOutput(),
            false);
        check("zipFilesCheck", &SubagentState::zipFiles, texts().zipOutputFiles(), false);
    }
    col->addStretch(1);
    return section;
}
