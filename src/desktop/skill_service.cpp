#include "desktop/skill_service.h"

#include <QTimer>

SkillService::SkillService(QObject *parent)
    : QObject(parent)
{
    QTimer::singleShot(0, this, &SkillService::_loadSkills);
}

void SkillService::_loadSkills()
{
    // The server store of skills arrives with the skills screens; until then
    // there is nothing stored locally to read.
    m_loaded = true;
    Q_EMIT changed();
}

void SkillService::setSkills(QList<AgentSkill> skills)
{
    m_skills = std::move(skills);
    Q_EMIT changed();
}
