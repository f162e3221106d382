#include "quarvel_server.h"

namespace QuarvelServer {

std::variant<QUrl, UrlError> url(const QString& path, const QString& base)
{
    qsizetype begin = 0;
    qsizetype end = base.size();
    while (begin < end && base[begin] == u'/')
        ++begin;
    while (end > begin && base[end - 1] == u'/')
        --end;
    const QString text = base.mid(begin, end - begin) + path;

    // Strict parsing: spaces, control characters and other stray bytes make
    // the text not a URL rather than being quietly repaired.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return UrlError::invalid;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return UrlError::invalid;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return UrlError::invalid;
    if (scheme == u"https" || host == u"localhost" || host == u"127.0.0.1" || host == u"::1")
        return url;
    return UrlError::insecure;
}

} // namespace QuarvelServer
