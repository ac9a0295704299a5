/*
 * Parses and rebuilds "Component.Property" lines and binds each one to the window's child object
 * of that name. SyncStoredList works in two directions: FromWindow attaches the found objects to
 * the lines, and ToNames rewrites each line's text from the attached object's current name. Either
 * way, a line that cannot be resolved is removed from the list.
 */
#include "settings/StoredItems.h"

#include <QObject>

#include "core/StrUtils.h"

bool SplitStoredItem(const std::string &item, std::string &component, std::string &property)
{
    // The cut is at the first dot: "a.b.c" gives component "a" and property "b.c". Without a dot,
    // the whole trimmed text goes to component and false is returned.
    const size_t dot = item.find('.');
    if (dot == std::string::npos) {
        component = str::Trim(item);
        property.clear();
        return false;
    }
    component = str::Trim(std::string_view(item).substr(0, dot));
    property = str::Trim(std::string_view(item).substr(dot + 1));
    return !component.empty() && !property.empty();
}

std::string JoinStoredItem(const std::string &component, const std::string &property)
{
    if (component.empty() || property.empty())
        return {};
    return component + "." + property;
}

QObject *FindComponent(const QObject *owner, const std::string &name)
{
    if (!owner || name.empty())
        return nullptr;
    // Breadth first, so a component directly on the window wins over a deeper namesake.
    std::vector<const QObject *> level{owner};
    while (!level.empty()) {
        std::vector<const QObject *> next;
        for (const QObject *o : level) {
            // The owner itself is never matched, only its descendants, level by level.
            for (QObject *child : o->children()) {
                if (str::SameText(child->objectName().toStdString(), name))
                    return child;
                next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return nullptr;
}

void SyncStoredList(QObject *window, TStoredLines &lines, TSyncDirection direction)
{
    // Walks backwards so that erasing a line leaves the lines not yet visited at their indexes.
    for (size_t i = lines.size(); i-- > 0;) {
        TStoredLine &line = lines[i];
        std::string component, property;
        const bool valid = SplitStoredItem(line.Text, component, property);
        bool keep = false;
        if (direction == TSyncDirection::FromWindow) {
            QObject *found = valid ? FindComponent(window, component) : nullptr;
            line.Object = found;
            keep = found != nullptr;
        } else if (valid && line.Object) {
            line.Text = JoinStoredItem(line.Object->objectName().toStdString(), property);
            keep = !line.Text.empty();
        }
        if (!keep)
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
}
