#pragma once

#include <QPointer>
#include <QWebView>

class WebKit1Page;
class WebKit1NetworkAccessManager;

// A top-level web-view window made on request from QML. Every document it
// loads finds the application's shared bridge object as "sharedJSObject".
// The close button only reports `closed()`: the QML owner hides the window
// and reuses it.
class WebKit1View : public QWebView
{
    Q_OBJECT
    // A widget's own width and height are read-only from QML.
    Q_PROPERTY(int width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(int height READ height WRITE setHeight NOTIFY heightChanged)

public:
    static const char* const kBridgeName;

    explicit WebKit1View(QObject* sharedObject);

    QObject* sharedObject() const { return m_sharedObject; }
    WebKit1Page* webKit1Page() const { return m_page; }
    WebKit1NetworkAccessManager* networkAccessManager() const { return m_networkAccessManager; }

    void setWidth(int width);
    void setHeight(int height);

    Q_INVOKABLE void toTop();

public slots:
    void insertJSObject();
    void handleLoadStarted();
    void handleLoadProgress(int progress);
    void handleLoadFinished(bool ok);

signals:
    void closed();
    void widthChanged();
    void heightChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void notifySize();

    QPointer<QObject> m_sharedObject;
    // What the current document sees as the bridge.
    QObject* m_documentBridge = nullptr;
    WebKit1Page* m_page = nullptr;
    WebKit1NetworkAccessManager* m_networkAccessManager = nullptr;
    QSize m_notifiedSize;
};
