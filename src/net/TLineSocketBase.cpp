#include "net/TLineSocketBase.h"

#include "net/EBufferedSocketException.h"

TLineSocketBase::TLineSocketBase(TSockCtrl *owner) : TBufferedSocketBase(owner) {}

std::string TLineSocketBase::TerminatorText() const
{
    switch (LineEnd) {
    case leCR:
        return "\r";
    case leLF:
        return "\n";
    case leCRLF:
        break;
    }
    return "\r\n";
}

bool TLineSocketBase::ExtractLine()
{
    if (!(LineOptions & loAutoReadLines))
        return false;
    std::string line;
    if (!ReadLn(line, TerminatorText(), (LineOptions & loKeepTerminator) != 0))
        return false;
    DoLine(line);
    return true;
}

void TLineSocketBase::ExtractLines()
{
    const std::weak_ptr<char> alive = Lifetime();
    while (!alive.expired() && ExtractLine()) {
    }
}

void TLineSocketBase::DoLine(const std::string &line)
{
    if (OnLine)
        OnLine(this, line);
}

void TLineSocketBase::DoReadBufferFull()
{
    const std::weak_ptr<char> alive = Lifetime();
    ExtractLines();
    if (alive.expired() || ReadFree() > 0)
        return;
    if (OnReadBufferFull)
        OnReadBufferFull(this);
    if (alive.expired() || ReadFree() > 0)
        return;
    // A full buffer without a line end can never become a deliverable line:
    // keeping it would stall the connection and fail every later read. The
    // bytes are dropped; the first time is reported, later floods are not.
    PullUpRead(ReadCount());
    if (alive.expired() || overflowReported_)
        return;
    overflowReported_ = true;
    throw EBufferedSocketException("Read buffer full, user did not flush");
}

bool TLineSocketBase::WriteLn(const std::string &text, const std::string &terminator)
{
    const bool result = TBufferedSocketBase::WriteLn(text, terminator);
    if (result && (LineOptions & loAutoFlush))
        Flush();
    return result;
}

bool TLineSocketBase::WriteLnFromBuffer(const char *text, const std::string &terminator)
{
    return WriteLn(std::string(text ? text : ""), terminator);
}

void TLineSocketBase::Fill()
{
    // One bounded pass, as for every buffered socket: what still waits is
    // announced again and read on the next notification.
    const std::weak_ptr<char> alive = Lifetime();
    TBufferedSocketBase::Fill();
    if (!alive.expired())
        ExtractLines();
}
