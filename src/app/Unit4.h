#pragma once

#include <string>

#include <QString>

#include "events/TFleetEvent.h"
#include "platform/LogOutput.h"
#include "app/ScanSource.h"
#include "ui/TForm.h"

class QObject;
class TButton;
class TLabel;
class TListBox;
class TMemo;
struct TScanEvent;

// The console: the program's log, and the ports open in the monitor set
// (ListBox1) and in the fake set (ListBox2).
class TfrmPSConsole : public TForm {
    Q_OBJECT
public:
    explicit TfrmPSConsole(QWidget *parent = nullptr);
    ~TfrmPSConsole() override;

    // Older lines drop off the top beyond this many, so remote peers cannot
    // exhaust memory by provoking log lines.
    static constexpr int MaxMemoLines = 100000;

    TMemo *Memo1 = nullptr;
    TListBox *ListBox1 = nullptr;
    TLabel *Label1 = nullptr;
    TListBox *ListBox2 = nullptr;
    TLabel *Label2 = nullptr;
    TButton *Button1 = nullptr;
    TButton *Button2 = nullptr;

    // Appends text as one line to Memo1 and copies it, time-stamped, to
    // standard output (separator lines, a lone carriage return, stay in the
    // window only).
    void AddConsoleLine(const QString &text, logout::Priority priority = logout::Priority::Info);
    // A scan's line: the window gets text, standard output text followed by
    // the scanner and the port, as a warning; action says what it is for machines.
    void AddScanConsoleLine(const QString &text, const TScanSource &source,
                            TFleetEvent::TAction action = TFleetEvent::TAction::Scan);
    // A line of the packet sensor: for machines, its event's fields too.
    void AddSensorConsoleLine(const QString &text, const TScanEvent &event, logout::Priority priority);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);

private:
    void CreateControls();
};

extern TfrmPSConsole *frmPSConsole;

// The detector's one logging operation: a line for the console window (and
// standard output), whether or not the window is shown.
void AddConsoleLine(const QString &text, logout::Priority priority);
void AddConsoleLine(const QString &text);
void AddScanConsoleLine(const QString &text, const TScanSource &source,
                        TFleetEvent::TAction action = TFleetEvent::TAction::Scan);
void AddSensorConsoleLine(const QString &text, const TScanEvent &event,
                          logout::Priority priority = logout::Priority::Info);
// A sensor event without a console line (a scan's update, a probe digest
// entry): for machines only; message empty for the event's own summary.
void PublishSensorEvent(const TScanEvent &event, const QString &message = QString(),
                        logout::Priority priority = logout::Priority::Warning);
void AddConsoleLine(const std::string &text);
void AddConsoleLine(const char *text);
