#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/TStreamSocket.h"

class QIODevice;

// A TCP socket with a fixed receive buffer and a fixed send buffer between the
// network and its user. Data moves only through the buffers: the plain Send
// and Receive refuse to work. Both buffers keep their bytes packed at the front.
class TBufferedSocketBase : public TStreamSocket {
public:
    using TNotifyEvent = std::function<void(TBufferedSocketBase *Sender)>;

    // The value FindInReadBuffer returns when there is no occurrence.
    static constexpr int NotFound = 2147483647;
    static constexpr int DefaultBufferSize = 1024;

    explicit TBufferedSocketBase(TSockCtrl *owner);
    ~TBufferedSocketBase() override;

    // Network side: receive before the owner's OnRead, send before its OnWrite.
    void DoRead() override;
    void DoWrite() override;
    // Both raise: a buffered socket is used through its buffers only.
    int Send(const void *buffer, int length) override;
    int Receive(void *buffer, int length) override;

    // Notifications, each firing its event.
    virtual void DoReadBufferEmpty();
    // Fires OnReadBufferFull, then raises when the handler left the buffer full.
    virtual void DoReadBufferFull();
    virtual void DoWriteBufferEmpty();
    virtual void DoWriteBufferFull();
    virtual void DoDataSent();
    virtual void DoDataReceived();

    // Reading: takes bytes from the front of the receive buffer; never touches the network.
    virtual int Read(void *destination, int count);
    virtual int ReadToStream(QIODevice &stream, int count);
    virtual bool ReadBlock(void *destination, int size);
    virtual bool ReadRecord(void *destination);
    // Writing: appends to the send buffer; never sends.
    virtual int Write(const void *source, int count);
    virtual int WriteFromStream(QIODevice &stream, int count);
    virtual bool WriteBlock(const void *source, int size);
    virtual bool WriteRecord(const void *source);
    // Lines: up to and including the first complete terminator.
    virtual bool ReadLn(std::string &text, const std::string &terminator, bool keepTerminator);
    virtual bool WriteLn(const std::string &text, const std::string &terminator);
    virtual bool ReadLnToBuffer(char *buffer, int bufferSize, const std::string &terminator, bool keepTerminator);
    virtual bool WriteLnFromBuffer(const char *text, const std::string &terminator);
    // Sends what the send buffer holds until the system would block.
    virtual void Flush();
    // Receives into the free part of the receive buffer until the system would block.
    virtual void Fill();

    // Removes the first n bytes of a buffer, moving the rest to the front.
    void PullUpRead(int n);
    void PullUpWrite(int n);
    // Index just behind the first complete occurrence of text at or after start; NotFound if none.
    int FindInReadBuffer(int start, const std::string &text) const;

    int ReadBufferSize() const { return readBufferSize_; }
    int WriteBufferSize() const { return writeBufferSize_; }
    int ReadCount() const { return readCount_; }
    int WriteCount() const { return writeCount_; }
    int ReadFree() const { return readBufferSize_ - readCount_; }
    int WriteFree() const { return writeBufferSize_ - writeCount_; }
    const char *ReadBuffer() const { return readBuffer_.get(); }
    const char *WriteBuffer() const { return writeBuffer_.get(); }
    // Bytes received into the read buffer over the socket's life.
    uint64_t TotalReceived() const { return totalReceived_; }

    TNotifyEvent OnWriteBufferEmpty;
    TNotifyEvent OnWriteBufferFull;
    TNotifyEvent OnReadBufferEmpty;
    TNotifyEvent OnReadBufferFull;
    TNotifyEvent OnDataSent;
    TNotifyEvent OnDataReceived;
    int RecordSize = 16;

protected:
    // Buffer sizes below 1 raise; descendants may choose other fixed sizes.
    TBufferedSocketBase(TSockCtrl *owner, int readBufferSize, int writeBufferSize);

private:
    // A connection reset seen while receiving or sending ends as a disconnect.
    void DisconnectAfterReset();
    static std::unique_ptr<char[]> AllocateBuffer(int size);
    void Queued(int count);
    static void Fire(const TNotifyEvent &event, TBufferedSocketBase *sender);

    std::unique_ptr<char[]> readBuffer_;
    std::unique_ptr<char[]> writeBuffer_;
    int readBufferSize_ = 0;
    int writeBufferSize_ = 0;
    int readCount_ = 0;
    int writeCount_ = 0;
    uint64_t totalReceived_ = 0;
};
