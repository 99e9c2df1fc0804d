/*
 * Checks that an icon drawn on demand cannot be told from one filled with ready pixmaps. heldIcon
 * builds the reference, and the tests put the same requests to it and to AppIcons::namedIcon, then
 * compare the answers. A data table drives that comparison over sizes, scales and modes. Separate
 * tests watch the render counter and the answer for an unknown name.
 */
#include "icons/app_icons.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

const QColor kTint(0xEC, 0x66, 0x07);

// The icon as it was made before icons were drawn on demand: the set's
// pixmaps at four sizes for two scales.
QIcon heldIcon(const QString &name)
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48 }) {
        icon.addPixmap(AppIcons::named(name, kTint, size, 1.0));
        icon.addPixmap(AppIcons::named(name, kTint, size, 2.0));
    }
    return icon;
}

} // namespace

class TestAppIcons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nothingDrawnUntilShown();
    void answersAsHeldPixmaps_data();
    void answersAsHeldPixmaps();
    void unknownNameIsNull();
};

void TestAppIcons::nothingDrawnUntilShown()
{
    // Only the difference from this value is checked, so icons rendered earlier in the process do
    // not matter.
    const int before = AppIcons::renderCount();
    const QIcon icon = AppIcons::namedIcon(u"filled/logout"_qs, kTint);
    QVERIFY(!icon.isNull());
    QCOMPARE(AppIcons::renderCount(), before);
    const auto painted = [](const QIcon &source) {
        QImage target(40, 40, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        QPainter painter(&target);
        // The 10 pixel margin round the rect is compared too, so paint that lands outside it shows
        // up as a difference.
        source.paint(&painter, QRect(10, 10, 20, 20));
        return target;
    };
    // Painted and counted before the reference is built, since heldIcon calls AppIcons::named,
    // which may move the counter itself.
    const QImage shown = painted(icon);
    // One pixmap, of the size that covers 20 pixels.
    QCOMPARE(AppIcons::renderCount(), before + 1);
    QCOMPARE(shown, painted(heldIcon(u"filled/logout"_qs)));
}

void TestAppIcons::answersAsHeldPixmaps_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<int>("mode");
    // Sizes on, between and beyond the four held ones: 20 at 1.25 asks for 25 device pixels, 64 at
    // 3.0 for 192.
    for (int size : { 10, 16, 20, 24, 30, 48, 64 }) {
        for (qreal scale : { 0.5, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 })
            QTest::addRow("%d at %.1f", size, scale) << size << scale << int(QIcon::Normal);
    }
    QTest::addRow("disabled 20") << 20 << 1.0 << int(QIcon::Disabled);
    QTest::addRow("disabled 24 at 2") << 24 << 2.0 << int(QIcon::Disabled);
    QTest::addRow("selected 18") << 18 << 1.0 << int(QIcon::Selected);
    QTest::addRow("active 32") << 32 << 1.0 << int(QIcon::Active);
}

void TestAppIcons::answersAsHeldPixmaps()
{
    QFETCH(int, size);
    QFETCH(qreal, scale);
    QFETCH(int, mode);
    const QString name = u"outlined/settings"_qs;
    const QIcon held = heldIcon(name);
    const QIcon drawn = AppIcons::namedIcon(name, kTint);
    const auto m = QIcon::Mode(mode);
    const QPixmap expected = held.pixmap(QSize(size, size), scale, m);
    const QPixmap got = drawn.pixmap(QSize(size, size), scale, m);
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(got.devicePixelRatio(), expected.devicePixelRatio());
    // QImage equality takes in the format as well, so both sides are brought to one before their
    // pixels are compared.
    QCOMPARE(got.toImage().convertToFormat(QImage::Format_ARGB32),
        expected.toImage().convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(drawn.actualSize(QSize(size, size), m), held.actualSize(QSize(size, size), m));
    QCOMPARE(drawn.availableSizes(), held.availableSizes());
}

void TestAppIcons::unknownNameIsNull()
{
    // QIcon::addPixmap ignores null pixmaps, so the reference stays null only when all eight
    // lookups fail.
    QVERIFY(heldIcon(u"filled/no_such_icon"_qs).isNull());
    QVERIFY(AppIcons::namedIcon(u"filled/no_such_icon"_qs, kTint).isNull());
    QVERIFY(AppIcons::namedIcon(u"filled/no_such_icon"_qs, kTint).pixmap(24).isNull());
}

QTEST_MAIN(TestAppIcons)
#include "tst_app_icons.moc"
