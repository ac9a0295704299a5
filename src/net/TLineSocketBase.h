#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/TBufferedSocketBase.h"

// Terminator of the lines a line socket cuts and writes.
enum TLineEnd : uint8_t { leCR = 0, leLF = 1, leCRLF = 2 };

enum TLineOption : unsigned {
    loAutoFlush = 1,      // flush after each line written
    loKeepTerminator = 2, // delivered lines end with their terminator
    loAutoReadLines = 4,  // extract lines whenever data arrives
};
using TLineOptions = unsigned;

// A buffered socket that cuts received bytes into lines and reports each through OnLine.
class TLineSocketBase : public TBufferedSocketBase {
public:
    using TLineEvent = std::function<void(TLineSocketBase *Sender, const std::string &Line)>;

    explicit TLineSocketBase(TSockCtrl *owner);

    // Extracts complete lines first; a buffer that stays full of a line too
    // long to deliver is dropped (see the implementation).
    void DoReadBufferFull() override;
    bool WriteLn(const std::string &text, const std::string &terminator) override;
    bool WriteLnFromBuffer(const char *text, const std::string &terminator) override;
    // Receives and extracts lines until nothing more waits on the socket.
    void Fill() override;
    virtual void DoLine(const std::string &line);

    // Takes one line off the receive buffer and reports it; false when there is none.
    bool ExtractLine();
    // The terminator bytes for LineEnd.
    std::string TerminatorText() const;

    TLineEnd LineEnd = leCRLF;
    TLineEvent OnLine;
    TLineOptions LineOptions = loAutoFlush | loAutoReadLines;

private:
    void ExtractLines();

    // Set once a full buffer without a line end was dropped and reported.
    bool overflowReported_ = false;
};
