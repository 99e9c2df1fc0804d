#include "desktop/prompt_template_service.h"

#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QTimer>

namespace {
const QString kTemplatesKey = QStringLiteral("prompt_templates");
}

PromptTemplateService::PromptTemplateService(QObject *parent)
    : QObject(parent)
{
    QTimer::singleShot(0, this, &PromptTemplateService::_loadTemplates);
}

void PromptTemplateService::_loadTemplates()
{
    const QVariant stored = Platform::preferences().value(kTemplatesKey, {});
    if (!stored.isValid()) {
        appLogger().info(QStringLiteral("No saved templates found in storage"));
        Q_EMIT changed();
        return;
    }
    try {
        const Json list = JsonUtil::parse(stored.toString());
        if (list.is_discarded() || !list.is_array())
            throw std::invalid_argument("stored templates are not a JSON array");
        QList<PromptTemplate> loaded;
        for (const Json &item : list)
            loaded.append(PromptTemplate::fromJson(item));
        m_templates = loaded;
        appLogger().info(QStringLiteral("Loaded %1 prompt templates").arg(m_templates.size()));
        Q_EMIT changed();
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("Failed to load prompt templates: ") + QString::fromUtf8(e.what()));
    }
}

void PromptTemplateService::_store()
{
    Json list = Json::array();
    for (const PromptTemplate &t : std::as_const(m_templates))
        list.push_back(t.toJson());
    Platform::preferences().setValue(kTemplatesKey, JsonUtil::dumpString(list));
}

QCoro::Task<bool> PromptTemplateService::saveTemplate(PromptTemplate promptTemplate)
{
    bool replaced = false;
    for (PromptTemplate &t : m_templates) {
        if (t.name == promptTemplate.name) {
            t = promptTemplate;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        m_templates.append(promptTemplate);
    _store();
    Q_EMIT changed();
    co_return true;
}
