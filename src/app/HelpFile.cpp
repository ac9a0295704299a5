/*
 * Picks the help page: the installed copy relative to the executable's folder when it exists,
 * otherwise HARBINET_SOURCE_HELP.
 */
#include "app/HelpFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString DefaultHelpFile()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString installed = bin.absoluteFilePath(QStringLiteral("../share/harbinet/help/index.html"));
    if (QFileInfo::exists(installed))
        return QDir::cleanPath(installed);
    return QStringLiteral(HARBINET_SOURCE_HELP);
}
