/*
 * Runs OrvixService against a fake task server and checks both sides: what the service returns,
 * caches and reports, and which requests reached the server. Every test starts with a new fake, an
 * empty preference store and test credentials. Service and fake share one manual clock, so token
 * expiry and simulated runs move on when a test calls advance(). Replies come from the fake's own
 * stored tasks unless scriptNext() queues one for the next matching request. The run() helper
 * turns a failed coroutine into an empty value, so the failure tests look at errorMessage() as
 * well as the result.
 */
#include "core/http_client.h"
#include "common/json_compare.h"
#include "common/task_ids.h"
#include "common/stderr_capture.h"
#include "common/task_outcome.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "fakes/task_server_fake.h"
#include "workflows/orvix_service.h"

#include <source_location>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

Json parsed(const char *text) { return JsonUtil::parse(QByteArray(text)); }

// The extra keys are parsed first and name, prompt and schedule are set on top, so extra cannot
// change those three. The extras use the JSON key names because the model is built through
// fromJson.
TaskModel newTask(const QString &name, const char *extra = "{}")
{
    Json object = parsed(extra);
    object["name"] = name.toStdString();
    object["prompt"] = "Do it";
    object["schedule"] = "0 8 * * *";
    return TaskModel::fromJson(object);
}

// Waits for the coroutine and returns its value. A failure is printed as a warning and becomes T
// {}, such as false, an empty list or an empty optional, so T must be default constructible. The
// default argument is evaluated at the call, which makes the location that of the calling test
// line.
template <typename T> T run(QCoro::Task<T> task, std::source_location where = std::source_location::current())
{
    Outcome<T> outcome = settle(std::move(task), where);
    if (!outcome.ok())
        qWarning("task failed: %s", qPrintable(outcome.error));
    return outcome.value.value_or(T {});
}

} // namespace

class TestOrvixService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void addresses_data();
    void addresses();
    void customAddressIsStoredOrRemoved();
    void tokenIsCachedUntilExpiryThenRenewed();
    void groupIsStampedIntoWritesAndFilteredFromReads();
    void everyRestRowSendsItsRequest();
    void conflictCancelsAndRetriesOnce();
    void listFailuresGiveFriendlyTexts_data();
    void listFailuresGiveFriendlyTexts();
    void writeFailuresNameTheOperation();
    void healthCheck();
    void runSimulationFollowsTheChain();
    void secretsNeverReachTheLogs();

private:
    std::unique_ptr<OrvixService> makeService(const QString &address = {});

    std::unique_ptr<TaskServerFake> m_server;
    // Not owned: init() hands the store to Platform and keeps this pointer for looking at stored
    // keys directly. Each init() replaces both.
    MemoryPreferencesStore *m_prefs = nullptr;
};

// Qt Test calls this before every test function and before every data row, so rows share no
// server, preferences or log history.
void TestOrvixService::init()
{
    auto prefs = std::make_unique<MemoryPreferencesStore>();
    // The pointer has to be taken before the move, which leaves prefs empty.
    m_prefs = prefs.get();
    Platform::setPreferences(std::move(prefs));
    // Overrides from an earlier test are dropped first, so the test secrets set next start from a
    // clean state.
    PalvaneAIConfig::clearOverrides();
    TaskServerFake::useTestSecrets();
    m_server = std::make_unique<TaskServerFake>();
    // Time stands still until a test calls advance(), so an hour of token life takes no real time.
    m_server->useManualClock();
    // secretsNeverReachTheLogs() searches the whole history, so records of earlier tests must not
    // be in it.
    appLogger().clearHistory();
}

// tokenIsCachedUntilExpiryThenRenewed() overrides the password; clearing the overrides here keeps
// that from reaching the next test.
void TestOrvixService::cleanup()
{
    m_server.reset();
    PalvaneAIConfig::clearOverrides();
}

// An empty address means the fake server's own. Each test holds the service in a local variable,
// so it is gone before cleanup() drops the server.
std::unique_ptr<OrvixService> TestOrvixService::makeService(const QString &address)
{
    auto service = std::make_unique<OrvixService>(address.isEmpty() ? m_server->serverUrl() : address);
    // The service judges a token's age by the same clock by which the fake refuses it. With
    // separate clocks, advance() would expire the token on one side and not on the other.
    service->setClock(m_server->clock());
    return service;
}

// "named" is the address as the user is shown it and "apiBase" the root of the requests. In most
// rows apiBase is simply named plus "/api"; the "ends in api" row is the exception.
void TestOrvixService::addresses_data()
{
    QTest::addColumn<QString>("defaultUrl");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("apiBase");
    QTest::addColumn<QString>("named");
    const QString palvane = QStringLiteral("https://cloud.example/palvaneorvix");
    QTest::addRow("default") << palvane << QString() << palvane + "/api" << palvane;
    // No scheme and an IP address: http is assumed, and the edition's path segment is added before
    // "/api".
    QTest::addRow("private ip with port") << palvane << "10.0.0.5:8080"
                                          << "http://10.0.0.5:8080/palvaneorvix/api"
                                          << "http://10.0.0.5:8080/palvaneorvix";
    QTest::addRow("dotted quad") << palvane << "172.16.1.2"
                                 << "http://172.16.1.2/palvaneorvix/api"
                                 << "http://172.16.1.2/palvaneorvix";
    // A host name without a scheme gets https, unlike an IP address or localhost. The blanks
    // around it and the closing slash are dropped.
    QTest::addRow("host name") << palvane << "  tasks.example.org/ "
                               << "https://tasks.example.org/palvaneorvix/api"
                               << "https://tasks.example.org/palvaneorvix";
    // The segment is already there, so it is not added a second time; only the closing slash goes.
    QTest::addRow("segment with slash") << palvane << "http://h/x/palvaneorvix/"
                                        << "http://h/x/palvaneorvix/api"
                                        << "http://h/x/palvaneorvix";
    // A path that ends in "api" is taken as the API root unchanged. For the shown address the last
    // part is replaced by the edition's segment.
    QTest::addRow("ends in api") << palvane << "https://h/custom/api"
                                 << "https://h/custom/api"
                                 << "https://h/custom/palvaneorvix";
    // The default address lacks the palvaneorvix segment, which selects the other edition, and
    // that edition's segment is appended to it.
    QTest::addRow("other edition's address")
        << "https://cloud.example/orvix" << QString() << "https://cloud.example/orvix/ostrelorvix/api"
        << "https://cloud.example/orvix/ostrelorvix";
    // The edition follows from the default address and the host from the custom one, so
    // localhost:9000 gets the ostrelorvix segment.
    QTest::addRow("ostrel edition") << "https://cloud.example/ostrelorvix"
                                    << "localhost:9000"
                                    << "http://localhost:9000/ostrelorvix/api"
                                    << "http://localhost:9000/ostrelorvix";
}

void TestOrvixService::addresses()
{
    QFETCH(QString, defaultUrl);
    QFETCH(QString, custom);
    QFETCH(QString, apiBase);
    QFETCH(QString, named);
    // An empty column leaves the key unset, so the row tests the default address and not a stored
    // blank.
    if (!custom.isEmpty())
        m_prefs->setValue(QString::fromLatin1(OrvixService::kCustomServerUrlKey), custom);
    OrvixService service(defaultUrl);
    QCOMPARE(service.apiBaseUrl(), apiBase);
    QCOMPARE(service.currentServerUrl(), named);
}

void TestOrvixService::customAddressIsStoredOrRemoved()
{
    auto service = makeService();
    QSignalSpy changed(service.get(), &OrvixService::changed);
    service->setCustomServerUrl(QStringLiteral("192.168.1.7:8000"));
    QCOMPARE(m_prefs->string(QString::fromLatin1(OrvixService::kCustomServerUrlKey)),
        QStringLiteral("http://192.168.1.7:8000"));
    QCOMPARE(service->customServerUrl(), std::optional<QString>(QStringLiteral("http://192.168.1.7:8000")));

    // Back to the default (blank removes the key); the next request logs in again.
    service->setCustomServerUrl(QStringLiteral("   "));
    QVERIFY(!m_prefs->contains(QString::fromLatin1(OrvixService::kCustomServerUrlKey)));
    QVERIFY(!service->customServerUrl());
    // One signal for setting the address and one for removing it.
    QCOMPARE(changed.size(), 2);
    run(service->fetchTasks());
    service->setCustomServerUrl(std::nullopt);
    run(service->fetchTasks());
    // The first fetch logs in. Setting nullopt drops the cached token although the address was
    // already the default, so the second fetch logs in again: two tokens in all.
    QCOMPARE(m_server->issuedTokens().size(), 2);
}

void TestOrvixService::tokenIsCachedUntilExpiryThenRenewed()
{
    auto service = makeService();
    run(service->fetchTasks());
    run(service->fetchModelInfo());
    // Two calls but a single login: the second call reuses the token of the first.
    QCOMPARE(m_server->apiRequests(), (QStringList { "POST /auth/token", "GET /tasks", "GET /model-info" }));
    const RecordedRequest token = m_server->apiRequestsTo("/auth/token").first();
    QCOMPARE(token.body, QByteArray(R"({"key":"TESTKEY0123456789abcdefghijklmno","pwd":"test-pw-123"})"));
    QCOMPARE(token.header("Content-Type"), QByteArray("application/json"));
    // The login itself must go out without a bearer, as there is no token yet.
    QVERIFY(!token.hasHeader("Authorization"));
    for (const RecordedRequest &request : m_server->apiRequestsTo("/tasks")) {
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    }

    // 3599 seconds after the login the token still counts as valid. The 2 seconds added below make
    // 3601, which is past its life of 3600.
    m_server->advance(3599);
    run(service->fetchTasks());
    QCOMPARE(m_server->issuedTokens().size(), 1);
    m_server->advance(2); // past the hour: the fake now refuses tok-1
    m_server->clearRequests();
    QCOMPARE(run(service->fetchTasks()).size(), 0);
    // The fake holds no tasks, so an empty list proves nothing by itself; the missing error shows
    // that the request succeeded.
    QVERIFY(!service->errorMessage());
    QCOMPARE(m_server->apiRequests(), (QStringList { "POST /auth/token", "GET /tasks" }));
    QCOMPARE(m_server->apiRequestsTo("/tasks").first().bearer(), QByteArray("tok-2"));

    // Refused credentials: the request still goes out (with the old token)
    // and fails; the login failure is the error the screen sees last.
    PalvaneAIConfig::setEditionSecretOverride(
        PalvaneAIConfig::EditionSecret::TaskServerPassword, QStringLiteral("no"));
    // Counted from the login that gave tok-2, so that token has expired too, and the renewal now
    // fails on the wrong password.
    m_server->advance(3601);
    run(service->fetchTasks());
    QCOMPARE(
        service->errorMessage().value_or(QString()), QStringLiteral("Exception: Failed to load tasks: 401"));
    QVERIFY(!service->isLoading());
    // Getting a download address sends no list request, whose own 401 text would replace the login
    // failure. The login message can therefore be read in the next check.
    QVERIFY(run(service->getDownloadZipUrl(3)).has_value()); // the expired token stays cached
    QVERIFY(service->errorMessage()->startsWith(
        QStringLiteral("Authentication failed at %1: 401 - ").arg(m_server->apiBase())));
}

void TestOrvixService::groupIsStampedIntoWritesAndFilteredFromReads()
{
    // Five tasks, one for each way plugin_data can look: the right number, the same number as
    // text, no grpId key, no group given at all, and another group.
    const qint64 mine = m_server->addTask(TaskServerFake::task(QStringLiteral("mine"), 42));
    Json asText = TaskServerFake::task(QStringLiteral("text group"));
    asText["plugin_data"] = parsed(R"({"grpId":"42"})");
    m_server->addTask(asText);
    Json noGroup = TaskServerFake::task(QStringLiteral("no group"));
    noGroup["plugin_data"] = parsed(R"({"other":1})");
    m_server->addTask(noGroup);
    m_server->addTask(TaskServerFake::task(QStringLiteral("no data")));
    m_server->addTask(TaskServerFake::task(QStringLiteral("theirs"), 7));

    auto service = makeService();
    // Without a group nothing is filtered, so all five come back.
    QCOMPARE(run(service->fetchTasks()).size(), 5);
    service->setGrpId(42);
    // Only the integer 42 matches. The text "42" counts as another value, and tasks without a
    // group are left out as well.
    QCOMPARE(idsOf(run(service->fetchTasks())), (QList<qint64> { mine }));
    // The cached list is filtered too, not just the returned one.
    QCOMPARE(idsOf(service->tasks()), (QList<qint64> { mine }));

    // Writes carry the group; other plug-in data keys survive.
    const std::optional<TaskModel> created = run(service->createTask(newTask(QStringLiteral("new"))));
    QVERIFY(created);
    const Json sent = JsonUtil::parse(m_server->requests().last().body);
    QCOMPARE_JSON(sent["plugin_data"], parsed(R"({"grpId":42})"));
    QCOMPARE_JSON(sent["plugin_name"], Json("palvane"));
    TaskModel edited = *created;
    // The caller's grpId of 7 must give way to the service's 42, while "keep" has to reach the
    // server untouched.
    edited.pluginData = parsed(R"({"keep":"me","grpId":7})");
    QVERIFY(run(service->updateTask(*created->id, edited)));
    QCOMPARE_JSON(
        m_server->storedTask(*created->id)->at("plugin_data"), parsed(R"({"keep":"me","grpId":42})"));

    // Without a group, or in the other edition, the task goes as it is.
    service->setGrpId(std::nullopt);
    run(service->createTask(newTask(QStringLiteral("plain"))));
    Json body = JsonUtil::parse(m_server->requests().last().body);
    QVERIFY(!body.contains("plugin_data"));
    // plugin_name goes with the group: "palvane" was sent while 42 was set, and "ostrel" is sent
    // now that it is gone.
    QCOMPARE_JSON(body["plugin_name"], Json("ostrel"));
    auto ostrel = std::make_unique<OrvixService>(m_server->baseUrl() + QStringLiteral("/palvaneorvix/api"));
    QCOMPARE(ostrel->pluginType(), QStringLiteral("palvane")); // the address names the edition
    auto other = std::make_unique<OrvixService>(m_server->baseUrl() + QStringLiteral("/ostrelorvix"));
    // The custom address only redirects the traffic to the fake's palvaneorvix path. The edition
    // still comes from the default address, so group 42 is not stamped into the task.
    other->setCustomServerUrl(m_server->apiBase());
    other->setGrpId(42);
    run(other->createTask(newTask(QStringLiteral("other edition"))));
    body = JsonUtil::parse(m_server->requests().last().body);
    QVERIFY(!body.contains("plugin_data"));
}

void TestOrvixService::everyRestRowSendsItsRequest()
{
    auto service = makeService();
    const qint64 listed = m_server->addTask(TaskServerFake::task(QStringLiteral("listed")));
    // Fills the cache with one task before the spy is attached, so the counts below start from one
    // cached task and no signals.
    run(service->fetchTasks());
    QSignalSpy changed(service.get(), &OrvixService::changed);

    // Create: the server gives the id; the cache grows.
    const std::optional<TaskModel> created = run(service->createTask(
        newTask(QStringLiteral("A"), R"({"llm_provider":"openai","plugin_data":{"unknown":{"x":1}}})")));
    QVERIFY(created && created->id);
    const qint64 id = *created->id;
    QCOMPARE(service->tasks().size(), 2);
    QCOMPARE(changed.size(), 2); // start and end
    RecordedRequest last = m_server->requests().last();
    QCOMPARE(last.method + ' ' + last.path, QByteArray("POST /palvaneorvix/api/tasks"));
    // Compared byte for byte with the model's own JSON: with no group set the service adds
    // nothing, and the unknown key inside plugin_data goes through unchanged.
    QCOMPARE(last.body,
        JsonUtil::dump(
            newTask(QStringLiteral("A"), R"({"llm_provider":"openai","plugin_data":{"unknown":{"x":1}}})")
                .toJson()));

    // Update is a full replace: the model fields sent as null are cleared.
    TaskModel edited = created->copyWith({ .prompt = QStringLiteral("changed") });
    // An empty optional is sent as null, and the fake then removes the field, as the check on the
    // stored task shows.
    edited.llmProvider.reset();
    const std::optional<TaskModel> updated = run(service->updateTask(id, edited));
    QVERIFY(updated);
    QCOMPARE(m_server->requests().last().method, QByteArray("PUT"));
    QCOMPARE(
        m_server->requests().last().path, QByteArray("/palvaneorvix/api/tasks/") + QByteArray::number(id));
    QVERIFY(!m_server->storedTask(id)->contains("llm_provider"));
    // The unknown plug-in data must survive the way from server to model and back, or a full
    // replace would wipe what other programs stored there.
    QCOMPARE_JSON(m_server->storedTask(id)->at("plugin_data"), parsed(R"({"unknown":{"x":1}})"));
    QCOMPARE(service->tasks().last().prompt, QStringLiteral("changed"));

    // Refresh replaces the cached copy and notifies; an unknown id gives none.
    m_server->setTaskFields(id, parsed(R"({"status":"running"})"));
    // Forgets the signals of create and update, so the count below covers the refresh alone. A
    // refresh signals once, not at start and end like a create.
    changed.clear();
    QCOMPARE(run(service->refreshTask(id))->status, QStringLiteral("running"));
    QCOMPARE(service->tasks().last().status, QStringLiteral("running"));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!run(service->refreshTask(999)));
    // An id the server does not know is an ordinary answer for a refresh and must not set the
    // error text.
    QVERIFY(!service->errorMessage());

    // Execute with and without a body, cancel, logs, model info.
    QVERIFY(run(service->executeTask(listed)));
    // Without an override the request has no body at all, not an empty JSON object.
    QVERIFY(m_server->requests().last().body.isEmpty());
    QVERIFY(run(service->cancelTask(listed)));
    QCOMPARE(m_server->requests().last().path,
        QByteArray("/palvaneorvix/api/tasks/%1/cancel").replace("%1", QByteArray::number(listed)));
    // Gives the cancelled run time to end. The fake needs a second for a cancel, and until then it
    // would answer the next start with 409.
    m_server->advance(5);
    const Json override = parsed(R"({"llm_provider":"openai","llm_model":"gpt","llm_temperature":0.3})");
    QVERIFY(run(service->executeTask(listed, override)));
    QCOMPARE(m_server->executeBodies().last(), JsonUtil::dump(override));
    const std::optional<Json> logs = run(service->fetchExecutionLogs(listed));
    QVERIFY(logs && logs->contains("live_logs") && logs->contains("execution_history"));
    QCOMPARE(run(service->fetchModelInfo())->modelName, QStringLiteral("orvix-small"));
    QCOMPARE(service->modelInfo()->getHint(QStringLiteral("de")), QStringLiteral("Läuft auf dem Server"));

    // The model test sends key and host only when given and not empty.
    QCOMPARE_JSON(run(service->testLLMConnection(QStringLiteral("ollama"), QStringLiteral("m"), QString(),
                      QStringLiteral("http://h:11434")))["success"],
        Json(true));
    // The key was passed as an empty string, so api_key is missing from the body and host is
    // present. The check is on bytes, so the order of the keys counts too.
    QCOMPARE(m_server->requests().last().body,
        QByteArray("{\"provider\":\"ollama\",\"model\":\"m\",\"host\":\"http:/"
                   "/h:11434\"}"));
    m_server->scriptNext("POST", "/tasks/test-llm-connection", FakeReply::text("bad key", 400));
    // A refused model test is a result and not a failure: the status and the reply text come back
    // under "error".
    QCOMPARE_JSON(run(service->testLLMConnection(
                      QStringLiteral("openai"), QStringLiteral("m"), QStringLiteral("k")))["error"],
        Json("Server returned status code 400: bad key"));
    QCOMPARE(
        m_server->requests().last().body, QByteArray(R"({"provider":"openai","model":"m","api_key":"k"})"));

    // Output files, with names that need encoding.
    const QString spaced = QStringLiteral("Bericht März 50%.csv");
    // The first name holds a space, an umlaut and a percent sign, and the second holds characters
    // that may stay as they are in a path.
    m_server->setOutputFiles(listed, { { spaced, "a;b\n" }, { QStringLiteral("x(1)!.txt"), "x" } });
    const std::optional<Json> files = run(service->getTaskFiles(listed));
    QVERIFY(files && files->size() == 2);
    QCOMPARE_JSON(files->at(0)["name"], Json(spaced.toStdString()));
    const std::optional<OrvixDownload> download = run(service->getDownloadUrl(listed, spaced));
    QVERIFY(download);
    // The space becomes %20, the umlaut its two UTF-8 bytes %C3%A4, and the percent sign %25. A
    // percent sign left bare could be read as the start of an escape.
    QCOMPARE(download->url,
        m_server->apiBase()
            + QStringLiteral("/outputs/download_file/%1/Bericht%20M%C3%A4rz%2050%25.csv").arg(listed));
    // The file name for saving stays unencoded; encoding belongs to the address alone.
    QCOMPARE(download->filename, spaced);
    QCOMPARE(download->token, m_server->issuedTokens().last());
    QCOMPARE(
        run(service->getDownloadUrl(listed, QStringLiteral("x(1)!.txt")))->url.section(QLatin1Char('/'), -1),
        QStringLiteral("x(1)!.txt"));
    // A name that is a dot segment would take the bearer to another path.
    for (const QString &name : { QStringLiteral(".."), QStringLiteral("."), QString() })
        QVERIFY2(!run(service->getDownloadUrl(listed, name)),
            qPrintable(QLatin1Char('"') + name + QLatin1Char('"')));
    // Fetches with nothing but the returned address and token, which shows that the two are enough
    // for a downloader outside the service.
    const HttpResponse fetched = run(Http::send(HttpRequest {
        "GET", QUrl(download->url), { { "Authorization", "Bearer " + download->token.toUtf8() } } }));
    QCOMPARE(fetched.body, QByteArray("a;b\n"));
    const std::optional<OrvixDownload> zip = run(service->getDownloadZipUrl(listed));
    QCOMPARE(zip->url, m_server->apiBase() + QStringLiteral("/outputs/download_zip/%1").arg(listed));
    QCOMPARE(zip->filename, QStringLiteral("task_%1_outputs.zip").arg(listed));
    const HttpResponse zipped = run(Http::send(
        HttpRequest { "GET", QUrl(zip->url), { { "Authorization", "Bearer " + zip->token.toUtf8() } } }));
    QVERIFY(zipped.body.startsWith("PK\x03\x04"));
    // A ZIP archive stores its entry names uncompressed, so the UTF-8 name can be searched for in
    // the raw bytes.
    QVERIFY(zipped.body.contains(spaced.toUtf8()));

    // Delete removes every cached copy.
    QVERIFY(run(service->deleteTask(id)));
    QCOMPARE(m_server->requests().last().method, QByteArray("DELETE"));
    // The fetched task remains, so the delete took out one id and did not empty the cache.
    QCOMPARE(idsOf(service->tasks()), (QList<qint64> { listed }));
    QVERIFY(!m_server->storedTask(id));
    QVERIFY(!service->errorMessage());
}

void TestOrvixService::conflictCancelsAndRetriesOnce()
{
    auto service = makeService();
    const qint64 id = m_server->addTask(TaskServerFake::task(QStringLiteral("busy")));
    const QByteArray execute = "/tasks/" + QByteArray::number(id) + "/execute";
    const Json override = parsed(R"({"llm_provider":"claude","llm_model":"c"})");

    // Scripted for one request: the first start gets the 409, and the retry gets the fake's own
    // answer, which accepts it.
    m_server->scriptNext("POST", execute, FakeReply::json(R"({"detail":"running"})", 409));
    // The pause before the retry runs in real time, not on the manual clock, so it has to be
    // measured with a real timer.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(run(service->executeTask(id, override)));
    // The pause before the retry (a coarse timer may fire up to 5 % early).
    QVERIFY(timer.elapsed() >= OrvixService::kConflictRetryDelay.count() * 95 / 100);
    // The full order matters: the refused start, a cancel of the run in the way, then the same
    // start again.
    QStringList expected { "POST /auth/token", "POST " + execute,
        "POST /tasks/" + QString::number(id) + "/cancel", "POST " + execute };
    QCOMPARE(m_server->apiRequests(), expected);
    const QList<RecordedRequest> starts = m_server->apiRequestsTo(execute);
    // The retry must carry the caller's override; without it the task would run with its stored
    // model settings.
    QCOMPARE(starts.at(0).body, starts.at(1).body);
    QCOMPARE(starts.at(1).body, JsonUtil::dump(override));

    // Lets the run started above end, so that the next refusals are the scripted ones.
    m_server->advance(10);
    // One 409 for the start and one for the retry. The service then gives up and reports the
    // conflict, so there is no second round of cancelling.
    m_server->scriptNext("POST", execute, FakeReply::json("{}", 409));
    m_server->scriptNext("POST", execute, FakeReply::json("{}", 409));
    QVERIFY(!run(service->executeTask(id)));
    QCOMPARE(service->errorMessage().value_or(QString()),
        QStringLiteral("Error executing task: Exception: Failed to execute task: 409"));
    QVERIFY(!service->isLoading());
}

void TestOrvixService::listFailuresGiveFriendlyTexts_data()
{
    QTest::addColumn<int>("kind"); // 0 HTML 502, 1 refused, 2 time-out, 3 plain 500, 4 unreadable task,
                                   // 5 XML, 6 too large, 7 XML with status 500, 8 redirect elsewhere,
                                   // 9 redirect to itself, 10 undecodable, 11 broken off
    QTest::addColumn<QString>("message"); // %1: the server address named
    QTest::addRow("html 502") << 0
                              << "The server (%1) returned an HTML error response (possibly a Bad Gateway or "
                                 "server error). Please check the server logs.";
    const QString offline
        = QStringLiteral("The backend server (%1) is offline or unreachable. Please check your "
                         "network connection and server settings.");
    // A refused connection and a passed deadline share one text, as either way no answer came from
    // the server.
    QTest::addRow("refused") << 1 << offline;
    QTest::addRow("time-out") << 2 << offline;
    QTest::addRow("status 500") << 3 << "Exception: Failed to load tasks: 500";
    // The id arrives as the text "1". The task is refused with the field and both types named, not
    // converted to a number.
    QTest::addRow("bad task") << 4
                              << "Invalid task in the server's answer: \"id\" must be an integer, got string";
    // Markup that is no web page, and a reply over the size cap, are named as they are.
    QTest::addRow("xml") << 5 << "The server's answer holds no task list";
    QTest::addRow("xml with error status") << 7 << "Exception: Failed to load tasks: 500";
    QTest::addRow("too large") << 6 << "Reply too large: more than 64 MiB";
    // The server was reached: the cause is named, as the health check names it
    // (a trailing * compares the start).
    QTest::addRow("redirect refused") << 8
                                      << "Failed to load tasks from %1: Redirect to another server refused: "
                                         "http://127.0.0.1:9*";
    QTest::addRow("redirect loop") << 9 << "Failed to load tasks from %1: Too many redirects: *";
    QTest::addRow("undecodable") << 10 << "Failed to load tasks from %1: The reply could not be decoded: *";
    QTest::addRow("broken off")
        << 11 << "Failed to load tasks from %1: The reply broke off: the server closed the connection";
}

void TestOrvixService::listFailuresGiveFriendlyTexts()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    QString address = m_server->serverUrl();
    if (kind == 1) {
        // Listening yields a port number that was free. The socket closes at the end of this
        // block, so a connection to that port is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        address = QStringLiteral("http://127.0.0.1:%1/palvaneorvix").arg(closed.serverPort());
    }
    auto service = makeService(address);
    m_server->addTask(TaskServerFake::task(QStringLiteral("cached")));
    // A fetch that works comes first: it logs in and puts one task into the cache, so the failure
    // below hits the list request itself and has something to clear. Kind 1 has no server to fetch
    // from.
    if (kind != 1)
        QCOMPARE(run(service->fetchTasks()).size(), 1);
    if (kind == 0)
        m_server->scriptNext("GET", "/tasks", TaskServerFake::badGatewayPage());
    if (kind == 2) {
        // The row about the deadline is the only one that has it short.
        service->setRequestTimeout(std::chrono::milliseconds(300));
        m_server->scriptNext("GET", "/tasks", FakeReply::never());
    }
    if (kind == 3)
        m_server->scriptNext("GET", "/tasks", FakeReply::json(R"({"detail":"boom"})", 500));
    if (kind == 4)
        m_server->scriptNext("GET", "/tasks",
            FakeReply::json(R"({"tasks":[{"id":"1","name":"n","prompt":"p","schedule":""}]})"));
    if (kind == 5 || kind == 7)
        m_server->scriptNext("GET", "/tasks",
            FakeReply::text("<tasks><task id=\"1\"/></tasks>", kind == 5 ? 200 : 500, "application/xml"));
    if (kind == 6) {
        // No deadline: only the size may end it, however slowly it comes.
        service->setRequestTimeout(std::chrono::milliseconds(0));
        // One byte more than the cap, the smallest reply that must be refused.
        m_server->scriptNext(
            "GET", "/tasks", FakeReply::json(QByteArray(HttpRequest::DefaultMaxBodyBytes + 1, ' ')));
    }
    if (kind == 8)
        m_server->scriptNext(
            "GET", "/tasks", FakeReply::json("{}", 302).withHeader("Location", "http://127.0.0.1:9/tasks"));
    if (kind == 9)
        m_server->scriptNext("GET", "/tasks",
            FakeReply::json("{}", 302).withHeader("Location", m_server->apiBase().toUtf8() + "/tasks"));
    if (kind == 10)
        m_server->scriptNext(
            "GET", "/tasks", FakeReply::json("not gzip at all").withHeader("Content-Encoding", "gzip"));
    if (kind == 11) {
        FakeReply cut = FakeReply::json({});
        // The header promises 400 bytes but the reply carries 10, so the client sees the
        // connection end in the middle of the body.
        cut.withHeader("Content-Length", "400");
        cut.wire = R"({"tasks":[)";
        m_server->scriptNext("GET", "/tasks", cut);
    }
    QSignalSpy changed(service.get(), &OrvixService::changed);
    QCOMPARE(run(service->fetchTasks()).size(), 0);
    // A failed fetch also empties the cache: the task loaded before is no longer offered beside
    // the error.
    QVERIFY(service->tasks().isEmpty());
    QVERIFY(!service->isLoading());
    const QString said = service->errorMessage().value_or(QString());
    // The star is cut off and the rest compared as a beginning, because the tail of these messages
    // varies, for example with the port of the fake.
    if (message.endsWith(QLatin1Char('*')))
        QVERIFY2(said.startsWith(message.chopped(1).arg(service->currentServerUrl())), qPrintable(said));
    else
        QCOMPARE(said, message.arg(service->currentServerUrl()));
    // One signal when loading starts and one when it ends, also on failure; a missing second one
    // would leave a screen showing the load.
    QCOMPARE(changed.size(), 2);
}

void TestOrvixService::writeFailuresNameTheOperation()
{
    auto service = makeService();
    const qint64 id = m_server->addTask(TaskServerFake::task(QStringLiteral("t")));
    const QByteArray path = "/tasks/" + QByteArray::number(id);
    m_server->scriptNext("POST", "/tasks", FakeReply::json(R"({"detail":"no"})", 500));
    QVERIFY(!run(service->createTask(newTask(QStringLiteral("x")))));
    // Create and update add the server's reply after the status. Delete, cancel and execute below
    // give the status alone.
    QCOMPARE(*service->errorMessage(),
        QStringLiteral(R"(Error creating task: Exception: Failed to create task: 500 - {"detail":"no"})"));
    m_server->scriptNext("PUT", path, FakeReply::text("gone", 410));
    QVERIFY(!run(service->updateTask(id, newTask(QStringLiteral("x")))));
    QCOMPARE(*service->errorMessage(),
        QStringLiteral("Error updating task: Exception: Failed to update task: 410 - gone"));
    // Nothing is scripted here: the fake itself answers 404, as no task has the id 999.
    QVERIFY(!run(service->deleteTask(999)));
    QCOMPARE(*service->errorMessage(),
        QStringLiteral("Error deleting task: Exception: Failed to delete task: 404"));
    m_server->scriptNext("POST", path + "/cancel", FakeReply::json("{}", 500));
    QVERIFY(!run(service->cancelTask(id)));
    QCOMPARE(*service->errorMessage(),
        QStringLiteral("Error cancelling task: Exception: Failed to cancel task: 500"));
    m_server->scriptNext("POST", path + "/execute", FakeReply::json("{}", 503));
    QVERIFY(!run(service->executeTask(id)));
    QCOMPARE(*service->errorMessage(),
        QStringLiteral("Error executing task: Exception: Failed to execute task: 503"));
    // A refusal of megabytes is shortened after masking.
    m_server->scriptNext("POST", "/tasks", FakeReply::json(QByteArray(8 * 1024 * 1024, 'x'), 422));
    QVERIFY(!run(service->createTask(newTask(QStringLiteral("x")))));
    const QString refusal = *service->errorMessage();
    QVERIFY2(refusal.size() < 1000, qPrintable(QString::number(refusal.size())));
    // 8 * 1024 * 1024 is 8388608 characters. The first 500 are kept and the full length is named,
    // which stays well under the limit of 1000 checked above.
    QCOMPARE(refusal,
        QStringLiteral("Error creating task: Exception: Failed to create task: 422 - ") + QString(500, 'x')
            + QStringLiteral("… (8388608 characters in all)"));
    service->setRequestTimeout(std::chrono::milliseconds(300));
    m_server->scriptNext("POST", "/tasks", FakeReply::never());
    QVERIFY(!run(service->createTask(newTask(QStringLiteral("x")))));
    QCOMPARE(*service->errorMessage(), QStringLiteral("Error creating task: Request timed out"));
    QVERIFY(!service->isLoading());
    // The 300 ms were meant for the unanswered request; the normal deadline returns before the
    // last call.
    service->setRequestTimeout(OrvixService::kRequestTimeout);
    // A successful operation clears the last error.
    QVERIFY(run(service->cancelTask(id)));
    QVERIFY(!service->errorMessage());
}

void TestOrvixService::healthCheck()
{
    auto service = makeService();
    QCOMPARE(
        run(service->testConnection(QStringLiteral("   "))).message, QStringLiteral("URL cannot be empty"));
    // A blank address is turned down before anything is sent.
    QVERIFY(m_server->requests().isEmpty());

    // Host and port without scheme or path, as a user might type it. The service completes it, so
    // the request arrives at /palvaneorvix/api/health.
    const QString bare = QStringLiteral("localhost:%1").arg(m_server->port());
    std::chrono::milliseconds deadline {};
    // The observer sees each request as it goes out and notes its deadline, so the 5 seconds can
    // be checked without waiting for them.
    Http::setOperationObserver([&deadline](const HttpRequest &request) { deadline = request.timeout; });
    OrvixConnectionResult ok = run(service->testConnection(bare));
    // The observer refers to the local variable deadline, so it must be removed before this
    // function ends; later requests would also overwrite the value.
    Http::setOperationObserver({});
    QCOMPARE(deadline, std::chrono::milliseconds(5000)); // a server that does not answer is given 5 s
    QVERIFY(ok.success);
    QCOMPARE(ok.message, QStringLiteral("Connection successful! (HTTP 200)"));
    QCOMPARE(m_server->requests().last().path, QByteArray("/palvaneorvix/api/health"));
    // The health check works without a login, so an address can be tried before its credentials
    // are known to fit.
    QVERIFY(!m_server->requests().last().hasHeader("Authorization"));
    // An address that is already the API root, closing slash included, must not get a second
    // "/api".
    QVERIFY(run(service->testConnection(m_server->apiBase() + "/")).success);

    m_server->scriptNext("GET", "/health", FakeReply::text("down", 503));
    QCOMPARE(run(service->testConnection(m_server->serverUrl())).message,
        QStringLiteral("Server returned status code: 503"));
    // A 200 that is no health answer (a sign-in portal) is no success.
    m_server->scriptNext(
        "GET", "/health", FakeReply::text("<html><body>Wi-Fi sign-in</body></html>", 200, "text/html"));
    const OrvixConnectionResult portal = run(service->testConnection(m_server->serverUrl()));
    QVERIFY(!portal.success);
    QCOMPARE(portal.message,
        QStringLiteral("Server returned an unreadable health answer (HTTP 200): \"<html><body>Wi-Fi "
                       "sign-in</body></html>\""));
    // The health check has its own deadline, apart from the request timeout, and is shortened here
    // to keep the test quick.
    service->setHealthTimeout(std::chrono::milliseconds(300));
    m_server->scriptNext("GET", "/health", FakeReply::never());
    const OrvixConnectionResult hung = run(service->testConnection(m_server->serverUrl()));
    QVERIFY(!hung.success);
    QCOMPARE(hung.message, QStringLiteral("Failed to connect: Request timed out"));
}

void TestOrvixService::runSimulationFollowsTheChain()
{
    // root -(condition)-> match yes / no-match no; yes -> last.
    const qint64 root = m_server->addTask(TaskServerFake::task(QStringLiteral("root")));
    const qint64 yes = m_server->addTask(TaskServerFake::task(QStringLiteral("yes")));
    const qint64 no = m_server->addTask(TaskServerFake::task(QStringLiteral("no")));
    const qint64 last = m_server->addTask(TaskServerFake::task(QStringLiteral("last")));
    m_server->setTaskFields(root,
        Json { { "run_task_condition", "rain" }, { "run_task_condition_match", yes },
            { "run_task_condition_not_match", no } });
    // Starts out as "completed", so it can be seen later whether a member that did not run gets
    // its earlier status back.
    m_server->setTaskFields(yes, Json { { "run_task_condition_match", last }, { "status", "completed" } });
    // The condition does not match, so the run goes from root to "no". The two log lines are
    // spread over 2 seconds: the first at the start, the second after 1 second.
    m_server->setRunScript(root, { .conditionMatches = false, .seconds = 2, .logLines = { "a", "b" } });
    // This member fails after 3 seconds and writes its history entry with other key names, which
    // are checked below.
    m_server->setRunScript(
        no, { .finalStatus = QStringLiteral("failed"), .seconds = 3, .alternateSpelling = true });

    auto service = makeService();
    // Reads the fake's storage directly, in the fixed order root, yes, no, last, so the service's
    // cache plays no part in these checks.
    const auto statuses = [&] {
        QStringList list;
        for (qint64 id : { root, yes, no, last })
            list << QString::fromStdString(m_server->storedTask(id)->at("status").get<std::string>());
        return list;
    };
    QVERIFY(run(service->executeTask(root)));
    // Starting the root sets every other member of the chain to "pending", including "yes", which
    // was "completed" before.
    QCOMPARE(statuses(), (QStringList { "running", "pending", "pending", "pending" }));
    QCOMPARE_JSON(run(service->fetchExecutionLogs(root))->at("live_logs"), Json::array({ "a" }));
    m_server->advance(1);
    QCOMPARE_JSON(run(service->fetchExecutionLogs(root))->at("live_logs"), Json::array({ "a", "b" }));
    m_server->advance(1);
    // 2 seconds have passed: the root is done and the run has moved to "no". The branch not taken
    // stays "pending" while the run lasts.
    QCOMPARE(statuses(), (QStringList { "completed", "pending", "running", "pending" }));
    const Json rootLogs = *run(service->fetchExecutionLogs(root));
    // Once a member has finished, its live lines are gone and the run is found in the history
    // instead.
    QCOMPARE_JSON(rootLogs["live_logs"], Json::array());
    QCOMPARE_JSON(rootLogs["execution_history"][0]["status"], Json("completed"));
    // The duration follows the manual clock: 2 scripted seconds give 2000 ms, however long the
    // test really takes.
    QCOMPARE_JSON(rootLogs["execution_history"][0]["duration_ms"], Json(2000));
    QVERIFY(rootLogs["execution_history"][0].contains("tokens_used"));
    QCOMPARE_JSON(m_server->storedTask(root)->at("output_raw"), Json("a\nb"));
    m_server->advance(3);
    // The failed member ends the run; members that never ran get their status back.
    QCOMPARE(statuses(), (QStringList { "completed", "completed", "failed", "pending" }));
    // The same facts under other names: total_tokens here where the root's entry has tokens_used.
    // A reader of the history has to cope with both.
    const Json noEntry = run(service->fetchExecutionLogs(no))->at("execution_history")[0];
    QVERIFY(noEntry.contains("total_tokens") && noEntry.contains("chars_sent")
        && !noEntry.contains("tokens_used"));

    // The match route, and a cancel while the second member runs. A start
    // while it runs is refused natively (the cancel needs a second).
    m_server->setRunScript(root, { .seconds = 1 });
    // The new script leaves conditionMatches at its default, which takes the match route, so "yes"
    // runs after 1 second.
    QVERIFY(run(service->executeTask(root)));
    m_server->advance(1);
    QCOMPARE(statuses().mid(0, 2), (QStringList { "completed", "running" }));
    // The first start is refused, the service cancels and tries again. The manual clock has not
    // moved meanwhile, so the cancel is still under way and the retry meets a second 409.
    QVERIFY(!run(service->executeTask(yes)));
    QCOMPARE(service->errorMessage().value_or(QString()),
        QStringLiteral("Error executing task: Exception: Failed to execute task: 409"));
    QCOMPARE(statuses().at(1), QStringLiteral("cancelling"));
    m_server->advance(1);
    // After the needed second the cancel is complete and the run ends: "last" never starts, and
    // "no" keeps the "failed" of the first run.
    QCOMPARE(statuses(), (QStringList { "completed", "cancelled", "failed", "pending" }));
    QVERIFY(!m_server->isRunning(root));
}

void TestOrvixService::secretsNeverReachTheLogs()
{
    // Capturing starts before the service exists, so output from its construction and login is
    // covered too.
    StderrCapture console;
    auto service = makeService();
    const qint64 id = m_server->addTask(TaskServerFake::task(QStringLiteral("secretive")));
    m_server->setOutputFiles(id, { { QStringLiteral("out.txt"), "x" } });
    run(service->fetchTasks());
    // One secret sits in a field of the task and one deep inside plugin_data, so masking the top
    // level alone would not pass.
    TaskModel task = newTask(QStringLiteral("keyed"),
        R"({"llm_api_key":"sk-SECRET-1","plugin_data":{"sftp":{"password_enc":"ENC-SECRET-2"}}})");
    run(service->createTask(task));
    run(service->getTaskFiles(id));
    run(service->testLLMConnection(
        QStringLiteral("openai"), QStringLiteral("m"), QStringLiteral("sk-SECRET-3")));
    // The error path prints other messages than the good one, so the same task is sent once more
    // and refused.
    m_server->scriptNext("POST", "/tasks", FakeReply::json("{}", 500));
    run(service->createTask(task));
    const QString printed = console.stop();
    // A line known to be printed has to be in the capture. Without this check an empty capture
    // would pass every test below.
    QVERIFY(printed.contains(QStringLiteral("Orvix: Files array length: 1")));
    // Besides the three keys planted above: the bearer token issued by the fake, the password and
    // the client key sent at login.
    QStringList secrets { "sk-SECRET-1", "ENC-SECRET-2", "sk-SECRET-3", "tok-1", TaskServerFake::kPassword,
        TaskServerFake::kClientKey };
    for (const QString &secret : secrets) {
        QVERIFY2(!printed.contains(secret), qPrintable(secret));
        // The logger's history is kept apart from the console text, so each secret is looked for
        // in both.
        for (const LogRecord &record : appLogger().history())
            QVERIFY2(!record.message.contains(secret), qPrintable(record.message));
    }
}

QTEST_GUILESS_MAIN(TestOrvixService)
#include "tst_orvix_service.moc"
