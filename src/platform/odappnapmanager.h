#pragma once

#include <QObject>

// Keeps the system from putting the process to sleep while a broadcast runs.
// At most one protected session is held at a time, process-wide.
class ODAppNapManager : public QObject
{
    Q_OBJECT

public:
    explicit ODAppNapManager(QObject* parent = nullptr);

    void beginProtectedSession();
    void endProtectedSession();

    static bool hasProtectedSession();
};
