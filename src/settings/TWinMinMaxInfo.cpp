/*
 * Keeps eight window-limit integers and calls OnChange only when something actually changes: Set
 * compares one slot, Assign compares all eight and notifies once. DefaultMinMaxInfo is true only
 * while all are zero.
 */
#include "settings/TWinMinMaxInfo.h"

#include <algorithm>

TWinMinMaxInfo::TWinMinMaxInfo(QObject *owner) : QObject(owner) {}

void TWinMinMaxInfo::Set(int index, int value)
{
    if (values_[index] == value)
        return;
    values_[index] = value;
    if (OnChange)
        OnChange();
}

void TWinMinMaxInfo::Assign(const TWinMinMaxInfo &source)
{
    if (std::equal(std::begin(values_), std::end(values_), std::begin(source.values_)))
        return;
    std::copy(std::begin(source.values_), std::end(source.values_), std::begin(values_));
    if (OnChange)
        OnChange();
}

bool TWinMinMaxInfo::DefaultMinMaxInfo() const
{
    return std::all_of(std::begin(values_), std::end(values_), [](int v) { return v == 0; });
}
