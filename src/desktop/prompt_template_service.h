#pragma once

#include "records/prompt_template.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>

#include <QCoro/QCoroTask>

class FileDialogs;

// Named prompt texts kept in the preferences under "prompt_templates",
// merged by exact name, exchanged with JSON files.
class PromptTemplateService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *StoreKey = "prompt_templates";
    // An unreadable stored list is kept here instead of being overwritten.
    static constexpr const char *BackupKey = "prompt_templates_unreadable";
    static constexpr const char *ExportDirectoryKey = "template_export_directory";
    static constexpr const char *ImportDirectoryKey = "template_import_directory";

    explicit PromptTemplateService(QObject *parent = nullptr);

    QList<PromptTemplate> templates() const { return m_templates; }
    // Inserts or replaces by name and stores the list; false when the list
    // could not be stored.
    QCoro::Task<bool> saveTemplate(PromptTemplate promptTemplate);

    // The template file: the list as compact UTF-8 JSON.
    QByteArray encodeTemplates() const;
    // "dovrelai_<suffix>_<yyyyMMdd>.json", the suffix from the active plug-in's id.
    static QString buildExportFileName(const QString &activePluginId, QDate date);

    // The outcome texts of the settings dialog's two file rows; empty when
    // the user cancelled (nothing to show).
    QCoro::Task<QString> exportTemplates(FileDialogs *dialogs, QString activePluginId);
    QCoro::Task<QString> importTemplates(FileDialogs *dialogs);
    // Merges a template file's content; the text to show.
    QCoro::Task<QString> importContent(QByteArray content);

Q_SIGNALS:
    void changed();

private:
    void _loadTemplates();
    bool _saveTemplates();
    QList<PromptTemplate> m_templates;
};
