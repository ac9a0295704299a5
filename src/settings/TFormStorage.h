#pragma once

#include <string>
#include <vector>

#include "settings/StoredItems.h"
#include "settings/TFormPlacement.h"

// A form placement that also saves and restores a list of its window's
// controls' properties ("Component.Property" lines) in the same section.
class TFormStorage : public TFormPlacement {
    Q_OBJECT
public:
    explicit TFormStorage(QObject *owner);
    ~TFormStorage() override;

    TStoredLines &StoredProps() { return storedProps_; }
    // Copies the lines with the components already attached to them.
    void SetStoredProps(const TStoredLines &lines);
    // Lines by text; their components are attached by Loaded (at once when
    // the window is already loaded).
    void SetStoredProps(const std::vector<std::string> &lines);

    // Hooks the window and resolves the lines against it.
    void Loaded() override;
    // A component went away: its lines go too.
    void Notification(QObject *component);
    // Before the component is written out: the lines name the components as
    // they are called now.
    void WriteState();

    void WriteStoredProps();
    // Every error inside is swallowed.
    void ReadStoredProps();

protected:
    void WritePlacement() override;
    void ReadPlacement() override;

private:
    void Watch(QObject *component);

    TStoredLines storedProps_;
    std::vector<QObject *> watched_;
    bool beingDestroyed_ = false;
};
