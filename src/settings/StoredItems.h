#pragma once

#include <string>
#include <vector>

#include <QPointer>

class QObject;

// One line of a stored-properties list, "Component.Property", with the
// component it names once resolved.
struct TStoredLine {
    std::string Text;
    QPointer<QObject> Object;
};
using TStoredLines = std::vector<TStoredLine>;

enum class TSyncDirection { FromWindow, ToNames };

// Cuts at the first "." and trims both halves; valid only when both are non-empty.
bool SplitStoredItem(const std::string &item, std::string &component, std::string &property);
// "Component.Property", or empty text when either part is empty.
std::string JoinStoredItem(const std::string &component, const std::string &property);

// FromWindow attaches each valid line's component found on the window and
// drops the others; ToNames rewrites each attached line with the component's
// current name and drops the others.
void SyncStoredList(QObject *window, TStoredLines &lines, TSyncDirection direction);

// The window's component of that name (case-insensitive, at any depth), or null.
QObject *FindComponent(const QObject *owner, const std::string &name);
