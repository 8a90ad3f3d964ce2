/*
 * Stands in for the application's root window when QML views are tested alone. install builds a
 * settings object and font loaders from inline QML, then the tooltip window from the resource
 * bundle. It parents them to the host and publishes them, with the host itself, on the engine's
 * root context. The host also records analytics calls, tracks an active flag, sends key presses to
 * windows and collects logged messages.
 */
#include "odqmlkithost.h"

#include "common/odlogcapture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QPointer>
#include <QWindow>
#include <QtTest>

void odInitQmlBundle()
{
    // The static initializer runs the resource registration only the first time, so installing on
    // several engines registers the bundle once.
    static const bool registered = [] {
        Q_INIT_RESOURCE(qmlFiles);
        return true;
    }();
    Q_UNUSED(registered)
}

namespace {

// The font loaders the root window holds, by role, at the "other systems" paths.
const char* const kFontsDocument = R"(
import QtQuick 2.12
QtObject {
    property FontLoader dinPro: FontLoader { source: "qrc:/fonts/dinpro-medium-webfont.ttf" }
    property FontLoader dinProBold: FontLoader { source: "qrc:/fonts/DIN-Bold.ttf" }
    property FontLoader lucida: FontLoader { name: "Lucida Sans" }
    property FontLoader avenir: FontLoader { source: "qrc:/fonts/AvenirLTStd-Medium.otf" }
    property FontLoader avenirHeavy: FontLoader { source: "qrc:/fonts/Ondelo-AvenirLTStd-Heavy.ttf" }
    property FontLoader helvetica: FontLoader { source: "qrc:/fonts/HelveticaNeueLTStd-Roman.otf" }
    property FontLoader helveticaBold: FontLoader { source: "qrc:/fonts/HelveticaNeueLTStd-Bd.otf" }
    property FontLoader helveticaMed: FontLoader { source: "qrc:/fonts/HelveticaNeueLTStd-Md.otf" }
}
)";

const char* const kSettingsDocument = R"(
import QtQuick 2.12
QtObject {
    property real sizeScaling: 1.0
    property real imgScaling: 1.0
}
)";

// An empty document means load the URL itself; otherwise the URL only names the inline text for
// relative paths and error messages. On failure it returns null and writes the component's errors
// to error, which must not be null.
QObject* createFrom(QQmlEngine* engine, const QByteArray& document, const QUrl& url, QString* error)
{
    QQmlComponent component(engine);
    if (document.isEmpty())
        component.loadUrl(url);
    else
        component.setData(document, url);
    QObject* object = component.create(engine->rootContext());
    if (!object)
        *error = component.errorString();
    return object;
}

} // namespace

ODQmlKitHost::ODQmlKitHost(QObject* parent)
    : QObject(parent)
{
}

// Each name must match a property of the fonts document, since install looks the loaders up by
// these names.
const QStringList& ODQmlKitHost::fontRoles()
{
    static const QStringList roles{QStringLiteral("dinPro"),  QStringLiteral("dinProBold"),  QStringLiteral("lucida"),
                                   QStringLiteral("avenir"),  QStringLiteral("avenirHeavy"), QStringLiteral("helvetica"),
                                   QStringLiteral("helveticaBold"), QStringLiteral("helveticaMed")};
    return roles;
}

bool ODQmlKitHost::install(QQmlEngine* engine, QString* error)
{
    odInitQmlBundle();
    QQmlContext* context = engine->rootContext();
    context->setContextProperty(QStringLiteral("WindowQML"), this);
    context->setContextProperty(QStringLiteral("rootWindow"), this);

    // Both documents are built before the check, so when both fail the error holds only the fonts
    // document's message.
    m_settings = createFrom(engine, kSettingsDocument, QUrl(QStringLiteral("qrc:/HostSettings.qml")), error);
    m_fonts = createFrom(engine, kFontsDocument, QUrl(QStringLiteral("qrc:/HostFonts.qml")), error);
    if (!m_settings || !m_fonts)
        return false;
    m_settings->setParent(this);
    m_fonts->setParent(this);
    // The picture factor is the screen's device pixel ratio, as the window object reports it.
    m_settings->setProperty("imgScaling", qApp->devicePixelRatio());
    context->setContextProperty(QStringLiteral("settings"), m_settings);
    for (const QString& role : fontRoles())
        context->setContextProperty(role, m_fonts->property(role.toLatin1().constData()).value<QObject*>());

    // The empty document makes createFrom load this file from the bundle registered above. It is
    // created after settings and fonts are published, so its QML can use them while it is created.
    m_tooltipWindow = createFrom(engine, QByteArray(), QUrl(QStringLiteral("qrc:/Components/ToolTipWindow.qml")), error);
    if (!m_tooltipWindow)
        return false;
    m_tooltipWindow->setParent(this);
    context->setContextProperty(QStringLiteral("tooltipWindow"), m_tooltipWindow);
    return true;
}

void ODQmlKitHost::setActive(bool active)
{
    // Setting the current value returns early, so activeChanged fires only on a real change.
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
}

QPoint ODQmlKitHost::mousePosition() const
{
    return QCursor::pos();
}

void ODQmlKitHost::sendAnalytics(const QString& eventCategory, const QString& eventName, const QString& eventLabel,
                                 const QVariant& eventValue)
{
    // Each call appends one four-item list; sendAnalytics("a", "b") records "a", "b", an empty
    // label and an invalid value.
    m_analytics.append(QVariant(QVariantList{eventCategory, eventName, eventLabel, eventValue}));
    emit analyticsChanged();
}

void ODQmlKitHost::clearAnalytics()
{
    m_analytics.clear();
    emit analyticsChanged();
}

void ODQmlKitHost::keyClick(QObject* window, int key)
{
    // The press may close the window (Escape on a dialog): no release then.
    QPointer<QWindow> target = qobject_cast<QWindow*>(window);
    // A non-window object casts to null and gets no keys.
    if (target)
        QTest::keyPress(target.data(), Qt::Key(key));
    if (target)
        QTest::keyRelease(target.data(), Qt::Key(key));
}

QVariantList ODQmlKitHost::capture(QJSValue function)
{
    ODLogCapture log;
    // The function's return value, including the error value of a thrown exception, is discarded.
    function.call();
    QVariantList messages;
    for (const ODLogCapture::Entry& entry : log.entries()) {
        // Any other type, QtFatalMsg included, is reported as "critical".
        const char* type = entry.type == QtDebugMsg     ? "debug"
                           : entry.type == QtInfoMsg    ? "info"
                           : entry.type == QtWarningMsg ? "warning"
                                                        : "critical";
        messages.append(QVariant(QVariantList{QString::fromLatin1(type), entry.message}));
    }
    return messages;
}
