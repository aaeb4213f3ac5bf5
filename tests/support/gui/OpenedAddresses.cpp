/*
 * Takes over how Qt opens addresses of the given schemes while the object lives, sending each to
 * its slot named "open".
 */
#include "OpenedAddresses.h"

#include <QDesktopServices>

namespace tollin::test {

OpenedAddresses::OpenedAddresses(QStringList schemes) : m_schemes(std::move(schemes))
{
    for (const QString& scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

OpenedAddresses::~OpenedAddresses()
{
    for (const QString& scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

} // namespace tollin::test
