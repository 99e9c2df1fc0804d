// A 12 MB conversation exported as the user does it: the real chat screen
// (offscreen, 1100 x 760) holding the chat, the app bar's statistics
// button, the dialog's "Export Chat", the save dialog's double answering
// with a file in a temporary folder (the bytes really written there), until
// the snack bar says the chat was exported. stall_ms is the longest time the
// window could not answer (a 5 ms probe timer's longest gap, less its 5 ms),
// gui_ms the GUI thread's CPU time, both from the click until 300 ms after
// the snack bar. The reference, timed in the same run on the same screen and
// chat, is the export as it was before its file was made and written on
// workers: the JSON made and the file written on the window's thread, then
// the same snack bar; ratio_to_old is stall_ms against its stall.
#include "bench_stall_probe.h"
#include "chat/chat_service.h"
#include "common/chat_app_env.h"
#include "common/memory_platform.h"
#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/task_start.h"
#include "records/chat_file.h"
#include "records/chat_message.h"
#include "ui/app_shell.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/dialogs/statistics_dialog.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr qsizetype ChatBytes = 12 * 1024 * 1024;

// A chat of about 12 MB as a file: prompts, markdown answers, and tool
// calls with their results, each result some 20 KB of station readings.
QList<Json> largeChat()
{
    QList<Json> items;
    qsizetype size = 0;
    QString readings;
    for (int i = 0; readings.size() < 20 * 1024; ++i)
        readings
            += QStringLiteral("{\"station\":\"AT-%1\",\"time\":\"2025-01-31T14:%2:00\",\"rain_mm\":%3},\n")
                   .arg(i, 4, 10, QLatin1Char('0'))
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 7);
    for (int turn = 0; size < ChatBytes; ++turn) {
        ChatMessage prompt = ChatMessage::text(QStringLiteral("u%1").arg(turn),
            QStringLiteral("How much rain fell at the stations of region %1 yesterday?").arg(turn),
            ChatRole::user);
        ChatMessage tool = ChatMessage::text(QStringLiteral("t%1").arg(turn),
            QStringLiteral("Called tool: get_station_data\nArguments: {\"region\": %1}").arg(turn),
            ChatRole::tool);
        tool.toolResult = MCPToolResult::text(readings);
        tool.lastCalledToolName = QStringLiteral("get_station_data");
        QString answer = QStringLiteral("## Rain in region %1\n\n| Station | Rain |\n|---|---|\n").arg(turn);
        for (int row = 0; row < 40; ++row)
            answer += QStringLiteral("| AT-%1 | %2 mm |\n").arg(row, 4, 10, QLatin1Char('0')).arg(row % 7);
        answer += QStringLiteral("\nMost of it fell in the **afternoon**; `AT-0003` measured the most.");
        ChatMessage reply = ChatMessage::text(QStringLiteral("a%1").arg(turn), answer, ChatRole::assistant);
        for (const ChatMessage *message : { &prompt, &tool, &reply }) {
            items.append(message->toJson());
            size += qsizetype(items.last().dump(2).size());
        }
    }
    return items;
}

// The export as it was: the file's JSON made and written on the window's
// thread, then the snack bar.
QCoro::Task<> exportOnTheWindowsThread(QPointer<QWidget> anchor, ChatService *chat)
{
    const QByteArray bytes = ChatFile::encode(chat->exportChat());
    const QString title = QStringLiteral("Save Chat Export");
    const QString name = ChatFile::proposedFileName();
    const QStringList extensions { QStringLiteral("json") };
    const std::optional<QString> path
        = co_await Platform::fileDialogs().saveFileIn(QString(), title, name, extensions, bytes);
    if (anchor && path)
        SnackBar::show(
            anchor, QStringLiteral("Chat exported successfully!\n") + *path, SnackBar::Kind::success);
}

struct Export {
    double stallMs = 0;
    double guiMs = 0;
    double doneMs = 0; // until the snack bar says it is done
    QString failure;
};

// Starts an export, then follows it until the snack bar says it is done and
// 300 ms more.
template <typename Start> Export timed(QWidget *anchor, FixedFileDialogs *files, Start start)
{
    Export out;
    QFile::remove(*files->savePath);
    SnackBar *before = SnackBar::current(anchor);
    const clockid_t clock = thisThreadClock();
    StallProbe probe;
    probe.start();
    const double cpu0 = cpuMsOf(clock);
    QElapsedTimer wall;
    wall.start();
    start();
    const bool told = runUntil([&] {
        SnackBar *bar = SnackBar::current(anchor);
        return bar && bar != before && bar->kind() == SnackBar::Kind::success;
    });
    out.doneMs = double(wall.nsecsElapsed()) / 1e6;
    runFor(300);
    out.guiMs = cpuMsOf(clock) - cpu0;
    out.stallMs = probe.stop();
    if (!told || QFile(*files->savePath).size() < ChatBytes / 2)
        out.failure = QStringLiteral("the chat was not exported");
    if (SnackBar *bar = SnackBar::current(anchor))
        bar->dismiss();
    runFor(100);
    return out;
}

void BM_ChatExport12MB(benchmark::State &state)
{
    QTemporaryDir dir;
    useMemoryPlatform(dir.path());
    auto dialogs = std::make_unique<FixedFileDialogs>();
    FixedFileDialogs *files = dialogs.get();
    files->savePath = dir.filePath(QStringLiteral("chat.json"));
    Platform::setFileDialogs(std::move(dialogs));
    ChatAppEnv env;
    if (!env.make()) {
        state.SkipWithError("no app");
        return;
    }
    auto window = std::make_unique<AppShell>();
    window->start(*env.app);
    window->resize(1100, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        state.SkipWithError("the window was not shown");
        return;
    }
    ChatService &chat = env.app->chatService();
    chat.importChat(largeChat());
    runFor(1000);
    ChatScreen *screen = window->chatScreen();
    auto *statistics = screen->findChild<QToolButton *>(QStringLiteral("statisticsButton"));
    if (!statistics) {
        state.SkipWithError("no statistics button");
        return;
    }
    statistics->click();
    StatisticsDialog *dialog = nullptr;
    runUntil(
        [&] { return (dialog = screen->findChild<StatisticsDialog *>()) && dialog->isVisible(); }, 10000);
    auto *exportButton = dialog ? dialog->findChild<QPushButton *>(QStringLiteral("exportChat")) : nullptr;
    if (!exportButton) {
        state.SkipWithError("no export button");
        return;
    }
    QWidget *anchor = screen;
    Export now;
    Export old;
    for (auto _ : state) {
        const Export made = timed(anchor, files, [&] { exportButton->click(); });
        const Export was = timed(anchor, files,
            [&] { startTask(exportOnTheWindowsThread(anchor, &chat), "Export on the window's thread"); });
        if (!made.failure.isEmpty() || !was.failure.isEmpty()) {
            state.SkipWithError(qPrintable(made.failure + was.failure));
            return;
        }
        now.stallMs = std::max(now.stallMs, made.stallMs);
        old.stallMs = std::max(old.stallMs, was.stallMs);
        now.guiMs += made.guiMs;
        old.guiMs += was.guiMs;
        now.doneMs += made.doneMs;
        old.doneMs += was.doneMs;
        state.SetIterationTime(made.stallMs / 1e3);
    }
    const double n = double(state.iterations());
    state.counters["stall_ms"] = now.stallMs;
    state.counters["old_stall_ms"] = old.stallMs;
    state.counters["ratio_to_old"] = old.stallMs > 0 ? now.stallMs / old.stallMs : 0;
    state.counters["gui_ms"] = now.guiMs / n;
    state.counters["old_gui_ms"] = old.guiMs / n;
    state.counters["done_ms"] = now.doneMs / n;
    state.counters["old_done_ms"] = old.doneMs / n;
    state.counters["file_mb"] = double(QFile(*files->savePath).size()) / (1024.0 * 1024.0);
    dialog->close();
    window.reset();
    env.tearDown();
}
BENCHMARK(BM_ChatExport12MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    appLogger().setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
