#pragma once

#include <QString>
#include <QUrl>

// The program's few settings: compiled-in defaults, each overridden by an
// environment variable of its own when that is set (the README names them).
// They are read at every call, so a test may change them between calls.

// "host" or "host:port" of the maker's web service; empty (the default)
// turns every request to it off.
QString webServiceHost();
// http://host[:port]<path> on the web-service host; an invalid URL when the
// host is empty or not a plain host name with an optional port.
QUrl webServiceUrl(const QString &path);

// The contact named in the error box (plain text; escape it for rich text).
QString supportContact();
// The page that helps when the mobile-device framework does not load. Only an
// http or https address is taken from the environment; anything else leaves
// the default.
QString helpPageAddress();
// The support and the product home pages (Help menu, toolbar), with the same
// rule as the help page.
QString supportPageAddress();
QString homePageAddress();
// The guide page that explains how to turn Find My iPhone off before a
// restore; http or https only, as for the help page.
QString guidePageAddress();
