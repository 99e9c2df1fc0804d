#include "desktop/skill_service.h"

#include <QTimer>

SkillService::SkillService(QObject *parent)
    : QObject(parent)
{
    QTimer::singleShot(0, this, &SkillService::_loadSkills);
}

void SkillService::_loadSkills()
{
    // Skills are kept on the task server and read there by the screens that
    // show them; nothing of them is stored on this machine.
    m_loaded = true;
    Q_EMIT changed();
}
