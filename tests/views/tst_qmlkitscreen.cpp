// The kit on a real X server, once per Qt scale factor (QT_SCALE_FACTOR from
// CTest): screenshots of a modal, a tool tip and a hint bubble kept in the
// build tree; the picture resolution chosen and drawn; the pictures' five
// variants; the font roles.

#include "common/odtestenvironment.h"
#include "common/odxserver.h"
#include "odqmlkithost.h"

#include <QDir>
#include <QDirIterator>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QtTest>

namespace {

// An unset variable counts as 1.0. For example, "1.25" gives 1.25.
double scaleFactor()
{
    const QByteArray value = qgetenv("QT_SCALE_FACTOR");
    return value.isEmpty() ? 1.0 : value.toDouble();
}

// `QString::number` drops trailing zeros: 1.0 gives "1", 1.5 gives "1.5", 2.0 gives "2". The
// result names the factor's screenshot folder and image suffix.
QString factorName()
{
    return QString::number(scaleFactor());
}

// Bounding box of the pixels of one strong colour (the hint icon's red).
QRect redBounds(const QImage& image)
{
    // Starts as a null rect, and the union with a null rect is the other rect, so the box grows
    // pixel by pixel. It stays empty if no pixel matches.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // For example, (220, 80, 80) counts, but (220, 150, 80) does not.
            if (c.red() > 200 && c.green() < 110 && c.blue() < 110)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

} // namespace

// The test functions share one view made in `initTestCase`. Later functions find the items of the
// scene it loads.
class TestQmlKitScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_view.reset(new QQuickView);
        QString error;
        // The kit goes into the view's engine before the scene is loaded, so the scene can use it.
        QVERIFY2(m_host.install(m_view->engine(), &error), qPrintable(error));
        // One folder per factor under the build tree, so runs at different factors keep separate
        // screenshots.
        m_shots = QDir(QStringLiteral(OD_SCREENSHOT_DIR)).filePath(factorName());
        QVERIFY(QDir().mkpath(m_shots));
        m_view->setSource(QUrl::fromLocalFile(QFINDTESTDATA("qml/KitScene.qml")));
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(m_view->errors().isEmpty() ? QString() : m_view->errors().first().toString()));
        m_view->setPosition(100, 100);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get(), 20000));
    }

    void picturesHaveFiveResolutions()
    {
        odInitQmlBundle();
        // The `_x1` entry comes first, so `base` is set before any other size is compared with it.
        const QList<QPair<QString, double>> scales{{"_x1", 1.0}, {"_x1.25", 1.25}, {"_x1.5", 1.5}, {"_x2", 2.0}, {"_x4", 4.0}};
        // Every drawing under the sources becomes a picture in the bundle.
        QStringList names;
        QDirIterator sources(QStringLiteral(OD_VIEWS_SOURCE_DIR "/images"), {QStringLiteral("*.svg")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (sources.hasNext()) {
            const QFileInfo svg(sources.next());
            // Drawings under the `animated` folder become GIFs, and all others become PNGs.
            const QString extension = svg.path().endsWith(QLatin1String("/animated")) ? QStringLiteral(".gif")
                                                                                      : QStringLiteral(".png");
            names << svg.completeBaseName() + extension;
        }
        QVERIFY(names.size() >= 6);
        QVERIFY(names.contains(QStringLiteral("shadowBelow.png")) && names.contains(QStringLiteral("spinner.gif")));
        for (const QString& name : names) {
            // For example, "spinner.gif" splits into "spinner" and ".gif".
            const QString stem = name.left(name.lastIndexOf(QLatin1Char('.')));
            const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')));
            QSize base;
            for (const auto& scale : scales) {
                const QString path = QStringLiteral(":/images/") + stem + scale.first + extension;
                QImageReader reader(path);
                const QSize size = reader.size();
                QVERIFY2(size.isValid(), qPrintable(path));
                if (scale.second == 1.0)
                    base = size;
                // `QSize` times a double rounds each side. For example, a 10×10 base at 1.25 must
                // be 13×13.
                QCOMPARE(size, base * scale.second);
                if (extension == QLatin1String(".gif"))
                    QVERIFY2(reader.imageCount() > 1, qPrintable(path + QStringLiteral(" is animated")));
            }
        }
        // Nothing in the bundle's images folder lacks its drawing.
        QDirIterator bundle(QStringLiteral(":/images"), QDir::Files);
        while (bundle.hasNext()) {
            QString file = QFileInfo(bundle.next()).fileName();
            // Strips only a known factor suffix standing right before the extension:
            // "spinner_x1.25.gif" becomes "spinner.gif".
            file.remove(QRegularExpression(QStringLiteral("_x(1|1\\.25|1\\.5|2|4)(?=\\.(png|gif)$)")));
            QVERIFY2(names.contains(file), qPrintable(file));
        }
    }

    void scaledImageFollowsTheScaleFactor()
    {
        // At 1.0 the suffix is "_x1.png"; at 1.5 it is "_x1.5.png".
        const QString expected = qFuzzyCompare(scaleFactor(), 1.0) ? QStringLiteral("_x1.png")
                                                                  : QStringLiteral("_x%1.png").arg(factorName());
        auto* icon = m_view->rootObject()->findChild<QQuickItem*>(QStringLiteral("icon"));
        QVERIFY(icon);
        QVERIFY2(icon->property("source").toUrl().toString().endsWith(expected),
                 qPrintable(icon->property("source").toUrl().toString()));
        QTRY_COMPARE_WITH_TIMEOUT(icon->property("status").toInt(), 1 /* Image.Ready */, 10000);

        // The icon's disc is 20 units across; drawn at the factor in device pixels.
        const QImage grab = m_view->grabWindow();
        QVERIFY(!grab.isNull());
        // The grab is in device pixels.
        const qreal ratio = qreal(grab.width()) / m_view->width();
        QVERIFY(qAbs(ratio - scaleFactor()) < 0.02);
        const QRectF onScreen = icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height()));
        // Padded by 6 device pixels on each side, so the disc's smoothed edge is not cut off.
        const QRect deviceRect = QRectF(onScreen.topLeft() * ratio, onScreen.size() * ratio).toAlignedRect().adjusted(-6, -6, 6, 6);
        const QRect disc = redBounds(grab.copy(deviceRect));
        // For example, at 1.5 the disc must be 30 px wide, give or take 2.9.
        const double expectedPixels = 20.0 * scaleFactor();
        QVERIFY2(qAbs(disc.width() - expectedPixels) <= 2.0 + expectedPixels * 0.03,
                 qPrintable(QStringLiteral("disc %1 px wide, expected %2").arg(disc.width()).arg(expectedPixels)));
        grab.save(QDir(m_shots).filePath(QStringLiteral("scene.png")));
    }

    void fontRolesLoad()
    {
        for (const QString& role : ODQmlKitHost::fontRoles()) {
            if (role == QLatin1String("lucida"))
                continue; // a system font by name, not a file of the bundle
            // Each role is a property of the fonts object holding a `FontLoader`.
            QObject* loader = m_host.fonts()->property(role.toLatin1().constData()).value<QObject*>();
            QVERIFY(loader);
            QTRY_COMPARE_WITH_TIMEOUT(loader->property("status").toInt(), 1 /* FontLoader.Ready */, 10000);
            QVERIFY2(!loader->property("name").toString().isEmpty(), qPrintable(role));
        }
        const QString avenir = m_host.fonts()->property("avenir").value<QObject*>()->property("name").toString();
        const QString heavy = m_host.fonts()->property("avenirHeavy").value<QObject*>()->property("name").toString();
        QVERIFY2(avenir != heavy, "the heavy face is a family of its own");

        QQuickItem* root = m_view->rootObject();
        // A missing item gives -1, so every comparison that uses it fails.
        const auto width = [root](const char* name) {
            auto* item = root->findChild<QQuickItem*>(QLatin1String(name));
            return item ? item->implicitWidth() : -1.0;
        };
        QVERIFY(width("regular") > 0);
        // Bold must be at least 5% wider than regular text.
        QVERIFY2(width("bold") > width("regular") * 1.05,
                 qPrintable(QStringLiteral("bold %1, regular %2").arg(width("bold")).arg(width("regular"))));
        QVERIFY2(width("heavy") > width("avenir") * 1.05,
                 qPrintable(QStringLiteral("heavy %1, medium %2").arg(width("heavy")).arg(width("avenir"))));
    }

    void screenshotOfAModal()
    {
        QQmlComponent component(m_view->engine(), QUrl(QStringLiteral("qrc:/Components/ModalWindow.qml")));
        QVariantMap properties{{QStringLiteral("textMain"), QStringLiteral("Quit Ondelo?")},
                               {QStringLiteral("textDetails"),
                                QStringLiteral("Are you sure you want to quit Ondelo? Any active broadcasts will be stopped.")},
                               {QStringLiteral("showCheckbox"), true},
                               {QStringLiteral("buttonsInfo"),
                                QVariantList{QVariantMap{{QStringLiteral("text"), QStringLiteral("Quit")}},
                                             QVariantMap{{QStringLiteral("text"), QStringLiteral("Cancel")}}}}};
        QObject* object = component.createWithInitialProperties(properties, m_view->engine()->rootContext());
        QVERIFY2(object, qPrintable(component.errorString()));
        // As when made by a script: the dialog may destroy itself.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
        auto* modal = qobject_cast<QQuickWindow*>(object);
        QVERIFY(modal);
        QVERIFY(QTest::qWaitForWindowExposed(modal, 20000));
        QTest::qWait(300);
        const QImage shot = modal->grabWindow();
        QVERIFY(!shot.isNull());
        // 360 logical units wide, so the grab is 360 times the factor: 450 px at 1.25.
        QCOMPARE(modal->width(), 360);
        QCOMPARE(shot.width(), qRound(360 * scaleFactor()));
        QVERIFY(shot.save(QDir(m_shots).filePath(QStringLiteral("modal.png"))));
        QPointer<QObject> guard(object);
        m_host.keyClick(modal, Qt::Key_Escape);
        // The `QPointer` becomes null once Escape has closed and destroyed the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
    }

    void screenshotOfAToolTip()
    {
        auto* area = m_view->rootObject()->findChild<QQuickItem*>(QStringLiteral("tipArea"));
        QVERIFY(area);
        // A point 10 units inside the area, in scene coordinates.
        const QPoint inside = area->mapToScene(QPointF(10, 10)).toPoint();
        // The real pointer, so the X server sends the window its motion.
        QCursor::setPos(m_view->mapToGlobal(inside));
        auto* tip = qobject_cast<QQuickWindow*>(m_host.tooltipWindow());
        QTRY_VERIFY_WITH_TIMEOUT(tip->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(tip, 20000));
        QTest::qWait(200);
        const QImage shot = tip->grabWindow();
        QVERIFY(!shot.isNull());
        QCOMPARE(tip->height(), 20);
        // 20 units high, so 30 px at 1.5.
        QCOMPARE(shot.height(), qRound(20 * scaleFactor()));
        // The tip's background colour at pixel (1, 1).
        QCOMPARE(shot.pixelColor(1, 1), QColor(QStringLiteral("#fffecc")));
        QVERIFY(shot.save(QDir(m_shots).filePath(QStringLiteral("tooltip.png"))));
        // The tip sits 25 units below the pointer.
        QCOMPARE(tip->y(), QCursor::pos().y() + 25);
    }

    void screenshotOfAHintBubble()
    {
        auto* hotspot = m_view->rootObject()->findChild<QQuickItem*>(QStringLiteral("hotspot"));
        QVERIFY(hotspot);
        // Hidden at first; `show` fades it in and widens it to 320.
        QCOMPARE(hotspot->opacity(), 0.0);
        QMetaObject::invokeMethod(hotspot, "show");
        QTRY_COMPARE_WITH_TIMEOUT(hotspot->opacity(), 1.0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(hotspot->width(), 320.0, 10000);
        QTest::qWait(200);
        const QImage grab = m_view->grabWindow();
        const qreal ratio = qreal(grab.width()) / m_view->width();
        // Adds a 10-unit margin around the bubble, then converts it to device pixels by the grab's
        // ratio.
        const QRectF area = hotspot->mapRectToScene(QRectF(-10, -10, hotspot->width() + 20, hotspot->height() + 20));
        const QImage shot = grab.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
        QVERIFY(shot.save(QDir(m_shots).filePath(QStringLiteral("hotspot.png"))));
        QMetaObject::invokeMethod(hotspot, "close");
        QTRY_COMPARE_WITH_TIMEOUT(hotspot->opacity(), 0.0, 10000);
    }

private:
    // Members are destroyed in reverse order, so the view goes before the host it was given.
    ODQmlKitHost m_host;
    std::unique_ptr<QQuickView> m_view;
    QString m_shots;
};

int main(int argc, char** argv)
{
    ODTestEnvironment environment;
    ODXServer xServer;
    // The X server is ready before `QGuiApplication` is made, since that object connects to the
    // display.
    if (!odPrepareDisplayTest(environment, xServer))
        return 2;
    QGuiApplication application(argc, argv);
    TestQmlKitScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qmlkitscreen.moc"
