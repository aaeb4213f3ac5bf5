#include "LinkOpener.h"

namespace tollin {

bool LinkOpener::isOpenable(const QUrl& url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool LinkOpener::open(const QUrl& url) const
{
    if (!m_open || !isOpenable(url))
        return false;
    m_open(url);
    return true;
}

} // namespace tollin
