/*
 * Declares a QObject whose eight integer limits are published as Q_PROPERTY entries, so
 * property-driven code can read and write them by name. Each getter and setter maps to one fixed
 * slot of values_, and every setter goes through Set, which notifies OnChange. All values start at
 * zero.
 */
#pragma once

#include <functional>

#include <QObject>

// Tracking limits of a window, zero meaning "not set". Any change calls
// OnChange so the owner can re-apply them.
class TWinMinMaxInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(int MaxPosLeft READ MaxPosLeft WRITE SetMaxPosLeft)
    Q_PROPERTY(int MaxPosTop READ MaxPosTop WRITE SetMaxPosTop)
    Q_PROPERTY(int MaxSizeHeight READ MaxSizeHeight WRITE SetMaxSizeHeight)
    Q_PROPERTY(int MaxSizeWidth READ MaxSizeWidth WRITE SetMaxSizeWidth)
    Q_PROPERTY(int MaxTrackHeight READ MaxTrackHeight WRITE SetMaxTrackHeight)
    Q_PROPERTY(int MaxTrackWidth READ MaxTrackWidth WRITE SetMaxTrackWidth)
    Q_PROPERTY(int MinTrackHeight READ MinTrackHeight WRITE SetMinTrackHeight)
    Q_PROPERTY(int MinTrackWidth READ MinTrackWidth WRITE SetMinTrackWidth)
public:
    explicit TWinMinMaxInfo(QObject *owner = nullptr);

    // Called after a value changed, never when a write stores the value already held; an empty
    // function is skipped.
    std::function<void()> OnChange;

    int MaxPosLeft() const { return values_[0]; }
    int MaxPosTop() const { return values_[1]; }
    int MaxSizeHeight() const { return values_[2]; }
    int MaxSizeWidth() const { return values_[3]; }
    int MaxTrackHeight() const { return values_[4]; }
    int MaxTrackWidth() const { return values_[5]; }
    int MinTrackHeight() const { return values_[6]; }
    int MinTrackWidth() const { return values_[7]; }
    void SetMaxPosLeft(int v) { Set(0, v); }
    void SetMaxPosTop(int v) { Set(1, v); }
    void SetMaxSizeHeight(int v) { Set(2, v); }
    void SetMaxSizeWidth(int v) { Set(3, v); }
    void SetMaxTrackHeight(int v) { Set(4, v); }
    void SetMaxTrackWidth(int v) { Set(5, v); }
    void SetMinTrackHeight(int v) { Set(6, v); }
    void SetMinTrackWidth(int v) { Set(7, v); }

    // Copies all eight values (one change notice).
    void Assign(const TWinMinMaxInfo &source);
    bool DefaultMinMaxInfo() const;

private:
    void Set(int index, int value);

    // Slots 0 to 7 follow the property order above; zero-initialized, so a new object counts as
    // default.
    int values_[8] = {};
};
