// The skills screen (table and cards), the skill wizard, the suggestions and
// tools drawer with each tab, the tool test dialog and the statistics dialog.
#include "shot_registry.h"
#include "shot_support.h"

#include "ui/app_shell.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "desktop/skill_def_api_service.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "records/skill_def.h"
#include "tools/multi_mcp_manager.h"
#include "ui/chat/statistics_dialog.h"
#include "ui/chat/tool_test_dialog.h"
#include "ui/chat/tools_drawer.h"
#include "ui/skills/skill_wizard_dialog.h"
#include "ui/skills/skills_list_screen.h"

#include <QElapsedTimer>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QByteArray skillRecord(const char *id, const char *name, const char *goal, const char *description,
                       const QStringList &tools)
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["goal"] = goal;
    j["description"] = description;
    j["skill_def"] = std::string("---\nname: ") + name + "\ndescription: " + description + "\n---\n## Steps\n1. ...";
    Json names = Json::array();
    for (const QString &t : tools)
        names.push_back(t.toStdString());
    j["tool_names"] = names;
    j["created_at"] = "2026-03-14T09:05:03.000Z";
    j["updated_at"] = "2026-03-14T09:05:03.000Z";
    return JsonUtil::dump(j);
}

// A skill store on loopback that answers every request with the fixture list.
class FixtureSkillStore : public QTcpServer
{
public:
    FixtureSkillStore()
    {
        const QByteArray body = "{\"skills\":["
            + skillRecord("1", "Daily weather report", "Summarise yesterday's weather of every station", "",
                          {"get_stations", "get_measurements"})
            + "," + skillRecord("2", "Rain alert", "", "Warn when a station measures more than 20 mm in an hour",
                                {"get_measurements", "send_notification", "get_stations"})
            + "," + skillRecord("3", "Station map", "Draw all stations on a map", "", {}) + "]}";
        m_reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write(m_reply);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    QByteArray m_reply;
};

void settleUntil(const std::function<bool()> &done, int limitMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        ShotContext::settle(20);
}

AgentSkill wizardSkill()
{
    AgentSkill skill;
    skill.name = QStringLiteral("Daily weather report");
    skill.goal = QStringLiteral("Summarise yesterday's weather of every station as a table with minimum, maximum and rain.");
    skill.content = QStringLiteral(
        "---\nname: Daily weather report\ndescription: A table of yesterday's weather per station\nversion: 1.0.0\n"
        "author: PalvaneAI / OstrelAI\n---\n\n## Steps\n1. List the stations.\n2. Read yesterday's measurements.\n"
        "3. Show a markdown table: station, min, max, rain.\n");
    skill.requiredTools = {};
    return skill;
}

const ShotRegistration skillsScreen(QStringLiteral("skills_screen"), [](ShotContext &ctx) {
    FixtureSkillStore store;
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        Platform::preferences().setValue(QString::fromLatin1(SkillDefApiService::CustomUrlKey), store.url());
        SkillDefApiService api;
        SkillsListScreen screen(fixture.app->llmService(), fixture.app->multiMcpManager(), false, api);
        screen.setAutoFillBackground(true);
        screen.resize(v.size);
        screen.show();
        settleUntil([&] { return !screen.isLoading(); });
        ShotContext::settle(50);
        ctx.save(&screen, v.fileName(QStringLiteral("skills_screen")));
    }
});

const ShotRegistration skillWizard(QStringLiteral("skill_wizard"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(true)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        fixture.window->resize(v.size);
        SkillWizardDialog wizard(fixture.app->llmService(), fixture.app->multiMcpManager(), wizardSkill(),
                                 fixture.window.get());
        wizard.show();
        ShotContext::settle(80);
        ctx.save(&wizard, v.fileName(QStringLiteral("skill_wizard")));
    }
});

const ShotRegistration drawer(QStringLiteral("tools_drawer"), [](ShotContext &ctx) {
    const QStringList tabs{QStringLiteral("suggestions"), QStringLiteral("help"), QStringLiteral("tools"),
                           QStringLiteral("resources")};
    for (const ShotVariant &v : ctx.variants(false)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(true);
        ShotSupport::followVariant(fixture, v);
        DovrelAIApp &app = *fixture.app;
        for (int tab = 0; tab < tabs.size(); ++tab) {
            ToolsDrawer drawer(app.pluginManager(), app.multiMcpManager(), app.chatService(), app.languageService(),
                               [](const QString &) {});
            drawer.setAutoFillBackground(true);
            drawer.resize(ToolsDrawer::widthFor(v.size.width()), v.size.height());
            drawer.show();
            ShotContext::settle(150);
            drawer.tabs()->setCurrentIndex(tab);
            ShotContext::settle(50);
            ctx.save(&drawer, v.fileName(QStringLiteral("tools_drawer_") + tabs[tab]));
        }
    }
});

const ShotRegistration toolTest(QStringLiteral("tool_test_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false)) {
        if (v.sizeName != QLatin1String("wide"))
            continue;
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        MultiMCPManager &mcp = fixture.app->multiMcpManager();
        ToolTestDialog dialog(MultiMCPManager::jsToolDeclaration(), mcp, fixture.window.get());
        dialog.setArgumentsText(QStringLiteral("{\n  \"code\": \"[1, 2, 3].map(x => x * x)\"\n}"));
        dialog.show();
        dialog.testTool();
        settleUntil([&] { return !dialog.isTesting(); }, 8000);
        ShotContext::settle(50);
        ctx.save(&dialog, v.fileName(QStringLiteral("tool_test_dialog")));
    }
});

const ShotRegistration statistics(QStringLiteral("statistics_dialog"), [](ShotContext &ctx) {
    for (const ShotVariant &v : ctx.variants(false)) {
        ctx.apply(v);
        ShotSupport::AppFixture fixture(false);
        ShotSupport::followVariant(fixture, v);
        fixture.window->resize(v.size);
        QList<Json> history;
        for (const ChatMessage &m : ShotSupport::fixtureHistory())
            history.append(m.toJson());
        fixture.app->chatService().importChat(history);
        StatisticsDialog dialog(fixture.app->chatService(), fixture.app->multiMcpManager(), fixture.app->llmService(),
                                12.8741, fixture.window.get());
        dialog.show();
        ShotContext::settle(80);
        ctx.save(&dialog, v.fileName(QStringLiteral("statistics_dialog")));
    }
});

} // namespace
