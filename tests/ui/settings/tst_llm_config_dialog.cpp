/*
 * Runs the LLM configuration dialog on a real application object, with a fake cloud and a fake
 * provider listening on loopback. Before each data row init builds new stores, fakes, plugins and
 * app; openDialog then puts the dialog on a shown parent window, and cleanup takes the objects
 * down from the window inwards. Tests wait until the dialog's model reports that it is loaded
 * before they edit it or look at the form. Input goes in through the model or as key presses, and
 * the checks look at what reached the widgets, the model or the LLM service.
 */
#include "common/coro_test.h"
#include "common/loopback_endpoints.h"
#include "fakes/palvane_cloud_fake.h"
#include "fakes/provider_fake.h"
#include "ui/settings/llm_config_dialog.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"
#include "desktop/language_service.h"
#include "llm/llm_service.h"
#include "plugins/auth_provider.h"
#include "plugins/plugin_manager.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

class TestLLMConfigDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void managedLayoutWideAndNarrow_data();
    void managedLayoutWideAndNarrow();
    void testConnectionShowsItsResult_data();
    void testConnectionShowsItsResult();
    void saveShowsFieldErrorsThenCloses();
    void advancedSectionEditsItsTab_data();
    void advancedSectionEditsItsTab();
    void typingKeepsTheFieldAndReachesTheModel();
    void choosingAProviderByKeyKeepsTheFocus();

private:
    // cleanup leaves the two fakes alone: they live until the next init assigns new ones or the
    // test object goes. The new fake is built before the old one is deleted, so both exist for a
    // moment.
    std::unique_ptr<PalvaneCloudFake> m_cloud;
    std::unique_ptr<ProviderFake> m_provider;
    // The app is built from the plugin manager and the language service, so both are declared
    // before it and outlive it when members are destroyed in reverse order.
    std::unique_ptr<PluginManager> m_plugins;
    std::unique_ptr<LanguageService> m_language;
    std::unique_ptr<DovrelAIApp> m_app;
    std::unique_ptr<QWidget> m_window;

    // The returned dialog belongs to m_window and goes with it, so callers must not delete it. The
    // width is that of the parent window. open() returns at once, unlike exec(), so the test can
    // go on driving the dialog.
    LLMConfigDialog *openDialog(int width)
    {
        // A second call in one test would delete the earlier window together with its dialog.
        m_window = std::make_unique<QWidget>();
        m_window->resize(width, 800);
        m_window->show();
        auto *d = new LLMConfigDialog(*m_app, true, m_window.get());
        d->open();
        return d;
    }
};

void TestLLMConfigDialog::initTestCase() { appLogger().setConsoleOutput(false); }

// The order matters: stores first, then the fakes, then the plugins and the app that use them. A
// QVERIFY that fails here makes Qt Test skip the test function for that row.
void TestLLMConfigDialog::init()
{
    Platform::setPreferences(std::make_unique<MemoryPreferencesStore>());
    Platform::setSecureStore(std::make_unique<MemorySecureStore>());
    m_cloud = std::make_unique<PalvaneCloudFake>();
    QVERIFY(m_cloud->listen());
    // The fake must be listening before its address is handed out, and the override must be set
    // before the plugin loads, so that nothing can pick up the normal cloud origin first.
    PalvaneAIConfig::setOverride(PalvaneAIConfig::Endpoint::CloudOrigin, m_cloud->baseUrl());
    m_provider = std::make_unique<ProviderFake>();
    QVERIFY(m_provider->listen());
    m_plugins = std::make_unique<PluginManager>();
    // value_or(false) makes a task without a result fail just like one that reports false.
    QVERIFY(runTask(m_plugins->loadPlugin(std::make_shared<PalvaneAIPlugin>())).value_or(false));
    m_language = std::make_unique<LanguageService>();
    m_app = std::make_unique<DovrelAIApp>(*m_plugins, *m_language);
    m_app->startLocationFix = false;
    m_app->llmService().setEndpoints(loopbackEndpoints(*m_provider));
}

// The window goes first because its dialog was given the app, and the app goes before the plugins
// and the language service it was built from. The endpoint override belongs to none of these
// objects, so it has to be cleared separately.
void TestLLMConfigDialog::cleanup()
{
    m_window.reset();
    m_app.reset();
    m_plugins.reset();
    m_language.reset();
    PalvaneAIConfig::clearOverrides();
}

void TestLLMConfigDialog::managedLayoutWideAndNarrow_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("narrow");
    // The boundary value counts as wide: 600 must give isNarrow() false, and one pixel less must
    // give true.
    QTest::addRow("wide at 600") << 600 << false;
    QTest::addRow("narrow at 599") << 599 << true;
}

void TestLLMConfigDialog::managedLayoutWideAndNarrow()
{
    QFETCH(int, width);
    QFETCH(bool, narrow);
    PalvaneCloudFake::Account account;
    account.email = QStringLiteral("m@palvane.online");
    account.password = QStringLiteral("pw");
    account.accessToken = QStringLiteral("token-m");
    account.customer["cus_id"] = 5;
    account.customer["cus_ai_provider"] = "openai";
    account.customer["cus_ai_model"] = "gpt-4o";
    account.customer["cus_ai_key"] = "sk-account";
    m_cloud->addAccount(account);
    QMap<QString, QString> credentials { { QStringLiteral("field1"), account.email },
        { QStringLiteral("field2"), account.password } };
    // The account signs in before the dialog opens, so that its provider, model and key are known
    // when the model loads.
    QVERIFY(runTask(m_plugins->authProvider()->authenticate(credentials)).value_or(AuthResult {}).isSuccess);

    LLMConfigDialog *d = openDialog(width);
    QTRY_VERIFY(d->model().loaded());
    QCOMPARE(d->isNarrow(), narrow);
    QTRY_VERIFY(d->findChild<QWidget *>(QStringLiteral("managedBanner")));
    // This name belongs to a read-only line edit here but to a combo box in the form without a
    // managed account, so the lookup by type also checks which form was built.
    auto *provider = d->findChild<QLineEdit *>(QStringLiteral("llm1Provider"));
    QVERIFY(provider && provider->isReadOnly());
    QCOMPARE(provider->text(), QStringLiteral("OpenAI"));
    auto *model = d->findChild<QLineEdit *>(QStringLiteral("llm1Model"));
    QVERIFY(model && model->isReadOnly());
    QCOMPARE(model->text(), QStringLiteral("gpt-4o"));
    // The account's key is never put into a field as text.
    for (QLineEdit *edit : d->findChildren<QLineEdit *>())
        QVERIFY(!edit->text().contains(QLatin1String("sk-account")));
    // Comparing presence with the flag checks absence too: a narrow dialog has the two switches
    // and no filtering checkbox, a wide one has the checkbox and neither switch.
    QCOMPARE(d->findChild<QCheckBox *>(QStringLiteral("autoResetSwitch")) != nullptr, narrow);
    QCOMPARE(d->findChild<QCheckBox *>(QStringLiteral("filteringSwitch")) != nullptr, narrow);
    QCOMPARE(d->findChild<QCheckBox *>(QStringLiteral("filteringCheckbox")) != nullptr, !narrow);

    // The LLM 2 tab leaves out the managed provider.
    d->selectTab(1);
    QTRY_VERIFY(d->findChild<QWidget *>(QStringLiteral("llm2Tab")));
    auto *llm2Provider = d->findChild<QComboBox *>(QStringLiteral("llm2Provider"));
    QVERIFY(llm2Provider);
    QStringList entries;
    for (int i = 0; i < llm2Provider->count(); ++i)
        entries << llm2Provider->itemText(i);
    // Order counts as well as content. The account uses openai, so OpenAI is the entry that must
    // be missing, while OpenAI Compatible stays.
    QCOMPARE(entries, (QStringList { "Google Gemini", "Ollama (local)", "OpenAI Compatible", "Mistral AI" }));
    QCOMPARE(llm2Provider->currentText(), LLMPriceText::providerLabel(d->model().llm2().provider, true));
}

void TestLLMConfigDialog::testConnectionShowsItsResult_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addRow("success") << "sk-user"
                             << "Connection Success"
                             << "Connection successful!";
    // An empty key must end in a message that names the provider, shown in the same result dialog
    // as a success.
    QTest::addRow("refused") << ""
                             << "Connection Failed"
                             << "OpenAI API key is required";
}

void TestLLMConfigDialog::testConnectionShowsItsResult()
{
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(QString, message);
    LLMConfigDialog *d = openDialog(900);
    QTRY_VERIFY(d->model().loaded());
    // The first argument of editTab picks the tab: false is LLM 1, true is LLM 2.
    d->model().editTab(false, [&](LLMTabValues &v) {
        v.provider = LLMProvider::openai;
        v.keyField(LLMProvider::openai) = key;
        v.model = QStringLiteral("gpt-4o");
    });
    d->onTestConnection();
    QDialog *result = nullptr;
    // The assignment is part of the polled condition, so the pointer is fetched again on each try
    // and holds the dialog once the wait ends.
    QTRY_VERIFY((result = d->findChild<QDialog *>(QStringLiteral("resultDialog"))));
    QCOMPARE(result->findChild<QLabel *>(QStringLiteral("resultTitle"))->text(),
        QStringLiteral("<b>%1</b>").arg(title));
    auto *shown = result->findChild<QPlainTextEdit *>(QStringLiteral("resultMessage"));
    QCOMPARE(shown->toPlainText(), message);
    // A one-line message in a box of about its size, not one line in a tall empty box.
    QVERIFY2(shown->height() <= shown->fontMetrics().lineSpacing() * 2 + 24,
        qPrintable(QString::number(shown->height())));
    QVERIFY(!d->model().isTesting());
}

// Two saves on the same dialog: the first lacks a key and must leave it open, the second is
// complete and must close it.
void TestLLMConfigDialog::saveShowsFieldErrorsThenCloses()
{
    LLMConfigDialog *d = openDialog(900);
    QTRY_VERIFY(d->model().loaded());
    QPointer<LLMConfigDialog> guard(d);
    d->model().editTab(false, [](LLMTabValues &v) {
        v.provider = LLMProvider::gemini;
        v.keyField(LLMProvider::gemini).clear();
    });
    d->onSave();
    QLabel *error = nullptr;
    QTRY_VERIFY((error = d->findChild<QLabel *>(QStringLiteral("fieldError"))));
    QCOMPARE(error->text(), QStringLiteral("API key is required"));
    QVERIFY(d->isVisible());

    // Ollama is saved with an address and a model but no key, so the error from the first save no
    // longer applies.
    d->model().editTab(false, [&](LLMTabValues &v) {
        v.provider = LLMProvider::ollama;
        v.urlField(LLMProvider::ollama) = m_provider->ollamaBaseUrl();
        v.model = QStringLiteral("llama3.1:latest");
    });
    // The spy must exist before the save, or a finished signal sent during onSave would be missed.
    QSignalSpy finished(d, &QDialog::finished);
    d->onSave();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    // Shows that the choice reached the service and not just the dialog's own model.
    QCOMPARE(m_app->llmService().llm1Provider(), LLMProvider::ollama);
    const SnackBar *snack = m_window->findChild<SnackBar *>(QStringLiteral("snackBar"));
    QVERIFY(snack);
    QCOMPARE(snack->text(), QStringLiteral("LLM configured: ollama llama3.1:latest"));
}

void TestLLMConfigDialog::advancedSectionEditsItsTab_data()
{
    QTest::addColumn<bool>("isLlm2");
    QTest::addColumn<QString>("temperatureTip");
    QTest::addRow("LLM 1")
        << false
        << "Controls response randomness and creativity. Lower values (0-0.5) make output more "
           "focused and deterministic, higher values (1-2) make it more creative and varied.";
    QTest::addRow("LLM 2") << true << "Controls response randomness. 0=deterministic, 2=creative.";
}

// Each tab's fields edit that tab's values, through the model's accept rules.
void TestLLMConfigDialog::advancedSectionEditsItsTab()
{
    QFETCH(bool, isLlm2);
    QFETCH(QString, temperatureTip);
    LLMConfigDialog *d = openDialog(900);
    QTRY_VERIFY(d->model().loaded());
    // This is a reference, so the comparisons below read the model's current values after each
    // edit.
    const LLMTabValues &tab = d->model().tab(isLlm2);
    d->model().editTab(isLlm2, [](LLMTabValues &v) { v.showAdvanced = true; });
    d->selectTab(isLlm2 ? 1 : 0);
    QLineEdit *maxTokens = nullptr;
    // The number fields have the same object names on both tabs; the tooltip checked next tells
    // which tab's field was found.
    QTRY_VERIFY((maxTokens = d->findChild<QLineEdit *>(QStringLiteral("number_Max Tokens"))));
    QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("number_Temperature"))->toolTip(), temperatureTip);

    const auto typeInto = [](QLineEdit *edit, const QString &text) {
        edit->setFocus();
        // Selecting everything first makes the typed text replace the old value instead of adding
        // to it.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    typeInto(maxTokens, QStringLiteral("500"));
    QCOMPARE(tab.maxTokens, 500);
    // No text on the way to -3 may change the value, so the 500 typed before must still be in the
    // model.
    typeInto(maxTokens, QStringLiteral("-3"));
    QCOMPARE(tab.maxTokens, 500);
    auto *topK = d->findChild<QLineEdit *>(QStringLiteral("topKField"));
    QCOMPARE(topK->accessibleName(), QStringLiteral("Top K"));
    typeInto(topK, QStringLiteral("40"));
    QCOMPARE(tab.topK, QStringLiteral("40"));
    // A change of the model shows in the sampling field.
    topK->clearFocus();
    d->model().editTab(isLlm2, [](LLMTabValues &v) { v.topK = QStringLiteral("7"); });
    // The field is looked up anew on each try, because a rebuilt form would leave topK pointing at
    // a deleted widget.
    QTRY_COMPARE(d->findChild<QLineEdit *>(QStringLiteral("topKField"))->text(), QStringLiteral("7"));

    // A copy is needed here, since tab itself changes with the click.
    const bool multiModal = tab.isMultiModal;
    auto *check = d->findChild<QCheckBox *>(QStringLiteral("multimodalCheck"));
    QCOMPARE(check->isChecked(), multiModal);
    check->click();
    QCOMPARE(tab.isMultiModal, !multiModal);
}

// A value typed into a field goes to the model at once, and the field the
// user types in stays (the body is not built again under the cursor).
void TestLLMConfigDialog::typingKeepsTheFieldAndReachesTheModel()
{
    LLMConfigDialog *d = openDialog(900);
    QTRY_VERIFY(d->model().loaded());
    d->model().editTab(false, [](LLMTabValues &v) { v.provider = LLMProvider::gemini; });
    // Created after the provider is set, so that this edit's own signal is not counted.
    QSignalSpy changed(&d->model(), &LLMConfigModel::changed);
    // A QPointer becomes null when its widget is deleted, which is how the checks at the end
    // notice a rebuilt form.
    QPointer<QLineEdit> model = d->findChild<QLineEdit *>(QStringLiteral("llm1Model"));
    QPointer<QLineEdit> key;
    for (QLineEdit *edit : d->findChildren<QLineEdit *>()) {
        if (edit->accessibleName() == QLatin1String("Gemini API Key"))
            key = edit;
    }
    QVERIFY(model && key);
    model->setFocus();
    model->selectAll();
    QTest::keyClicks(model, QStringLiteral("gemini-x"));
    key->setFocus();
    QTest::keyClicks(key, QStringLiteral("AIza"));
    // Gives a rebuild that was only queued the chance to run; without this the checks could pass
    // too early.
    QCoreApplication::processEvents();
    QCOMPARE(d->model().llm1().model, QStringLiteral("gemini-x"));
    QVERIFY(d->model().llm1().keyField(LLMProvider::gemini).endsWith(QLatin1String("AIza")));
    // Eight characters of the model name and four of the key make 12 key presses, each expected to
    // report at least one change.
    QVERIFY(changed.size() >= 12);
    QVERIFY(model && model->isVisible() && key && key->isVisible());
    QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("llm1Model")), model.data());
}

// Up and Enter on the provider choose another one and rebuild the form; the
// focus stays on the provider, not on the "LLM 1 (Primary)" tab.
void TestLLMConfigDialog::choosingAProviderByKeyKeepsTheFocus()
{
    LLMConfigDialog *d = openDialog(900);
    QTRY_VERIFY(d->model().loaded());
    d->model().editTab(false, [](LLMTabValues &v) { v.provider = LLMProvider::gemini; });
    QTRY_VERIFY(qobject_cast<QComboBox *>(d->findChild<QWidget *>(QStringLiteral("llm1Provider"))));
    auto *combo = qobject_cast<QComboBox *>(d->findChild<QWidget *>(QStringLiteral("llm1Provider")));
    const int before = combo->currentIndex();
    d->activateWindow();
    // A widget has the keyboard focus only while its window is active, so the wait for activation
    // comes before setFocus.
    QVERIFY(QTest::qWaitForWindowActive(d));
    combo->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(combo->hasFocus());
    // Up, or Down from the first entry.
    QTest::keyClick(combo, before > 0 ? Qt::Key_Up : Qt::Key_Down);
    QTRY_VERIFY(d->model().llm1().provider != LLMProvider::gemini);
    QTRY_VERIFY(QApplication::focusWidget());
    // Compared by object name and not by pointer, because the rebuild may have replaced the combo
    // box that had the focus.
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("llm1Provider"));
    QWidget *focused = QApplication::focusWidget();
    // Return goes to the widget that has the focus now, as combo may no longer exist.
    QTest::keyClick(focused, Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("llm1Provider"));
}

QTEST_MAIN(TestLLMConfigDialog)
#include "tst_llm_config_dialog.moc"
