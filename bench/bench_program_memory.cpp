// The program's memory as a user meets it: the real start-up sequence and
// window on an X server, signed in against the account cloud fake, a model
// set up in the model dialog, and a chat of 1,000 messages (tables, code,
// formulas) imported through the statistics dialog's import button. The
// fakes run in a process of their own, so only the program is counted.
//
// Run it in an X server of its own, as the journeys run:
//   tests/journeys/run_in_xvfb.sh build-rel/bench/bench_program_memory
#include "../tests/journeys/journey_support.h"
#include "bench_memory.h"
#include "bench_program.h"
#include "bench_texts.h"
#include "common/memory_platform.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "account/palvaneai_auth_provider.h"
#include "app/dovrelai_app.h"
#include "llm/llm_service.h"
#include "records/chat_file.h"
#include "records/chat_message.h"
#include "startup/app_startup.h"
#include "ui/app_shell.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/transcript/transcript_view.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <optional>

using namespace Journey;

namespace {

// PSS once the program has come to rest: two samples half a second apart
// within 0.5 MiB of each other (formulas typeset, caches filled).
double settledPssMiB()
{
    double last = pssMiB().value_or(0);
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(500);
        const double now = pssMiB().value_or(0);
        if (qAbs(now - last) < 0.5)
            return now;
        last = now;
    }
    return last;
}

QByteArray chatFileOf(int count)
{
    QList<Json> items;
    for (const ChatMessage &message : benchChat(count))
        items.append(message.toJson());
    return ChatFile::encode(items);
}

void BM_ProgramWithImportedChat(benchmark::State &state)
{
    const int messages = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        useMemoryPlatform(dir.path());
        auto files = std::make_unique<FixedFileDialogs>();
        FixedFileDialogs *dialogs = files.get();
        Platform::setFileDialogs(std::move(files));
        Fakes fakes;
        if (!fakes.start()) {
            state.SkipWithError("the fakes did not start");
            return;
        }
        PalvaneAIConfig::clearOverrides();
        Platform::preferences().setValue(QString::fromLatin1(kCloudOriginKey), fakes.cloud);
        Platform::preferences().setValue(QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey),
            QStringLiteral("demo@palvane.online"));

        auto running = std::make_unique<RunningApp>();
        StartupOptions options;
        options.startLocationFix = false;
        bool started = false;
        startApplication(running.get(), options).then([&] { started = true; });
        if (!QTest::qWaitFor([&] { return started; }, kWaitMs)) {
            state.SkipWithError("the start-up did not finish");
            return;
        }
        LLMEndpoints endpoints;
        endpoints.of(LLMProvider::openai).baseUrl = fakes.model;
        running->app->llmService().setEndpoints(endpoints);
        running->window->resize(1100, 760);
        if (!QTest::qWaitForWindowExposed(running->window.get())) {
            state.SkipWithError("the window was not shown");
            return;
        }
        const QString failure = signInAndSetUp(*running, fakes);
        if (!failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        state.counters["PSS_signed_in_MiB"] = settledPssMiB();
        state.counters["RSS_signed_in_MiB"] = statusMiB("VmRSS:").value_or(0);

        ChatScreen *screen = running->window->chatScreen();
        dialogs->openAnswer = PickedFile { QStringLiteral("chat.json"),
            dir.filePath(QStringLiteral("chat.json")), chatFileOf(messages) };
        click(visible<QToolButton>(screen, QStringLiteral("statisticsButton")));
        QDialog *stats = nullptr;
        if (!QTest::qWaitFor([&] { return (stats = openDialog(QStringLiteral("importChat"))); }, kWaitMs)) {
            state.SkipWithError("no import button");
            return;
        }
        click(visible<QPushButton>(stats, QStringLiteral("importChat")));
        if (!QTest::qWaitFor([&] { return screen->messageModel()->rowCount() == messages; }, kWaitMs)) {
            state.SkipWithError("the chat was not imported whole");
            return;
        }
        if (stats->isVisible())
            stats->reject();
        state.counters["PSS_imported_MiB"] = settledPssMiB();
        state.counters["RSS_imported_MiB"] = statusMiB("VmRSS:").value_or(0);

        // Read back to the start a page at a time, as the user scrolls.
        QScrollBar *bar = screen->transcript()->verticalScrollBar();
        int pages = 0;
        while (bar->value() > bar->minimum()) {
            bar->setValue(bar->value() - bar->pageStep());
            QTest::qWait(5);
            ++pages;
        }
        state.counters["pages_scrolled"] = pages;
        state.counters["PSS_scrolled_MiB"] = settledPssMiB();
        state.counters["RSS_scrolled_MiB"] = statusMiB("VmRSS:").value_or(0);
        running.reset();
    }
}
BENCHMARK(BM_ProgramWithImportedChat)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    appLogger().setConsoleOutput(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
