/*
 * Extends the form placement with a list of "Component.Property" lines whose values are stored in
 * the same section as the window's position. The lines are tied to live components when the window
 * finishes loading, or at once when text lines are set afterwards. Each tied component is watched
 * so that its lines disappear when it is destroyed. Saving and loading run after the base
 * placement's own values and go through a TPropsStorage whose read, write and erase callbacks
 * point back at this placement's open backend.
 */
#include "settings/TFormStorage.h"

#include <algorithm>

#include "platform/ApplicationCore.h"
#include "settings/TPropsStorage.h"

TFormStorage::TFormStorage(QObject *owner) : TFormPlacement(owner) {}

TFormStorage::~TFormStorage()
{
    // Set so that destroyed signals arriving during teardown only trim watched_ and leave
    // storedProps_ untouched.
    beingDestroyed_ = true;
}

void TFormStorage::Watch(QObject *component)
{
    // A null component or one already in watched_ is skipped, so at most one destroyed connection
    // exists per component.
    if (!component || std::find(watched_.begin(), watched_.end(), component) != watched_.end())
        return;
    watched_.push_back(component);
    // Passing this as the context object drops the connection when the storage itself is
    // destroyed.
    connect(component, &QObject::destroyed, this,
            [this](QObject *gone) { ApplicationCore::Guard(this, [&] { Notification(gone); }); });
}

void TFormStorage::SetStoredProps(const TStoredLines &lines)
{
    // The copied lines already carry their components, so they are only watched and not resolved
    // against the window.
    storedProps_ = lines;
    for (const TStoredLine &line : storedProps_)
        Watch(line.Object.data());
}

void TFormStorage::SetStoredProps(const std::vector<std::string> &lines)
{
    // New lines start with no component; they stay unattached until SyncStoredList resolves them.
    storedProps_.clear();
    for (const std::string &text : lines)
        storedProps_.push_back(TStoredLine{text, nullptr});
    // Once the window is built the lines are resolved at once; before, Loaded does it.
    if (!Loading()) {
        SyncStoredList(parent(), storedProps_, TSyncDirection::FromWindow);
        for (const TStoredLine &line : storedProps_)
            Watch(line.Object.data());
    }
}

void TFormStorage::Loaded()
{
    // The base hooks the window first; resolving the lines afterwards relies on the window's
    // controls already existing.
    TFormPlacement::Loaded();
    SyncStoredList(parent(), storedProps_, TSyncDirection::FromWindow);
    for (const TStoredLine &line : storedProps_)
        Watch(line.Object.data());
}

void TFormStorage::Notification(QObject *component)
{
    // Removes the component from watched_ even during teardown, so a later Watch of the same
    // address is not skipped as a duplicate.
    watched_.erase(std::remove(watched_.begin(), watched_.end(), component), watched_.end());
    if (beingDestroyed_)
        return;
    // The pointer guard may already have let go of the object; lines left without one are its own.
    storedProps_.erase(std::remove_if(storedProps_.begin(), storedProps_.end(),
                                      [&](const TStoredLine &line) {
                                          return line.Object.isNull() || line.Object.data() == component;
                                      }),
                       storedProps_.end());
}

void TFormStorage::WriteState()
{
    // Rewrites each line's text from its attached component, so a renamed component is saved under
    // its current name.
    SyncStoredList(parent(), storedProps_, TSyncDirection::ToNames);
}

void TFormStorage::WritePlacement()
{
    // Position and state are written first, then the property lines, both into the same section.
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
    // Each call builds a fresh storage whose callbacks write through this placement's backend;
    // write errors from the backend propagate to the caller.
    TPropsStorage storage;
    // The properties share the section the placement itself writes to.
    storage.Section = EffectiveIniSection();
    storage.OnWriteString = [this](const std::string &section, const std::string &name, const std::string &text) {
        WriteSectionText(section, name, text);
    };
    // String lists clear their own sub-section before writing, through this callback.
    storage.OnEraseSection = [this](const std::string &section) { ClearSection(section); };
    storage.SaveStoredProps(parent(), storedProps_);
}

void TFormStorage::ReadStoredProps()
{
    try {
        TPropsStorage storage;
        storage.Section = EffectiveIniSection();
        storage.OnReadString = [this](const std::string &section, const std::string &name, const std::string &def) {
            return ReadSectionText(section, name, def);
        };
        // A value that cannot be applied is reported but does not stop the remaining lines from
        // loading.
        storage.OnBadValue = [this](const std::string &reason) { MarkDamaged(reason); };
        storage.LoadStoredProps(parent(), storedProps_);
    } catch (const std::exception &e) {
        // A damaged value never stops the window from working with what it has.
        MarkDamaged(e.what());
    } catch (...) {
        MarkDamaged("unreadable stored properties");
    }
}
