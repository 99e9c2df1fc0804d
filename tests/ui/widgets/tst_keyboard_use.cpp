/*
 * Checks the focus ring and the Enter key handling that KeyboardUse::install() adds to the
 * program. The install runs once, ahead of the tests, which then build plain Qt windows and send
 * them key and mouse events. One test feeds rectangles to the shape calculation alone; the others
 * look at the shown ring or count clicks. Those need an active window first, since focus and keys
 * depend on it.
 */
#include "ui/widgets/keyboard_use.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

class TestKeyboardUse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { KeyboardUse::install(); }
    void ringShape_data();
    void ringShape();
    void ringFollowsTheKeyboardFocus();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
};

void TestKeyboardUse::ringShape_data()
{
    QTest::addColumn<QRect>("control");
    QTest::addColumn<QRect>("ring");
    QTest::addColumn<bool>("round");
    // The ring stands 4 pixels off on each side: 10 - 4 = 6 for the corner, 40 + 2 * 4 = 48 for
    // the size. Being square is not enough to be round, as the 80 pixel row shows.
    QTest::addRow("round button") << QRect(10, 10, 40, 40) << QRect(6, 6, 48, 48) << true;
    QTest::addRow("wide button") << QRect(10, 10, 120, 30) << QRect(6, 6, 128, 38) << false;
    QTest::addRow("large square") << QRect(0, 0, 80, 80) << QRect(-4, -4, 88, 88) << false;
}

void TestKeyboardUse::ringShape()
{
    QFETCH(QRect, control);
    QFETCH(QRect, ring);
    QFETCH(bool, round);
    const KeyboardUse::RingShape shape = KeyboardUse::ringShape(control);
    QCOMPARE(shape.rect, ring);
    QCOMPARE(shape.round, round);
}

// Tab shows where the focus went, whatever draws the control; a click, which
// puts the focus where the pointer is, shows none.
void TestKeyboardUse::ringFollowsTheKeyboardFocus()
{
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *styled = new QToolButton(&window);
    styled->setText(QStringLiteral("Send"));
    styled->setStyleSheet(QStringLiteral("QToolButton { border-radius: 20px; background: orange; }"));
    auto *other = new QPushButton(QStringLiteral("Other"), &window);
    row->addWidget(field);
    row->addWidget(styled);
    row->addWidget(other);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Tab goes in the order the widgets were made: field, styled, other.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), styled);
    QWidget *ring = KeyboardUse::shownRing();
    QVERIFY(ring);
    // The ring is a child of the window and so a sibling of the controls, which puts both
    // geometries in the same coordinates.
    QCOMPARE(ring->parentWidget(), &window);
    QVERIFY(ring->geometry().contains(styled->geometry()));
    // The ring lies over the control, so clicks have to pass through it.
    QVERIFY(ring->testAttribute(Qt::WA_TransparentForMouseEvents));
    // It follows the control.
    styled->move(styled->pos() + QPoint(3, 0));
    QVERIFY(KeyboardUse::shownRing()->geometry().contains(styled->geometry()));
    QTest::keyClick(styled, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), other);
    QVERIFY(KeyboardUse::shownRing()->geometry().contains(other->geometry()));

    QTest::mouseClick(field, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(!KeyboardUse::shownRing());
}

void TestKeyboardUse::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("inDialog");
    QTest::addRow("Return") << int(Qt::Key_Return) << false;
    QTest::addRow("keypad Enter") << int(Qt::Key_Enter) << false;
    QTest::addRow("Return in a dialog") << int(Qt::Key_Return) << true;
}

// A focused push or tool button is pressed by Enter as by Space (the toolkit
// presses only a dialog's default button); a field keeps its Enter.
void TestKeyboardUse::enterPressesTheFocusedButton()
{
    QFETCH(int, key);
    QFETCH(bool, inDialog);
    std::unique_ptr<QWidget> window(inDialog ? new QDialog : new QWidget);
    auto *row = new QHBoxLayout(window.get());
    auto *item = new QPushButton(QStringLiteral("Settings"), window.get());
    // In a dialog a push button is auto-default, and the toolkit itself presses it on Enter when
    // it has the focus. Turned off, so that a click counted here comes from KeyboardUse.
    item->setAutoDefault(false);
    auto *tool = new QToolButton(window.get());
    auto *fallback = new QPushButton(QStringLiteral("OK"), window.get());
    // The button a dialog presses on Enter if the focused widget does not take the key.
    fallback->setDefault(true);
    auto *field = new QLineEdit(window.get());
    row->addWidget(item);
    row->addWidget(tool);
    row->addWidget(fallback);
    row->addWidget(field);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QSignalSpy itemClicked(item, &QPushButton::clicked);
    QSignalSpy toolClicked(tool, &QToolButton::clicked);
    QSignalSpy fieldEntered(field, &QLineEdit::returnPressed);

    item->setFocus(Qt::TabFocusReason);
    // A real keypad Enter carries the keypad modifier.
    QTest::keyClick(item, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QTRY_COMPARE(itemClicked.size(), 1);
    tool->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tool, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QTRY_COMPARE(toolClicked.size(), 1);
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(fieldEntered.size(), 1);
    // Still 1 from the steps above: Enter in the field pressed neither button.
    QCOMPARE(itemClicked.size(), 1);
    QCOMPARE(toolClicked.size(), 1);
}

QTEST_MAIN(TestKeyboardUse)
#include "tst_keyboard_use.moc"
