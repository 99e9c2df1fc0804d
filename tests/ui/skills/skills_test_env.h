/*
 * Sets up an offline stage for the skills screens and gives tests small helpers to drive them.
 * setUp puts memory-backed preferences, file dialogs and a URL opener into Platform, starts the
 * two HTTP fakes, and then builds the services that talk to them. The raw prefs and files pointers
 * refer to objects already handed over to Platform, so they must not be deleted here. The free
 * functions below find widgets by object name, which ties them to the names that the screens set.
 */
#pragma once

#include "chat/fake_tool_client.h"
#include "common/coro_test.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/url_opener.h"
#include "desktop/skill_def_api_service.h"
#include "fakes/provider_fake.h"
#include "fakes/skill_api_fake.h"
#include "llm/llm_service.h"
#include "tools/multi_mcp_manager.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/snack_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include <memory>

// Everything a skills screen talks to, on loopback: the skill store, a model
// provider that answers with canned text, and two tool servers.
struct SkillsTestEnv {
    static constexpr const char *Model = "skill-writer";

    MemoryPreferencesStore *prefs = nullptr;
    FixedFileDialogs *files = nullptr;
    std::unique_ptr<SkillApiFake> store;
    std::unique_ptr<ProviderFake> provider;
    std::unique_ptr<SkillDefApiService> api;
    std::unique_ptr<LLMService> llm;
    std::unique_ptr<FakeToolClient> account;
    std::unique_ptr<FakeToolClient> pdf;
    std::unique_ptr<MultiMCPManager> mcp;

    // Returns false when a server can't listen or the model connection fails. After a failed
    // listen, api, llm and mcp are still null, so a test must check the result before it opens a
    // screen.
    bool setUp(bool configureModel = true)
    {
        auto preferences = std::make_unique<MemoryPreferencesStore>();
        prefs = preferences.get();
        Platform::setPreferences(std::move(preferences));
        auto dialogs = std::make_unique<FixedFileDialogs>();
        files = dialogs.get();
        Platform::setFileDialogs(std::move(dialogs));
        Platform::setUrlOpener(std::make_unique<RecordingUrlOpener>());
        store = std::make_unique<SkillApiFake>("/orvix");
        provider = std::make_unique<ProviderFake>();
        if (!store->listen() || !provider->listen())
            return false;
        // Stored before the service is built, so the service finds the loopback address however
        // early it reads the setting.
        prefs->setValue(SkillDefApiService::CustomUrlKey, store->serverUrl());
        api = std::make_unique<SkillDefApiService>();
        llm = std::make_unique<LLMService>();
        account = std::make_unique<FakeToolClient>(QStringList {
            QStringLiteral("get_stations"), QStringLiteral("get_data"), QStringLiteral("make_chart") });
        pdf = std::make_unique<FakeToolClient>(
            QStringList { QStringLiteral("html_to_pdf"), QStringLiteral("merge_pdf") });
        // The manager receives raw pointers to the two clients. They are declared before mcp, so
        // it is destroyed first. Three names plus two make the five tools the wizard tests count.
        mcp = std::make_unique<MultiMCPManager>(QList<MCPClientDef> {
            MCPClientDef(QStringLiteral("palvane"), account.get(), QStringLiteral("Palvane")),
            MCPClientDef(QStringLiteral("generatepdf"), pdf.get(), QStringLiteral("GeneratePDF")),
        });
        if (configureModel)
            return runTask(llm->connectProvider(LLMProvider::openaiCompatible,
                { .model = QString::fromLatin1(Model), .url = provider->openAIBaseUrl(), .persist = false }));
        return true;
    }

    void answer(const QString &text)
    {
        provider->outcomes.insert(QString::fromLatin1(Model), ProviderFake::Outcome::reply(text));
    }
    QList<RecordedRequest> generations() const { return provider->requestsTo("/v1/chat/completions"); }
};

// The visible dialog of that object name among the top-level widgets.
template <typename T = QDialog> T *openDialog(const QString &objectName)
{
    // Visibility is checked too, because a closed dialog can linger hidden under the same name.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == objectName && w->isVisible())
            if (auto *d = qobject_cast<T *>(w))
                return d;
    }
    return nullptr;
}

inline QString dialogText(QDialog *dialog)
{
    auto *label = dialog ? dialog->findChild<QLabel *>(QStringLiteral("dialogText")) : nullptr;
    return label ? label->text() : QString();
}

inline void press(QWidget *root, const QString &objectName)
{
    auto *button = root ? root->findChild<QAbstractButton *>(objectName) : nullptr;
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + objectName));
    // click() does nothing on a disabled button, so without this check the test would fail later
    // and far from the cause.
    QVERIFY2(button->isEnabled(), qPrintable(objectName + QStringLiteral(" is disabled")));
    button->click();
}

inline QString snackText(QWidget *anchor)
{
    SnackBar *bar = SnackBar::current(anchor);
    return bar ? bar->text() : QString();
}
