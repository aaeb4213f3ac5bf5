/*
 * Both open() overloads end in the same scheme and content checks, and only an address that passes
 * reaches the stored callback.
 */
#include "LinkOpener.h"

#include <QDesktopServices>

namespace tollin {

LinkOpener LinkOpener::desktop(Mail mail)
{
    return LinkOpener([](const QUrl& url) { QDesktopServices::openUrl(url); }, mail);
}

bool LinkOpener::isOpenable(const QUrl& url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool LinkOpener::isMailAddress(const QUrl& url)
{
    return url.isValid() && url.scheme().toLower() == QLatin1String("mailto") &&
           !url.path().isEmpty();
}

bool LinkOpener::open(const QUrl& url) const
{
    // An empty std::function would throw when called, so it is refused first.
    if (!m_open || !(isOpenable(url) || (m_mail == Mail::allowed && isMailAddress(url))))
        return false;
    m_open(url);
    // True means handed over, not opened: desktop() drops openUrl's result.
    return true;
}

bool LinkOpener::open(const std::string& address) const
{
    // Strict parsing makes an address with a lone percent sign invalid, so both checks refuse it.
    return open(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

} // namespace tollin
