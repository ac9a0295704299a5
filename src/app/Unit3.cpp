#include "app/Unit3.h"

#include "controls/DigitalClock.h"
#include "platform/LocalTime.h"
#include "app/FitCaption.h"
#include "app/PlaceControl.h"
#include "app/ScanReport.h"
#include "app/ScanTimeSource.h"
#include "ui/TEdit.h"
#include "ui/TLabel.h"
#include "ui/TMemo.h"

TfrmPSTime *frmPSTime = nullptr;
QDateTime LastScanTime;

TfrmPSTime::TfrmPSTime(QWidget *parent) : TForm(parent), source_(TScanTimeSource::System())
{
    setObjectName(QStringLiteral("frmPSTime"));
    SetCaption(QStringLiteral("TimeStamp"));
    SetBorderStyle(TBorderStyle::bsDialog);
    SetFontSpec(QStringLiteral("MS Sans Serif"), -11);
    SetClientSize(292, 153);
    CreateControls();
}

TfrmPSTime::~TfrmPSTime()
{
    BeforeDestruction();
}

void TfrmPSTime::CreateControls()
{
    Memo1 = PlaceControl<TMemo>(this, "Memo1", 0, 0, 289, 81);
    Memo1->SetReadOnly(true);
    Memo1->SetMaxLines(MaxMemoLines);
    // Five lines a scan soon outgrow the memo: the bar shows there is more.
    Memo1->SetScrollBars(TScrollStyle::ssVertical);

    DigitalClock1 = PlaceControl<TDigitalClock>(this, "DigitalClock1", 0, 88, 289, 25);
    DigitalClock1->SetTwelveHour(true);
    DigitalClock1->Loaded();

    Label2 = PlaceControl<TLabel>(this, "Label2", 0, 120, 54, 26);
    Label2->SetAutoSize(false);
    Label2->SetWordWrap(true);
    Label2->SetCaption(QStringLiteral("Time since portscan:"));
    FitCaption(Label2);

    Label1 = PlaceControl<TLabel>(this, "Label1", 88, 120, 200, 32);
    Label1->SetAutoSize(false);
    Label1->SetTransparent(true);
    Label1->SetFontSpec(QStringLiteral("System"), 30, ui::TFontStyle::Bold);
    Label1->SetCaption(QStringLiteral("Time of elapse:"));
}

void TfrmPSTime::SetTimeSource(std::shared_ptr<TScanTimeSource> source)
{
    source_ = source ? std::move(source) : TScanTimeSource::System();
}

void TfrmPSTime::ReportScanTime(TEdit *timeField, const std::function<void()> &startTimer)
{
    win::TIME_ZONE_INFORMATION zone;
    source_->GetTimeZoneInformation(zone);
    // One reading of the clock serves the stamp, the report and the count, so
    // they never disagree across a second boundary.
    LastScanTime = source_->Now();
    if (timeField)
        timeField->SetText(QString::fromStdString(win::FormatLongTime(LastScanTime.time())));
    if (startTimer)
        startTimer();
    // The newest report stays in view from its date line on.
    Memo1->AddLines(TScanReport::Lines(win::ToSystemTime(LastScanTime), zone));
}

void TfrmPSTime::Timer1Timer(QObject *)
{
    if (!LastScanTime.isValid())
        return; // no scan yet: the caption stays
    Label1->SetCaption(TScanReport::Elapsed(LastScanTime.msecsTo(source_->Now())));
}
