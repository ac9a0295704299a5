#include "settings/TPropInfoList.h"

#include <algorithm>

#include <QMetaObject>
#include <QObject>

#include "core/StrUtils.h"

TPropInfoList::TPropInfoList(const QObject *object)
{
    if (!object)
        return;
    const QMetaObject *meta = object->metaObject();
    for (int i = meta->propertyCount() - 1; i >= 0; --i) {
        const QMetaProperty p = meta->property(i);
        if (!p.isReadable() || !p.metaType().isValid())
            continue;
        const bool hidden = std::any_of(FList.begin(), FList.end(),
                                        [&](const QMetaProperty &q) { return str::SameText(q.name(), p.name()); });
        if (!hidden)
            FList.push_back(p);
    }
    std::reverse(FList.begin(), FList.end());
}

const QMetaProperty *TPropInfoList::Find(const std::string &name) const
{
    const auto it =
        std::find_if(FList.begin(), FList.end(), [&](const QMetaProperty &p) { return str::SameText(p.name(), name); });
    return it == FList.end() ? nullptr : &*it;
}
