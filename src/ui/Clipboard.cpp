/*
 * Reads and writes plain text on the clipboard. When the clipboard pointer is null, setting does
 * nothing and reading returns an empty string.
 */
#include "ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace win {

void SetClipboardText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

QString GetClipboardText()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

} // namespace win
