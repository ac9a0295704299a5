/*
 * Draws a bevelled clock face, digital or analog, and keeps it current from a threaded timer. On
 * each tick it reads the clock source and repaints everything if the system time was changed;
 * otherwise, in digital mode, it invalidates only the minute or second cells that changed.
 * MakeLayout alone formats the text and places the fixed-width cells, so painting, invalidation
 * and the public cell queries agree. The alarm fires at most once per pass through its time, gated
 * by alarmWait_.
 */
#include "controls/DigitalClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>

#include "platform/ApplicationCore.h"
#include "controls/EConvertError.h"
#include "platform/LocalTime.h"
#include "core/StrUtils.h"
#include "controls/ThreadedTimer.h"

namespace {

// Under half a second, so each displayed second sees at least two ticks and a change shows within
// 450 ms.
constexpr uint32_t kTickInterval = 450;
// A lowered inner and a raised outer bevel, one pixel each, no border.
constexpr int kBevelWidth = 1;
constexpr int kBorderWidth = 0;
constexpr int kBevels = 2;
// The wall clock may drift against the monotonic clock; more than this
// between two ticks is a change of the system time.
constexpr int64_t kTimeJumpMs = 1000;

// Zero-padded to at least two digits: 7 gives "07".
QString TwoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString AmText()
{
    return QString::fromStdString(win::TimeAMString());
}
QString PmText()
{
    return QString::fromStdString(win::TimePMString());
}

} // namespace

TDigitalClock::TDigitalClock(QWidget *owner)
    : QWidget(owner), timer_(new TThreadedTimer(this)), source_(TClockSource::System())
{
    shown_ = source_->Now().time();
    timer_->SetInterval(kTickInterval);
    timer_->SetOnTimer([this](QObject *) { TimerExpired(); });
}

// The timer is a child; it ends its thread before the widget goes.
TDigitalClock::~TDigitalClock() = default;

void TDigitalClock::SetShowMode(TShowClock value)
{
    if (value == showMode_)
        return;
    showMode_ = value;
    update();
}

// Twelve-hour mode adds the designator to the text, so an auto-sized font is fitted again.
void TDigitalClock::SetTwelveHour(bool value)
{
    if (value == twelveHour_)
        return;
    twelveHour_ = value;
    update();
    AdjustFontToSize();
}

void TDigitalClock::SetLeadingZero(bool value)
{
    if (value == leadingZero_)
        return;
    leadingZero_ = value;
    update();
}

void TDigitalClock::SetShowSeconds(bool value)
{
    if (value == showSeconds_)
        return;
    showSeconds_ = value;
    update();
    AdjustFontToSize();
}

// Unlike the other setters, this does not skip an unchanged value. Turning it off keeps the
// current font size.
void TDigitalClock::SetAutoSize(bool value)
{
    autoSize_ = value;
    if (value) {
        update();
        AdjustFontToSize();
    }
}

void TDigitalClock::SetDotsColor(const QColor &value)
{
    if (value == dotsColor_)
        return;
    dotsColor_ = value;
    update();
}

void TDigitalClock::SetAlarmHour(int value)
{
    SetAlarmTime(value, alarm_.minute(), alarm_.second());
}
void TDigitalClock::SetAlarmMinute(int value)
{
    SetAlarmTime(alarm_.hour(), value, alarm_.second());
}
void TDigitalClock::SetAlarmSecond(int value)
{
    SetAlarmTime(alarm_.hour(), alarm_.minute(), value);
}

// All three parts are checked before any is stored, so 24, 0, 0 raises EConvertError and keeps the
// old alarm. The waiting state is then recomputed, so a time already passed today waits for the
// next day.
void TDigitalClock::SetAlarmTime(int hour, int minute, int second)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        const std::string sep = QString(TimeSeparator()).toStdString();
        throw EConvertError(
            str::Format("''%d%s%d%s%d'' is not a valid time", hour, sep.c_str(), minute, sep.c_str(), second));
    }
    alarm_ = QTime(hour, minute, second);
    alarmWait_ = AlarmWaitFor(source_->Now().time());
}

void TDigitalClock::Loaded()
{
    alarmWait_ = AlarmWaitFor(source_->Now().time());
}

// A null source falls back to the system clock. Clearing the offset keeps the first tick on the
// new source from counting as a time jump. The -1 parts make that tick lay out the whole face
// again.
void TDigitalClock::SetClockSource(std::shared_ptr<TClockSource> source)
{
    source_ = source ? std::move(source) : TClockSource::System();
    clockOffset_.reset();
    shown_ = source_->Now().time();
    drawnHour12_ = drawnMinute_ = drawnSecond_ = -1;
    update();
}

// False once today's alarm time has been reached, so CheckAlarm cannot fire it again before
// midnight. 00:00 is excluded because every time is at or after it, and that alarm would otherwise
// never wait.
bool TDigitalClock::AlarmWaitFor(const QTime &now) const
{
    return !(now >= alarm_ && alarm_ != QTime(0, 0));
}

// Fires only inside the alarm's own minute, from its second on, and only once. Example: alarm
// 07:30:15 with ticks at 07:30:15.2 and 07:30:15.6; the first fires and clears alarmWait_, the
// second returns early. Outside that minute the state is recomputed, so it turns true again after
// midnight.
void TDigitalClock::CheckAlarm(const QTime &now)
{
    if (alarmEnabled_ && now.hour() == alarm_.hour() && now.minute() == alarm_.minute() &&
        now.second() >= alarm_.second()) {
        if (alarmWait_) {
            alarmWait_ = false;
            if (OnAlarm)
                OnAlarm(this);
        }
        return;
    }
    alarmWait_ = AlarmWaitFor(now);
}

// Wall time minus monotonic time stays constant while nobody sets the clock. A move of more than
// kTimeJumpMs between two ticks adds a full repaint on top of the usual redraw.
void TDigitalClock::TimerExpired()
{
    const QDateTime now = source_->Now();
    const int64_t offset = now.toMSecsSinceEpoch() - source_->MonotonicMs();
    const bool timeChanged = clockOffset_ && std::llabs(offset - *clockOffset_) > kTimeJumpMs;
    clockOffset_ = offset;

    const QTime time = now.time();
    if (showMode_ == scDigital)
        InvalidateCells(time);
    else
        update();
    if (timeChanged)
        update(); // the system time was set: redraw everything
    CheckAlarm(time);
}

void TDigitalClock::InvalidateCells(const QTime &now)
{
    // Compared by hour % 12. Both 23→0 and 11→12 change it, so each switch of designator comes
    // with a full relayout.
    const int hour12 = now.hour() % 12;
    const bool hourChanged = hour12 != drawnHour12_;
    const bool minuteChanged = now.minute() != drawnMinute_;
    const bool secondChanged = now.second() != drawnSecond_ && showSeconds_;
    shown_ = now;
    drawnHour12_ = hour12;
    drawnMinute_ = now.minute();
    drawnSecond_ = now.second();
    if (hourChanged) {
        // The hour's width and the designator may change: lay everything out anew.
        update();
        return;
    }
    // Most ticks (two or three a second) find the same second on screen: they
    // cost no layout and no paint.
    if (!minuteChanged && !secondChanged)
        return;
    const Layout layout = MakeLayout(now);
    // The index of the separator after the hour. With 8 cells (hh:mm:ss) it is 8 - 3 - 3 = 2, so
    // minutes are cells 3-4 and seconds 6-7. With 4 cells (h:mm) it is 1, so minutes are cells
    // 2-3.
    const int hourCells = layout.cells - (showSeconds_ ? 3 : 0) - 3;
    if (minuteChanged)
        update(layout.cellRects[hourCells + 1].united(layout.cellRects[hourCells + 2]));
    if (secondChanged)
        update(layout.cellRects[hourCells + 4].united(layout.cellRects[hourCells + 5]));
}

const TDigitalClock::LocaleTexts &TDigitalClock::Texts() const
{
    // Asked of the locale once, not on every tick; a locale change asks again.
    if (!texts_) {
        texts_.emplace();
        texts_->separator = ReadTimeSeparator();
        texts_->am = AmText();
        texts_->pm = PmText();
    }
    return *texts_;
}

QChar TDigitalClock::TimeSeparator() const
{
    return Texts().separator;
}

// Takes the character right after the run of h's when it is punctuation: "HH:mm" gives ':' and
// "h.mm" gives '.'. With no hour in the format, or a letter, digit or space there, it uses ':'.
QChar TDigitalClock::ReadTimeSeparator()
{
    // The character the locale puts between hours and minutes.
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    qsizetype i = format.indexOf(u'h', 0, Qt::CaseInsensitive);
    if (i < 0)
        return u':';
    while (i < format.size() && format[i].toLower() == u'h')
        ++i;
    return i < format.size() && !format[i].isLetterOrNumber() && !format[i].isSpace() ? format[i] : QChar(u':');
}

// In twelve-hour mode, hour 0 shows as 12 and hour 13 as 1. The designator comes from the 24-hour
// value, so 00:05:00 shows as "12:05:00" followed by the morning text.
QString TDigitalClock::FormatTime(const QTime &t) const
{
    int hour = t.hour();
    if (twelveHour_)
        hour = hour % 12 == 0 ? 12 : hour % 12;
    const QChar sep = TimeSeparator();
    QString text = (leadingZero_ ? TwoDigits(hour) : QString::number(hour)) + sep + TwoDigits(t.minute());
    if (showSeconds_)
        text += sep + TwoDigits(t.second());
    if (twelveHour_)
        text += u' ' + (t.hour() < 12 ? Texts().am : Texts().pm);
    return text;
}

QString TDigitalClock::DisplayText() const
{
    return FormatTime(shown_);
}

int TDigitalClock::CellCount() const
{
    return MakeLayout(shown_).cells;
}

QRect TDigitalClock::CellRect(int index) const
{
    const Layout layout = MakeLayout(shown_);
    return index >= 0 && index < layout.cells ? layout.cellRects[static_cast<size_t>(index)] : QRect();
}

QRect TDigitalClock::DrawingRect() const
{
    const int inset = kBorderWidth + kBevelWidth * kBevels;
    return rect().adjusted(inset, inset, -inset, -inset);
}

// Four cells for a one-digit hour without a leading zero, five otherwise, plus three for seconds.
// Text beyond the cells, such as the designator, is a suffix measured at its own width. Each cell
// is as wide as '8', and the row with its suffix is centred in DrawingRect. The displayed-hour
// test must match FormatTime's mapping, or characters land in the wrong cells.
TDigitalClock::Layout TDigitalClock::MakeLayout(const QTime &t) const
{
    Layout layout;
    layout.text = FormatTime(t);
    const int displayed = twelveHour_ ? (t.hour() == 0 ? 12 : t.hour() > 12 ? t.hour() - 12 : t.hour()) : t.hour();
    layout.cells = (displayed > 9 || leadingZero_ ? 5 : 4) + (showSeconds_ ? 3 : 0);

    const QFontMetrics metrics(font());
    const int cellWidth = metrics.horizontalAdvance(u'8');
    const int cellHeight = metrics.height();
    const int suffixWidth = metrics.horizontalAdvance(layout.text.mid(layout.cells));
    const QRect area = DrawingRect();
    const int left = area.left() + (area.width() - (layout.cells * cellWidth + suffixWidth)) / 2;
    const int top = area.top() + (area.height() - cellHeight) / 2;
    for (int i = 0; i < layout.cells; ++i)
        layout.cellRects[static_cast<size_t>(i)] = QRect(left + i * cellWidth, top, cellWidth, cellHeight);
    layout.suffixRect = QRect(left + layout.cells * cellWidth, top, suffixWidth, cellHeight);
    return layout;
}

// Measures the widest sample at a 100-pixel probe and scales from there. Example: a 230×54 widget
// leaves 200 by 50. If the sample measures 400 at the probe, the width allows 100 × 200 / 400 = 50
// and the height allows 50 × 4 / 5 = 40, so 40 pixels is used.
void TDigitalClock::AdjustFontToSize()
{
    if (!autoSize_)
        return;
    const int spareHeight = height() - 4;
    const int spareWidth = width() - 30;
    if (spareHeight <= 0 || spareWidth <= 0)
        return;
    QString sample = QStringLiteral("88888");
    if (showSeconds_)
        sample += QStringLiteral("888");
    QFont sized = font();
    // Text width grows linearly with the pixel size: measure once, then scale.
    constexpr int kProbe = 100;
    sized.setPixelSize(kProbe);
    const QFontMetrics probe(sized);
    if (twelveHour_) {
        const QString &am = Texts().am;
        const QString &pm = Texts().pm;
        sample += u' ' + (probe.horizontalAdvance(am) >= probe.horizontalAdvance(pm) ? am : pm);
    }
    const int probeWidth = probe.horizontalAdvance(sample);
    const int byHeight = spareHeight * 4 / 5;
    const int byWidth = probeWidth > 0 ? kProbe * spareWidth / probeWidth : byHeight;
    const int size = std::min(byHeight, byWidth);
    // Skipping an unchanged size avoids a setFont call and the FontChange repaint it brings.
    if (size <= 0 || size == font().pixelSize())
        return;
    sized.setPixelSize(size);
    setFont(sized);
}

// A locale change drops the cached separator and designators, then refits the font, since their
// widths may differ.
void TDigitalClock::changeEvent(QEvent *e)
{
    ApplicationCore::Guard(this, [&] {
        if (e->type() == QEvent::LocaleChange) {
            texts_.reset();
            update();
            AdjustFontToSize();
        } else if (e->type() == QEvent::FontChange) {
            update();
        }
    });
    QWidget::changeEvent(e);
}

void TDigitalClock::resizeEvent(QResizeEvent *e)
{
    ApplicationCore::Guard(this, [&] { AdjustFontToSize(); });
    QWidget::resizeEvent(e);
}

void TDigitalClock::paintEvent(QPaintEvent *)
{
    ApplicationCore::Guard(this, [&] {
        QPainter p(this);
        PaintBevels(p);
        p.fillRect(DrawingRect(), palette().color(backgroundRole()));
        if (showMode_ == scDigital)
            PaintDigital(p);
        else
            PaintAnalog(p);
    });
}

void TDigitalClock::PaintBevels(QPainter &p) const
{
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    auto frame = [&](const QRect &r, const QColor &topLeft, const QColor &bottomRight) {
        p.setPen(topLeft);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(bottomRight);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    };
    const QRect outer = rect();
    frame(outer, light, dark); // raised
    const int inner = kBevelWidth + kBorderWidth;
    frame(outer.adjusted(inner, inner, -inner, -inner), dark, light); // lowered
}

// Recording the drawn parts here keeps InvalidateCells comparing against what is on screen after a
// full repaint.
void TDigitalClock::PaintDigital(QPainter &p)
{
    // Qt clips to what a tick invalidated, so drawing every cell costs only
    // the changed ones on screen.
    const Layout layout = MakeLayout(shown_);
    const QColor background = palette().color(backgroundRole());
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    for (int i = 0; i < layout.cells && i < layout.text.size(); ++i) {
        const QRect &cell = layout.cellRects[static_cast<size_t>(i)];
        p.fillRect(cell, background);
        p.drawText(cell, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, layout.text.at(i));
    }
    p.drawText(layout.suffixRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
               layout.text.mid(layout.cells));
    drawnHour12_ = shown_.hour() % 12;
    drawnMinute_ = shown_.minute();
    drawnSecond_ = shown_.second();
}

// Nothing is drawn when the face would be 4 pixels or less across. Angles run clockwise from
// twelve (x = sin, y = -cos). At 3:30:00 the count is 12600 s, so the hour hand sits at 12600 /
// 43200 ≈ 0.29 turns and the minute hand at 0.5 turns.
void TDigitalClock::PaintAnalog(QPainter &p) const
{
    const QRect area = DrawingRect();
    const int side = std::min(area.width(), area.height());
    if (side <= 4)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(area.center());
    const double radius = side / 2.0 - 2;
    // Sixty dots at 90% of the radius; every fifth is a larger hour mark in the dots colour.
    for (int mark = 0; mark < 60; ++mark) {
        const bool hourMark = mark % 5 == 0;
        const double angle = mark * M_PI / 30;
        const QPointF at(std::sin(angle) * radius * 0.9, -std::cos(angle) * radius * 0.9);
        const double size = hourMark ? std::max(2.0, radius / 12) : std::max(1.0, radius / 30);
        p.setPen(Qt::NoPen);
        p.setBrush(hourMark ? dotsColor_ : palette().color(foregroundRole()));
        p.drawEllipse(at, size / 2, size / 2);
    }
    auto hand = [&](double turns, double length, int width) {
        const double angle = turns * 2 * M_PI;
        p.setPen(QPen(palette().color(foregroundRole()), width, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, 0), QPointF(std::sin(angle) * length, -std::cos(angle) * length));
    };
    const double seconds = shown_.hour() % 12 * 3600 + shown_.minute() * 60 + shown_.second();
    hand(seconds / 43200, radius * 0.5, 3);
    hand(std::fmod(seconds, 3600) / 3600, radius * 0.75, 2);
    if (showSeconds_)
        hand(shown_.second() / 60.0, radius * 0.85, 1);
}
