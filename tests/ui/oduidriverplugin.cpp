// A test-only generic plugin that lets a test drive a real Qt Quick program
// from outside: loaded through QT_PLUGIN_PATH and
// QT_QPA_GENERIC_PLUGINS=oduidriver[:socket path], it listens on a local
// socket (the spec after the colon, else $OD_UI_DRIVER_SOCKET) and answers
// one JSON object per line. Input goes through the window system interface
// (as QtTest sends it), so modality, focus and shortcuts behave as they do
// for a user; items are found by what a user sees (text, placeholder), by
// objectName only where a control shows no text. With "web", the same
// selection finds the elements of the pages that web-view windows show.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJSValue>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

// What a request selects; every given field must match.
struct Criteria
{
    QString text;
    QString textContains;
    QString placeholder;
    QString objectName;
    QString type;
    QString window;
    bool includeHidden = false;
    bool web = false;
    int index = 0;

    static Criteria from(const QJsonObject& request)
    {
        Criteria c;
        c.text = request.value(QStringLiteral("text")).toString();
        c.textContains = request.value(QStringLiteral("textContains")).toString();
        c.placeholder = request.value(QStringLiteral("placeholder")).toString();
        c.objectName = request.value(QStringLiteral("objectName")).toString();
        c.type = request.value(QStringLiteral("type")).toString();
        c.window = request.value(QStringLiteral("window")).toString();
        c.includeHidden = request.value(QStringLiteral("includeHidden")).toBool();
        c.web = request.value(QStringLiteral("web")).toBool();
        c.index = request.value(QStringLiteral("index")).toInt();
        return c;
    }
    bool selectsItem() const
    {
        return !text.isEmpty() || !textContains.isEmpty() || !placeholder.isEmpty() || !objectName.isEmpty()
               || !type.isEmpty();
    }
};

QString windowName(QWindow* window)
{
    return window->title().isEmpty() ? window->objectName() : window->title();
}

bool windowMatches(QWindow* window, const QString& name)
{
    return name.isEmpty() || window->title() == name || window->objectName() == name;
}

// Seen by a user: visible up the whole chain, not fully transparent, in a shown window.
bool itemIsShown(QQuickItem* item)
{
    if (!item->window() || !item->window()->isVisible())
        return false;
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return item->width() > 0 && item->height() > 0;
}

QString stringProperty(QObject* object, const char* name)
{
    const QVariant value = object->property(name);
    return value.canConvert<QString>() ? value.toString() : QString();
}

bool itemMatches(QQuickItem* item, const Criteria& c)
{
    if (!c.objectName.isEmpty() && item->objectName() != c.objectName)
        return false;
    if (!c.type.isEmpty() && !QString::fromLatin1(item->metaObject()->className()).startsWith(c.type))
        return false;
    if (!c.text.isEmpty() && stringProperty(item, "text") != c.text)
        return false;
    if (!c.textContains.isEmpty() && !stringProperty(item, "text").contains(c.textContains))
        return false;
    if (!c.placeholder.isEmpty() && stringProperty(item, "placeholderText") != c.placeholder)
        return false;
    return c.includeHidden || itemIsShown(item);
}

// A control that matches stands for its inner parts (a button's label
// carries the button's text too): one item per thing the user sees.
void collect(QQuickItem* item, const Criteria& c, QList<QQuickItem*>* found)
{
    if (itemMatches(item, c)) {
        found->append(item);
        return;
    }
    for (QQuickItem* child : item->childItems())
        collect(child, c, found);
}

QList<QQuickWindow*> quickWindows(const QString& name)
{
    QList<QQuickWindow*> windows;
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && windowMatches(window, name))
            windows.append(quick);
    }
    return windows;
}

QList<QQuickItem*> findItems(const Criteria& c)
{
    QList<QQuickItem*> found;
    for (QQuickWindow* window : quickWindows(c.window))
        collect(window->contentItem(), c, &found);
    return found;
}

QJsonObject rectJson(const QRectF& r)
{
    return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

QJsonObject describeItem(QQuickItem* item)
{
    QJsonObject o{{"type", QString::fromLatin1(item->metaObject()->className())},
                  {"objectName", item->objectName()},
                  {"window", item->window() ? windowName(item->window()) : QString()},
                  {"shown", itemIsShown(item)},
                  {"enabled", item->isEnabled()},
                  {"activeFocus", item->hasActiveFocus()},
                  {"rect", rectJson(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())))}};
    for (const char* name : {"text", "placeholderText", "checked", "echoMode"}) {
        const QVariant value = item->property(name);
        if (value.isValid())
            o.insert(QString::fromLatin1(name), QJsonValue::fromVariant(value));
    }
    return o;
}

QJsonObject describeWindow(QWindow* window)
{
    QJsonObject o{{"title", window->title()},
                  {"objectName", window->objectName()},
                  {"type", QString::fromLatin1(window->metaObject()->className())},
                  {"visible", window->isVisible()},
                  {"active", window->isActive()},
                  {"modality", int(window->modality())},
                  {"geometry", rectJson(window->geometry())}};
    if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->activeFocusItem())
        o.insert(QStringLiteral("focusItem"), describeItem(quick->activeFocusItem()));
    return o;
}

// ---- Pages in web-view windows (widgets) ----

// The top-level widget behind a window, if the window is a widget's.
QWidget* widgetOf(QWindow* window)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == window)
            return top;
    }
    return nullptr;
}

QList<QWebView*> webViews(const QString& name)
{
    QList<QWebView*> views;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return views;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->windowHandle() || !windowMatches(top->windowHandle(), name))
            continue;
        if (auto* view = qobject_cast<QWebView*>(top))
            views.append(view);
        views += top->findChildren<QWebView*>();
    }
    return views;
}

struct WebMatch
{
    QWebView* view;
    QWebElement element;
};

// text and textContains on what the element shows, type on its tag name,
// objectName on its id; only elements laid out with a size.
bool webElementMatches(const QWebElement& element, const Criteria& c)
{
    if (element.geometry().isEmpty() && !c.includeHidden)
        return false;
    const QString text = element.toPlainText().trimmed();
    if (!c.text.isEmpty() && text != c.text)
        return false;
    if (!c.textContains.isEmpty() && !text.contains(c.textContains))
        return false;
    if (!c.type.isEmpty() && element.tagName().compare(c.type, Qt::CaseInsensitive) != 0)
        return false;
    if (!c.objectName.isEmpty() && element.attribute(QStringLiteral("id")) != c.objectName)
        return false;
    if (!c.placeholder.isEmpty() && element.attribute(QStringLiteral("placeholder")) != c.placeholder)
        return false;
    return true;
}

// The innermost matching elements of each shown page's main frame (a link
// rather than the paragraph around it), in document order.
QList<WebMatch> findWebElements(const Criteria& c)
{
    QList<WebMatch> found;
    for (QWebView* view : webViews(c.window)) {
        for (const QWebElement& element : view->page()->mainFrame()->findAllElements(QStringLiteral("body *"))) {
            if (!webElementMatches(element, c))
                continue;
            bool innermost = true;
            for (const QWebElement& inner : element.findAll(QStringLiteral("*"))) {
                if (webElementMatches(inner, c)) {
                    innermost = false;
                    break;
                }
            }
            if (innermost)
                found.append(WebMatch{view, element});
        }
    }
    return found;
}

// Where the element's centre is in its top-level window.
QPoint webElementCentre(const WebMatch& match)
{
    const QPoint inView =
        match.element.geometry().center() - match.view->page()->mainFrame()->scrollPosition();
    return match.view->mapTo(match.view->window(), inView);
}

QJsonObject describeWebElement(const WebMatch& match)
{
    const QPoint centre = webElementCentre(match);
    const QRect geometry = match.element.geometry();
    return {{"type", match.element.tagName().toLower()},
            {"objectName", match.element.attribute(QStringLiteral("id"))},
            {"text", match.element.toPlainText().trimmed()},
            {"window", match.view->window()->windowHandle() ? windowName(match.view->window()->windowHandle())
                                                             : match.view->window()->windowTitle()},
            {"url", match.view->url().toString()},
            {"web", true},
            {"rect", rectJson(QRectF(centre.x() - geometry.width() / 2.0, centre.y() - geometry.height() / 2.0,
                                     geometry.width(), geometry.height()))}};
}

const QHash<QString, Qt::Key>& keyNames()
{
    static const QHash<QString, Qt::Key> names{
        {"Return", Qt::Key_Return},   {"Enter", Qt::Key_Enter},       {"Escape", Qt::Key_Escape},
        {"Tab", Qt::Key_Tab},         {"Backtab", Qt::Key_Backtab},   {"Backspace", Qt::Key_Backspace},
        {"Delete", Qt::Key_Delete},   {"Space", Qt::Key_Space},       {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},       {"Left", Qt::Key_Left},         {"Right", Qt::Key_Right},
        {"Home", Qt::Key_Home},       {"End", Qt::Key_End},           {"PageUp", Qt::Key_PageUp},
        {"PageDown", Qt::Key_PageDown}};
    return names;
}

Qt::KeyboardModifiers modifiersFrom(const QJsonArray& names)
{
    Qt::KeyboardModifiers modifiers;
    for (const QJsonValue& name : names) {
        const QString n = name.toString();
        if (n == QLatin1String("Shift"))
            modifiers |= Qt::ShiftModifier;
        else if (n == QLatin1String("Control"))
            modifiers |= Qt::ControlModifier;
        else if (n == QLatin1String("Alt"))
            modifiers |= Qt::AltModifier;
        else if (n == QLatin1String("Meta"))
            modifiers |= Qt::MetaModifier;
    }
    return modifiers;
}

// The window keys go to: the named one, else the focus window, else the
// modal window, else the only visible one.
QWindow* keyWindow(const QString& name)
{
    if (!name.isEmpty()) {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && windowMatches(window, name))
                return window;
        }
        return nullptr;
    }
    if (QGuiApplication::focusWindow())
        return QGuiApplication::focusWindow();
    if (QGuiApplication::modalWindow())
        return QGuiApplication::modalWindow();
    QWindow* only = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            if (only)
                return nullptr;
            only = window;
        }
    }
    return only;
}

// Layouts (rows, anchors) are applied when a window renders its next frame:
// an item that just appeared or moved is where the user sees it only then.
void settle()
{
    for (QQuickWindow* window : quickWindows(QString())) {
        if (!window->isExposed())
            continue;
        // The render thread swaps: the report arrives queued, possibly after
        // the wait gave up, so it must not point into this stack frame.
        auto swapped = std::make_shared<bool>(false);
        QMetaObject::Connection connection =
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [swapped] { *swapped = true; });
        window->update();
        (void)QTest::qWaitFor([swapped] { return *swapped; }, 1000);
        QObject::disconnect(connection);
    }
}

// As the window manager does for a user's click or keyboard: the window
// takes the input focus, unless a modal window blocks it.
// Waiting runs the event loop, deferred deletions included: the window may
// go meanwhile (false then).
bool activate(QWindow* window)
{
    QPointer<QWindow> guard(window);
    QWindow* modal = QGuiApplication::modalWindow();
    if (window->isActive() || (modal && modal != window))
        return true;
    window->requestActivate();
    (void)QTest::qWaitFor([guard] { return !guard || guard->isActive(); }, 2000);
    return !guard.isNull();
}

class ODUiDriver : public QObject
{
    Q_OBJECT

public:
    explicit ODUiDriver(const QString& socketPath)
    {
        QLocalServer::removeServer(socketPath);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(socketPath)) {
            qWarning("UI driver: cannot listen on %s: %s", qPrintable(socketPath),
                     qPrintable(m_server.errorString()));
            return;
        }
        connect(&m_server, &QLocalServer::newConnection, this, &ODUiDriver::acceptConnections);
    }

private:
    using Reply = std::function<void(QJsonObject)>;

    void acceptConnections()
    {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void readRequests(QLocalSocket* socket)
    {
        QPointer<QLocalSocket> guard(socket);
        while (guard && socket->canReadLine()) {
            const QByteArray line = socket->readLine().trimmed();
            if (line.isEmpty())
                continue;
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            const QJsonObject request = document.object();
            const QJsonValue id = request.value(QStringLiteral("id"));
            Reply reply = [guard, id](QJsonObject answer) {
                if (!guard)
                    return;
                answer.insert(QStringLiteral("id"), id);
                if (!answer.contains(QStringLiteral("ok")))
                    answer.insert(QStringLiteral("ok"), true);
                guard->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
                guard->flush();
            };
            if (error.error != QJsonParseError::NoError || !document.isObject())
                reply(failure(QStringLiteral("not a JSON object: ") + error.errorString()));
            else
                handle(request, reply);
        }
    }

    static QJsonObject failure(const QString& message)
    {
        return {{"ok", false}, {"error", message}};
    }

    void handle(const QJsonObject& request, const Reply& reply)
    {
        const QString command = request.value(QStringLiteral("cmd")).toString();
        if (command == QLatin1String("windows"))
            return reply(windows());
        if (command == QLatin1String("find"))
            return reply(find(Criteria::from(request)));
        if (command == QLatin1String("click"))
            return reply(click(request));
        if (command == QLatin1String("hover"))
            return reply(hover(request));
        if (command == QLatin1String("type"))
            return reply(type(request));
        if (command == QLatin1String("key"))
            return reply(key(request));
        if (command == QLatin1String("close"))
            return reply(close(request));
        if (command == QLatin1String("grab"))
            return reply(grab(request));
        if (command == QLatin1String("wait"))
            return wait(request, reply);
        if (command == QLatin1String("call"))
            return reply(call(request));
        if (command == QLatin1String("property"))
            return reply(property(request));
        if (command == QLatin1String("spy"))
            return reply(spy(request));
        if (command == QLatin1String("spied"))
            return reply(spied(request));
        if (command == QLatin1String("list"))
            return reply(list(request));
        if (command == QLatin1String("drag"))
            return reply(drag(request));
        reply(failure(QStringLiteral("unknown command '%1'").arg(command)));
    }

    QJsonObject windows() const
    {
        QJsonArray list;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            list.append(describeWindow(window));
        QJsonObject answer{{"windows", list}};
        if (QWindow* focus = QGuiApplication::focusWindow())
            answer.insert(QStringLiteral("focusWindow"), windowName(focus));
        if (QWindow* modal = QGuiApplication::modalWindow())
            answer.insert(QStringLiteral("modalWindow"), windowName(modal));
        return answer;
    }

    static QJsonObject find(const Criteria& c)
    {
        QJsonArray items;
        if (c.web) {
            for (const WebMatch& match : findWebElements(c))
                items.append(describeWebElement(match));
        } else {
            for (QQuickItem* item : findItems(c))
                items.append(describeItem(item));
        }
        return {{"items", items}};
    }

    // The one item a request acts on: the index-th match, shown.
    static QQuickItem* target(const Criteria& c, QString* error)
    {
        const QList<QQuickItem*> items = findItems(c);
        if (c.index < 0 || c.index >= items.size()) {
            *error = QStringLiteral("no such item (%1 found)").arg(items.size());
            return nullptr;
        }
        return items.at(c.index);
    }

    // The target where the user sees it. A window just shown is on screen
    // only once the X server exposes it; until its first frame its rows and
    // columns have not placed their items (every one sits at the row's
    // start), and a click there lands elsewhere. A busy machine widens that
    // moment: wait for the window to be exposed and drawn, then look again.
    static QQuickItem* laidOutTarget(const Criteria& c, QString* error)
    {
        settle();
        QQuickItem* item = target(c, error);
        if (!item || item->window()->isExposed())
            return item;
        QPointer<QQuickWindow> window = item->window();
        (void)QTest::qWaitFor([window] { return !window || window->isExposed(); }, 20000);
        settle();
        return target(c, error);
    }

    // The pointer moved onto the middle of the selected item, its window
    // activated first: where a click lands, or where a user's pointer rests.
    struct Pointed
    {
        QPointer<QQuickWindow> window;
        QPoint point;
        QJsonObject item;
        QString error;
    };

    static Pointed pointAt(const Criteria& c)
    {
        Pointed pointed;
        QQuickItem* item = laidOutTarget(c, &pointed.error);
        if (!item)
            return pointed;
        pointed.item = describeItem(item);
        pointed.point = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QQuickWindow* window = item->window();
        if (!activate(window)) {
            pointed.error = QStringLiteral("the window of %1 went away")
                                .arg(QString::fromUtf8(QJsonDocument(pointed.item).toJson(QJsonDocument::Compact)));
            return pointed;
        }
        pointed.window = window;
        QTest::mouseMove(window, pointed.point);
        return pointed;
    }

    QJsonObject click(const QJsonObject& request)
    {
        const Criteria c = Criteria::from(request);
        if (c.web)
            return clickWeb(request, c);
        const Pointed pointed = pointAt(c);
        if (!pointed.window)
            return failure(pointed.error);
        const Qt::MouseButton button =
            request.value(QStringLiteral("button")).toString() == QLatin1String("right") ? Qt::RightButton
                                                                                          : Qt::LeftButton;
        QTest::mouseClick(pointed.window, button,
                          modifiersFrom(request.value(QStringLiteral("modifiers")).toArray()), pointed.point);
        return {{"item", pointed.item}};
    }

    // The pointer resting on an item without a click: what reacts to hovering
    // does (a menu opens the sub-menu of the entry pointed at after a delay).
    QJsonObject hover(const QJsonObject& request)
    {
        const Pointed pointed = pointAt(Criteria::from(request));
        if (!pointed.window)
            return failure(pointed.error);
        return {{"item", pointed.item}};
    }

    // A click on a page element where the user sees it, scrolled into view
    // first, through the window system as the click on a QML item.
    QJsonObject clickWeb(const QJsonObject& request, const Criteria& c)
    {
        const QList<WebMatch> matches = findWebElements(c);
        if (c.index < 0 || c.index >= matches.size())
            return failure(QStringLiteral("no such page element (%1 found)").arg(matches.size()));
        WebMatch match = matches.at(c.index);
        QWindow* window = match.view->window()->windowHandle();
        if (!window)
            return failure(QStringLiteral("the web view has no window"));
        if (!match.view->rect().contains(match.view->mapFrom(match.view->window(), webElementCentre(match))))
            match.element.evaluateJavaScript(QStringLiteral("this.scrollIntoView(false)"));
        const QJsonObject described = describeWebElement(match);
        const QPoint point = webElementCentre(match);
        activate(window);
        QTest::mouseMove(window, point);
        QTest::mouseClick(window, Qt::LeftButton, modifiersFrom(request.value(QStringLiteral("modifiers")).toArray()),
                          point);
        return {{"item", described}};
    }

    // Activating waits, and the window may go meanwhile: then there is none.
    QWindow* focusTarget(const QJsonObject& request, QString* error)
    {
        QWindow* window = keyWindow(request.value(QStringLiteral("window")).toString());
        if (!window)
            *error = QStringLiteral("no window to send keys to");
        else if (!activate(window)) {
            *error = QStringLiteral("the window went before it took the keys");
            window = nullptr;
        }
        return window;
    }

    // One key as a keyboard sends it: the modifiers pressed, the key pressed
    // and released, the modifiers released. Any of these may close and
    // destroy `window` (Escape on a dialog): each event goes to it while it
    // is there, and after that to the window that has the focus, as the
    // window system would send the rest; with none, the rest is not sent.
    static void sendKey(QPointer<QWindow>& window, Qt::Key code, const QString& text, Qt::KeyboardModifiers modifiers)
    {
        struct Event {
            bool press;
            int code;
            Qt::KeyboardModifiers modifiers;
            QString text;
        };
        static const std::pair<Qt::KeyboardModifier, Qt::Key> kModifierKeys[] = {
            {Qt::ShiftModifier, Qt::Key_Shift},
            {Qt::ControlModifier, Qt::Key_Control},
            {Qt::AltModifier, Qt::Key_Alt},
            {Qt::MetaModifier, Qt::Key_Meta}};
        std::vector<Event> events;
        Qt::KeyboardModifiers held;
        for (const auto& [modifier, key] : kModifierKeys) {
            if (modifiers & modifier) {
                events.push_back({true, key, held, QString()});
                held |= modifier;
            }
        }
        events.push_back({true, code, modifiers, text});
        events.push_back({false, code, modifiers, text});
        for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
            if (modifiers & it->first) {
                events.push_back({false, it->second, held, QString()});
                held &= ~it->first;
            }
        }
        for (const Event& event : events) {
            QWindow* receiver = window ? window.data() : QGuiApplication::focusWindow();
            if (!receiver)
                return;
            // Runs the event loop after the event: deferred deletions too.
            QTest::simulateEvent(receiver, event.press, event.code, event.modifiers, event.text, false);
        }
    }

    // Key by key, as a keyboard sends them: a press and a release per character.
    // A character that closes the window ends the typing: the text was meant
    // for that window, and whatever has the focus after it must not get the
    // rest.
    QJsonObject type(const QJsonObject& request)
    {
        QString error;
        QPointer<QWindow> window = focusTarget(request, &error);
        if (!window)
            return failure(error);
        const QString name = windowName(window);
        const QString text = request.value(QStringLiteral("text")).toString();
        for (const QChar ch : text) {
            const QChar upper = ch.toUpper();
            const Qt::Key code = upper.unicode() < 0x100 ? Qt::Key(upper.unicode()) : Qt::Key_unknown;
            const Qt::KeyboardModifiers modifiers = ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
            sendKey(window, code, QString(ch), modifiers);
            if (!window || !window->isVisible())
                return failure(QStringLiteral("the window went while typing"));
        }
        return focusAnswer(name, window);
    }

    QJsonObject key(const QJsonObject& request)
    {
        QString error;
        QPointer<QWindow> window = focusTarget(request, &error);
        if (!window)
            return failure(error);
        const QString name = request.value(QStringLiteral("key")).toString();
        Qt::Key code = keyNames().value(name, Qt::Key_unknown);
        if (code == Qt::Key_unknown && name.size() == 1)
            code = Qt::Key(name.at(0).toUpper().unicode());
        if (code == Qt::Key_unknown)
            return failure(QStringLiteral("unknown key '%1'").arg(name));
        const QString windowTitle = windowName(window);
        const char ascii = QTest::keyToAscii(code);
        const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
        sendKey(window, code, text, modifiersFrom(request.value(QStringLiteral("modifiers")).toArray()));
        return focusAnswer(windowTitle, window);
    }

    // `name`: the window the keys went to, read before sending them. The
    // focus item is that window's, or, once the keys have closed it, that of
    // the window that has the focus now.
    static QJsonObject focusAnswer(const QString& name, const QPointer<QWindow>& window)
    {
        QJsonObject answer{{"window", name}};
        QWindow* focused = window ? window.data() : QGuiApplication::focusWindow();
        if (auto* quick = qobject_cast<QQuickWindow*>(focused); quick && quick->activeFocusItem())
            answer.insert(QStringLiteral("focusItem"), describeItem(quick->activeFocusItem()));
        return answer;
    }

    // The open menu's entries, or else the shown texts of the window(s), in
    // order: a separator is "---", a sub-menu its title.
    QJsonObject list(const QJsonObject& request)
    {
        settle();
        const QString windowName = request.value(QStringLiteral("window")).toString();
        QObject* menu = nullptr;
        for (QQuickWindow* window : quickWindows(windowName))
            openMenus(window->contentItem(), &menu);
        QJsonArray texts;
        QJsonArray details;
        if (menu) {
            const int count = menu->property("count").toInt();
            for (int i = 0; i < count; ++i) {
                QQuickItem* item = nullptr;
                QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
                if (!item)
                    continue;
                const bool separator = item->inherits("QQuickMenuSeparator");
                const QString text = separator ? QStringLiteral("---") : stringProperty(item, "text");
                texts.append(text);
                details.append(QJsonObject{{"text", text},
                                           {"checked", item->property("checked").toBool()},
                                           {"enabled", item->isEnabled()},
                                           {"subMenu", item->property("subMenu").value<QObject*>() != nullptr}});
            }
            return {{"menu", menu->property("title").toString()}, {"items", texts}, {"details", details}};
        }
        QList<QQuickItem*> shown;
        for (QQuickWindow* window : quickWindows(windowName))
            collectTexts(window->contentItem(), &shown);
        for (QQuickItem* item : shown)
            texts.append(stringProperty(item, "text"));
        return {{"items", texts}};
    }

    // The last menu opened (drawn last) among the shown pop-ups.
    static void openMenus(QQuickItem* item, QObject** menu)
    {
        for (QQuickItem* child : item->childItems()) {
            QObject* popup = child->parent();
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("QQuickPopupItem") && popup
                && popup->inherits("QQuickMenu") && itemIsShown(child))
                *menu = popup;
            openMenus(child, menu);
        }
    }

    static void collectTexts(QQuickItem* item, QList<QQuickItem*>* found)
    {
        if (!item->isVisible())
            return;
        if (itemIsShown(item) && !stringProperty(item, "text").isEmpty()) {
            found->append(item);
            return;
        }
        for (QQuickItem* child : item->childItems())
            collectTexts(child, found);
    }

    // Drags a slider's handle, as a user's pointer does, to where `value`
    // sits; answers the value the slider took (a snap may keep another).
    QJsonObject drag(const QJsonObject& request)
    {
        const Criteria c = Criteria::from(request);
        QString error;
        QQuickItem* slider = laidOutTarget(c, &error);
        if (!slider)
            return failure(error);
        auto* handle = slider->property("handle").value<QQuickItem*>();
        if (!handle || !slider->property("from").isValid())
            return failure(QStringLiteral("not a slider"));
        const double from = slider->property("from").toDouble();
        const double to = slider->property("to").toDouble();
        const double value = request.value(QStringLiteral("value")).toDouble();
        const double position = to == from ? 0.0 : qBound(0.0, (value - from) / (to - from), 1.0);
        const bool vertical = slider->property("orientation").toInt() == Qt::Vertical;
        const QPointF handleCentre(handle->x() + handle->width() / 2, handle->y() + handle->height() / 2);
        QPointF end = handleCentre;
        if (vertical)
            end.setY(slider->property("topPadding").toDouble()
                     + (1.0 - position) * (slider->property("availableHeight").toDouble() - handle->height())
                     + handle->height() / 2);
        else
            end.setX(slider->property("leftPadding").toDouble()
                     + position * (slider->property("availableWidth").toDouble() - handle->width()) + handle->width() / 2);
        QQuickWindow* window = slider->window();
        const QPoint start = slider->mapToScene(handleCentre).toPoint();
        const QPointF finish = slider->mapToScene(end);
        activate(window);
        QTest::mouseMove(window, start);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            const QPointF at = QPointF(start) + (finish - QPointF(start)) * (double(i) / steps);
            QTest::mouseMove(window, at.toPoint(), 20);
        }
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, finish.toPoint());
        return {{"item", describeItem(slider)}, {"value", slider->property("value").toDouble()}};
    }

    static QWindow* namedWindow(const QJsonObject& request, QString* error)
    {
        const QString name = request.value(QStringLiteral("window")).toString();
        QList<QWindow*> matches;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && windowMatches(window, name))
                matches.append(window);
        }
        if (matches.size() != 1) {
            *error = QStringLiteral("%1 shown windows match '%2'").arg(matches.size()).arg(name);
            return nullptr;
        }
        return matches.first();
    }

    // QWindow::close() sends the window a Close event, as the title bar's button does.
    QJsonObject close(const QJsonObject& request)
    {
        QString error;
        QWindow* window = namedWindow(request, &error);
        if (!window)
            return failure(error);
        const QString name = windowName(window);
        const bool closed = window->close();
        return {{"window", name}, {"closed", closed}};
    }

    static QImage windowImage(QWindow* window)
    {
        QImage image;
        // Qt's render loop knows a shown window only once it is exposed; a
        // grab before that crashes (a dialog that has just appeared).
        if (!QTest::qWaitFor([window] { return window->isExposed(); }, 5000))
            return image;
        if (auto* quick = qobject_cast<QQuickWindow*>(window))
            image = quick->grabWindow();
        else if (QWidget* widget = widgetOf(window))
            image = widget->grab().toImage();
        if (image.isNull() && window->screen())
            image = window->screen()->grabWindow(window->winId()).toImage();
        return image;
    }

    // The share of the window's drawn pixels (those not of its most common,
    // background colour) that the screen shows where the window is: 1 when
    // nothing covers it, less for what lies over it, even over a window of
    // the same background.
    static double shareOnScreen(QWindow* window, const QImage& screenImage)
    {
        const QImage own = windowImage(window).convertToFormat(QImage::Format_RGB32);
        if (own.isNull())
            return 0.0;
        QHash<QRgb, qint64> colours;
        for (int y = 0; y < own.height(); ++y) {
            for (int x = 0; x < own.width(); ++x)
                ++colours[own.pixel(x, y)];
        }
        QRgb background = 0;
        qint64 most = -1;
        for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        }
        const bool plain = colours.size() == 1;
        const QPoint origin = window->geometry().topLeft() - window->screen()->geometry().topLeft();
        qint64 drawn = 0;
        qint64 same = 0;
        for (int y = 0; y < own.height(); ++y) {
            for (int x = 0; x < own.width(); ++x) {
                if (!plain && own.pixel(x, y) == background)
                    continue;
                ++drawn;
                const QPoint at = origin + QPoint(x, y);
                if (screenImage.valid(at) && screenImage.pixel(at) == own.pixel(x, y))
                    ++same;
            }
        }
        return double(same) / double(drawn);
    }

    // A window, or with "screen" the whole screen as the user sees it (with
    // "window" too: how much of that window shows, "onScreen").
    QJsonObject grab(const QJsonObject& request)
    {
        const QString path = request.value(QStringLiteral("path")).toString();
        const bool wholeScreen = request.value(QStringLiteral("screen")).toBool();
        QString error;
        QWindow* window = nullptr;
        if (!wholeScreen || !request.value(QStringLiteral("window")).toString().isEmpty()) {
            window = namedWindow(request, &error);
            if (!window)
                return failure(error);
        }
        QImage image;
        QJsonObject answer;
        if (wholeScreen) {
            QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
            image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            if (window && !image.isNull())
                answer.insert(QStringLiteral("onScreen"), shareOnScreen(window, image));
        } else {
            image = windowImage(window);
        }
        if (image.isNull())
            return failure(QStringLiteral("no image"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "PNG"))
            return failure(QStringLiteral("cannot write ") + path);
        answer.insert(QStringLiteral("path"), path);
        answer.insert(QStringLiteral("width"), image.width());
        answer.insert(QStringLiteral("height"), image.height());
        return answer;
    }

    // Waits for an item (or, with "gone", for its absence), or for a shown
    // window with "window" alone. Answers when it holds or when the time is up.
    void wait(const QJsonObject& request, const Reply& reply)
    {
        const Criteria c = Criteria::from(request);
        const bool gone = request.value(QStringLiteral("gone")).toBool();
        const int timeoutMs = request.value(QStringLiteral("timeout")).toInt(20000);
        auto holds = [c, gone]() -> QJsonObject {
            if (!c.selectsItem()) {
                QString error;
                QWindow* window = namedWindow(QJsonObject{{"window", c.window}}, &error);
                if ((window != nullptr) != gone)
                    return window ? describeWindow(window) : QJsonObject{{"gone", true}};
                return {};
            }
            if (c.web) {
                const QList<WebMatch> elements = findWebElements(c);
                if (gone && elements.isEmpty())
                    return {{"gone", true}};
                if (!gone && elements.size() > c.index)
                    return {{"item", describeWebElement(elements.at(c.index))}};
                return {};
            }
            const QList<QQuickItem*> items = findItems(c);
            if (gone && items.isEmpty())
                return {{"gone", true}};
            if (!gone && items.size() > c.index)
                return {{"item", describeItem(items.at(c.index))}};
            return {};
        };
        auto* timer = new QTimer(this);
        QElapsedTimer clock;
        clock.start();
        auto poll = [timer, holds, reply, clock, timeoutMs] {
            const QJsonObject answer = holds();
            if (!answer.isEmpty()) {
                reply(answer);
            } else if (clock.elapsed() >= timeoutMs) {
                reply(failure(QStringLiteral("timed out")));
            } else {
                return;
            }
            timer->stop();
            timer->deleteLater();
        };
        connect(timer, &QTimer::timeout, this, poll);
        timer->start(50);
        QTimer::singleShot(0, timer, poll);
    }

    // What a program's own code would reach: an object by its objectName (a
    // window also by its title), its QML functions, properties and signals.
    // For the events and state a user cannot produce from the screen alone.
    static QObject* namedObject(const QString& name)
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (windowMatches(window, name))
                return window;
            if (QObject* found = window->findChild<QObject*>(name))
                return found;
        }
        return nullptr;
    }

    static QJsonValue toJson(QVariant value)
    {
        if (value.userType() == qMetaTypeId<QJSValue>())
            value = value.value<QJSValue>().toVariant();
        return QJsonValue::fromVariant(value);
    }

    // A QObject held by a property: a QObject* or a script value wrapping one.
    static QObject* objectOf(const QVariant& value)
    {
        if (value.userType() == qMetaTypeId<QJSValue>())
            return value.value<QJSValue>().toQObject();
        return value.value<QObject*>();
    }

    // "name" or "holder.name": a property of an object that a property of
    // the named object holds (rootWindow's facebookWebView.url).
    static QObject* propertyOwner(const QString& objectName, QString* path, QString* error)
    {
        QObject* object = namedObject(objectName);
        if (!object) {
            *error = QStringLiteral("no object '%1'").arg(objectName);
            return nullptr;
        }
        QStringList parts = path->split(QLatin1Char('.'));
        *path = parts.takeLast();
        for (const QString& part : parts) {
            object = objectOf(object->property(part.toUtf8().constData()));
            if (!object) {
                *error = QStringLiteral("'%1' holds no object").arg(part);
                return nullptr;
            }
        }
        return object;
    }

    // A QML function, invokable or signal by name and argument count; each
    // argument converted to the parameter's type.
    static QJsonObject call(const QJsonObject& request)
    {
        const QString name = request.value(QStringLiteral("object")).toString();
        QObject* object = namedObject(name);
        if (!object)
            return failure(QStringLiteral("no object '%1'").arg(name));
        const QByteArray methodName = request.value(QStringLiteral("method")).toString().toUtf8();
        const QJsonArray args = request.value(QStringLiteral("args")).toArray();
        if (args.size() > 6)
            return failure(QStringLiteral("at most 6 arguments"));
        const QMetaObject* meta = object->metaObject();
        for (int index = meta->methodCount() - 1; index >= 0; --index) {
            const QMetaMethod method = meta->method(index);
            if (method.name() != methodName || method.parameterCount() != args.size())
                continue;
            QVariant values[6];
            QGenericArgument arguments[6];
            for (int i = 0; i < args.size(); ++i) {
                values[i] = args.at(i).toVariant();
                const int type = method.parameterType(i);
                if (type != QMetaType::QVariant && !values[i].convert(type))
                    return failure(QStringLiteral("argument %1 does not convert to %2")
                                       .arg(i)
                                       .arg(QString::fromLatin1(QMetaType::typeName(type))));
                arguments[i] = type == QMetaType::QVariant ? Q_ARG(QVariant, values[i])
                                                           : QGenericArgument(method.parameterTypes().at(i).constData(),
                                                                              values[i].constData());
            }
            QVariant result;
            bool invoked;
            if (method.returnType() == QMetaType::Void) {
                invoked = method.invoke(object, Qt::DirectConnection, arguments[0], arguments[1], arguments[2],
                                        arguments[3], arguments[4], arguments[5]);
            } else {
                invoked = method.invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QVariant, result), arguments[0],
                                        arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
            }
            if (!invoked)
                return failure(QStringLiteral("calling %1.%2 failed").arg(name, QString::fromUtf8(methodName)));
            return {{"result", toJson(result)}};
        }
        return failure(QStringLiteral("'%1' has no method %2 of %3 arguments")
                           .arg(name, QString::fromUtf8(methodName))
                           .arg(args.size()));
    }

    // Reads a property, or writes it when the request has "value".
    static QJsonObject property(const QJsonObject& request)
    {
        QString path = request.value(QStringLiteral("name")).toString();
        QString error;
        QObject* object = propertyOwner(request.value(QStringLiteral("object")).toString(), &path, &error);
        if (!object)
            return failure(error);
        const QByteArray property = path.toUtf8();
        if (object->metaObject()->indexOfProperty(property.constData()) < 0)
            return failure(QStringLiteral("no property '%1'").arg(path));
        if (request.contains(QStringLiteral("value"))
            && !object->setProperty(property.constData(), request.value(QStringLiteral("value")).toVariant()))
            return failure(QStringLiteral("cannot write '%1'").arg(path));
        const QVariant value = object->property(property.constData());
        if (QObject* held = objectOf(value))
            return {{"value", held->objectName().isEmpty() ? QStringLiteral("(object)") : held->objectName()}};
        return {{"value", toJson(value)}};
    }

    // Starts recording a signal's emissions ("signal" as its normalized
    // signature, e.g. "forceStopBroadcast(QString,QString,QString)"); answers
    // the spy's number for "spied".
    QJsonObject spy(const QJsonObject& request)
    {
        const QString name = request.value(QStringLiteral("object")).toString();
        QObject* object = namedObject(name);
        if (!object)
            return failure(QStringLiteral("no object '%1'").arg(name));
        const QByteArray signal = "2" + QMetaObject::normalizedSignature(
                                            request.value(QStringLiteral("signal")).toString().toUtf8().constData());
        auto recorder = std::make_unique<QSignalSpy>(object, signal.constData());
        if (!recorder->isValid())
            return failure(QStringLiteral("no signal %1 on '%2'").arg(QString::fromUtf8(signal.mid(1)), name));
        const int number = ++m_lastSpy;
        m_spies[number] = std::move(recorder);
        return {{"spy", number}};
    }

    // The emissions a spy recorded so far, each as its list of arguments.
    QJsonObject spied(const QJsonObject& request)
    {
        const auto found = m_spies.find(request.value(QStringLiteral("spy")).toInt());
        if (found == m_spies.end())
            return failure(QStringLiteral("no such spy"));
        QJsonArray emissions;
        for (const QList<QVariant>& arguments : *found->second) {
            QJsonArray list;
            for (const QVariant& argument : arguments)
                list.append(toJson(argument));
            emissions.append(list);
        }
        return {{"emissions", emissions}};
    }

    QLocalServer m_server;
    std::map<int, std::unique_ptr<QSignalSpy>> m_spies;
    int m_lastSpy = 0;
};

} // namespace

class ODUiDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "oduidriver.json")

public:
    QObject* create(const QString& key, const QString& socketPath) override
    {
        if (key.compare(QLatin1String("oduidriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        const QString path =
            socketPath.isEmpty() ? qEnvironmentVariable("OD_UI_DRIVER_SOCKET") : socketPath;
        if (path.isEmpty()) {
            qWarning("UI driver: no socket path (QT_QPA_GENERIC_PLUGINS=oduidriver:PATH or OD_UI_DRIVER_SOCKET)");
            return nullptr;
        }
        return new ODUiDriver(path);
    }
};

#include "oduidriverplugin.moc"
