#pragma once

#include <cstdint>
#include <functional>

#include <QString>
#include <QUrl>

#include "platform/ProcessLaunch.h"

class QWidget;

// Opening things the way the desktop shell does: an executable file is started
// directly; a URL, a document or any other file opens with the desktop's
// default handler.
namespace win {

// Result codes: above 32 means success.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_NOASSOC = 31;
constexpr intptr_t SHELL_OK = 42;

struct ShellExecuteRequest {
    QWidget *Owner = nullptr;
    QString Verb;       // "open" or empty for the default action
    QString File;       // program, document path or URL
    QString Parameters; // passed as one argument when not empty
    QString Directory;  // working directory of a started program
    int ShowCmd = 0;
    ProcessExitHandler OnExit; // learns when a started program has ended
};

// The local file a request names: a bare name (no "/") with no Directory is
// the program of that name on PATH (empty when there is none, so a bare name
// never picks up a file from the current directory); any other relative File
// is taken relative to Directory.
QString ShellTarget(const QString &file, const QString &directory);

// Starts or opens File, as ShellTarget finds it, or opens a URL.
intptr_t ShellExecute(QWidget *owner, const QString &verb, const QString &file, const QString &parameters,
                      const QString &directory, int showCmd, ProcessExitHandler onExit = {});
// The real work behind ShellExecute, bypassing any installed handler.
intptr_t ShellExecuteDirect(const ShellExecuteRequest &request);
// Tests observe calls by installing a handler; an empty one restores the real shell.
void SetShellExecuteHandler(std::function<intptr_t(const ShellExecuteRequest &)> handler);

// Opens a URL or a local document with the desktop's default handler.
bool OpenDocument(const QUrl &url);
// Replaces the desktop opener (tests); an empty one restores it.
void SetDocumentOpener(std::function<bool(const QUrl &)> opener);

} // namespace win
