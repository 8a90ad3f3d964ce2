#pragma once

#include <QJSValue>
#include <QObject>
#include <QPoint>
#include <QVariantList>

class QQmlEngine;

// What the root window and the window object give the interface kit, for a
// scene without them: the window object's `mousePosition()` and `active`
// (as "WindowQML"), `rootWindow.sendAnalytics` (recorded here), `settings`
// with the size and picture factors, the font loaders under their role names
// and the shared `tooltipWindow`. Also real key and pointer input for windows
// a Qt Quick Test case cannot reach on its own (a modal dialog's).
class ODQmlKitHost : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QVariantList analytics READ analytics NOTIFY analyticsChanged)
    Q_PROPERTY(QObject* tooltipWindow READ tooltipWindow CONSTANT)
    Q_PROPERTY(QObject* settings READ settings CONSTANT)
    Q_PROPERTY(QObject* fonts READ fonts CONSTANT)

public:
    explicit ODQmlKitHost(QObject* parent = nullptr);

    // Publishes everything on the engine's root context; false with a reason
    // when a part of the kit does not load.
    bool install(QQmlEngine* engine, QString* error);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    QVariantList analytics() const { return m_analytics; }
    QObject* tooltipWindow() const { return m_tooltipWindow; }
    QObject* settings() const { return m_settings; }
    QObject* fonts() const { return m_fonts; }

    Q_INVOKABLE QPoint mousePosition() const;
    Q_INVOKABLE void sendAnalytics(const QString& eventCategory, const QString& eventName,
                                   const QString& eventLabel = QString(), const QVariant& eventValue = QVariant());
    Q_INVOKABLE void clearAnalytics();
    Q_INVOKABLE void keyClick(QObject* window, int key);
    // Runs `function` and returns the messages it logged, each [type, text]
    // with type "debug", "info", "warning", "critical".
    Q_INVOKABLE QVariantList capture(QJSValue function);

    static const QStringList& fontRoles();

signals:
    void activeChanged();
    void analyticsChanged();

private:
    bool m_active = true;
    QVariantList m_analytics;
    QObject* m_settings = nullptr;
    QObject* m_fonts = nullptr;
    QObject* m_tooltipWindow = nullptr;
};

// Registers the interface bundle once per process.
void odInitQmlBundle();
