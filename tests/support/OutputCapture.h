#pragma once

#include <cstdio>
#include <string>

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

// Sends standard output or standard error (the stream given) to a file of
// its own for as long as it lives, or until Finish().
class OutputCapture {
public:
    explicit OutputCapture(FILE *stream);
    ~OutputCapture() { Restore(); }
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // False when the stream could not be redirected.
    bool Active() const { return saved_ >= 0; }
    QString FileName() const { return file_.fileName(); }

    // Everything written so far; the capture goes on.
    std::string Text();
    // Puts the stream back and returns everything written.
    QByteArray Finish();

private:
    QByteArray Written();
    void Restore();

    FILE *stream_;
    QTemporaryFile file_;
    int saved_ = -1;
};
