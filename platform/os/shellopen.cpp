/*
 * Hands local paths and web addresses to the desktop's handlers through QDesktopServices; an
 * address with any scheme but http or https is refused.
 */
#include "shellopen.h"

#include <QDesktopServices>
#include <QUrl>

namespace os {

bool openLocalPath(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool openWebAddress(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https"))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace os
