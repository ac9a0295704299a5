/*
 * Opens files and URLs the way a desktop shell does. ShellExecute sends each request to the
 * installed test handler, or else to ShellExecuteDirect. ShellExecuteDirect opens URLs and
 * non-executable files through OpenDocument, and starts executables through SpawnProgram. Failures
 * are reported as SE_ERR_* codes, and SHELL_OK means success.
 */
#include "ui/Shell.h"

#include <cerrno>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace win {
namespace {

// The handler and the opener are function-local statics: each one is empty until a setter installs
// one, and setting an empty function restores the real path.
std::function<intptr_t(const ShellExecuteRequest &)> &ExecuteHandler()
{
    static std::function<intptr_t(const ShellExecuteRequest &)> handler;
    return handler;
}

std::function<bool(const QUrl &)> &Opener()
{
    static std::function<bool(const QUrl &)> opener;
    return opener;
}

// "http://...", "mailto:..."; a one-letter scheme would be a drive, not a URL.
bool LooksLikeUrl(const QString &file)
{
    // The scheme must be at least two characters before the colon, so "http:" matches but "C:"
    // does not.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(file).hasMatch() && !file.startsWith(u'/');
}

// Maps the errno from a failed spawn to a shell error code; any errno not listed becomes
// SE_ERR_NOASSOC.
intptr_t FromErrno(int err)
{
    switch (err) {
    case ENOENT:
        return SE_ERR_FNF;
    case ENOTDIR:
        return SE_ERR_PNF;
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOMEM:
        return SE_ERR_OOM;
    default:
        return SE_ERR_NOASSOC;
    }
}

} // namespace

QString ShellTarget(const QString &file, const QString &directory)
{
    // A bare name with no directory is looked up with FindProgramOnPath and never taken relative
    // to the current directory.
    if (directory.isEmpty() && !file.contains(u'/'))
        return QFile::decodeName(QByteArray::fromStdString(FindProgramOnPath(QFile::encodeName(file).toStdString())));
    if (QFileInfo(file).isRelative() && !directory.isEmpty())
        return QDir(directory).filePath(file);
    return file;
}

intptr_t ShellExecute(QWidget *owner, const QString &verb, const QString &file, const QString &parameters,
                      const QString &directory, int showCmd, ProcessExitHandler onExit)
{
    ShellExecuteRequest request{owner, verb, file, parameters, directory, showCmd, std::move(onExit)};
    if (ExecuteHandler())
        return ExecuteHandler()(request);
    return ShellExecuteDirect(request);
}

intptr_t ShellExecuteDirect(const ShellExecuteRequest &request)
{
    const QString &file = request.File;
    // A file that is empty or only whitespace is reported as not found before any lookup.
    if (file.trimmed().isEmpty())
        return SE_ERR_FNF;
    if (LooksLikeUrl(file))
        return OpenDocument(QUrl(file)) ? SHELL_OK : SE_ERR_NOASSOC;

    const QString path = ShellTarget(file, request.Directory);
    const QFileInfo info(path);
    // File existence is checked before Directory, so a missing file in a missing directory gives
    // SE_ERR_FNF, not SE_ERR_PNF.
    if (!info.exists())
        return SE_ERR_FNF;
    if (!request.Directory.isEmpty() && !QFileInfo(request.Directory).isDir())
        return SE_ERR_PNF;
    const std::string native = QFile::encodeName(path).toStdString();
    if (IsExecutableFile(native)) {
        std::vector<std::string> args;
        // Parameters are not split: "a b" reaches the program as one argument.
        if (!request.Parameters.isEmpty())
            args.push_back(request.Parameters.toStdString());
        const SpawnResult r =
            SpawnProgram(native, QFile::encodeName(request.Directory).toStdString(), args, request.OnExit);
        // Error 0 from SpawnProgram means the program started; any other value is mapped through
        // FromErrno.
        return r.Error == 0 ? SHELL_OK : FromErrno(r.Error);
    }
    // Any existing file that is not executable goes to the desktop's default handler as an
    // absolute file URL.
    return OpenDocument(QUrl::fromLocalFile(info.absoluteFilePath())) ? SHELL_OK : SE_ERR_NOASSOC;
}

void SetShellExecuteHandler(std::function<intptr_t(const ShellExecuteRequest &)> handler)
{
    ExecuteHandler() = std::move(handler);
}

bool OpenDocument(const QUrl &url)
{
    if (Opener())
        return Opener()(url);
    return QDesktopServices::openUrl(url);
}

void SetDocumentOpener(std::function<bool(const QUrl &)> opener)
{
    Opener() = std::move(opener);
}

} // namespace win
