/*
 * Checks how message dialogs open over their window, dim it and give their answer. Each test
 * starts with a new, shown white window, on which the brightness checks depend. Over a shown
 * window the dialog is not modal; a barrier widget covers and darkens the window instead, and the
 * tests find it by its object name. Answers arrive through a continuation, so they are waited for
 * with QTRY, which runs the event loop, while a plain check marks what must hold at once.
 */
#include "common/coro_test.h"
#include "ui/widgets/message_dialogs.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

class TestMessageDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void clickOnTheBarrierDismisses();
    void answerRemovesTheBarrier();
    void theWindowIsUndimmedTheMomentTheDialogCloses();
    void withoutAShownWindowTheDialogIsModal();
    void theDialogIsOverItsWindow();
    void enterAnswersSafelyWhenDestructive_data();
    void enterAnswersSafelyWhenDestructive();

private:
    // Null once the barrier is deleted, so a null result shows that it is gone and not just
    // hidden.
    QWidget *barrier() const { return m_window->findChild<QWidget *>(QStringLiteral("dialogBarrier")); }
    QDialog *dialog(const QString &name) const { return m_window->findChild<QDialog *>(name); }
    std::unique_ptr<QWidget> m_window;
};

void TestMessageDialogs::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->setStyleSheet(QStringLiteral("background: white"));
    m_window->resize(800, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMessageDialogs::cleanup() { m_window.reset(); }

void TestMessageDialogs::clickOnTheBarrierDismisses()
{
    // Shared with the continuation, which may outlive this function if a check fails early. Empty
    // means no answer yet, which a plain false could not tell from a refusal.
    auto answer = std::make_shared<std::optional<bool>>();
    MessageDialogs::confirm(m_window.get(), QStringLiteral("Delete"), QStringLiteral("Delete it?"),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), true)
        .then([answer](bool yes) { *answer = yes; });
    QTRY_VERIFY(
        dialog(QStringLiteral("confirmDialog")) && dialog(QStringLiteral("confirmDialog"))->isVisible());
    // A modal dialog would keep the user's click from reaching the barrier.
    QVERIFY(!dialog(QStringLiteral("confirmDialog"))->isModal());
    // The barrier covers the window and follows its size.
    QVERIFY(barrier() && barrier()->isVisible());
    QCOMPARE(barrier()->geometry(), m_window->rect());
    // The dialog is a window of its own and not in this picture, which has the window and the
    // barrier inside it. White has lightness 255, so a value under 140 shows the layer.
    QVERIFY(m_window->grab().toImage().pixelColor(20, 20).lightness() < 140); // darkened
    m_window->resize(900, 640);
    QTRY_COMPARE(barrier()->geometry(), m_window->rect());

    QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_VERIFY(answer->has_value());
    // A dismissal answers false, the same as cancelling.
    QCOMPARE(**answer, false);
    QTRY_VERIFY(!barrier());
}

void TestMessageDialogs::answerRemovesTheBarrier()
{
    auto answer = std::make_shared<std::optional<bool>>();
    MessageDialogs::confirm(m_window.get(), QStringLiteral("Delete"), QStringLiteral("Delete it?"),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), true)
        .then([answer](bool yes) { *answer = yes; });
    QTRY_VERIFY(dialog(QStringLiteral("confirmDialog")));
    QVERIFY(barrier());
    dialog(QStringLiteral("confirmDialog"))
        ->findChild<QPushButton *>(QStringLiteral("confirmAccept"))
        ->click();
    QTRY_VERIFY(answer->has_value());
    QCOMPARE(**answer, true);
    QTRY_VERIFY(!barrier());

    // A dialog destroyed while open takes its barrier with it.
    auto *other = new QDialog(m_window.get());
    MessageDialogs::openDismissible(other);
    QVERIFY(barrier());
    delete other;
    QTRY_VERIFY(!barrier());
}

// A picture of the window taken right after its dialog closed, before the
// event loop comes round again, shows no dimming layer.
void TestMessageDialogs::enterAnswersSafelyWhenDestructive_data()
{
    QTest::addColumn<bool>("destructive");
    QTest::addColumn<bool>("answer");
    // Enter takes the harmless way: where accepting destroys something it presses Cancel,
    // otherwise the accept button.
    QTest::addRow("destructive: Enter cancels") << true << false;
    QTest::addRow("plain: Enter confirms") << false << true;
}

void TestMessageDialogs::enterAnswersSafelyWhenDestructive()
{
    QFETCH(bool, destructive);
    QFETCH(bool, answer);
    auto answered = std::make_shared<std::optional<bool>>();
    MessageDialogs::confirm(m_window.get(), QStringLiteral("Delete"), QStringLiteral("Delete it?"),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), destructive)
        .then([answered](bool yes) { *answered = yes; });
    QDialog *shown = nullptr;
    QTRY_VERIFY((shown = dialog(QStringLiteral("confirmDialog"))) && shown->isVisible());
    auto *accept = shown->findChild<QPushButton *>(QStringLiteral("confirmAccept"));
    auto *cancel = shown->findChild<QPushButton *>(QStringLiteral("confirmCancel"));
    QCOMPARE(accept->property("destructive").toBool(), destructive);
    QCOMPARE(cancel->isDefault(), destructive);
    QCOMPARE(accept->isDefault(), !destructive);
    // Sent to the dialog and not to a button, so the default button checked above decides.
    QTest::keyClick(shown, Qt::Key_Return);
    QTRY_VERIFY(answered->has_value());
    QCOMPARE(**answered, answer);
}

void TestMessageDialogs::theWindowIsUndimmedTheMomentTheDialogCloses()
{
    const QColor plain = m_window->grab().toImage().pixelColor(20, 20);
    auto *dialog = new QDialog(m_window.get());
    MessageDialogs::openOverBarrier(dialog, 0.7);
    QCOMPARE(MessageDialogs::dialogOver(m_window.get()), dialog);
    QVERIFY(m_window->grab().toImage().pixelColor(20, 20).lightness() < 140);
    dialog->reject();
    // No wait here: by the time reject() returns the barrier must be out of sight, though it may
    // still exist.
    QVERIFY(!barrier() || !barrier()->isVisible());
    QCOMPARE(m_window->grab().toImage().pixelColor(20, 20), plain);
    // A closed dialog no longer counts, although the object lives until the delete below.
    QVERIFY(!MessageDialogs::dialogOver(m_window.get()));
    delete dialog;
    QTRY_VERIFY(!barrier());
}

void TestMessageDialogs::withoutAShownWindowTheDialogIsModal()
{
    QWidget hidden;
    QPointer<QDialog> dialog = new QDialog(&hidden);
    MessageDialogs::openDismissible(dialog);
    QVERIFY(dialog->isVisible());
    // A window that is not shown gets no barrier to block it, so modality does the blocking.
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(!hidden.findChild<QWidget *>(QStringLiteral("dialogBarrier")));
    dialog->reject();
}

// Wherever the window is, the dialog opens over it, also when something
// put the dialog elsewhere (the screen's top-left corner) before it showed.
void TestMessageDialogs::theDialogIsOverItsWindow()
{
    m_window->move(300, 200);
    QTRY_COMPARE(m_window->pos(), QPoint(300, 200));
    auto *other = new QDialog(m_window.get());
    other->resize(240, 160);
    // An explicit move makes Qt leave a dialog where it was put instead of centring it over its
    // parent, so the placing tested here must come from openDismissible().
    other->move(0, 0);
    MessageDialogs::openDismissible(other);
    QVERIFY(QTest::qWaitForWindowExposed(other));
    // In height it is enough that the dialog's centre lies within the window; in width the two
    // centres may differ by 2 pixels. Without side borders the window spans x 300 to 1099 with its
    // centre at 699, so 697 to 701 passes.
    const auto over = [&] {
        return m_window->frameGeometry().contains(other->frameGeometry().center())
            && std::abs(other->frameGeometry().center().x() - m_window->frameGeometry().center().x()) <= 2;
    };
    QTRY_VERIFY2(over(), qPrintable(QStringLiteral("%1,%2").arg(other->x()).arg(other->y())));
    delete other;
}

QTEST_MAIN(TestMessageDialogs)
#include "tst_message_dialogs.moc"
