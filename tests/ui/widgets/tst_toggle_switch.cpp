#include "ui/widgets/elided_label.h"
#include "ui/widgets/toggle_switch.h"

#include <QSignalSpy>
#include <QTest>

class TestToggleSwitch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clickTogglesAndEmits()
    {
        QWidget window;
        auto *toggle = new ToggleSwitch(QStringLiteral("Auto Reset Context"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy toggled(toggle, &QCheckBox::toggled);
        // Anywhere on the row, the title included, flips it.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->width() - 4, toggle->height() / 2));
        QVERIFY(toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
        QVERIFY(!toggle->isChecked());
        QCOMPARE(toggled.size(), 2);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        // Set from code it emits too, and a disabled switch ignores clicks.
        toggle->setChecked(true);
        QCOMPARE(toggled.size(), 3);
        toggle->setEnabled(false);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        // Its text fits beside the track.
        QVERIFY(toggle->sizeHint().width() > toggle->fontMetrics().horizontalAdvance(toggle->text()));
    }

    void elidedLabelStartsAtTheTopAndCutsTheLastLine()
    {
        const QString text
            = QStringLiteral("Execute JavaScript code on the fly inside the embedded engine. ").repeated(6);
        ElidedLabel label(text, 2);
        const int width = 260;
        const QStringList lines = label.linesFor(width);
        QCOMPARE(lines.size(), 2);
        QVERIFY(text.startsWith(lines.first()));
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        for (const QString &line : lines)
            QVERIFY(label.fontMetrics().horizontalAdvance(line) <= width);
        QCOMPARE(label.heightForWidth(width), 2 * label.fontMetrics().lineSpacing());
        // A short text keeps its one line, uncut.
        ElidedLabel shortLabel(QStringLiteral("List all my stations"), 2);
        QCOMPARE(shortLabel.linesFor(width), QStringList { QStringLiteral("List all my stations") });
    }
};

QTEST_MAIN(TestToggleSwitch)
#include "tst_toggle_switch.moc"
