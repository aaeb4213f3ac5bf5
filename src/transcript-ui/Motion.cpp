#include "Motion.h"

namespace tollin {

Motion& Motion::shared()
{
    static Motion* motion = new Motion; // lives as long as the process, like the application
    return *motion;
}

void Motion::setReduced(bool reduced)
{
    if (m_reduced == reduced)
        return;
    m_reduced = reduced;
    emit changed();
}

void Motion::setFrozen(bool frozen)
{
    if (m_frozen == frozen)
        return;
    m_frozen = frozen;
    emit changed();
}

} // namespace tollin
