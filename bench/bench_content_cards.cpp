#include "core/logger.h"
#include "ui/chat/cards/content_cards.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

// A tool answer of 2.5 M characters as measurement tools print it.
ChatMessage largeToolMessage()
{
    const QString block
        = QStringLiteral("\x1b[32m✅ station %1\x1b[0m │ 🌡️ 21.%1 °C │ humidity 4%1 %%\\n"
                         "{\"station\":\"WS-%1\",\"values\":{\"t\":21.5,\"h\":40},\"note\":\"ok\\tchecked\"} "
                         "┌────────┐ raw: \\\"%1\\\" \u0007\n");
    QString text;
    for (int i = 0; text.size() < 2500000; ++i)
        text += block.arg(i);
    text.truncate(2500000);
    ChatMessage message = ChatMessage::text(
        QStringLiteral("big"), QStringLiteral("Called tool: stations\nArguments: {}"), ChatRole::tool);
    message.toolResult = MCPToolResult::text(text);
    return message;
}

// The tool-result card of one bubble as the transcript paints it: the
// analysis and the layout come from the shared caches.
struct Bubble {
    ContentCardServices services;
    CardStyle style { CardPalette::forTheme(false) };
    ChatMessage message = largeToolMessage();
    QImage target { 700, 1200, QImage::Format_ARGB32_Premultiplied };

    void paint()
    {
        const auto analysis = services.analyses.get(message.id, *message.toolResult);
        const auto layout = services.layout(QStringLiteral("big:680"), [&] {
            return ContentCards::layoutToolResult(*analysis, *message.toolResult, true, 680, style, services);
        });
        QPainter painter(&target);
        painter.setClipRect(QRect(10, 10, 680, 1180));
        layout->paint(&painter, QPoint(10, 10));
    }
};

// A new bubble: detection, cleaning, layout and the paint.
void BM_FirstPaintOfLargeResult(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    for (auto _ : state) {
        state.PauseTiming();
        Bubble bubble;
        state.ResumeTiming();
        bubble.paint();
    }
}
BENCHMARK(BM_FirstPaintOfLargeResult)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every later paint of the same bubble.
void BM_CachedPaintOfLargeResult(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    Bubble bubble;
    bubble.paint();
    for (auto _ : state)
        bubble.paint();
}
BENCHMARK(BM_CachedPaintOfLargeResult)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
