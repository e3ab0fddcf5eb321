// Real X input for the tests that run on a display of their own: xdotool feeds it to the server.
#pragma once

#include <QDebug>
#include <QPoint>
#include <QPointF>
#include <QProcess>
#include <QStringList>
#include <QWidget>

namespace xinput {

inline bool xdo(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        qWarning() << "xdotool" << args << p.readAllStandardError();
        return false;
    }
    return true;
}

inline bool keys(const QStringList &names)
{
    return xdo(QStringList { "key", "--delay", "30" } + names);
}

// A click at `at` in w (its centre by default).
inline bool click(QWidget *w, QPoint at = QPoint(-1, -1), int button = 1)
{
    if (at.x() < 0)
        at = w->rect().center();
    // X works in device pixels: at a scale factor they are not Qt's.
    const QPoint g = (QPointF(w->mapToGlobal(at)) * w->devicePixelRatioF()).toPoint();
    return xdo({ "mousemove", QString::number(g.x()), QString::number(g.y()), "click", QString::number(button) });
}

} // namespace xinput
