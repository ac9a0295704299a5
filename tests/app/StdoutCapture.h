#pragma once

#include <cstdio>

#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

// Sends standard output to a file for as long as it lives.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        if (file_.open()) {
            saved_ = ::dup(STDOUT_FILENO);
            ::dup2(file_.handle(), STDOUT_FILENO);
        }
    }
    ~StdoutCapture() { Restore(); }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    bool Active() const { return saved_ >= 0; }
    QString FileName() const { return file_.fileName(); }

    QByteArray Finish()
    {
        Restore();
        QFile read(file_.fileName());
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    }

private:
    void Restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_ = -1;
};

// The log lines with their leading time stamp (and journal prefix) removed; a
// line without a well-formed stamp is kept whole behind "NO STAMP: ", so a
// comparison shows it.
inline QByteArray Unstamped(const QByteArray &output)
{
    static const QRegularExpression stamp(
        QStringLiteral("^(<[0-7]>)?\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "));
    QByteArray result;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line);
        const QRegularExpressionMatch match = stamp.match(text);
        result += match.hasMatch() ? text.mid(match.capturedLength()).toUtf8() : "NO STAMP: " + line;
        result += '\n';
    }
    return result;
}
