#pragma once

#include <functional>
#include <vector>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "app/NotifyThrottle.h"
#include "app/ScanSource.h"

class TfrmPS;

// Desktop notifications of scans while the main window is out of view
// (hidden or minimized), through the desktop's notification service on the
// session bus. Every call is asynchronous: without a bus or a service nothing
// fails and nothing waits. A flood is throttled (TNotifyThrottle) into one
// summary that is updated in place. A scan the packet sensor still watches
// keeps its notification up to date with its count, in place as well.
class TScanNotifier : public QObject {
    Q_OBJECT
public:
    explicit TScanNotifier(const QDBusConnection &bus, QObject *parent = nullptr);
    ~TScanNotifier() override;

    // Reports the form's scans and brings the form back when a notification
    // is clicked.
    void Attach(TfrmPS *form);

    // Whether the window is out of view now; scans notify only then.
    std::function<bool()> WindowOutOfView;
    // A notification was clicked.
    std::function<void()> OnShowWindow;

    void ScanReported(const TScanSource &source);
    // A reported scan grew: its notification, while on screen, shows the new
    // count (at most once per UpdateIntervalMs).
    void ScanUpdated(const TScanSource &source);
    static constexpr int UpdateIntervalMs = 1000;

    // "192.0.2.7 (host.example) hit port 6"; texts from peers are kept plain.
    static QString Body(const TScanSource &source);
    static QString SummaryBody(int count);

private Q_SLOTS:
    // Signals of the notification service; QtDBus connects them by name.
    void ServiceActionInvoked(uint id, const QString &key);
    void ServiceNotificationClosed(uint id, uint reason);

private:
    // A sensor scan's notification: its id once the service gave one, the
    // body it should show and the body it shows.
    struct TSensorNote {
        QString Address;
        uint Id = 0;
        QString Body;
        QString Sent;
    };

    void SendSummary();
    void SendUpdates();
    void Notify(const QString &body, uint replaces, std::function<void(uint id)> sent = {});
    void Remember(uint id);
    TSensorNote *NoteFor(const QString &address);
    void NoteSent(const QString &address, uint id);

    QPointer<TfrmPS> attached_;
    QDBusConnection bus_;
    QElapsedTimer clock_;
    QTimer summaryTimer_;
    TNotifyThrottle throttle_;
    // Our notifications still on screen, newest last (bounded).
    QList<uint> ours_;
    uint summaryId_ = 0;
    int summaryTotal_ = 0;
    QTimer updateTimer_;
    // Newest last, at most as many as ours_.
    std::vector<TSensorNote> sensorNotes_;
};
