#include "common/wait_until.h"
#include "core/logger.h"
#include "ui/chat/cards/attachment_cards.h"
#include "ui/chat/cards/content_cards.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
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

// A photo as a phone takes it: 8000 x 6000, 48 megapixels.
const QByteArray &photo48Mp()
{
    static const QByteArray bytes = [] {
        QImage image(8000, 6000, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QPainter(&image).fillRect(QRect(1000, 1000, 4000, 3000), Qt::yellow);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        return out;
    }();
    return bytes;
}

// What the window's thread spends on a bubble with a 48-megapixel photo: the
// card laid out while the photo is decoded aside, then, once it is, laid out
// again with the scaled picture and painted. Each part must stay far below
// 100 ms; the decoding itself runs on a worker and is not timed here.
void BM_WindowWaitForA48MegapixelPhoto(benchmark::State &state)
{
    appLogger().setConsoleOutput(false);
    MessageAttachment attachment;
    attachment.type = AttachmentType::image;
    attachment.name = attachment.path = QStringLiteral("photo.jpg");
    attachment.bytes = photo48Mp();
    const CardStyle style { CardPalette::forTheme(false) };
    QImage target(700, 400, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        ContentCardServices services;
        bool ready = false;
        state.ResumeTiming();
        AttachmentCards::layoutImageAttachment(attachment, 680, style, services, [&ready] { ready = true; });
        state.PauseTiming();
        waitUntil([&ready] { return ready; });
        state.ResumeTiming();
        const CardLayout shown = AttachmentCards::layoutImageAttachment(attachment, 680, style, services, {});
        QPainter painter(&target);
        shown.paint(&painter, QPoint(10, 10));
    }
}
BENCHMARK(BM_WindowWaitForA48MegapixelPhoto)->Unit(benchmark::kMillisecond)->Iterations(5);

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
