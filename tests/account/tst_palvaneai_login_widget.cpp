/*
 * Drives the login card widget through real key and mouse events and checks what the user sees,
 * what reaches the cloud and what is stored. A local fake cloud answers the requests, while the
 * test environment stands in for the settings, the credential store and the URL opener. A test
 * first seeds saved values, locale or canned replies, then builds provider and card with
 * makeCard(), acts on the card and waits for the outcome. Results come back through the success
 * callback's list, the provider's state, the requests recorded by the fake and the stored secrets.
 */
#include "common/nothing_happens.h"
#include "account/palvaneai_auth_provider.h"
#include "account/login_card_parts.h"
#include "account/palvaneai_login_widget.h"
#include "account_test_env.h"
#include "common/coro_test.h"
#include "fakes/palvane_cloud_fake.h"
#include "core/app_localizations.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QTest>

namespace {

// Sign-ins with this pair are expected to succeed, so it has to match the demo account that init()
// adds to the fake.
const QString kEmail = QStringLiteral("demo@palvane.online");
const QString kPassword = QStringLiteral("secret");

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data supplies the rows for the slot
// without that ending, and init() and cleanup() run around each row. Rows therefore share no card,
// provider or fake server, and new tests must be declared among these slots to be run.
class TestPalvaneAILoginWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The order matters: the fake must be listening before its base URL is handed to the
    // environment, and both must be in place before makeCard() creates a provider. The locale is
    // put back to English because a previous row may have left another one set.
    void init()
    {
        m_env.install();
        m_fake = std::make_unique<PalvaneCloudFake>();
        QVERIFY(m_fake->listen());
        m_fake->addDemoAccount();
        AccountTestEnv::pointCloudAt(m_fake->baseUrl());
        AppLocalizations::setCurrentLocale(QLocale(QLocale::English));
        // One test object serves the whole run, so results of the previous row would otherwise
        // still be in the list.
        m_successCalls.clear();
    }
    void cleanup()
    {
        // The card holds a plain pointer to the provider, so it goes first. The fake server goes
        // last, after the objects that may still talk to it.
        m_card.reset();
        m_provider.reset();
        m_fake.reset();
    }

    void withoutProviderFails();
    void prefill_data();
    void prefill();
    void signInClickPath();
    void enterInPasswordSignsIn();
    void fieldChecks_data();
    void fieldChecks();
    void failureShownTranslated_data();
    void failureShownTranslated();
    void translatedErrorTable_data();
    void translatedErrorTable();
    void rememberMeUnchecked();
    void keptPasswordIsSaid_data();
    void keptPasswordIsSaid();
    void eyeToggle();
    void userGuideOpensInBrowser();
    void narrowLayout_data();
    void narrowLayout();

private:
    // Builds the provider, loads the saved credentials into it and only then creates the card, so
    // anything a test wants prefilled must be in the prefs or secrets before this call. The
    // default size of 800 by 900 gives the wide layout.
    void makeCard(int width = 800, int height = 900)
    {
        m_provider = std::make_unique<PalvaneAIAuthProvider>();
        QVERIFY(runTask(m_provider->loadSavedCredentials()));
        // The callback records each result in order, which lets tests check both the value and the
        // number of calls.
        m_card = std::make_unique<PalvaneAILoginWidget>(
            m_provider.get(), [this](bool ok) { m_successCalls.append(ok); });
        m_card->resize(width, height);
        m_card->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_card.get()));
        QTest::qWait(0); // the saved values are filled in after the first frame
    }
    // Clears both fields first, since they may hold prefilled values, then types key by key so
    // that the fields get the same events as from a user.
    void typeCredentials(const QString &email, const QString &password)
    {
        m_card->emailField()->clear();
        m_card->passwordField()->clear();
        QTest::keyClicks(m_card->emailField(), email);
        QTest::keyClicks(m_card->passwordField(), password);
    }

    // Members are destroyed in reverse order of declaration, so this order also takes down the
    // card before the provider and the provider before the fake server, as cleanup() does.
    AccountTestEnv m_env;
    std::unique_ptr<PalvaneCloudFake> m_fake;
    std::unique_ptr<PalvaneAIAuthProvider> m_provider;
    std::unique_ptr<PalvaneAILoginWidget> m_card;
    QList<bool> m_successCalls;
};

void TestPalvaneAILoginWidget::withoutProviderFails()
{
    // The provider is mandatory: a null pointer must be refused in the constructor with
    // std::logic_error or a type derived from it.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, PalvaneAILoginWidget(nullptr, [](bool) {}));
}

void TestPalvaneAILoginWidget::prefill_data()
{
    QTest::addColumn<bool>("hasEmail");
    QTest::addColumn<bool>("hasPassword");
    QTest::addRow("both") << true << true;
    QTest::addRow("e-mail only") << true << false;
    QTest::addRow("nothing") << false << false;
}

void TestPalvaneAILoginWidget::prefill()
{
    QFETCH(bool, hasEmail);
    QFETCH(bool, hasPassword);
    // Seeding happens before makeCard(), which reads these stores. In the row "e-mail only" the
    // e-mail field is then filled, the password field is empty, the box is unchecked and the focus
    // lands in the password field.
    if (hasEmail)
        m_env.prefs->setValue(QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), kEmail);
    if (hasPassword)
        m_env.secrets->values.insert(
            QString::fromLatin1(PalvaneAIAuthProvider::kSavedPasswordKey), kPassword);
    makeCard();
    QCOMPARE(m_card->emailField()->text(), hasEmail ? kEmail : QString());
    QCOMPARE(m_card->passwordField()->text(), hasPassword ? kPassword : QString());
    QCOMPARE(m_card->passwordField()->echoMode(), QLineEdit::Password);
    // A stored password means the user chose to be remembered.
    QCOMPARE(m_card->rememberMeBox()->isChecked(), hasPassword);
    // The focus is where the user types first: the password once the e-mail
    // is known.
    m_card->activateWindow();
    // QApplication::focusWidget() gives null while no window of the application is active, so
    // activation is awaited before the focus is compared.
    QVERIFY(QTest::qWaitForWindowActive(m_card.get()));
    QTRY_COMPARE(QApplication::focusWidget(), hasEmail ? m_card->passwordField() : m_card->emailField());
}

void TestPalvaneAILoginWidget::signInClickPath()
{
    // Holds the reply back for 400 ms, long enough to look at the busy state before the sign-in
    // finishes.
    m_fake->signInDelayMs = 400;
    makeCard();
    QCOMPARE(m_card->signInButton()->text(), QStringLiteral("Sign In"));
    typeCredentials(kEmail, kPassword);
    m_card->rememberMeBox()->setChecked(true);

    QTest::mouseClick(m_card->signInButton(), Qt::LeftButton);
    QTRY_VERIFY(m_provider->isLoading());
    // Busy: the button shows the progress circle and takes no second press.
    QVERIFY(!m_card->signInButton()->isEnabled());
    QVERIFY(m_card->signInButton()->text().isEmpty());
    QVERIFY(m_card->busyCircle()->isVisible());
    // A second press is tried both as a mouse event and as a direct click() call. Neither may
    // start another attempt, which the request count of 1 below confirms.
    QTest::mouseClick(m_card->signInButton(), Qt::LeftButton);
    m_card->signInButton()->click();

    // The list must hold exactly one true, so this also fails when the callback reports false
    // first.
    QTRY_COMPARE(m_successCalls, QList<bool>({ true }));
    QCOMPARE(m_fake->requestsTo(PalvaneCloudFake::kSignInPath).size(), 1);
    QVERIFY(m_provider->isAuthenticated());
    QVERIFY(m_card->signInButton()->isEnabled());
    QVERIFY(!m_card->busyCircle()->isVisible());
    QVERIFY(!m_card->errorBox()->isVisible());
    // The password is in the credential store because the remember-me box was checked before the
    // sign-in.
    QCOMPARE(m_env.secrets->values.value(QString::fromLatin1(PalvaneAIAuthProvider::kSavedPasswordKey)),
        kPassword);
}

void TestPalvaneAILoginWidget::enterInPasswordSignsIn()
{
    makeCard();
    typeCredentials(kEmail, kPassword);
    // Enter in the e-mail field does not send the form yet.
    {
        // The inner block ends the life of this object before the sign-in that does send a
        // request.
        const SentRequests sent;
        QTest::keyClick(m_card->emailField(), Qt::Key_Return);
        runQueued();
        QCOMPARE(sent.all(), QStringList());
    }
    QTest::keyClick(m_card->passwordField(), Qt::Key_Return);
    QTRY_COMPARE(m_successCalls, QList<bool>({ true }));
    QCOMPARE(m_fake->requestsTo(PalvaneCloudFake::kSignInPath).size(), 1);
}

void TestPalvaneAILoginWidget::fieldChecks_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("emailCheck");
    QTest::addColumn<QString>("passwordCheck");
    QTest::addRow("both empty") << "en"
                                << ""
                                << ""
                                << "Please enter your email"
                                << "Please enter your password";
    // The two rows with a space show that the typed text is checked untrimmed: without the space
    // the same address would be accepted.
    QTest::addRow("space before e-mail") << "en"
                                         << " demo@palvane.online"
                                         << "pw"
                                         << "Please enter a valid email address"
                                         << "";
    QTest::addRow("space after e-mail") << "en"
                                        << "demo@palvane.online "
                                        << "pw"
                                        << "Please enter a valid email address"
                                        << "";
    // Both fields are wrong here, and both messages are expected at once: the check does not stop
    // at the first bad field.
    QTest::addRow("german") << "de"
                            << "kaputt"
                            << ""
                            << "Bitte geben Sie eine gültige E-Mail-Adresse ein"
                            << "Bitte geben Sie Ihr Passwort ein";
    QTest::addRow("german empty") << "de"
                                  << ""
                                  << "pw"
                                  << "Bitte geben Sie Ihre E-Mail-Adresse ein"
                                  << "";
}

void TestPalvaneAILoginWidget::fieldChecks()
{
    QFETCH(QString, locale);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, emailCheck);
    QFETCH(QString, passwordCheck);
    AppLocalizations::setCurrentLocale(QLocale(locale));
    makeCard();
    typeCredentials(email, password);
    QTest::mouseClick(m_card->signInButton(), Qt::LeftButton);

    // An empty expected text means that the label is hidden as well as empty. The checks poll
    // because the labels may change only after the click has been handled.
    QTRY_COMPARE(m_card->emailCheckLabel()->isVisible(), !emailCheck.isEmpty());
    QTRY_COMPARE(m_card->emailCheckLabel()->text(), emailCheck);
    QTRY_COMPARE(m_card->passwordCheckLabel()->isVisible(), !passwordCheck.isEmpty());
    QCOMPARE(m_card->passwordCheckLabel()->text(), passwordCheck);
    // No attempt is made.
    QVERIFY(m_fake->requests().isEmpty());
    // A rejected field does not count as a failed sign-in: the provider holds no error and the
    // callback is not called, not even with false.
    QVERIFY(!m_provider->errorCode());
    QVERIFY(m_successCalls.isEmpty());
}

void TestPalvaneAILoginWidget::failureShownTranslated_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("buttonText");
    QTest::addRow("fr, wrong password") << "fr" << 401 << "Nom d'utilisateur ou mot de passe incorrect"
                                        << "Sign In";
    QTest::addRow("de, server error")
        << "de" << 500 << "Serverfehler. Bitte versuchen Sie es später noch einmal."
        << "Anmelden";
    QTest::addRow("es, server error")
        << "es" << 502 << "Error del servidor. Por favor, inténtelo de nuevo más tarde."
        << "Sign In";
}

void TestPalvaneAILoginWidget::failureShownTranslated()
{
    QFETCH(QString, locale);
    QFETCH(int, status);
    QFETCH(QString, shown);
    QFETCH(QString, buttonText);
    AppLocalizations::setCurrentLocale(QLocale(locale));
    // The canned reply replaces the normal sign-in answer, so even the right password fails. Its
    // body is an empty JSON object, which leaves the status to decide the message: 401 gives the
    // wrong-password text, 500 and 502 the server-error text.
    m_fake->route("POST", PalvaneCloudFake::kSignInPath, FakeReply::json("{}", status));
    makeCard();
    QVERIFY(!m_card->errorBox()->isVisible());
    typeCredentials(kEmail, kPassword);
    QTest::mouseClick(m_card->signInButton(), Qt::LeftButton);

    QTRY_VERIFY(m_card->errorBox()->isVisible());
    QCOMPARE(m_card->errorLabel()->text(), shown);
    // Card texts know German and English only.
    QCOMPARE(m_card->signInButton()->text(), buttonText);
    // After a failure the user can try again at once. The callback stays silent, as it reports no
    // false for a failed attempt.
    QVERIFY(m_card->signInButton()->isEnabled());
    QVERIFY(m_successCalls.isEmpty());
}

void TestPalvaneAILoginWidget::translatedErrorTable_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::addRow("de invalid") << "de"
                                << "invalid_credentials"
                                << "Ungültiger Benutzername oder Passwort";
    // Besides short codes, whole English sentences work as keys too; this one gives the same kind
    // of text as invalid_credentials.
    QTest::addRow("es invalid alias") << "es"
                                      << "Invalid email or password"
                                      << "Usuario o contraseña no válidos";
    QTest::addRow("en invalid alias") << "en"
                                      << "Invalid username or password"
                                      << "Invalid username or password";
    QTest::addRow("fr connection") << "fr"
                                   << "connection_error"
                                   << "Erreur de connexion. Veuillez vérifier votre connexion Internet.";
    QTest::addRow("de connection") << "de"
                                   << "connection_error"
                                   << "Verbindungsfehler. Bitte überprüfen Sie Ihre Internetverbindung.";
    QTest::addRow("it falls back to English") << "it"
                                              << "server_error"
                                              << "Server error. Please try again later.";
    QTest::addRow("de required") << "de"
                                 << "Email and password are required"
                                 << "E-Mail und Passwort sind erforderlich";
    // The fallback to English works per message, not per language: French has its own
    // connection_error text but none for this key.
    QTest::addRow("fr required stays English") << "fr"
                                               << "Email and password are required"
                                               << "Email and password are required";
    QTest::addRow("de malformed") << "de"
                                  << "Please enter a valid email address"
                                  << "Bitte geben Sie eine gültige E-Mail-Adresse ein";
    QTest::addRow("es malformed stays English") << "es"
                                                << "Please enter a valid email address"
                                                << "Please enter a valid email address";
    // A code missing from the table is passed through unchanged, so a message that is already
    // readable still reaches the user.
    QTest::addRow("unknown shown as it came") << "de"
                                              << "Konto gesperrt"
                                              << "Konto gesperrt";
    QTest::addRow("empty") << "de"
                           << ""
                           << "";
}

void TestPalvaneAILoginWidget::translatedErrorTable()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, text);
    // The same row is checked twice: with the language passed in, and with the language taken from
    // the current locale.
    QCOMPARE(PalvaneAILoginWidget::translatedErrorMessage(code, language), text);
    AppLocalizations::setCurrentLocale(QLocale(language));
    QCOMPARE(PalvaneAILoginWidget::_getTranslatedErrorMessage(code), text);
}

void TestPalvaneAILoginWidget::rememberMeUnchecked()
{
    m_env.secrets->values.insert(QString::fromLatin1(PalvaneAIAuthProvider::kSavedPasswordKey), kPassword);
    m_env.prefs->setValue(QString::fromLatin1(PalvaneAIAuthProvider::kSavedEmailKey), kEmail);
    makeCard();
    QVERIFY(m_card->rememberMeBox()->isChecked());
    // Clicks near the left edge, where the indicator is drawn. The default position is the
    // widget's centre, which can miss the clickable part when the box is wider than its text.
    QTest::mouseClick(
        m_card->rememberMeBox(), Qt::LeftButton, {}, QPoint(8, m_card->rememberMeBox()->height() / 2));
    QVERIFY(!m_card->rememberMeBox()->isChecked());
    QTest::mouseClick(m_card->signInButton(), Qt::LeftButton);
    QTRY_COMPARE(m_successCalls, QList<bool>({ true }));
    // Signing in with the box unchecked must also delete a password stored earlier, not merely
    // skip storing it. The prefilled fields are used as they are.
    QVERIFY(!m_env.secrets->values.contains(QString::fromLatin1(PalvaneAIAuthProvider::kSavedPasswordKey)));
}

void TestPalvaneAILoginWidget::keptPasswordIsSaid_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");
    QTest::addRow("en") << "en"
                        << "The saved password could not be removed from the credential store. It will be "
                           "removed at the next start.";
    QTest::addRow("de")
        << "de"
        << "Das gespeicherte Passwort konnte nicht aus dem Anmeldeinformationsspeicher entfernt "
           "werden. Es wird beim nächsten Start entfernt.";
}

// A logout whose credential store kept the password leaves the card saying so.
void TestPalvaneAILoginWidget::keptPasswordIsSaid()
{
    QFETCH(QString, locale);
    QFETCH(QString, shown);
    AppLocalizations::setCurrentLocale(QLocale(locale));
    makeCard();
    // Signs in through the provider directly, without the card's form. The e-mail travels as
    // field1, the password as field2 and the remember-me choice as the string "true".
    QVERIFY(runTask(m_provider->authenticate(
        { { QStringLiteral("field1"), kEmail }, { QStringLiteral("field2"), kPassword },
            { QStringLiteral("rememberMe"), QStringLiteral("true") } })));
    QVERIFY(!m_card->errorBox()->isVisible());
    // The store fails only from here on, so the password has been saved by the sign-in and cannot
    // be removed by the logout. The logout itself still has to succeed; the card alone tells the
    // user about the kept password.
    m_env.secrets->unavailable = true;
    QVERIFY(runTask(m_provider->logout()));
    QTRY_VERIFY(m_card->errorBox()->isVisible());
    QCOMPARE(m_card->errorLabel()->text(), shown);
}

void TestPalvaneAILoginWidget::eyeToggle()
{
    makeCard();
    QLineEdit *password = m_card->passwordField();
    QVERIFY(password->actions().contains(m_card->passwordToggle()));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // Icons cannot be compared directly, so their rendered pixels are. The picture of the hidden
    // state is kept to check that a second toggle brings back the same icon.
    const QImage hiddenIcon = m_card->passwordToggle()->icon().pixmap(24).toImage();
    m_card->passwordToggle()->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QVERIFY(!m_card->obscurePassword());
    // The crossed-out eye while the password is shown.
    QVERIFY(m_card->passwordToggle()->icon().pixmap(24).toImage() != hiddenIcon);
    m_card->passwordToggle()->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(m_card->passwordToggle()->icon().pixmap(24).toImage() == hiddenIcon);
}

void TestPalvaneAILoginWidget::userGuideOpensInBrowser()
{
    makeCard();
    QCOMPARE(m_card->userGuideButton()->text(), QStringLiteral("User Guide"));
    QTest::mouseClick(m_card->userGuideButton(), Qt::LeftButton);
    // Exactly one address is expected, and it starts with the fake's base URL because init()
    // pointed the cloud there.
    QCOMPARE(m_env.opener->opened,
        QList<QUrl>({ QUrl(m_fake->baseUrl() + "/dovrelai/palvaneai/help/palvaneai_user_guide.html") }));
}

void TestPalvaneAILoginWidget::narrowLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("narrow");
    QTest::addColumn<int>("cardWidth");
    QTest::addColumn<int>("logoHeight");
    // The layout switches between 600 and 599: at 600 the card keeps its fixed 400 pixels, while
    // below that it takes the window width less 10, so 599 gives 589 and 360 gives 350.
    QTest::addRow("wide") << 1000 << false << 400 << 64;
    QTest::addRow("exactly 600") << 600 << false << 400 << 64;
    QTest::addRow("599") << 599 << true << 589 << 80;
    QTest::addRow("phone") << 360 << true << 350 << 80;
}

void TestPalvaneAILoginWidget::narrowLayout()
{
    QFETCH(int, width);
    QFETCH(bool, narrow);
    QFETCH(int, cardWidth);
    QFETCH(int, logoHeight);
    makeCard(width, 1400);
    QCOMPARE(m_card->isNarrow(), narrow);
    QCOMPARE(m_card->card()->width(), cardWidth);
    QCOMPARE(m_card->logoLabel()->height(), logoHeight);
    // The card is centred and every control fits inside it.
    const QRect cardRect(m_card->card()->mapTo(m_card.get(), QPoint(0, 0)), m_card->card()->size());
    // One pixel of tolerance covers integer rounding: a 400 wide card in a 1000 wide window spans
    // 300 to 699, whose centre is 499, while half the window width is 500.
    QVERIFY(qAbs(cardRect.center().x() - m_card->width() / 2) <= 1);
    for (QWidget *child :
        { static_cast<QWidget *>(m_card->emailField()), static_cast<QWidget *>(m_card->passwordField()),
            static_cast<QWidget *>(m_card->signInButton()) }) {
        // Mapped to the login widget like cardRect, so that both rectangles use the same
        // coordinates whatever the nesting of the child.
        const QRect r(child->mapTo(m_card.get(), QPoint(0, 0)), child->size());
        QVERIFY(cardRect.contains(r));
    }
    QCOMPARE(m_card->signInButton()->height(), 50);

    // Resizing across the threshold switches the layout.
    m_card->resize(narrow ? 900 : 500, 1400);
    // Polls because the new layout may settle after resize() returns. Narrow rows grow to 900 and
    // get the 400 wide card; wide rows shrink to 500 and get 500 - 10 = 490. The height stays at
    // 1400, so only the width changes.
    QTRY_COMPARE(m_card->isNarrow(), !narrow);
    QTRY_COMPARE(m_card->card()->width(), narrow ? 400 : 490);
}

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPalvaneAILoginWidget)
#include "tst_palvaneai_login_widget.moc"
