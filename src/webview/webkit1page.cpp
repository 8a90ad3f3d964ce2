/*
 * Answers every user-agent query with kUserAgent, whatever the URL.
 */
#include "webkit1page.h"

const char* const WebKit1Page::kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_3) AppleWebKit/537.75.14 (KHTML, like Gecko) Version/7.0.3 "
    "Safari/7046A194A";

WebKit1Page::WebKit1Page(QObject* parent)
    : QWebPage(parent)
{
}

QString WebKit1Page::userAgentForUrl(const QUrl& url) const
{
    Q_UNUSED(url)
    return QString::fromLatin1(kUserAgent);
}
