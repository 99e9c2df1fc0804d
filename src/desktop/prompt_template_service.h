#pragma once

#include "records/prompt_template.h"

#include <QList>
#include <QObject>

#include <QCoro/QCoroTask>

// Named prompt texts kept in the preferences under "prompt_templates".
class PromptTemplateService : public QObject
{
    Q_OBJECT
public:
    explicit PromptTemplateService(QObject *parent = nullptr);

    QList<PromptTemplate> templates() const { return m_templates; }
    QCoro::Task<bool> saveTemplate(PromptTemplate promptTemplate);

Q_SIGNALS:
    void changed();

private:
    void _loadTemplates();
    void _store();
    QList<PromptTemplate> m_templates;
};
