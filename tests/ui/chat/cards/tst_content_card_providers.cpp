/*
 * Drives the content cards through the provider registry: a test builds a message and a card,
 * looks up the provider by the card's kind, then asks it for height, tooltip, state key, painting
 * or mouse handling. initTestCase registers the providers once. The registry, view state, sent
 * texts and relayout counter then belong to the whole run and are not reset between tests.
 */
#include "ui/chat/cards/content_card_providers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTest>

namespace {

// Numbering starts at 1, so paths(12)[4] is /exports/station_5.csv.
QStringList paths(int n)
{
    QStringList list;
    for (int i = 1; i <= n; ++i)
        list << QStringLiteral("/exports/station_%1.csv").arg(i);
    return list;
}

} // namespace

// The cards as the transcript's delegate sees them: measured, painted and
// clicked through the providers registered for their kinds.
class TestContentCardProviders : public QObject
{
    Q_OBJECT

    std::shared_ptr<ContentCardServices> services = std::make_shared<ContentCardServices>();
    MessageCardRegistry registry;
    ChatColors colors = ChatColors::forTheme(false);
    MessageViewState state;
    QWidget view;
    QStringList sent;
    // The panel test expects exactly 1, which also means that no slot run before it asked for a
    // relayout.
    int relayouts = 0;

    // The context holds plain pointers to the message and to members of this object, so the
    // message must outlive it.
    CardContext context(const ChatMessage &message)
    {
        CardContext c;
        c.message = &message;
        c.colors = &colors;
        c.viewState = &state;
        c.view = &view;
        c.relayout = [this] { ++relayouts; };
        return c;
    }

    // pos is relative to the card, while the events carry view coordinates, hence the shift by the
    // card's corner. The result is true only if both press and release were taken.
    bool click(const MessageCard &card, const ChatMessage &message, const QRect &rect, QPoint pos)
    {
        MessageCardProvider *p = registry.provider(card.kind);
        pos += rect.topLeft();
        QMouseEvent press(QEvent::MouseButtonPress, pos, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(
            QEvent::MouseButtonRelease, pos, pos, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // Kept in a variable so that the release is sent even when the press was not taken.
        const bool pressed = p->mouseEvent(&press, rect, card, context(message));
        return p->mouseEvent(&release, rect, card, context(message)) && pressed;
    }

private Q_SLOTS:
    void initTestCase()
    {
        services->sendMessage = [this](QString text) -> QCoro::Task<> {
            sent.append(text);
            // This inner coroutine captures nothing, since captures would die with the temporary
            // lambda.
            return []() -> QCoro::Task<> { co_return; }();
        };
        registerContentCards(registry, services);
        view.resize(800, 600);
        for (const QString &kind :
            { MessageCardKind::ToolResult, MessageCardKind::FileList, MessageCardKind::AttachmentMessage,
                MessageCardKind::ImageAttachment, MessageCardKind::InlineImage })
            QVERIFY2(registry.provider(kind), qPrintable(kind));
    }

    void fileListRowAsksTheEngine()
    {
        const ChatMessage message
            = ChatMessage::text("m1", "filelist://\n" + paths(12).join('\n'), ChatRole::assistant);
        const MessageCard card { MessageCardKind::FileList, paths(12) };
        MessageCardProvider *p = registry.provider(card.kind);
        const QRect rect(40, 100, 500, p->heightForWidth(card, 500, context(message)));
        // Laid out a second time just to find the row. Width and style have to match the
        // provider's, or the point would miss.
        const CardLayout layout = ContentCards::layoutFileList(
            paths(12), 500, CardStyle(CardPalette::forTheme(false), view.font()));
        QPoint row;
        for (const CardElement &e : layout.elements) {
            if (e.action == CardAction(CardAction::Kind::downloadFile, paths(12)[4]))
                row = e.rect.center();
        }
        // toolTip takes view coordinates, so the corner is added here; click adds it itself.
        QCOMPARE(p->toolTip(row + rect.topLeft(), rect, card, context(message)), paths(12)[4]);
        QVERIFY(click(card, message, rect, row));
        QTRY_COMPARE(sent, QStringList { "Download file: " + paths(12)[4] });
        // A point 50 pixels below the card belongs to no row.
        QVERIFY(!click(card, message, rect, QPoint(rect.width() / 2, rect.height() + 50)));
    }

    void panelTogglesThroughViewState()
    {
        ChatMessage message = ChatMessage::text("m2", "Called tool: t\nArguments: {}", ChatRole::tool);
        message.toolResult = MCPToolResult::text(QStringLiteral("{\"a\":1}"));
        const MessageCard card { MessageCardKind::ToolResult, {} };
        MessageCardProvider *p = registry.provider(card.kind);
        const int closed = p->heightForWidth(card, 600, context(message));
        QCOMPARE(p->stateKey(card, context(message)), QStringLiteral("closed"));
        QVERIFY(click(card, message, QRect(0, 0, 600, closed), QPoint(60, 20)));
        QCOMPARE(relayouts, 1);
        QCOMPARE(p->stateKey(card, context(message)), QStringLiteral("open"));
        const int open = p->heightForWidth(card, 600, context(message));
        QVERIFY(open > closed);

        QImage image(600, open, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        p->paint(&painter, QRect(0, 0, 600, open), card, context(message));
        painter.end();
        // One painted pixel is enough, either near the bottom edge or near the top left corner.
        QVERIFY(
            image.pixel(300, open - 3) != qRgb(255, 255, 255) || image.pixel(3, 3) != qRgb(255, 255, 255));
    }

    void markdownFileListBecomesACard()
    {
        const ChatMessage message
            = ChatMessage::text("m3", "Exports:\n- a.csv\n- b.pdf\nDone.", ChatRole::assistant);
        std::optional<QList<BodyPart>> parts;
        // The first splitter that returns a value wins.
        for (const TextSplitter &split : registry.textSplitters()) {
            if ((parts = split(message)))
                break;
        }
        QVERIFY(parts);
        QCOMPARE(parts->size(), 3);
        QCOMPARE(parts->at(0).text, QStringLiteral("Exports:"));
        QCOMPARE(parts->at(1).card.kind, MessageCardKind::FileList);
        // The list marks are gone from the payload.
        QCOMPARE(parts->at(1).card.payload.toStringList(), QStringList({ "a.csv", "b.pdf" }));
        QCOMPARE(parts->at(2).text, QStringLiteral("Done."));
    }
};

QTEST_MAIN(TestContentCardProviders)
#include "tst_content_card_providers.moc"
