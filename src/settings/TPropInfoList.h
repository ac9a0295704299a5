#pragma once

#include <string>
#include <vector>

#include <QMetaProperty>

class QObject;

// The readable properties an object declares to the meta-object system. Where
// a class declares a property whose name differs from an inherited one only by
// letter case (a control's "Text" over its base's "text"), the derived one
// hides the inherited one.
class TPropInfoList {
public:
    explicit TPropInfoList(const QObject *object);

    int Count() const { return static_cast<int>(list_.size()); }
    const QMetaProperty &Item(int index) const { return list_[static_cast<size_t>(index)]; }
    // Case-insensitive; null for an unknown name.
    const QMetaProperty *Find(const std::string &name) const;

private:
    std::vector<QMetaProperty> list_;
};
