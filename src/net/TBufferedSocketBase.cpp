/*
 * Puts two fixed byte buffers between a stream socket and its user. Network notifications drive
 * the network side: DoRead calls Fill, which receives once into the free tail of the read buffer,
 * and DoWrite calls Flush, which sends from the front of the write buffer for as long as each send
 * takes bytes. The user side only copies: Read, ReadBlock and ReadLn take bytes from the front and
 * PullUpRead shifts the rest down, while Write, WriteBlock and WriteLn append behind writeCount_.
 * After each handler call the code checks the lifetime token before touching the object again.
 */
#include "net/TBufferedSocketBase.h"

#include <algorithm>
#include <cstring>

#include <QIODevice>

#include "net/EBufferedSocketException.h"

namespace {

constexpr const char *kBufferedSendReceive = "Recv or Send cannot be called on a buffered socket.";
constexpr const char *kBadBufferSize = "Cannot change buffer size - data will be lost.";
constexpr const char *kPullUpTooLarge = "Cannot pull up buffer - amount to pull up larger than total buffer.";
constexpr const char *kReadBufferFull = "Read buffer full, user did not flush";
constexpr const char *kWriteBufferFull = "Write buffer full, user did not flush";
constexpr const char *kBlockTooLarge = "Block size is larger than buffer size.";
constexpr const char *kBlockSizeZero = "Cannot read block/record - size is zero.";

// Removes the first n of count held bytes; returns the new count.
int PullUp(char *buffer, int size, int count, int n)
{
    // More than is held would leave a negative count and stale bytes in front.
    if (n < 0 || n > size || n > count)
        throw EBufferedSocketException(kPullUpTooLarge);
    // Example: with count 10 and n 4, the last 6 bytes move to the front and 6 is returned; n
    // equal to count moves nothing and empties the buffer.
    std::memmove(buffer, buffer + n, static_cast<size_t>(count - n));
    return count - n;
}

} // namespace

TBufferedSocketBase::TBufferedSocketBase(TSockCtrl *owner)
    : TBufferedSocketBase(owner, DefaultBufferSize, DefaultBufferSize)
{
}

TBufferedSocketBase::TBufferedSocketBase(TSockCtrl *owner, int readBufferSize, int writeBufferSize)
    : TStreamSocket(owner), readBuffer_(AllocateBuffer(readBufferSize)), writeBuffer_(AllocateBuffer(writeBufferSize)),
      readBufferSize_(readBufferSize), writeBufferSize_(writeBufferSize)
{
}

TBufferedSocketBase::~TBufferedSocketBase() = default;

std::unique_ptr<char[]> TBufferedSocketBase::AllocateBuffer(int size)
{
    // Zero or negative sizes raise before anything is allocated, so every constructed socket has
    // two non-empty buffers.
    if (size < 1)
        throw EBufferedSocketException(kBadBufferSize);
    return std::make_unique<char[]>(static_cast<size_t>(size)); // zero-filled
}

void TBufferedSocketBase::Fire(const TNotifyEvent &event, TBufferedSocketBase *sender)
{
    if (event)
        event(sender);
}

void TBufferedSocketBase::DoRead()
{
    // Fill runs first, so the owner's read handler already sees the new bytes. The base handler is
    // skipped if the lifetime token expired during Fill.
    const std::weak_ptr<char> alive = Lifetime();
    Fill();
    if (!alive.expired())
        TStreamSocket::DoRead();
}

void TBufferedSocketBase::DoWrite()
{
    const std::weak_ptr<char> alive = Lifetime();
    Flush();
    if (!alive.expired())
        TStreamSocket::DoWrite();
}

int TBufferedSocketBase::Send(const void *, int)
{
    throw EBufferedSocketException(kBufferedSendReceive);
}

int TBufferedSocketBase::Receive(void *, int)
{
    throw EBufferedSocketException(kBufferedSendReceive);
}

void TBufferedSocketBase::DoReadBufferEmpty()
{
    Fire(OnReadBufferEmpty, this);
}

void TBufferedSocketBase::DoReadBufferFull()
{
    const std::weak_ptr<char> alive = Lifetime();
    Fire(OnReadBufferFull, this);
    // Raises only if the handler left the buffer completely full; a handler that read even one
    // byte lets Fill return normally.
    if (!alive.expired() && readCount_ >= readBufferSize_)
        throw EBufferedSocketException(kReadBufferFull);
}

void TBufferedSocketBase::DoWriteBufferEmpty()
{
    Fire(OnWriteBufferEmpty, this);
}

void TBufferedSocketBase::DoWriteBufferFull()
{
    Fire(OnWriteBufferFull, this);
}

void TBufferedSocketBase::DoDataSent()
{
    Fire(OnDataSent, this);
}

void TBufferedSocketBase::DoDataReceived()
{
    Fire(OnDataReceived, this);
}

void TBufferedSocketBase::PullUpRead(int n)
{
    readCount_ = PullUp(readBuffer_.get(), readBufferSize_, readCount_, n);
    // Fires the empty event only when this call removed bytes and nothing is left; PullUpRead(0)
    // on an empty buffer stays silent.
    if (n > 0 && readCount_ == 0)
        DoReadBufferEmpty();
}

void TBufferedSocketBase::PullUpWrite(int n)
{
    writeCount_ = PullUp(writeBuffer_.get(), writeBufferSize_, writeCount_, n);
    if (n > 0 && writeCount_ == 0)
        DoWriteBufferEmpty();
}

int TBufferedSocketBase::FindInReadBuffer(int start, const std::string &text) const
{
    if (!readBuffer_ || start < 0 || start >= readCount_ || text.empty())
        return NotFound;
    const char *first = readBuffer_.get() + start;
    const char *last = readBuffer_.get() + readCount_;
    const char *hit = std::search(first, last, text.begin(), text.end());
    if (hit == last)
        return NotFound;
    // The result is the index just behind the match, which is also the byte count to pull up: for
    // "ab\r\ncd" and "\r\n" the hit is at 2 and the result is 4.
    return static_cast<int>(hit - readBuffer_.get()) + static_cast<int>(text.size());
}

int TBufferedSocketBase::Read(void *destination, int count)
{
    // A count above readCount_ is cut to what is held, and a negative one becomes 0; the return
    // value is the number of bytes actually copied.
    const int n = std::clamp(count, 0, readCount_);
    if (n > 0)
        std::memcpy(destination, readBuffer_.get(), static_cast<size_t>(n));
    PullUpRead(n);
    return n;
}

int TBufferedSocketBase::ReadToStream(QIODevice &stream, int count)
{
    const int n = std::clamp(count, 0, readCount_);
    if (n == 0)
        return 0;
    // Only what the stream took leaves the buffer, so a failing stream loses nothing.
    const int written = static_cast<int>(std::max<qint64>(0, stream.write(readBuffer_.get(), n)));
    // When write reports -1, written is 0, so nothing is pulled up.
    PullUpRead(written);
    return written;
}

bool TBufferedSocketBase::ReadBlock(void *destination, int size)
{
    if (size == 0)
        throw EBufferedSocketException(kBlockSizeZero);
    // A size larger than what is held returns false and leaves the buffer alone, so the caller can
    // try again after more data arrives.
    if (size < 0 || readCount_ < size)
        return false;
    Read(destination, size);
    return true;
}

bool TBufferedSocketBase::ReadRecord(void *destination)
{
    return ReadBlock(destination, RecordSize);
}

void TBufferedSocketBase::Queued(int count)
{
    writeCount_ += count;
    // Fires the full event each time a positive amount leaves the buffer at capacity.
    if (count > 0 && writeCount_ >= writeBufferSize_)
        DoWriteBufferFull();
}

int TBufferedSocketBase::Write(const void *source, int count)
{
    // Only a request larger than the whole buffer throws. A request that merely exceeds the free
    // space is cut to WriteFree, and the shorter count is returned.
    if (count > writeBufferSize_)
        throw EBufferedSocketException(kWriteBufferFull);
    const int n = std::clamp(count, 0, WriteFree());
    if (n > 0)
        std::memcpy(writeBuffer_.get() + writeCount_, source, static_cast<size_t>(n));
    Queued(n);
    return n;
}

int TBufferedSocketBase::WriteFromStream(QIODevice &stream, int count)
{
    if (count > writeBufferSize_)
        throw EBufferedSocketException(kWriteBufferFull);
    const int n = std::clamp(count, 0, WriteFree());
    if (n == 0)
        return 0;
    const int got = static_cast<int>(std::max<qint64>(0, stream.read(writeBuffer_.get() + writeCount_, n)));
    Queued(got);
    return got;
}

bool TBufferedSocketBase::WriteBlock(const void *source, int size)
{
    // Unlike Write, this is all or nothing: a block that does not fit the free space throws, and a
    // size of 0 or less writes nothing and returns true.
    if (size > WriteFree())
        throw EBufferedSocketException(kBlockTooLarge);
    if (size <= 0)
        return true;
    std::memcpy(writeBuffer_.get() + writeCount_, source, static_cast<size_t>(size));
    Queued(size);
    return true;
}

bool TBufferedSocketBase::WriteRecord(const void *source)
{
    return WriteBlock(source, RecordSize);
}

bool TBufferedSocketBase::ReadLn(std::string &text, const std::string &terminator, bool keepTerminator)
{
    const int end = FindInReadBuffer(0, terminator);
    if (end == NotFound)
        return false;
    // Example: for buffer "ab\r\ncd" and terminator "\r\n", end is 4, the text is "ab" (or
    // "ab\r\n" when kept), and "cd" stays at the front. An empty terminator gives NotFound, so the
    // result is false.
    const int length = keepTerminator ? end : end - static_cast<int>(terminator.size());
    text.assign(readBuffer_.get(), static_cast<size_t>(length));
    PullUpRead(end);
    return true;
}

bool TBufferedSocketBase::WriteLn(const std::string &text, const std::string &terminator)
{
    // Checked first so that text and terminator go in together or not at all; each WriteBlock
    // below then fits.
    if (static_cast<size_t>(WriteFree()) < text.size() + terminator.size())
        return false;
    bool result = WriteBlock(text.data(), static_cast<int>(text.size()));
    if (!terminator.empty())
        result = WriteBlock(terminator.data(), static_cast<int>(terminator.size()));
    return result;
}

bool TBufferedSocketBase::ReadLnToBuffer(char *buffer, int bufferSize, const std::string &terminator,
                                         bool keepTerminator)
{
    const int end = FindInReadBuffer(0, terminator);
    // The line and its terminating zero must fit: with bufferSize 5, end 4 is accepted and end 5
    // refused, and a refusal leaves the read buffer untouched.
    if (end == NotFound || end > bufferSize - 1)
        return false;
    const int length = keepTerminator ? end : end - static_cast<int>(terminator.size());
    std::memcpy(buffer, readBuffer_.get(), static_cast<size_t>(length));
    buffer[length] = '\0';
    PullUpRead(end);
    return true;
}

bool TBufferedSocketBase::WriteLnFromBuffer(const char *text, const std::string &terminator)
{
    // A null pointer is written as an empty line, so only the terminator is queued.
    return TBufferedSocketBase::WriteLn(std::string(text ? text : ""), terminator);
}

void TBufferedSocketBase::Flush()
{
    if (writeCount_ == 0)
        return;
    const std::weak_ptr<char> alive = Lifetime();
    try {
        int sent = 0;
        do {
            // Calls the stream socket's own Send, since this class's Send always throws; a result
            // of 0 or less ends the loop with the rest still queued.
            sent = TStreamSocket::Send(writeBuffer_.get(), writeCount_);
            if (sent > 0) {
                PullUpWrite(sent);
                if (!alive.expired())
                    DoDataSent();
            }
        } while (sent > 0 && !alive.expired() && writeCount_ > 0);
    } catch (const ESockError &) {
        // Only a connection reset on a socket whose lifetime token is still alive becomes a
        // disconnect; every other socket error is rethrown.
        if (alive.expired() || LastError != wsock::WSAECONNRESET)
            throw;
        DisconnectAfterReset();
    }
}

void TBufferedSocketBase::Fill()
{
    const std::weak_ptr<char> alive = Lifetime();
    try {
        // One receive per read notification: the library announces again
        // while data waits, so a peer that sends faster than we read gets one
        // turn among all the others instead of keeping us here. A full
        // buffer has no room to receive into; asking the system for 0 bytes
        // would only re-arm the read notification and spin.
        if (ReadFree() <= 0)
            return;
        // Receives at most ReadFree bytes into the free tail, so readCount_ cannot pass
        // readBufferSize_.
        const int received = TStreamSocket::Receive(readBuffer_.get() + readCount_, ReadFree());
        if (received <= 0)
            return;
        readCount_ += received;
        totalReceived_ += static_cast<uint64_t>(received);
        DoDataReceived();
        // Checked after DoDataReceived, whose handler may already have read bytes out and made
        // room.
        if (!alive.expired() && readCount_ == readBufferSize_)
            DoReadBufferFull();
    } catch (const ESockError &) {
        if (alive.expired() || LastError != wsock::WSAECONNRESET)
            throw;
        DisconnectAfterReset();
    }
}

void TBufferedSocketBase::DisconnectAfterReset()
{
    // Inside Close (the drain) the socket is already on its way out: one
    // disconnect report is enough.
    if (Connected())
        Disconnect();
}
