// Web-view windows offscreen: pages served by a small HTTP server of the test
// (it notes every request with its headers), the real desktop services with
// an xdg-open stub on PATH, and the QML stack's own network manager as the
// contrast for what the web views must not send.

#include "common/odlogcapture.h"
#include "common/odopenerstub.h"
#include "common/odtestenvironment.h"
#include "common/odteststandin.h"
#include "app/ondelonetworkmanager.h"
#include "platform/oddesktopservices.h"
#include "webview/webkit1networkaccessmanager.h"
#include "webview/webkit1page.h"
#include "webview/webkit1view.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebElement>
#include <QWebFrame>
#include <QtTest>

#include <memory>

namespace {

// Stands for the application's bridge object: the same signals, no state.
class TestBridge : public QObject
{
    Q_OBJECT
signals:
    // Checks WebKit1View windows against a local PageServer, the desktop services with an opener
    // stub, and the application's OndeloNetworkManager as a contrast. main prepares an
    // ODTestEnvironment, applies it to the process and installs the opener stub. Only then does it
    // create the QApplication and run TestWebKit1View. initTestCase starts the server and
    // registers its pages. The tests load those pages into views sharing one TestBridge, watch the
    // bridge's signals with QSignalSpy and inspect the requests the server recorded. m_server and
    // m_bridge live as long as the test object, so recorded requests accumulate across all tests.
    void supportUnreadMessageCountChanged(int count);
    void navigableLinkClicked(QString url);
    void inAppSupportWindowClosed();
};

// One parsed request: the target from the request line and each header line that has a name.
struct SeenRequest
{
    QByteArray target; // as sent, query included
    // Kept in received order, so duplicate names stay separate entries.
    QList<QPair<QByteArray, QByteArray>> headers;

    // Matches names case-insensitively and returns the first one. A missing header and a header
    // with an empty value both give an empty array.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return QByteArray();
    }
};

// HTTP/1.0-style server: one request per connection, GET only, pages from a map.
class PageServer : public QObject
{
    Q_OBJECT
public:
    // Listens on localhost only, on a port the system picks.
    bool start() { return m_server.listen(QHostAddress::LocalHost); }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // serve writes the stored value right after "Content-Type: ", so extraHeaders must begin with
    // "\r\n" to form lines of its own, as the /setcookie page does. Setting a path again replaces
    // its page.
    void setPage(const QByteArray& path, const QByteArray& body, const QByteArray& type = "text/html; charset=utf-8",
                 const QByteArray& extraHeaders = QByteArray())
    {
        m_pages.insert(path, qMakePair(type + extraHeaders, body));
    }
    // A copy, so it does not change when later requests arrive.
    QList<SeenRequest> requests() const { return m_requests; }
    // Compares the whole target, query included: "/fonts/a.woff?v=1" does not match
    // "/fonts/a.woff".
    bool wasRequested(const QByteArray& target) const
    {
        for (const auto& r : m_requests)
            if (r.target == target)
                return true;
        return false;
    }

    PageServer()
    {
        // Each socket deletes itself on disconnect; reads go to serve, which may be called several
        // times before the headers are complete.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

private:
    // Appends each read to the socket's buffer and returns until the blank line ending the headers
    // has arrived; any body is ignored. Lines are split on '\n' and trimmed, so the '\r' endings
    // drop out. The second word of the first line becomes the target.
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // The buffer is dropped once the headers are parsed; the connection is closed after the
        // reply.
        m_buffers.remove(socket);
        SeenRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // A line whose colon is at position 0 or absent is not kept as a header.
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        m_requests.append(request);
        // The query is cut before the page lookup: "/fonts/a.woff?v=1" is looked up as
        // "/fonts/a.woff", which has no page, so it gets a 404.
        const QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                      : request.target.indexOf('?'));
        QByteArray reply;
        if (m_pages.contains(path)) {
            const auto& page = m_pages.value(path);
            reply = "HTTP/1.1 200 OK\r\nContent-Type: " + page.first + "\r\nContent-Length: "
                    + QByteArray::number(page.second.size()) + "\r\nConnection: close\r\n\r\n" + page.second;
        } else {
            // Unknown paths get an empty 404, but they are still recorded in m_requests above.
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        socket->write(reply);
        // Closing after each reply means one request per connection, matching the "Connection:
        // close" header.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, QPair<QByteArray, QByteArray>> m_pages;
    // Keyed by socket pointer; an entry exists only while a request's headers are still
    // incomplete.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<SeenRequest> m_requests;
};

// A page that tells the bridge its number as soon as its script runs.
QByteArray reportingPage(int number, const QByteArray& extraScript = QByteArray())
{
    // The script reports only when sharedJSObject exists, so without the bridge the page loads
    // without calling it. extraScript runs right after the report in the same script block.
    return "<!DOCTYPE html><html><head><title>Page " + QByteArray::number(number)
           + "</title></head><body><p>page</p><script>"
             "if (window.sharedJSObject) sharedJSObject.supportUnreadMessageCountChanged("
           + QByteArray::number(number) + ");" + extraScript + "</script></body></html>";
}

// The spy is set up before load so a fast loadFinished is not missed. The result is false only on
// a 30 s timeout; a failed load still returns true.
bool loadAndWait(WebKit1View& view, const QString& url)
{
    QSignalSpy finished(&view, &QWebView::loadFinished);
    view.load(QUrl(url));
    return finished.wait(30000);
}

// The first argument of each recorded emission, in emission order.
QList<int> counts(const QSignalSpy& spy)
{
    QList<int> values;
    for (const auto& arguments : spy)
        values.append(arguments.at(0).toInt());
    return values;
}

} // namespace

// Holds the server and bridge shared by every test, plus the environment and the opener log given
// by main.
class TestWebKit1View : public QObject
{
    Q_OBJECT

public:
    // Only a reference to the environment is kept; main's environment outlives the test object.
    TestWebKit1View(const ODTestEnvironment& environment, const QString& openerLog)
        : m_environment(environment)
        , m_openerLog(openerLog)
    {
    }

private:
    const ODTestEnvironment& m_environment;
    QString m_openerLog;
    PageServer m_server;
    TestBridge m_bridge;

    // Clicks the centre of the first element matching selector, in view coordinates, so the
    // element must be laid out and visible. A missing element records a failure.
    static void click(WebKit1View& view, const QString& selector)
    {
        const QWebElement element = view.page()->mainFrame()->findFirstElement(selector);
        QVERIFY2(!element.isNull(), qPrintable(selector));
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, element.geometry().center());
    }

    // The URLs the opener stub has logged so far, read from m_openerLog.
    QStringList opened() const { return odOpenedByStub(m_openerLog); }

private slots:
    // /first sends itself to /second on load. /setcookie adds a Set-Cookie header through
    // setPage's extraHeaders.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.setPage("/first", reportingPage(1, "window.onload = function () { location.href = '/second'; };"));
        m_server.setPage("/second", reportingPage(2));
        m_server.setPage("/plain", reportingPage(7));
        m_server.setPage("/setcookie", reportingPage(8), "text/html",
                         "\r\nSet-Cookie: windowsession=one; Path=/");
        // Each font face is used by some text, so the engine asks for all of them.
        QByteArray fonts = "<!DOCTYPE html><html><head><style>";
        QByteArray spans;
        // Four faces F0 to F3, each used by one paragraph, so the engine needs all four.
        const QList<QByteArray> files = {"a.woff", "a.woff?v=1", "b.WOFF", "c.woff2"};
        for (int i = 0; i < files.size(); ++i) {
            fonts += "@font-face { font-family: F" + QByteArray::number(i) + "; src: url('/fonts/" + files[i]
                     + "'); }\n";
            spans += "<p style=\"font-family: F" + QByteArray::number(i) + "\">Text " + QByteArray::number(i) + "</p>";
        }
        m_server.setPage("/fonts", fonts + "</style></head><body>" + spans + "</body></html>");
        // Only b.WOFF and c.woff2 are served; the a.woff targets would get 404 but are expected
        // never to be requested.
        for (const char* font : {"/fonts/b.WOFF", "/fonts/c.woff2"})
            m_server.setPage(font, QByteArray(64, 'x'), "font/woff");
        // Both links are 40px-tall blocks with no body margin, so click() hits them. Their
        // handlers return false, so the page does not navigate.
        m_server.setPage("/link",
                         "<!DOCTYPE html><html><body style=\"margin:0\">"
                         "<a id=\"web\" href=\"#\" style=\"display:block;width:200px;height:40px\" onclick=\""
                         "sharedJSObject.navigableLinkClicked('https://example.org/help?a=1'); return false;\">web</a>"
                         "<a id=\"file\" href=\"#\" style=\"display:block;width:200px;height:40px\" onclick=\""
                         "sharedJSObject.navigableLinkClicked('file:///etc/passwd'); return false;\">file</a>"
                         "</body></html>");
    }

    // Every document loaded in a window finds the bridge, also the one the
    // first page navigates to by itself.
    void everyPageReachesTheBridge()
    {
        // /first reports 1, then navigates by itself to /second, which reports 2; /plain then
        // reports 7. The title stays "Ondelo" rather than the pages' own "Page N".
        QSignalSpy spy(&m_bridge, &TestBridge::supportUnreadMessageCountChanged);
        WebKit1View view(&m_bridge);
        view.show();
        view.load(QUrl(m_server.url(QStringLiteral("/first"))));
        QTRY_COMPARE_WITH_TIMEOUT(counts(spy), (QList<int>{1, 2}), 30000);
        QCOMPARE(view.url().path(), QStringLiteral("/second"));
        QVERIFY(loadAndWait(view, m_server.url(QStringLiteral("/plain"))));
        QCOMPARE(counts(spy), (QList<int>{1, 2, 7}));
        QCOMPARE(view.windowTitle(), QStringLiteral("Ondelo"));
    }

    // Two windows share one bridge, which stays the application's: closing
    // and deleting a window leaves it alive for the other.
    void windowsShareTheBridgeAndNeverOwnIt()
    {
        QSignalSpy spy(&m_bridge, &TestBridge::supportUnreadMessageCountChanged);
        // The QPointer becomes null if the bridge is deleted, which is what the later check
        // watches for.
        QPointer<QObject> bridge(&m_bridge);
        auto first = std::make_unique<WebKit1View>(&m_bridge);
        WebKit1View second(&m_bridge);
        QVERIFY(loadAndWait(*first, m_server.url(QStringLiteral("/plain"))));
        QVERIFY(loadAndWait(second, m_server.url(QStringLiteral("/second"))));
        QCOMPARE(counts(spy), (QList<int>{7, 2}));
        QCOMPARE(first->sharedObject(), second.sharedObject());
        first.reset();
        // Runs pending deferred deletions, so anything the destroyed view scheduled with
        // deleteLater is gone before the bridge is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(bridge);
        QVERIFY(loadAndWait(second, m_server.url(QStringLiteral("/plain"))));
        QCOMPARE(counts(spy), (QList<int>{7, 2, 7}));
    }

    // A page may connect its own functions to the bridge's signals. Once its
    // window is gone (signing out closes the support window) or it has moved
    // on to another document, the bridge's signals must no longer reach into
    // it: the script engine aborts the whole program when they do.
    void pageListenersEndWithTheirDocument()
    {
        // This page connects a listener that reports 30 whenever the bridge emits
        // inAppSupportWindowClosed.
        m_server.setPage("/listening", reportingPage(3, "sharedJSObject.inAppSupportWindowClosed.connect(function () {"
                                                        " sharedJSObject.supportUnreadMessageCountChanged(30); });"));
        QSignalSpy spy(&m_bridge, &TestBridge::supportUnreadMessageCountChanged);
        auto gone = std::make_unique<WebKit1View>(&m_bridge);
        QVERIFY(loadAndWait(*gone, m_server.url(QStringLiteral("/listening"))));
        WebKit1View moved(&m_bridge);
        QVERIFY(loadAndWait(moved, m_server.url(QStringLiteral("/listening"))));
        WebKit1View staying(&m_bridge);
        QVERIFY(loadAndWait(staying, m_server.url(QStringLiteral("/listening"))));
        emit m_bridge.inAppSupportWindowClosed();
        // Three loads report 3 each; the one emission then reaches all three listeners, giving 30
        // three times.
        QCOMPARE(counts(spy), (QList<int>{3, 3, 3, 30, 30, 30}));

        gone.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // /plain connects no listener, so moving to it must drop the old document's listener.
        QVERIFY(loadAndWait(moved, m_server.url(QStringLiteral("/plain"))));
        spy.clear();
        emit m_bridge.inAppSupportWindowClosed();
        // Only the document still showing hears it.
        QCOMPARE(counts(spy), (QList<int>{30}));
    }

    // Both lowercase .woff targets, with or without a query, must never be fetched; the uppercase
    // and .woff2 ones are fetched.
    void woffFontsAreNeverFetched_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("woff") << QByteArray("/fonts/a.woff") << false;
        QTest::newRow("woff with a query") << QByteArray("/fonts/a.woff?v=1") << false;
        QTest::newRow("WOFF in upper case") << QByteArray("/fonts/b.WOFF") << true;
        QTest::newRow("woff2") << QByteArray("/fonts/c.woff2") << true;
    }

    void woffFontsAreNeverFetched()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, fetched);
        // The page is loaded only for the first data row, which runs first; later rows check the
        // same recorded requests.
        static bool loaded = false;
        if (!loaded) {
            WebKit1View view(&m_bridge);
            view.show();
            QVERIFY(loadAndWait(view, m_server.url(QStringLiteral("/fonts"))));
            // The fetched faces show that the engine asked for every face it uses.
            QTRY_VERIFY_WITH_TIMEOUT(m_server.wasRequested("/fonts/b.WOFF") && m_server.wasRequested("/fonts/c.woff2"),
                                     30000);
            // After the fetched faces arrive, a further 500 ms lets any late request for the
            // skipped faces show up.
            QTest::qWait(500);
            loaded = true;
        }
        QCOMPARE(m_server.wasRequested(target), fetched);
    }

    // The rows show that the path is percent-decoded before matching, that matching is
    // case-sensitive and on the path's end only, and that a query or fragment is ignored.
    void skippedFontPathsAreDecodedAndCaseSensitive_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("plain") << QStringLiteral("http://h/a.woff") << true;
        QTest::newRow("query and fragment") << QStringLiteral("http://h/a.woff?v=1#x") << true;
        QTest::newRow("encoded letters") << QStringLiteral("http://h/a.wo%66%66") << true;
        QTest::newRow("upper case") << QStringLiteral("http://h/a.WOFF") << false;
        QTest::newRow("woff only in the query") << QStringLiteral("http://h/font?file=a.woff") << false;
        QTest::newRow("woff in a folder name") << QStringLiteral("http://h/a.woff/b") << false;
    }

    void skippedFontPathsAreDecodedAndCaseSensitive()
    {
        QFETCH(QString, url);
        QFETCH(bool, skipped);
        QCOMPARE(WebKit1NetworkAccessManager::isSkippedFont(QUrl(url)), skipped);
    }

    // The QML stack stamps its headers and sends its cookies to the same
    // server; a web-view window sends none of them and identifies as Safari.
    void pagesGetNoneOfTheQmlStacksHeadersOrCookies()
    {
        // The QML stack's request to /qml gets a 404 but is recorded. Its version header and the
        // session cookie show what the negative checks below would catch.
        OndeloNetworkManager qmlStack;
        const QUrl qmlUrl(m_server.url(QStringLiteral("/qml")));
        QNetworkCookie session("ondelo_session", "secret");
        session.setDomain(QStringLiteral("127.0.0.1"));
        session.setPath(QStringLiteral("/"));
        QVERIFY(qmlStack.cookieJar()->insertCookie(session));
        QNetworkRequest qmlRequest(qmlUrl);
        qmlRequest.setRawHeader("Authorization", "OAuth token");
        std::unique_ptr<QNetworkReply> reply(qmlStack.get(qmlRequest));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        QVERIFY(done.wait(30000));
        const SeenRequest fromQml = m_server.requests().last();
        QVERIFY(!fromQml.header("X-Ondelo-Version").isEmpty());
        QVERIFY(fromQml.header("Cookie").contains("ondelo_session"));

        // Requests from the QML stack and earlier tests are excluded by starting at before.
        const int before = m_server.requests().size();
        WebKit1View view(&m_bridge);
        view.show();
        QVERIFY(loadAndWait(view, m_server.url(QStringLiteral("/fonts"))));
        // At least three new requests are expected: the page itself and the two served font faces.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().size() >= before + 3, 30000);
        const QList<SeenRequest> all = m_server.requests();
        for (int i = before; i < all.size(); ++i) {
            const SeenRequest& request = all[i];
            // Every new request identifies with WebKit1Page::kUserAgent and carries no x-ondelo
            // header, no Authorization and no session cookie.
            QCOMPARE(request.header("User-Agent"), QByteArray(WebKit1Page::kUserAgent));
            for (const auto& header : request.headers) {
                QVERIFY2(!header.first.toLower().startsWith("x-ondelo"), header.first.constData());
                QVERIFY2(header.first.toLower() != "authorization", request.target.constData());
            }
            QVERIFY2(!request.header("Cookie").contains("ondelo_session"), request.target.constData());
        }
        // The web view uses a different cookie jar from the QML stack.
        QVERIFY(view.networkAccessManager()->cookieJar() != qmlStack.cookieJar());
    }

    // A page's cookies stay in its window: another window starts without them.
    void everyWindowHasItsOwnCookies()
    {
        // Returns the Cookie header of the newest /plain request, or "none" if /plain was never
        // requested. This keeps "no request" apart from "a request without cookies", which gives
        // an empty array.
        auto lastCookie = [this] {
            const QList<SeenRequest> all = m_server.requests();
            for (auto it = all.crbegin(); it != all.crend(); ++it)
                if (it->target == "/plain")
                    return it->header("Cookie");
            return QByteArray("none");
        };
        WebKit1View first(&m_bridge);
        WebKit1View second(&m_bridge);
        QVERIFY(loadAndWait(first, m_server.url(QStringLiteral("/setcookie"))));
        QVERIFY(loadAndWait(first, m_server.url(QStringLiteral("/plain"))));
        // The first window sends back the cookie /setcookie set, while the second sends no Cookie
        // header at all.
        QCOMPARE(lastCookie(), QByteArray("windowsession=one"));
        QVERIFY(loadAndWait(second, m_server.url(QStringLiteral("/plain"))));
        QCOMPARE(lastCookie(), QByteArray());
    }

    void closeRequestLeavesTheWindowOpen()
    {
        WebKit1View view(&m_bridge);
        QSignalSpy closed(&view, &WebKit1View::closed);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // close() returns false and the window stays visible; closed is still emitted on each
        // attempt, twice here.
        QVERIFY(!view.close());
        QVERIFY(view.isVisible());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!view.close());
        QVERIFY(view.isVisible());
        QCOMPARE(closed.count(), 2);
    }

    void titlesFollowTheLoad()
    {
        WebKit1View view(&m_bridge);
        // Called directly, without a load: 42 gives "Ondelo - loading (42%)" and 100 gives plain
        // "Ondelo".
        view.handleLoadProgress(42);
        QCOMPARE(view.windowTitle(), QStringLiteral("Ondelo - loading (42%)"));
        view.handleLoadProgress(100);
        QCOMPARE(view.windowTitle(), QStringLiteral("Ondelo"));

        // A port nothing listens on.
        QTcpServer closedPort;
        // The port is taken by listening and then freed, so the load fails with
        // loadFinished(false) and the error title.
        QVERIFY(closedPort.listen(QHostAddress::LocalHost));
        const QString unreachable = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort.serverPort());
        closedPort.close();
        QSignalSpy finished(&view, &QWebView::loadFinished);
        view.load(QUrl(unreachable));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.last().at(0).toBool(), false);
        QCOMPARE(view.windowTitle(), QStringLiteral("Ondelo - could not load page"));

        // A successful load afterwards restores the plain title.
        QVERIFY(loadAndWait(view, m_server.url(QStringLiteral("/plain"))));
        QCOMPARE(view.windowTitle(), QStringLiteral("Ondelo"));
    }

    // QML sets the size through these properties; a widget's own are read-only.
    void sizeIsWritableAsProperties()
    {
        WebKit1View view(&m_bridge);
        QSignalSpy widthChanged(&view, &WebKit1View::widthChanged);
        QSignalSpy heightChanged(&view, &WebKit1View::heightChanged);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("webView"), &view);
        QQmlComponent component(&engine);
        // The QML object sets both sizes in Component.onCompleted, through the view's writable
        // properties.
        component.setData("import QtQml 2.2\n"
                          "QtObject { Component.onCompleted: { webView.width = 370; webView.height = 550 } }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(view.size(), QSize(370, 550));
        QCOMPARE(view.property("width").toInt(), 370);
        // Each changed signal fired exactly once for the QML assignment.
        QCOMPARE(widthChanged.count(), 1);
        QCOMPARE(heightChanged.count(), 1);
        // Shown later, the same size is not announced again; a new one is.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(widthChanged.count(), 1);
        // Only the width changes, so only widthChanged fires again.
        view.resize(400, 550);
        QTRY_COMPARE(widthChanged.count(), 2);
        QCOMPARE(heightChanged.count(), 1);
        QVERIFY(view.metaObject()->property(view.metaObject()->indexOfProperty("width")).isWritable());
        // The view has no parent, and plugins are off in the global web settings.
        QVERIFY(!view.parent());
        QVERIFY(!QWebSettings::globalSettings()->testAttribute(QWebSettings::PluginsEnabled));
    }

    // A click on a page's link goes through the bridge to the desktop
    // services, which hand web links to the desktop's opener and refuse others.
    void linkClickReachesTheBrowser_data()
    {
        // A web link is handed to the opener; a file link is refused and opens nothing.
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("web link") << QStringLiteral("#web") << QStringLiteral("https://example.org/help?a=1") << true;
        QTest::newRow("file link") << QStringLiteral("#file") << QStringLiteral("file:///etc/passwd") << false;
    }

    void linkClickReachesTheBrowser()
    {
        QFETCH(QString, element);
        QFETCH(QString, url);
        QFETCH(bool, opens);
        // A fresh ODDesktopServices is wired to the bridge for each row and unwired at the end, so
        // the bridge keeps no link to it between rows.
        ODDesktopServices desktop;
        QMetaObject::Connection wire =
            connect(&m_bridge, &TestBridge::navigableLinkClicked, &desktop, &ODDesktopServices::openURLInBrowser);
        // The capture starts before the click, so the openURLInBrowser line is seen in both cases.
        ODLogCapture log;
        WebKit1View view(&m_bridge);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(loadAndWait(view, m_server.url(QStringLiteral("/link"))));
        // Counting before the click lets the check ignore URLs opened by earlier rows.
        const int openedBefore = opened().size();
        click(view, element);
        QVERIFY(log.waitFor(QStringLiteral("openURLInBrowser: ") + url, 30000));
        if (opens) {
            QTRY_COMPARE_WITH_TIMEOUT(opened().size(), openedBefore + 1, 30000);
            QCOMPARE(opened().last(), url);
        } else {
            QVERIFY(log.containsPrefix(QStringLiteral("openURLInBrowser: refused")));
            // In the refused case, 500 ms gives the opener time to log anything before confirming
            // nothing was added.
            QTest::qWait(500);
            QCOMPARE(opened().size(), openedBefore);
        }
        disconnect(wire);
    }

    // The service's support page, as the stand-in serves it: it reports its
    // unread count through the bridge, hears the bridge's window-closed
    // signal, and opens links in the browser; the service sees a Safari and
    // nothing of the user's session.
    void supportPageOfTheService()
    {
        // The standin runs under the environment's root. Its current log position is saved so that
        // only entries from this test are searched.
        ODTestStandin standin(m_environment.processEnvironment(), m_environment.root() + QStringLiteral("/standin"));
        QVERIFY2(standin.start(), qPrintable(standin.output()));
        const int since = standin.logPosition();

        QSignalSpy unread(&m_bridge, &TestBridge::supportUnreadMessageCountChanged);
        ODDesktopServices desktop;
        QMetaObject::Connection wire =
            connect(&m_bridge, &TestBridge::navigableLinkClicked, &desktop, &ODDesktopServices::openURLInBrowser);
        WebKit1View view(&m_bridge);
        view.resize(370, 550);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(loadAndWait(view, standin.webUrl() + QStringLiteral("/support?user_id=1")));
        QCOMPARE(view.windowTitle(), QStringLiteral("Ondelo"));
        // The support page reports 0 unread on load.
        QCOMPARE(counts(unread), (QList<int>{0}));

        // Each #arrive click raises the count by one: 1, then 2.
        click(view, QStringLiteral("#arrive"));
        click(view, QStringLiteral("#arrive"));
        QTRY_COMPARE_WITH_TIMEOUT(counts(unread), (QList<int>{0, 1, 2}), 30000);
        // Hearing its window close, the page counts its messages read and says so.
        emit m_bridge.inAppSupportWindowClosed();
        click(view, QStringLiteral("#arrive"));
        // After the window-closed signal the page reports 0, and the next arrival gives 1.
        QTRY_COMPARE_WITH_TIMEOUT(counts(unread), (QList<int>{0, 1, 2, 0, 1}), 30000);

        const int openedBefore = opened().size();
        click(view, QStringLiteral("#external"));
        QTRY_COMPARE_WITH_TIMEOUT(opened().size(), openedBefore + 1, 30000);
        QCOMPARE(opened().last(), QStringLiteral("https://example.org/help"));
        disconnect(wire);

        // Waits for the standin's log entry for the /support request on its web listener, among
        // entries after since.
        const QJsonObject request = standin.waitForLog(
            [](const QJsonObject& entry) {
                return entry.value(QLatin1String("kind")).toString() == QLatin1String("request")
                       && entry.value(QLatin1String("listener")).toString() == QLatin1String("web")
                       && entry.value(QLatin1String("path")).toString() == QLatin1String("/support");
            },
            since);
        QVERIFY(!request.isEmpty());
        const QJsonObject headers = request.value(QLatin1String("headers")).toObject();
        // No header from the x-ondelo family, Authorization or Cookie reached the service. The
        // user-agent must be present and equal kUserAgent.
        bool sawUserAgent = false;
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            const QString name = it.key().toLower();
            QVERIFY2(!name.startsWith(QLatin1String("x-ondelo")) && name != QLatin1String("authorization")
                         && name != QLatin1String("cookie"),
                     qPrintable(it.key()));
            if (name == QLatin1String("user-agent")) {
                QCOMPARE(it.value().toString(), QString::fromLatin1(WebKit1Page::kUserAgent));
                sawUserAgent = true;
            }
        }
        QVERIFY(sawUserAgent);
    }
};

int main(int argc, char** argv)
{
    // Setting up the environment and the opener stub comes before QApplication exists. If either
    // fails, main returns 2 without running any test.
    ODTestEnvironment environment;
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();

    // The stub path is where opened URLs are logged; an empty result means installation failed.
    const QString openerLog = odInstallOpenerStub(environment);
    if (openerLog.isEmpty())
        return 2;

    QApplication application(argc, argv);
    TestWebKit1View test(environment, openerLog);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webkit1view.moc"
