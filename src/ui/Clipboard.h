#pragma once

#include <QString>

// Plain text on the desktop clipboard.
namespace win {

void SetClipboardText(const QString &text);
QString GetClipboardText();

} // namespace win
