#include "settings/TWinMinMaxInfo.h"

#include <algorithm>

TWinMinMaxInfo::TWinMinMaxInfo(QObject *owner) : QObject(owner) {}

void TWinMinMaxInfo::Set(int index, int value)
{
    if (FValues[index] == value)
        return;
    FValues[index] = value;
    if (OnChange)
        OnChange();
}

void TWinMinMaxInfo::Assign(const TWinMinMaxInfo &source)
{
    if (std::equal(std::begin(FValues), std::end(FValues), std::begin(source.FValues)))
        return;
    std::copy(std::begin(source.FValues), std::end(source.FValues), std::begin(FValues));
    if (OnChange)
        OnChange();
}

bool TWinMinMaxInfo::DefaultMinMaxInfo() const
{
    return std::all_of(std::begin(FValues), std::end(FValues), [](int v) { return v == 0; });
}
