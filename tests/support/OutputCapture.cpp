/*
 * Moves a C stream's descriptor onto a temporary file with dup2 and keeps a duplicate of the old
 * one for Restore. Reads flush first and reopen the file by name. If the file cannot open, nothing
 * is redirected.
 */
#include "support/OutputCapture.h"

#include <unistd.h>

#include <QFile>

OutputCapture::OutputCapture(FILE *stream) : stream_(stream)
{
    // The flush keeps earlier buffered output out of the file.
    std::fflush(stream_);
    if (file_.open()) {
        saved_ = ::dup(::fileno(stream_));
        ::dup2(file_.handle(), ::fileno(stream_));
    }
}

std::string OutputCapture::Text()
{
    return Written().toStdString();
}

QByteArray OutputCapture::Finish()
{
    Restore();
    return Written();
}

QByteArray OutputCapture::Written()
{
    std::fflush(stream_);
    QFile read(file_.fileName());
    return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
}

void OutputCapture::Restore()
{
    if (saved_ < 0)
        return;
    std::fflush(stream_);
    ::dup2(saved_, ::fileno(stream_));
    ::close(saved_);
    saved_ = -1;
}
