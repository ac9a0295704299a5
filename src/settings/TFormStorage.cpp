#include "settings/TFormStorage.h"

#include <algorithm>

#include "platform/ApplicationCore.h"
#include "settings/TPropsStorage.h"

TFormStorage::TFormStorage(QObject *owner) : TFormPlacement(owner) {}

TFormStorage::~TFormStorage()
{
    FBeingDestroyed = true;
}

void TFormStorage::Watch(QObject *component)
{
    if (!component || std::find(FWatched.begin(), FWatched.end(), component) != FWatched.end())
        return;
    FWatched.push_back(component);
    connect(component, &QObject::destroyed, this,
            [this](QObject *gone) { ApplicationCore::Guard(this, [&] { Notification(gone); }); });
}

void TFormStorage::SetStoredProps(const TStoredLines &lines)
{
    FStoredProps = lines;
    for (const TStoredLine &line : FStoredProps)
        Watch(line.Object.data());
}

void TFormStorage::SetStoredProps(const std::vector<std::string> &lines)
{
    FStoredProps.clear();
    for (const std::string &text : lines)
        FStoredProps.push_back(TStoredLine{text, nullptr});
    // Once the window is built the lines are resolved at once; before, Loaded does it.
    if (!Loading()) {
        SyncStoredList(parent(), FStoredProps, TSyncDirection::FromWindow);
        for (const TStoredLine &line : FStoredProps)
            Watch(line.Object.data());
    }
}

void TFormStorage::Loaded()
{
    TFormPlacement::Loaded();
    SyncStoredList(parent(), FStoredProps, TSyncDirection::FromWindow);
    for (const TStoredLine &line : FStoredProps)
        Watch(line.Object.data());
}

void TFormStorage::Notification(QObject *component)
{
    FWatched.erase(std::remove(FWatched.begin(), FWatched.end(), component), FWatched.end());
    if (FBeingDestroyed)
        return;
    // The pointer guard may already have let go of the object; lines left without one are its own.
    FStoredProps.erase(std::remove_if(FStoredProps.begin(), FStoredProps.end(),
                                      [&](const TStoredLine &line) {
                                          return line.Object.isNull() || line.Object.data() == component;
                                      }),
                       FStoredProps.end());
}

void TFormStorage::WriteState()
{
    SyncStoredList(parent(), FStoredProps, TSyncDirection::ToNames);
}

void TFormStorage::WritePlacement()
{
    TFormPlacement::WritePlacement();
    WriteStoredProps();
}

void TFormStorage::ReadPlacement()
{
    TFormPlacement::ReadPlacement();
    ReadStoredProps();
}

void TFormStorage::WriteStoredProps()
{
    TPropsStorage storage;
    storage.Section = EffectiveIniSection();
    storage.OnWriteString = [this](const std::string &section, const std::string &name, const std::string &text) {
        WriteSectionText(section, name, text);
    };
    storage.OnEraseSection = [this](const std::string &section) { ClearSection(section); };
    storage.SaveStoredProps(parent(), FStoredProps);
}

void TFormStorage::ReadStoredProps()
{
    try {
        TPropsStorage storage;
        storage.Section = EffectiveIniSection();
        storage.OnReadString = [this](const std::string &section, const std::string &name, const std::string &def) {
            return ReadSectionText(section, name, def);
        };
        storage.OnBadValue = [this](const std::string &reason) { MarkDamaged(reason); };
        storage.LoadStoredProps(parent(), FStoredProps);
    } catch (const std::exception &e) {
        // A damaged value never stops the window from working with what it has.
        MarkDamaged(e.what());
    } catch (...) {
        MarkDamaged("unreadable stored properties");
    }
}
