#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QSize>

#include "ui/TForm.h"

class TIniFile;
class TRegIniFile;
class TWinMinMaxInfo;
class TWindowHook;

enum TPlacementOption : unsigned { fpState = 1, fpPosition = 2, fpActiveControl = 4 };
using TPlacementOptions = unsigned;

// Start the default registry key from the application title instead of the
// executable's name; put a company key in front of it. Neither is used here.
extern bool UseTitleForKey;
extern std::string CompanyKey;

// Saves a window's position, size and state into one section of the registry
// (or of an ini file) and puts them back; hooks the owner window's show,
// close-query and destroy events to do so at the right moments. Its owner
// (QObject parent) is the window; call Loaded() once the window and its
// controls are built.
class TFormPlacement : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;

    explicit TFormPlacement(QObject *owner);
    ~TFormPlacement() override;

    bool Active() const { return active_; }
    void SetActive(bool active) { active_ = active; }
    const std::string &IniFileName() const { return iniFileName_; }
    void SetIniFileName(const std::string &name) { iniFileName_ = name; }
    const std::string &IniSection() const { return iniSection_; }
    void SetIniSection(const std::string &section) { iniSection_ = section; }
    TWinMinMaxInfo *MinMaxInfo() const { return minMaxInfo_; }
    void SetMinMaxInfo(const TWinMinMaxInfo &info);
    TPlacementOptions Options() const { return options_; }
    void SetOptions(TPlacementOptions options) { options_ = options; }
    bool PreventResize() const { return preventResize_; }
    void SetPreventResize(bool prevent);
    bool UseRegistry() const { return useRegistry_; }
    void SetUseRegistry(bool use) { useRegistry_ = use; }

    TNotifyEvent OnSavePlacement;
    TNotifyEvent OnRestorePlacement;

    // The window has been built: hook its events and apply PreventResize and
    // the size limits.
    virtual void Loaded();

    void SaveSettings();
    void RestoreSettings();
    // The save the window's destruction makes (once, "Visible" written as
    // "1"), for a program that ends without destroying its windows.
    void SaveAtEnd();
    void UpdatePlacement();

    // The section and key (or file) actually used.
    std::string EffectiveIniFileName() const;
    std::string EffectiveIniSection() const;

    bool Saved() const { return saved_; }
    bool Restored() const { return restored_; }

    // "Software\" + the executable's file name without directory and extension.
    static std::string DefaultRegistryKey();
    static std::string DefaultIniFileName();
    static std::string DefaultSection(const QObject *component);
    // "(<width>x<height>)" of the primary screen.
    static std::string ScreenSuffix();
    // The running executable's file name, without directory.
    static std::string ExecutableName();

protected:
    virtual void WritePlacement();
    virtual void ReadPlacement();

    // The owner when it is a window, else null.
    TForm *Form() const;
    bool Loading() const { return loading_; }

    // The section operations of the open backend (registry or ini file).
    std::string ReadSectionText(const std::string &section, const std::string &name, const std::string &def);
    void WriteSectionText(const std::string &section, const std::string &name, const std::string &text);
    int ReadSectionInteger(const std::string &section, const std::string &name, int def);
    void WriteSectionInteger(const std::string &section, const std::string &name, int value);
    void WriteSectionFlag(const std::string &section, const std::string &name, bool flag);
    void ClearSection(const std::string &section);
    // The stored settings hold a value that could not be used: the settings
    // file is kept aside before a save replaces it.
    void MarkDamaged(const std::string &reason) const;

private:
    void OpenBackend();
    void CloseBackend();
    void WriteWindowPlacement(TForm *form, const std::string &section);
    void ReadWindowPlacement(TForm *form, const std::string &section, bool position, bool state);
    void HookForm(TForm *form);
    void UnhookForm();
    void FormShow(QObject *sender);
    void FormCloseQuery(QObject *sender, bool &canClose);
    void FormDestroy(QObject *sender);
    void CheckToggleHook();
    void ApplyLimits();
    void MinMaxInfoModified();
    void ReportErrors(const std::function<void()> &action);

    bool active_ = true;
    std::string iniFileName_;
    std::string iniSection_;
    TWinMinMaxInfo *minMaxInfo_;
    TPlacementOptions options_ = 0;
    bool preventResize_ = false;
    bool useRegistry_ = false;

    std::unique_ptr<TRegIniFile> regIniFile_;
    std::unique_ptr<TIniFile> iniFile_;
    TWindowHook *winHook_;
    TForm *hookedForm_ = nullptr;
    TForm::TNotifyEvent saveFormShow_;
    TForm::TCloseQueryEvent saveFormCloseQuery_;
    TForm::TNotifyEvent saveFormDestroy_;
    QSize savedMinSize_, savedMaxSize_;
    bool saved_ = false;
    bool restored_ = false;
    bool destroying_ = false;
    bool defMaximize_ = false;
    bool loading_ = true;
    bool suspended_ = false;
    bool applyingLimits_ = false;
    bool ownerGone_ = false;
};
