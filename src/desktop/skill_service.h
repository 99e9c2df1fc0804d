#pragma once

#include "records/agent_skill.h"

#include <QList>
#include <QObject>

// The agent skills known locally. Skills live on the task server; this store
// holds what was loaded from there for the chat and the editors.
class SkillService : public QObject
{
    Q_OBJECT
public:
    explicit SkillService(QObject *parent = nullptr);

    QList<AgentSkill> skills() const { return m_skills; }
    bool isLoaded() const { return m_loaded; }

Q_SIGNALS:
    void changed();

private:
    void _loadSkills();
    QList<AgentSkill> m_skills;
    bool m_loaded = false;
};
