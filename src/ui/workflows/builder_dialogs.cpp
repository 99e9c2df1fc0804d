/*
 * Builds four read-only dialogs for the workflow builder: an agent's instructions, its output
 * channel, its run error and the full text of a tool result. Each method turns its input into
 * selectable text, hands the widget to infoDialog with an object name, icon, colour and title, and
 * shows the dialog with open(). That call returns at once, so no method waits for the user or
 * passes an answer back. The methods share no state and can be called in any order.
 */
#include "ui/workflows/visual_builder_screen.h"
#include "records/sub_prompt_types.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/workflows/builder_look.h"
#include "ui/widgets/overlay_widgets.h"

#include "core/app_localizations.h"
#include "icons/app_icons.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "workflows/builder_edits.h"
#include "workflows/builder_graph.h"
#include "workflows/builder_run.h"
#include "workflows/orvix_service.h"
#include "workflows/task_rules.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsEllipseItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

using namespace BuilderLook;
using namespace OverlayWidgets;

// Splits the prompt at "++#++" and draws a numbered box for each piece once there are at least
// two. "a++#++b" gives Step #1 with a and Step #2 with b. Empty pieces are kept by split, so
// "a++#++" still makes two boxes.
void VisualBuilderScreen::showPromptsDialog(const TaskModel &task)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    QStringList pieces;
    for (const QString &piece : task.prompt.split(QStringLiteral("++#++")))
        pieces.append(agentPromptDisplayText(piece.trimmed()));
    // Taken from the unsplit prompt and shown only when there are fewer than two pieces.
    const QString whole = agentPromptDisplayText(task.prompt);
    if (pieces.size() >= 2) {
        for (int i = 0; i < pieces.size(); ++i) {
            auto *box = new QFrame(content);
            box->setObjectName(QStringLiteral("promptStep"));
            // The rule names the frame because a stylesheet also reaches child widgets and QLabel
            // is itself a QFrame: a bare QFrame rule would draw a border round the labels inside
            // as well.
            box->setStyleSheet(
                QStringLiteral("QFrame#promptStep { border: 1px solid %1; border-radius: 8px; }")
                    .arg(MaterialColors::cssRgba(kTeal, 0.4)));
            auto *boxLayout = new QVBoxLayout(box);
            boxLayout->addWidget(SmallWidgets::boldLabel(QStringLiteral("Step #%1").arg(i + 1), box));
            boxLayout->addWidget(selectableText(pieces.at(i).trimmed(), box));
            layout->addWidget(box);
        }
    } else {
        layout->addWidget(selectableText(
            whole.isEmpty() ? QStringLiteral("No instructions set for this agent.") : whole, content));
    }
    layout->addStretch(1);
    auto *scroll = new FormScrollArea;
    scroll->setWidget(content);
    // The labels wrap, so with the width pinned long instructions make the content taller instead
    // of wider.
    scroll->setFixedWidth(420);
    scroll->setMinimumHeight(220);
    QDialog *dialog = infoDialog(this, QStringLiteral("agentInstructionsDialog"),
        QStringLiteral("outlined/description"), kTeal, QStringLiteral("Agent Instructions"), scroll);
    dialog->open();
}

// Title and icon start with general values that a known type may override. A type other than email
// or SFTP keeps the raw outputType in the title and gets no detail lines.
void VisualBuilderScreen::showOutputChannelDialog(const TaskModel &task)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    QString title = QStringLiteral("Output Channel: ") + task.outputType;
    QString glyph = QStringLiteral("filled/folder_shared");
    const auto line = [&](const QString &text) {
        auto *label = selectableText(text, content);
        label->setObjectName(QStringLiteral("channelLine"));
        layout->addWidget(label);
    };
    // Missing and empty values both count as unset, so a cleared field shows its fallback and not
    // a blank.
    const auto orText = [](const std::optional<QString> &value, const QString &fallback) {
        return value && !value->isEmpty() ? *value : fallback;
    };
    const std::optional<TaskOutput> output = taskOutputFromName(task.outputType);
    if (output == TaskOutput::email) {
        title = QStringLiteral("Output Channel: Email");
        glyph = QStringLiteral("filled/email");
        line(QStringLiteral("Send to: ")
            + orText(task.emailRecipients, QStringLiteral("No recipients configured")));
        line(
            QStringLiteral("Subject: ") + orText(task.emailSubject, QStringLiteral("No subject configured")));
        // The condition counts only while the on-demand flag is set. A condition left behind with
        // the flag off is ignored and the line reads "always".
        const bool conditional = task.emailOnDemand && task.emailCondition && !task.emailCondition->isEmpty();
        line(QStringLiteral("Condition: ") + (conditional ? *task.emailCondition : QStringLiteral("always")));
    } else if (output == TaskOutput::sftp) {
        title = QStringLiteral("Output Channel: SFTP");
        const Json *sftp = TaskPluginData::member(task, TaskPluginData::sftp);
        // Gives nothing when the SFTP data is absent or is not a JSON object, so the lines below
        // fall back to their defaults without checks of their own.
        const auto field = [sftp](const char *key) -> std::optional<QString> {
            if (!sftp || !sftp->is_object())
                return std::nullopt;
            return JsonUtil::textOrJson(*sftp, key);
        };
        line(QStringLiteral("Server: ") + orText(field("server"), QStringLiteral("None")));
        // 22 is the usual SSH port that SFTP runs over; it is only displayed here and is not
        // written to the task.
        line(QStringLiteral("Port: ") + orText(field("port"), QStringLiteral("22")));
        line(QStringLiteral("Username: ") + orText(field("username"), QStringLiteral("None")));
        // Unlike the lines above, the directory has no fallback text: when it is unset the line is
        // left out.
        if (const std::optional<QString> directory = field("directory"); directory && !directory->isEmpty())
            line(QStringLiteral("Directory: ") + *directory);
    }
    layout->addStretch(1);
    content->setMinimumWidth(320);
    QDialog *dialog = infoDialog(this, QStringLiteral("outputChannelDialog"), glyph, kTeal, title, content);
    dialog->open();
}

void VisualBuilderScreen::showErrorDialog(const TaskModel &task)
{
    // An empty error string is treated like a missing one, so the dialog never opens blank.
    const QString text = task.errors && !task.errors->isEmpty()
        ? *task.errors
        : QStringLiteral(
            "The agent run encountered an error or was aborted. Check execution logs for details.");
    auto *label = selectableText(text, nullptr, true);
    label->setObjectName(QStringLiteral("agentErrorText"));
    label->setMinimumWidth(360);
    QDialog *dialog = infoDialog(this, QStringLiteral("agentErrorDialog"), QStringLiteral("filled/error"),
        kRed, QStringLiteral("Agent Run Error"), label);
    dialog->open();
}

// Opens at a size derived from the window by giving the scroll area a temporary minimum, letting
// the dialog adjust to it, and then lifting that minimum before showing.
void VisualBuilderScreen::showFullResultDialog(const QString &text)
{
    auto *label = selectableText(text, nullptr, true);
    label->setObjectName(QStringLiteral("fullResultText"));
    // Read from the top-left, however short it is against the box.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Set on the label itself, this wins over the white that the dialog's stylesheet gives to
    // labels, so the result reads dimmer (178 of 255 alpha, about 70%) than labels without a
    // colour of their own.
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,178);"));
    auto *scroll = new QScrollArea;
    // Lets the label follow the viewport's width, which its word wrap needs; otherwise it would
    // keep its own size inside the scroll area.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(label);
    const QSize window = this->window()->size();
    // Each dimension is decided separately. A 1000 by 800 window gives a 750 by 560 box; at 599
    // wide the width keeps the scroll area's own minimum, while the height may still be scaled.
    QSize box = scroll->minimumSize();
    if (window.width() >= 600)
        box.setWidth(int(window.width() * 0.75));
    if (window.height() >= 700)
        box.setHeight(int(window.height() * 0.7));
    // The box is the size the dialog opens at, not a minimum: on a small
    // screen the dialog shrinks into it and the text scrolls.
    scroll->setMinimumSize(box);
    QDialog *dialog = infoDialog(this, QStringLiteral("fullResultDialog"), QStringLiteral("filled/zoom_in"),
        Qt::white, QStringLiteral("Full Tool Result"), scroll);
    // Replaces any stylesheet already set on the dialog itself. The transparent rule covers the
    // scroll area and the widget inside its viewport, so the dark dialog background shows through.
    dialog->setStyleSheet(
        QStringLiteral("QDialog { background: %1; } QLabel { color: white; }"
                       "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
            .arg(MaterialColors::inkNavy.name()));
    // Must run while the minimum set above is in force, since that is what gives the dialog its
    // opening size; clearing the minimum first would lose it.
    dialog->adjustSize();
    scroll->setMinimumSize(0, 0);
    dialog->open();
}
