#pragma once

#include <functional>
#include <memory>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "ui/TForm.h"

class QObject;
class TDigitalClock;
class TEdit;
class TLabel;
class TMemo;
class TScanTimeSource;

// The time stamp window: a report of the local date, time and time zone at
// every scan, a live clock, and the time since the last scan.
class TfrmPSTime : public TForm {
    Q_OBJECT
public:
    explicit TfrmPSTime(QWidget *parent = nullptr);
    ~TfrmPSTime() override;

    // Older report lines drop off the top beyond this many, so a flood of
    // scans cannot exhaust memory.
    static constexpr int MaxMemoLines = 100000;

    TMemo *Memo1 = nullptr;
    TDigitalClock *DigitalClock1 = nullptr;
    TLabel *Label2 = nullptr;
    TLabel *Label1 = nullptr;

    // Stamps a scan: LastScanTime := now, timeField (the main window's
    // "Time of Scan:" edit) := that time in the locale's long time format,
    // startTimer() starts the main window's elapsed-time timer, and five
    // report lines are appended to Memo1.
    void ReportScanTime(TEdit *timeField, const std::function<void()> &startTimer);
    // The main window's 100 ms timer event: shows the time since LastScanTime.
    void Timer1Timer(QObject *Sender);

    // Where "now" and the time-zone information come from; null restores the
    // system's.
    void SetTimeSource(std::shared_ptr<TScanTimeSource> source);

private:
    void CreateControls();

    std::shared_ptr<TScanTimeSource> source_;
};

extern TfrmPSTime *frmPSTime;
// The local date and time of the last scan; invalid before the first one.
extern QDateTime LastScanTime;
