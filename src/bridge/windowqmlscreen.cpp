// Window size, screen facts for the scene, and the mouse position.

#include "bridge/windowqml.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

void WindowQML::updateSizes(int width, int height)
{
    // The layout decides the size; the user cannot resize the window.
    setMinimumSize(QSize(width, height));
    setMaximumSize(QSize(width, height));

    int x = this->x();
    int y = this->y();
    if (this->width() != width) {
        // Not offset by the available area's own left and top.
        x = (QGuiApplication::primaryScreen()->availableGeometry().width() - width) / 2;
        y = 80;
    }
    setGeometry(x, y, width, height);
}

float WindowQML::getScalingFactor(bool highest)
{
    Q_UNUSED(highest)
    return 1.0f;
}

float WindowQML::getImageScalingFactor()
{
    return float(qApp->devicePixelRatio());
}

int WindowQML::getLogicalDPI()
{
    return int(std::floor(QGuiApplication::primaryScreen()->logicalDotsPerInch() + 0.5));
}

int WindowQML::getNumberOfScreens()
{
    return QGuiApplication::screens().size();
}

QPoint WindowQML::mousePosition()
{
    return QCursor::pos();
}
