/*
 * Keeps a list of named prompt texts in memory and mirrors it as one JSON string in the
 * preferences. The constructor schedules the load, and saveTemplate changes the list, writes it
 * whole and then announces it through changed(). Export and import go through file dialogs that
 * are awaited, and an import feeds its entries one at a time through saveTemplate, so it merges by
 * name exactly as a single save does. The store and the exported file share one encoding. Stored
 * text that cannot be fully read is copied to a backup key before a later save can replace it.
 */
#include "desktop/prompt_template_service.h"

#include "core/logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <stdexcept>

namespace {

QString key(const char *k) { return QString::fromLatin1(k); }

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

PromptTemplateService::PromptTemplateService(QObject *parent)
    : QObject(parent)
{
    // Runs once control is back in the event loop, so whoever creates the service can connect to
    // changed() before the first load reports. With this as the context object, the call is
    // dropped if the service is destroyed first.
    QTimer::singleShot(0, this, &PromptTemplateService::_loadTemplates);
}

void PromptTemplateService::_loadTemplates()
{
    PreferencesStore &prefs = Platform::preferences();
    // The empty default makes a missing key come back as an invalid QVariant, which tells "never
    // saved" apart from a saved empty list. Both end in changed(), so listeners learn that loading
    // is over.
    const QVariant stored = prefs.value(key(StoreKey), {});
    if (!stored.isValid()) {
        appLogger().info(QStringLiteral("No saved templates found in storage"));
        Q_EMIT changed();
        return;
    }
    const QString raw = stored.toString();
    const Json list = JsonUtil::parse(raw);
    QList<PromptTemplate> loaded;
    int unreadable = 0;
    // Doubles as the failure flag: empty means that everything was read. It holds the last error,
    // while unreadable counts how many entries failed.
    QString reason;
    if (list.is_discarded() || !list.is_array()) {
        reason = QStringLiteral("stored templates are not a JSON array");
    } else {
        for (const Json &item : list) {
            // The try sits inside the loop so that one bad entry costs only itself. With three
            // entries of which the second throws, loaded gets two, unreadable is 1 and reason is
            // set, so the backup is written and the two good ones are still used.
            try {
                loaded.append(PromptTemplate::fromJson(item));
            } catch (const std::exception &e) {
                ++unreadable;
                reason = errorText(e);
            }
        }
    }
    if (!reason.isEmpty()) {
        // The next save rewrites the list from what could be read; keep the
        // original so nothing a user wrote is lost with it.
        prefs.setValue(key(BackupKey), raw);
        if (!prefs.commit())
            appLogger().error(QStringLiteral("Failed to back up the unreadable prompt templates"));
    }
    // A stored "[]" passes here without a reason and gives an empty list. With a reason and
    // nothing readable, m_templates stays untouched and changed() is not sent.
    if (reason.isEmpty() || !loaded.isEmpty()) {
        m_templates = loaded;
        appLogger().info(QStringLiteral("Loaded %1 prompt templates").arg(m_templates.size()));
        Q_EMIT changed();
    }
    if (reason.isEmpty())
        return;
    appLogger().error(QStringLiteral("Failed to load prompt templates: %1 (%2 unreadable entries; the stored "
                                     "value is kept under %3)")
                          .arg(reason)
                          .arg(list.is_array() ? unreadable : 1)
                          .arg(key(BackupKey)));
}

// Serves both the preferences and the export file, so a change of format here affects what
// _loadTemplates and importContent have to read.
QByteArray PromptTemplateService::encodeTemplates() const
{
    Json list = Json::array();
    for (const PromptTemplate &t : std::as_const(m_templates))
        list.push_back(t.toJson());
    return JsonUtil::dumpString(list).toUtf8();
}

bool PromptTemplateService::_saveTemplates()
{
    // Stored as a string rather than as bytes, because _loadTemplates takes the value back with
    // toString() and parses that.
    const QString text = QString::fromUtf8(encodeTemplates());
    PreferencesStore &prefs = Platform::preferences();
    prefs.setValue(key(StoreKey), text);
    if (!prefs.commit()) {
        appLogger().error(
            QStringLiteral("Failed to save prompt templates: the preferences could not be written"));
        return false;
    }
    appLogger().info(
        QStringLiteral("Saved %1 templates to storage: %2...").arg(m_templates.size()).arg(text.left(100)));
    return true;
}

QCoro::Task<bool> PromptTemplateService::saveTemplate(PromptTemplate promptTemplate)
{
    // Names are compared exactly, including case. A match is replaced in place and keeps its
    // position in the list; a new name goes to the end.
    auto it = std::find_if(m_templates.begin(), m_templates.end(),
        [&](const PromptTemplate &t) { return t.name == promptTemplate.name; });
    if (it == m_templates.end()) {
        m_templates.append(promptTemplate);
        appLogger().info(QStringLiteral("Added new template: ") + promptTemplate.name);
    } else {
        *it = promptTemplate;
        appLogger().info(QStringLiteral("Updated existing template: ") + promptTemplate.name);
    }
    const bool stored = _saveTemplates();
    // Sent whether or not the write succeeded, since the list in memory has changed either way. A
    // false result therefore means "not stored", not "not applied".
    Q_EMIT changed();
    if (!stored) {
        appLogger().error(QStringLiteral("Failed to save template: the preferences could not be written"));
        co_return false;
    }
    appLogger().info(
        QStringLiteral("Template saved successfully, total templates: %1").arg(m_templates.size()));
    co_return true;
}

QString PromptTemplateService::buildExportFileName(const QString &activePluginId, QDate date)
{
    // Takes the part after the last dot: "com.example.garden" gives "garden", and an id without a
    // dot is used whole. With no active plug-in the name begins "dovrelai_dovrelai_".
    const QString suffix = activePluginId.isEmpty() ? QStringLiteral("dovrelai")
                                                    : activePluginId.section(QLatin1Char('.'), -1);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the suffix is not
    // mistaken for the place of the date.
    return QStringLiteral("dovrelai_%1_%2.json").arg(suffix, date.toString(QStringLiteral("yyyyMMdd")));
}

QCoro::Task<QString> PromptTemplateService::exportTemplates(FileDialogs *dialogs, QString activePluginId)
{
    if (m_templates.isEmpty())
        co_return QString::fromUtf8("No templates to export");
    try {
        // The bytes and the count are taken before the dialog opens. The file and the message then
        // describe the same list even if templates change while the user chooses, and no member is
        // touched after the await.
        const QByteArray bytes = encodeTemplates();
        const int count = m_templates.size();
        PreferencesStore &prefs = Platform::preferences();
        const QString start = prefs.string(key(ExportDirectoryKey));
        // Built before the await: GCC 12 rejects array temporaries in co_await.
        const QStringList extensions(QString::fromUtf8("json"));
        const QString proposed = buildExportFileName(activePluginId, QDate::currentDate());
        const std::optional<QString> path = co_await dialogs->saveFileIn(
            start, QString::fromUtf8("Export Templates"), proposed, extensions, bytes);
        if (!path)
            co_return QString();
        // The folder is remembered after a save that returned a path, so a cancelled dialog leaves
        // the previous start folder in place.
        prefs.setValue(key(ExportDirectoryKey), QFileInfo(*path).path());
        prefs.commit();
        co_return QString::fromUtf8("Exported %1 templates").arg(count);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8("Export failed: ") + errorText(e);
    }
}

QCoro::Task<QString> PromptTemplateService::importTemplates(FileDialogs *dialogs)
{
    // The service can be destroyed while the dialog is open; the guard is checked before
    // importContent uses this again.
    QPointer<PromptTemplateService> self(this);
    std::optional<PickedFile> picked;
    try {
        PreferencesStore &prefs = Platform::preferences();
        const QStringList extensions(QString::fromUtf8("json"));
        const QString start = prefs.string(key(ImportDirectoryKey));
        picked = co_await dialogs->openFileIn(start, QString::fromUtf8("Import Templates"), extensions);
        if (!picked)
            co_return QString();
        // A picked file may come without a path. Its content is still imported, but there is no
        // folder to remember.
        if (!picked->path.isEmpty()) {
            prefs.setValue(key(ImportDirectoryKey), QFileInfo(picked->path).path());
            prefs.commit();
        }
    } catch (const std::exception &e) {
        co_return QString::fromUtf8("Import failed: ") + errorText(e);
    }
    if (!self)
        co_return QString();
    co_return co_await importContent(picked->content);
}

QCoro::Task<QString> PromptTemplateService::importContent(QByteArray content)
{
    QPointer<PromptTemplateService> self(this);
    if (content.isEmpty())
        co_return QString::fromUtf8("Failed to read file");
    int count = 0;
    try {
        QStringDecoder decoder(QStringConverter::Utf8);
        // The decoder converts when its result is turned into a QString, so the explicit type
        // matters: with auto, hasError() would be asked before anything was decoded.
        const QString text = decoder(content);
        if (decoder.hasError())
            throw std::invalid_argument("the file is not UTF-8 text");
        const Json list = JsonUtil::parse(text);
        if (list.is_discarded())
            throw std::invalid_argument("the file is not JSON");
        if (!list.is_array())
            throw std::invalid_argument("the file does not hold a list of templates");
        for (const Json &item : list) {
            // Entries without both keys are passed over and not counted. An entry that makes
            // fromJson throw ends the import instead, and those merged before it stay stored.
            if (!item.is_object() || !item.contains("name") || !item.contains("prompt"))
                continue;
            const PromptTemplate t = PromptTemplate::fromJson(item);
            const bool saved = co_await saveTemplate(t);
            // saveTemplate emits changed(), and a listener may destroy this service, so the guard
            // is checked before the next round.
            if (!self)
                co_return QString();
            if (!saved)
                throw std::runtime_error("the preferences could not be written");
            // Counts merged entries, not distinct names: two entries with the same name add 2, and
            // the later one is what remains.
            ++count;
        }
    } catch (const std::exception &e) {
        co_return QString::fromUtf8("Import failed: ") + errorText(e);
    }
    co_return QString::fromUtf8("Imported %1 templates").arg(count);
}
