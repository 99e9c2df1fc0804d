// The chat input bar (empty, with attachments, with step rows, with large
// pastes held in chips, compact with its "More actions" sheet), the macro
// dialog and the step tool checklist.
#include "shot_registry.h"
#include "shot_support.h"

#include "chat/chat_service.h"
#include "common/png_fixture.h"
#include "content/prompt_macros.h"
#include "ui/chat/input/multimedia_input_widget.h"
#include "ui/widgets/macro_input_dialog.h"
#include "ui/widgets/observable_text.h"
#include "ui/widgets/sub_prompt_list_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Three groups of tools for the shots that show step rows or the checklist. The tool names written
// into the step texts further down have to match these to be found.
QList<ToolGroup> fixtureTools()
{
    const auto group = [](const QString &name, const QList<QPair<QString, QString>> &tools) {
        ToolGroup g { name, {}, {} };
        for (const auto &[tool, description] : tools) {
            g.toolNames.append(tool);
            // An empty description is stored as nullopt, so the tool keeps its entry but has no
            // text; get_alarms is that case. The optional is spelled out because both branches of
            // the conditional need a common type.
            g.toolDescriptions.insert(
                tool, description.isEmpty() ? std::nullopt : std::optional<QString>(description));
        }
        return g;
    };
    return {
        group(QStringLiteral("Palvane"),
            { { QStringLiteral("get_stations"), QStringLiteral("List the weather stations of the account") },
                { QStringLiteral("get_station_data"), QStringLiteral("Measured values of one station") },
                { QStringLiteral("get_alarms"), QString() } }),
        group(QStringLiteral("PDF"),
            { { QStringLiteral("html_to_pdf"), QStringLiteral("Convert an HTML page to a PDF file") } }),
        group(QStringLiteral("Geocoding"),
            { { QStringLiteral("geocode"), QStringLiteral("Coordinates of a place name") } })
    };
}

// A window with an empty area above the bar, as at the foot of the chat.
struct BarHost {
    // Sets up the window with the bar at its foot, shows it and settles it, so that a shot can
    // save it straight away. The variant must have been applied to the context before.
    explicit BarHost(const ShotVariant &v)
    {
        window.resize(v.size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        // The send callback drops the message and the other one is empty, so nothing leaves the
        // bar. The window becomes its parent and deletes it.
        bar = new MultimediaInputWidget(
            [](ChatMessage) {}, chat, true, std::nullopt, &prompt, &prefill, [] {}, &window);
        bar->editor()->setToolGroups(fixtureTools());
        layout->addWidget(bar);
        window.show();
        ShotContext::settle(&window);
    }
    // The bar works with the chat and holds pointers to both notifiers. They are declared ahead of
    // the window and so outlive it and the bar inside it; keep this order.
    ChatService chat;
    TextNotifier prompt;
    TextNotifier prefill;
    QWidget window;
    MultimediaInputWidget *bar = nullptr;
};

QList<ShotVariant> barVariants(const ShotContext &ctx)
{
    // Shared by the shots in which the bar is the only thing of interest, hence the low windows.
    return ctx.variants(false, QSize(900, 260), QSize(500, 300));
}

const ShotRegistration empty(QStringLiteral("input_bar"), [](ShotContext &ctx) {
    for (const ShotVariant &v : barVariants(ctx)) {
        ctx.apply(v);
        BarHost host(v);
        // The untouched bar, saved before the attachments go in below; both pictures come from the
        // same host.
        ctx.save(&host.window, v.fileName(QStringLiteral("input_bar_empty")));

        // Only the image brings its bytes, a plain coloured square; the PDF and the recording that
        // follow have just a type, a path and a name.
        host.bar->addAttachment({ .id = QStringLiteral("1"),
            .type = AttachmentType::image,
            .path = QStringLiteral("graz.png"),
            .name = QStringLiteral("graz.png"),
            .bytes = filledPng(QSize(160, 160), QColor(0x4F, 0x8F, 0xC0)) });
        host.bar->addAttachment({ .id = QStringLiteral("2"),
            .type = AttachmentType::file,
            .path = QStringLiteral("station_report.pdf"),
            .name = QStringLiteral("station_report.pdf") });
        host.bar->addAttachment({ .id = QStringLiteral("3"),
            .type = AttachmentType::audio,
            .path = QStringLiteral("audio_1.m4a"),
            .name = QStringLiteral("audio_1.m4a") });
        host.bar->textController().setText(QStringLiteral("What do these show?"));
        // The host settled the window when it was built, but the attachments and the text have
        // changed the bar since then.
        ShotContext::settle(&host.window);
        ctx.save(&host.window, v.fileName(QStringLiteral("input_bar_attachments")));
    }
});

const ShotRegistration steps(QStringLiteral("input_bar_steps"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(900, 420), QSize(500, 460))) {
        ctx.apply(v);
        BarHost host(v);
        // Three pieces of text divided by two marker lines. The first marker's bracket lists two
        // tools separated by a bar, the second has one tool and a further [STOP] bracket. All
        // three tools are in fixtureTools.
        host.bar->textController().setText(
            QStringLiteral("Get all online stations near Graz\n++#++[NT:get_stations|geocode]\nFilter the "
                           "stations within 10 km\n"
                           "++#++[NT:html_to_pdf][STOP]\nWrite a PDF report of ${prompt_result}"));
        ShotContext::settle(&host.window);
        ctx.save(&host.window, v.fileName(QStringLiteral("input_bar_steps")));
    }
});

const ShotRegistration pastes(QStringLiteral("input_bar_long_paste"), [](ShotContext &ctx) {
    // A megabyte of base64 on one line and a long log, each pasted after a
    // few typed words: each stands in one chip.
    QString base64;
    // The last piece appended usually runs past the limit, so the text is cut afterwards to
    // exactly 1048576 characters. The digit changes from piece to piece.
    for (int i = 0; base64.size() < 1024 * 1024; ++i)
        base64 += QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn%1+/").arg(i % 10);
    base64.truncate(1024 * 1024);
    QString log;
    for (int i = 1; log.size() < 100 * 1024; ++i)
        log += QStringLiteral("2026-03-14 08:%1 station 7 reading ok\n").arg(i % 60, 2, 10, QLatin1Char('0'));
    for (const ShotVariant &v : barVariants(ctx)) {
        ctx.apply(v);
        BarHost host(v);
        // Found by object name; the shot needs the text edit itself, since the paste has to go
        // through it.
        auto *edit = host.bar->findChild<StepTextEdit *>(QStringLiteral("stepText"));
        edit->setFocus();
        // The typed words are inserted directly, but the long text goes over the clipboard and
        // paste(), the way a user's would; insertPlainText would not take that route. The
        // clipboard is overwritten each time.
        const auto paste = [edit](const QString &typed, const QString &pasted) {
            edit->insertPlainText(typed);
            QApplication::clipboard()->setText(pasted);
            edit->paste();
        };
        // The second call carries on where the cursor was left, so its words come after the first
        // paste.
        paste(QStringLiteral("Decode this: "), base64);
        paste(QStringLiteral("\nand this log: "), log);
        ShotContext::settle(&host.window);
        ctx.save(&host.window, v.fileName(QStringLiteral("input_bar_long_paste")));
    }
});

const ShotRegistration more(QStringLiteral("input_more_actions"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(500, 640), QSize(500, 640))) {
        // Both sizes given above are the same, so only the narrow one is worth a picture.
        if (v.sizeName != QStringLiteral("narrow"))
            continue;
        ctx.apply(v);
        BarHost host(v);
        // The sheet is opened through its button and saved as part of the window.
        host.bar->moreActionsButton()->click();
        ShotContext::settle(&host.window);
        ctx.save(&host.window, v.fileName(QStringLiteral("input_more_actions")));
    }
});

const ShotRegistration macros(QStringLiteral("macro_dialog"), [](ShotContext &ctx) {
    // Four placeholders in different forms: city with a default and a list to choose from, start
    // with a type but no default, days with both, and recipient_name with a name alone.
    const QString prompt
        = QStringLiteral("Weather report for $(city:Graz!list[Graz,Wien,Linz]) from $(start!d) "
                         "with $(days:7!n) days\nSend it to $(recipient_name)");
    for (const ShotVariant &v : ctx.variants(false, QSize(1100, 760), QSize(500, 820))) {
        ctx.apply(v);
        QWidget window;
        window.resize(v.size);
        window.show();
        // The macros are extracted from the very prompt passed next to them. The dialog is on the
        // stack and declared after its parent window, so it is destroyed first and the window
        // never tries to delete it.
        MacroInputDialog dialog(PromptMacros::extractMacros(prompt), prompt, &window);
        // Shown and not executed: exec() would wait for the user and the picture would never be
        // taken.
        dialog.show();
        ShotContext::settle(&dialog);
        ctx.save(&dialog, v.fileName(QStringLiteral("macro_dialog")));
    }
});

const ShotRegistration checklist(QStringLiteral("tool_checklist"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false, QSize(900, 760), QSize(500, 820))) {
        ctx.apply(v);
        QWidget window;
        window.resize(v.size);
        auto *layout = new QVBoxLayout(&window);
        TextController text;
        // The first two tools are in fixtureTools, old_tool is not, so the step names a tool that
        // no group offers.
        text.setText(
            QStringLiteral("++#++[NT:get_stations|geocode|old_tool]\nGet all online stations near Graz"));
        auto *editor = new SubPromptListEditor(
            &text, fixtureTools(), 2, 8, QStringLiteral("Describe the step"), true, &window);
        layout->addWidget(editor);
        layout->addStretch(1);
        window.show();
        ShotContext::settle(&window);
        // Rows count from 0, so this is the text's only step.
        editor->openRowToolChecklist(0);
        // A dialog of its own on a wide screen, a sheet over the window on a
        // narrow one.
        ShotContext::settleUntil([&window] {
            // On a wide screen there may be no sheet to find, hence the null check before its
            // visibility is asked.
            const auto *sheet = window.findChild<QWidget *>(QStringLiteral("toolChecklistSheet"));
            return ShotSupport::visibleTopLevel(QStringLiteral("toolChecklistDialog")) != nullptr
                || (sheet && sheet->isVisible());
        });
        // The sheet is part of the window, so saving the window shows it. Only if the checklist is
        // a visible window of its own does that one become the target.
        QWidget *target = &window;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("toolChecklistDialog") && w->isVisible())
                target = w;
        }
        ShotContext::settle(target);
        ctx.save(target, v.fileName(QStringLiteral("tool_checklist")));
        // The cast gives null for the plain window, so only a separate dialog is rejected. Left
        // open, it would be found by name among the top-level widgets in the next variant.
        if (auto *dialog = qobject_cast<QDialog *>(target))
            dialog->reject();
    }
});

} // namespace
