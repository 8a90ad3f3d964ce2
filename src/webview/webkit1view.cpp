#include "webkit1view.h"

#include "webkit1jsobject.h"
#include "webkit1networkaccessmanager.h"
#include "webkit1page.h"

#include <QCloseEvent>
#include <QMetaMethod>
#include <QResizeEvent>
#include <QWebFrame>
#include <QWebSettings>

const char* const WebKit1View::kBridgeName = "sharedJSObject";

WebKit1View::WebKit1View(QObject* sharedObject)
    : QWebView(nullptr)
    , m_sharedObject(sharedObject)
{
    m_page = new WebKit1Page(this);
    setPage(m_page);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::PluginsEnabled, false);

    connect(this, &QWebView::loadStarted, this, &WebKit1View::handleLoadStarted);
    connect(this, &QWebView::loadProgress, this, &WebKit1View::handleLoadProgress);
    connect(this, &QWebView::loadFinished, this, &WebKit1View::handleLoadFinished);
    connect(m_page->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this, &WebKit1View::insertJSObject);

    m_networkAccessManager = new WebKit1NetworkAccessManager(this);
    m_page->setNetworkAccessManager(m_networkAccessManager);
    m_notifiedSize = size();
}

void WebKit1View::setWidth(int width)
{
    resize(width, height());
    notifySize();
}

void WebKit1View::setHeight(int height)
{
    resize(width(), height);
    notifySize();
}

// A hidden window gets its resize event only when shown; QML bindings must
// hear of the new size at once, and of a user's resize later.
void WebKit1View::notifySize()
{
    const QSize now = size();
    const QSize before = m_notifiedSize;
    m_notifiedSize = now;
    if (now.width() != before.width())
        emit widthChanged();
    if (now.height() != before.height())
        emit heightChanged();
}

void WebKit1View::toTop()
{
    show();
    activateWindow();
    raise();
}

void WebKit1View::insertJSObject()
{
    // A page that connects its functions to the bridge's signals leaves those
    // connections behind when it goes (another document, or the window
    // deleted), and the script engine aborts the program the next time one
    // fires. So each document talks to a relay of its own, which dies with
    // it, and the relay passes the signals on to and from the application's
    // bridge (which outlives every window; the script engine never owns it).
    delete m_documentBridge;
    m_documentBridge = nullptr;
    if (!m_sharedObject)
        return;
    m_documentBridge = new WebKit1JSObject(this);
    const QMetaObject* relay = m_documentBridge->metaObject();
    const QMetaObject* shared = m_sharedObject->metaObject();
    for (int i = relay->methodOffset(); i < relay->methodCount(); ++i) {
        const QMetaMethod signal = relay->method(i);
        if (signal.methodType() != QMetaMethod::Signal)
            continue;
        const int index = shared->indexOfSignal(signal.methodSignature().constData());
        if (index < 0)
            continue;
        if (WebKit1JSObject::isHeardByPages(signal))
            connect(m_sharedObject, shared->method(index), m_documentBridge, signal);
        else
            connect(m_documentBridge, signal, m_sharedObject, shared->method(index));
    }
    m_page->mainFrame()->addToJavaScriptWindowObject(QString::fromLatin1(kBridgeName), m_documentBridge,
                                                     QWebFrame::QtOwnership);
}

void WebKit1View::handleLoadStarted()
{
}

void WebKit1View::handleLoadProgress(int progress)
{
    if (progress < 100)
        setWindowTitle(QStringLiteral("Ondelo - loading (%1%)").arg(progress));
    else
        setWindowTitle(QStringLiteral("Ondelo"));
}

void WebKit1View::handleLoadFinished(bool ok)
{
    setWindowTitle(ok ? QStringLiteral("Ondelo") : QStringLiteral("Ondelo - could not load page"));
}

void WebKit1View::closeEvent(QCloseEvent* event)
{
    emit closed();
    event->ignore();
}

void WebKit1View::resizeEvent(QResizeEvent* event)
{
    QWebView::resizeEvent(event);
    notifySize();
}
