/*
 * Gathers an object's readable properties that have a known meta type, keeping only one property
 * for each name compared without regard to case. Find then looks a name up case-insensitively in
 * the gathered list.
 */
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
    // Qt numbers inherited properties before the class's own, so walking backwards meets the most
    // derived declaration of a name first.
    for (int i = meta->propertyCount() - 1; i >= 0; --i) {
        const QMetaProperty p = meta->property(i);
        if (!p.isReadable() || !p.metaType().isValid())
            continue;
        // A name that was already seen, ignoring case, belongs to a more derived class and hides
        // this one.
        const bool hidden = std::any_of(list_.begin(), list_.end(),
                                        [&](const QMetaProperty &q) { return str::SameText(q.name(), p.name()); });
        if (!hidden)
            list_.push_back(p);
    }
    // Restores the meta-object order, base class properties first.
    std::reverse(list_.begin(), list_.end());
}

const QMetaProperty *TPropInfoList::Find(const std::string &name) const
{
    const auto it =
        std::find_if(list_.begin(), list_.end(), [&](const QMetaProperty &p) { return str::SameText(p.name(), name); });
    // The pointer refers into list_ and is valid only while this list is alive.
    return it == list_.end() ? nullptr : &*it;
}
