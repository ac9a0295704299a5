/*
 * Routes each published event to standard output, the metrics counters and, when a sender is set,
 * the syslog queue. The most recently built hub is the one Instance() returns.
 */
#include "events/TEventHub.h"

#include <QCoreApplication>
#include <QSysInfo>

#include "events/TSyslogSender.h"

namespace {

TEventHub *current = nullptr;

} // namespace

TEventHub::TEventHub()
{
    Origin.HostName = QSysInfo::machineHostName();
    Origin.ProcessId = QCoreApplication::applicationPid();
    Run = QString::number(QDateTime::currentSecsSinceEpoch());
    // A later hub replaces this one, so the destructor clears the pointer only while it still
    // names this hub.
    current = this;
}

TEventHub::~TEventHub()
{
    if (current == this)
        current = nullptr;
}

TEventHub *TEventHub::Instance()
{
    return current;
}

QString TEventHub::NextScanId()
{
    // Ids count from 1 within a run, giving "<Run>-listener-1", then "<Run>-listener-2".
    return Run + QStringLiteral("-listener-") + QString::number(++nextScan_);
}

void TEventHub::Publish(TFleetEvent event, const QString &text, logout::Priority priority)
{
    if (!event.Time.isValid())
        event.Time = QDateTime::currentDateTime();
    if (event.Message.isEmpty())
        event.Message = text;
    metrics_.Count(event);
    if (JsonOutput)
        logout::WriteMessage(stdout, priority, TEventFormat::Json(event, Origin).toStdString());
    else if (!text.isEmpty())
        logout::WriteLine(stdout, priority, text.toStdString());
    if (Sender)
        Sender->Enqueue(TEventFormat::Syslog(event, Origin), event.Action == TFleetEvent::TAction::Probe);
}
