/*
 * Sends the application's errors to the console and to standard error: routed texts become console
 * error lines, and each exception that ApplicationCore catches is written to standard error before
 * the application handles it.
 */
#include "app/ErrorRouting.h"

#include <cstdio>
#include <exception>

#include <QGuiApplication>
#include <QString>

#include "app/PeerRaised.h"
#include "app/Unit4.h"
#include "platform/ApplicationCore.h"
#include "platform/LogOutput.h"
#include "ui/TApplication.h"

void InstallErrorRouting(TApplication &app)
{
    app.OnExceptionRouted = [](const QString &text) { AddConsoleLine(text, logout::Priority::Error); };
    app.IsPeerRaised = RaisedByPeer;
    ApplicationCore::SetExceptionHandler([&app](QObject *sender, const std::exception &e) {
        // Without a screen the application already writes its boxes to standard error.
        const QString plugin = QGuiApplication::platformName();
        const bool headless = plugin == QLatin1String("offscreen") || plugin == QLatin1String("minimal");
        // It is skipped while a box is already open or under the offscreen or minimal plug-in.
        if (!app.ExceptionBoxOpen() && !headless) {
            logout::WriteMessage(stderr, logout::Priority::Error, e.what());
        }
        app.HandleException(sender, e);
    });
}
