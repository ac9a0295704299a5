/*
 * Sends desktop notifications through the freedesktop Notifications D-Bus service for scans
 * reported while the main window is hidden or minimized. Attach hooks the form's callbacks.
 * ScanReported asks the throttle whether to notify now; held scans start summaryTimer_, whose
 * SendSummary sends one count. Sensor scans are remembered in sensorNotes_, so ScanUpdated can
 * replace their text in place through updateTimer_ and SendUpdates. ours_ holds the ids the
 * service returned that are still open. Closing a notification removes its id, and only the
 * "default" action on one of these ids shows the window.
 */
#include "app/ScanNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "app/unit1.h"

using namespace Qt::StringLiterals;

namespace {

const char *const Service = "org.freedesktop.Notifications";
const char *const Path = "/org/freedesktop/Notifications";
const char *const Interface = "org.freedesktop.Notifications";

// A service that does not answer costs at most this per call.
constexpr int CallTimeoutMs = 5000;
// This limit applies to both ours_ and sensorNotes_, and the oldest entries go first. A
// notification pushed out of them is no longer updated, and clicks on it are no longer answered.
constexpr qsizetype MaxRemembered = 32;

// Servers may read the body as markup; names and addresses come from peers.
QString Plain(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Each character is replaced one for one, so "a<b>" becomes "a?b?".
    for (const QChar c : text)
        out += (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('&') ||
                c.category() == QChar::Other_Control)
                   ? QLatin1Char('?')
                   : c;
    return out;
}

} // namespace

TScanNotifier::TScanNotifier(const QDBusConnection &bus, QObject *parent) : QObject(parent), bus_(bus)
{
    clock_.start();
    summaryTimer_.setSingleShot(true);
    connect(&summaryTimer_, &QTimer::timeout, this, &TScanNotifier::SendSummary);
    updateTimer_.setSingleShot(true);
    updateTimer_.setInterval(UpdateIntervalMs);
    connect(&updateTimer_, &QTimer::timeout, this, &TScanNotifier::SendUpdates);
    // With no bus connection no signals are connected, and ScanReported and ScanUpdated return at
    // once.
    if (bus_.isConnected()) {
        // QtDBus connects bus signals by slot name only.
        bus_.connect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                     QStringLiteral("ActionInvoked"), this, SLOT(ServiceActionInvoked(uint, QString)));
        bus_.connect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                     QStringLiteral("NotificationClosed"), this, SLOT(ServiceNotificationClosed(uint, uint)));
    }
}

TScanNotifier::~TScanNotifier()
{
    if (attached_) {
        attached_->OnScanReported = nullptr;
        attached_->OnScanUpdated = nullptr;
    }
}

void TScanNotifier::Attach(TfrmPS *form)
{
    attached_ = form;
    // The lambdas hold a QPointer. Once the window is gone, WindowOutOfView says false, so nothing
    // more notifies, and OnShowWindow does nothing.
    const QPointer<TfrmPS> window(form);
    WindowOutOfView = [window] {
        return window && (!window->isVisible() || window->WindowState() == TWindowState::wsMinimized);
    };
    OnShowWindow = [window] {
        if (!window)
            return;
        window->Show();
        window->SetWindowState(TWindowState::wsNormal);
        window->activateWindow();
    };
    form->OnScanReported = [this](QObject *, const TScanSource &source) { ScanReported(source); };
    form->OnScanUpdated = [this](QObject *, const TScanSource &source) { ScanUpdated(source); };
}

QString TScanNotifier::Body(const TScanSource &source)
{
    const QString who = source.Host.isEmpty() ? source.Address : source.Address + u" ("_s + source.Host + u")"_s;
    if (!source.Detail.isEmpty())
        return Plain(who + u": "_s + source.Detail);
    return Plain(who + u" hit port "_s + QString::number(source.Port));
}

QString TScanNotifier::SummaryBody(int count)
{
    return count == 1 ? QStringLiteral("1 more scan") : QStringLiteral("%1 more scans").arg(count);
}

void TScanNotifier::ScanReported(const TScanSource &source)
{
    if (!bus_.isConnected() || !WindowOutOfView || !WindowOutOfView())
        return;
    const qint64 now = clock_.elapsed();
    if (throttle_.Offer(source.Address, now)) {
        const QString body = Body(source);
        // A scan with no Detail is sent once and never updated.
        if (source.Detail.isEmpty()) {
            Notify(body, 0);
            return;
        }
        // The sensor goes on counting: remember the notification to update.
        std::erase_if(sensorNotes_, [&](const TSensorNote &note) { return note.Address == source.Address; });
        sensorNotes_.push_back({source.Address, 0, body, body});
        if (qsizetype(sensorNotes_.size()) > MaxRemembered)
            sensorNotes_.erase(sensorNotes_.begin());
        Notify(body, 0, [this, address = source.Address](uint id) { NoteSent(address, id); });
        return;
    }
    // A held scan arms one timer for when OverallMs has passed since the last send. A timer that
    // is already running covers the scan.
    if (!summaryTimer_.isActive())
        summaryTimer_.start(static_cast<int>(qMax<qint64>(0, throttle_.SummaryDue() - now)));
}

void TScanNotifier::SendSummary()
{
    if (throttle_.Held() == 0)
        return;
    if (!WindowOutOfView || !WindowOutOfView()) {
        throttle_.DropHeld(); // the user is looking at the window already
        return;
    }
    const qint64 now = clock_.elapsed();
    if (now < throttle_.SummaryDue()) {
        summaryTimer_.start(static_cast<int>(throttle_.SummaryDue() - now)); // a notification went out meanwhile
        return;
    }
    const int held = throttle_.TakeHeld(now);
    // While the last summary is still on screen it is updated in place.
    const bool update = summaryId_ != 0 && ours_.contains(summaryId_);
    // For example, if the summary on screen says 3 and 2 more are held, it is replaced with "5
    // more scans". Once it has closed, the count starts again at 2.
    summaryTotal_ = update ? summaryTotal_ + held : held;
    Notify(SummaryBody(summaryTotal_), update ? summaryId_ : 0, [this](uint id) { summaryId_ = id; });
}

TScanNotifier::TSensorNote *TScanNotifier::NoteFor(const QString &address)
{
    for (TSensorNote &note : sensorNotes_)
        if (note.Address == address)
            return &note;
    return nullptr;
}

void TScanNotifier::NoteSent(const QString &address, uint id)
{
    TSensorNote *note = NoteFor(address);
    if (!note)
        return;
    note->Id = id;
    // The count may have grown while the service was answering.
    if (note->Body != note->Sent && !updateTimer_.isActive())
        updateTimer_.start();
}

void TScanNotifier::ScanUpdated(const TScanSource &source)
{
    TSensorNote *note = bus_.isConnected() ? NoteFor(source.Address) : nullptr;
    if (!note)
        return; // never notified (or no longer remembered): nothing to bring up to date
    note->Body = Body(source);
    // While Id is still 0, NoteSent starts the update once the id arrives.
    if (note->Id != 0 && note->Body != note->Sent && !updateTimer_.isActive())
        updateTimer_.start();
}

void TScanNotifier::SendUpdates()
{
    for (TSensorNote &note : sensorNotes_) {
        // A notification the user closed stays closed.
        if (note.Id == 0 || note.Body == note.Sent || !ours_.contains(note.Id))
            continue;
        // Sent is set before the call, so a later ScanUpdated compares against the newest text
        // handed to the service.
        note.Sent = note.Body;
        Notify(note.Body, note.Id);
    }
}

void TScanNotifier::Notify(const QString &body, uint replaces, std::function<void(uint id)> sent)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(Path),
                                                       QLatin1String(Interface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("harbinet"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // The arguments are the application name, the id to replace (0 for a new one), the icon, the
    // summary, the body, the action pairs (key "default", label "Show"), the hints and the expire
    // timeout (-1 lets the server decide).
    call << QStringLiteral("Harbinet") << replaces << QStringLiteral("harbinet") << QStringLiteral("Port scan detected")
         << body << QStringList({QStringLiteral("default"), QStringLiteral("Show")}) << hints << int(-1);
    // The watcher is parented to this and deleted in its own finished handler.
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sent = std::move(sent)](QDBusPendingCallWatcher *done) {
                const QDBusPendingReply<uint> reply = *done;
                done->deleteLater();
                if (reply.isError())
                    return; // no service: the scan is in the window and the log anyway
                // The id is recorded before sent runs, so an update or summary can count on ours_
                // containing it.
                Remember(reply.value());
                if (sent)
                    sent(reply.value());
            });
}

void TScanNotifier::Remember(uint id)
{
    // Moving a known id to the end keeps the newest ids when removeFirst trims past MaxRemembered.
    ours_.removeAll(id);
    ours_.append(id);
    while (ours_.size() > MaxRemembered)
        ours_.removeFirst();
}

void TScanNotifier::ServiceActionInvoked(uint id, const QString &key)
{
    if (key == QLatin1String("default") && ours_.contains(id) && OnShowWindow)
        OnShowWindow();
}

void TScanNotifier::ServiceNotificationClosed(uint id, uint)
{
    ours_.removeAll(id);
    // A closed sensor notification is forgotten, so ScanUpdated for that address finds no note and
    // brings nothing back.
    std::erase_if(sensorNotes_, [id](const TSensorNote &note) { return note.Id == id; });
}
