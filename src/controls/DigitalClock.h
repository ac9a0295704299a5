#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QRect>
#include <QString>
#include <QTime>
#include <QWidget>

#include "controls/ClockSource.h"

class TThreadedTimer;

enum TShowClock { scDigital, scAnalog };

// A bevelled panel that shows the local time and keeps it current by itself,
// ticked every 450 ms by its own threaded timer. Digital mode draws each
// character in a cell as wide as "8", so ticks redraw only the digits that
// changed and the text never moves.
class TDigitalClock : public QWidget {
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;

    // The largest number of character cells ("hh:mm:ss").
    static constexpr int MaxCells = 8;

    explicit TDigitalClock(QWidget *owner = nullptr);
    ~TDigitalClock() override;

    TShowClock ShowMode() const { return showMode_; }
    void SetShowMode(TShowClock value);
    bool TwelveHour() const { return twelveHour_; }
    void SetTwelveHour(bool value);
    bool LeadingZero() const { return leadingZero_; }
    void SetLeadingZero(bool value);
    bool ShowSeconds() const { return showSeconds_; }
    void SetShowSeconds(bool value);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    QColor DotsColor() const { return dotsColor_; }
    void SetDotsColor(const QColor &value);

    bool AlarmEnabled() const { return alarmEnabled_; }
    void SetAlarmEnabled(bool value) { alarmEnabled_ = value; }
    int AlarmHour() const { return alarm_.hour(); }
    int AlarmMinute() const { return alarm_.minute(); }
    int AlarmSecond() const { return alarm_.second(); }
    // Each replaces one part of the alarm time; an impossible time raises
    // EConvertError "''h:m:s'' is not a valid time".
    void SetAlarmHour(int value);
    void SetAlarmMinute(int value);
    void SetAlarmSecond(int value);
    TNotifyEvent OnAlarm;

    // Evaluates the alarm-waiting state once the properties are all set.
    void Loaded();

    // The timer that ticks the clock (owned by it).
    TThreadedTimer *Timer() const { return timer_; }
    void SetClockSource(std::shared_ptr<TClockSource> source);

    // The text shown for the time being displayed, and how many of its leading
    // characters sit in fixed-width cells (the rest is the suffix).
    QString DisplayText() const;
    int CellCount() const;
    // Where character cell index (0-based) is drawn, in widget coordinates.
    QRect CellRect(int index) const;
    // The rectangle the digital text is centred in: inside the bevels.
    QRect DrawingRect() const;

protected:
    void paintEvent(QPaintEvent *e) override;
    void changeEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    struct Layout {
        QString text;
        int cells = 0;
        std::array<QRect, MaxCells> cellRects;
        QRect suffixRect;
    };

    void TimerExpired();
    void InvalidateCells(const QTime &now);
    void CheckAlarm(const QTime &now);
    bool AlarmWaitFor(const QTime &now) const;
    void SetAlarmTime(int hour, int minute, int second);
    void AdjustFontToSize();
    QString FormatTime(const QTime &t) const;
    struct LocaleTexts {
        QChar separator;
        QString am, pm;
    };
    const LocaleTexts &Texts() const;
    QChar TimeSeparator() const;
    static QChar ReadTimeSeparator();
    Layout MakeLayout(const QTime &t) const;
    void PaintBevels(QPainter &p) const;
    void PaintDigital(QPainter &p);
    void PaintAnalog(QPainter &p) const;

    TThreadedTimer *timer_ = nullptr;
    std::shared_ptr<TClockSource> source_;
    TShowClock showMode_ = scDigital;
    bool twelveHour_ = false;
    bool leadingZero_ = true;
    bool showSeconds_ = true;
    bool autoSize_ = false;
    QColor dotsColor_{0, 128, 128};
    bool alarmEnabled_ = false;
    QTime alarm_{0, 0};
    bool alarmWait_ = true;
    // The time on screen (or asked to be), and its parts as last drawn.
    QTime shown_;
    int drawnHour12_ = -1;
    int drawnMinute_ = -1;
    int drawnSecond_ = -1;
    // Wall clock minus monotonic clock at the last tick.
    std::optional<int64_t> clockOffset_;
    mutable std::optional<LocaleTexts> texts_;
};
