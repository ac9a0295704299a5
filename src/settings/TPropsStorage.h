#pragma once

#include <functional>
#include <memory>
#include <string>

#include "settings/StoredItems.h"

class QMetaProperty;
class QObject;

// Turns published properties into named text values of one section and back,
// for one save or one load. The backend is reached through three callbacks.
class TPropsStorage {
public:
    using TReadStrEvent =
        std::function<std::string(const std::string &section, const std::string &name, const std::string &def)>;
    using TWriteStrEvent =
        std::function<void(const std::string &section, const std::string &name, const std::string &text)>;
    using TEraseSectEvent = std::function<void(const std::string &section)>;

    TPropsStorage() = default;
    virtual ~TPropsStorage() = default;
    TPropsStorage(const TPropsStorage &) = delete;
    TPropsStorage &operator=(const TPropsStorage &) = delete;

    QObject *AObject = nullptr; // the object whose properties are handled
    QObject *Owner = nullptr;   // resolves component references; set while a list runs
    std::string Prefix;         // put before every property name
    std::string Section;
    TReadStrEvent OnReadString;
    TWriteStrEvent OnWriteString;
    TEraseSectEvent OnEraseSection;
    // A stored value could not be used (wrong type, malformed, out of range);
    // reason names it. The property keeps its value either way.
    std::function<void(const std::string &reason)> OnBadValue;

    virtual std::string ReadValue(const std::string &section, const std::string &name, const std::string &def);
    virtual void WriteValue(const std::string &section, const std::string &name, const std::string &text);
    virtual void ClearSection(const std::string &section);
    virtual std::string ItemName(const std::string &propName) const;
    virtual std::unique_ptr<TPropsStorage> CreateNested() const;

    void SaveStoredProps(QObject *window, TStoredLines &lines);
    void LoadStoredProps(QObject *window, TStoredLines &lines);
    void StoreProperty(const QMetaProperty &prop);
    // Errors are swallowed: the property keeps its value.
    void LoadProperty(const QMetaProperty &prop);

    // Every property of AObject in turn (the nested step).
    void StoreAllProperties();
    void LoadAllProperties();

private:
    void ProcessStoredProps(QObject *window, TStoredLines &lines, bool save);
    void StoreObjectProperty(const QMetaProperty &prop);
    void LoadObjectProperty(const QMetaProperty &prop);
    std::string ListSection(const QMetaProperty &prop) const;
    std::string ComponentReferenceText(const QObject *component) const;
    void ApplyComponentReference(const QMetaProperty &prop, const std::string &text);
    std::unique_ptr<TPropsStorage> NestedFor(QObject *object, const std::string &prefix) const;
    void BadValue(const std::string &reason) const;
};
