/*
 * Saves and restores a form's placement (normal rectangle, show state, and optionally the focused
 * control) in a registry-backed or ini-file section, and holds the form's size within MinMaxInfo
 * or PreventResize limits. After Loaded, it replaces the form's OnShow, OnCloseQuery and OnDestroy
 * handlers with its own, which chain to the saved ones: a show restores, an allowed close saves,
 * and destruction saves once more unless a save already happened. Each save or restore opens one
 * backend for that call, the registry when useRegistry_ is set, and closes it on every exit path.
 * restored_ and saved_ decide whether a save may run; destroying_ is stored as the Visible flag.
 * Size limits are applied again after each show, resize and state change that winHook_ sees while
 * it is active.
 */
#include "settings/TFormPlacement.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <QEvent>
#include <QWindow>

#include "platform/ApplicationCore.h"
#include "platform/ThisProcess.h"
#include "platform/registry/RegistryFile.h"
#include "settings/StoredItems.h"
#include "core/StrUtils.h"
#include "ui/TApplication.h"
#include "settings/TIniFile.h"
#include "settings/TRegIniFile.h"
#include "ui/TScreen.h"
#include "settings/TWinMinMaxInfo.h"
#include "settings/TWindowHook.h"

// Both are read by DefaultRegistryKey on each call.
bool UseTitleForKey = false;
std::string CompanyKey;

namespace {

// Words separated by runs of "," and " ".
std::vector<std::string> Words(const std::string &text)
{
    // Empty runs are skipped: "10, 20,,30" gives "10", "20" and "30".
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ',' || c == ' ') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

int WordAsInt(const std::vector<std::string> &words, size_t index, int def)
{
    // A missing word, or one that is not a number, gives def.
    return index < words.size() ? str::StrToIntDef(words[index], def) : def;
}

std::string FourInts(int a, int b, int c, int d)
{
    return str::Format("%d,%d,%d,%d", a, b, c, d);
}

// The window's placement record with its normal rectangle being the outer
// frame. The frame's position is taken from pos(): after a hidden window is
// moved, Qt reports its frame geometry off by the frame's width until it is
// shown again, which would make every save and restore creep.
win::WINDOWPLACEMENT PlacementOf(const TForm *form)
{
    win::WINDOWPLACEMENT p;
    form->GetPlacement(p);
    if (form->WindowState() == TWindowState::wsNormal) {
        const QPoint at = form->pos();
        p.rcNormalPosition = {at.x(), at.y(), at.x() + form->Width(), at.y() + form->Height()};
    }
    return p;
}

} // namespace

// The default options are set only when the owner is a TForm. The hook reapplies the limits after
// every show, resize and window state change.
TFormPlacement::TFormPlacement(QObject *owner)
    : QObject(owner), minMaxInfo_(new TWinMinMaxInfo(this)), winHook_(new TWindowHook(this))
{
    if (qobject_cast<TForm *>(owner))
        options_ = fpState | fpPosition;
    minMaxInfo_->OnChange = [this] { MinMaxInfoModified(); };
    winHook_->AfterMessage = [this](QEvent *event) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            ApplyLimits();
            break;
        default:
            break;
        }
    };
}

TFormPlacement::~TFormPlacement()
{
    // The backends are dropped before the handlers are restored.
    regIniFile_.reset();
    iniFile_.reset();
    winHook_->SetActive(false);
    UnhookForm();
}

TForm *TFormPlacement::Form() const
{
    // Null when the parent is not a TForm; most methods then do nothing.
    return qobject_cast<TForm *>(parent());
}

std::string TFormPlacement::ExecutableName()
{
    const std::string path = ThisProcess::ExecutablePath();
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    return path.substr(path.rfind('/') + 1);
}

std::string TFormPlacement::DefaultRegistryKey()
{
    std::string base;
    if (UseTitleForKey && Application)
        base = Application->Title().toStdString();
    if (base.empty()) {
        // The check dot > 0 keeps a name like ".app" whole. For example, executable "viewer.bin"
        // with CompanyKey "Co" gives "Software\Co\viewer".
        base = ExecutableName();
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0)
            base.resize(dot);
    }
    if (!CompanyKey.empty())
        base = CompanyKey + "\\" + base;
    return "Software\\" + base;
}

std::string TFormPlacement::DefaultIniFileName()
{
    // For example, "viewer.bin" gives "viewer.INI".
    std::string name = ExecutableName();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name + ".INI";
}

std::string TFormPlacement::DefaultSection(const QObject *component)
{
    if (!component)
        return {};
    // A form uses its class name. A widget inside another form uses the form's class name followed
    // directly by its own name, so button "Ok" in class TMainForm gives "TMainFormOk". Other
    // widgets use their parent widget's name plus their own. Other objects use "FormClass.name"
    // when their parent is a form.
    if (const auto *form = qobject_cast<const TForm *>(component))
        return form->metaObject()->className();
    if (const auto *control = qobject_cast<const QWidget *>(component)) {
        const std::string own = control->objectName().toStdString();
        if (const auto *window = qobject_cast<const TForm *>(control->window()); window && window != control)
            return window->metaObject()->className() + own;
        return control->parentWidget() ? control->parentWidget()->objectName().toStdString() + own : own;
    }
    std::string name = component->objectName().toStdString();
    if (const auto *ownerForm = qobject_cast<const TForm *>(component->parent()))
        name = std::string(ownerForm->metaObject()->className()) + "." + name;
    return name;
}

std::string TFormPlacement::ScreenSuffix()
{
    // For example "(1920x1080)", so that each screen size keeps its own positions; reads fall back
    // to the key without the suffix.
    return str::Format("(%dx%d)", TScreen::Width(), TScreen::Height());
}

std::string TFormPlacement::EffectiveIniFileName() const
{
    if (!iniFileName_.empty())
        return iniFileName_;
    return useRegistry_ ? DefaultRegistryKey() : DefaultIniFileName();
}

std::string TFormPlacement::EffectiveIniSection() const
{
    return iniSection_.empty() ? DefaultSection(parent()) : iniSection_;
}

void TFormPlacement::OpenBackend()
{
    // At most one backend is open at a time; CloseBackend resets both.
    if (regIniFile_ || iniFile_)
        return;
    if (useRegistry_)
        regIniFile_ = std::make_unique<TRegIniFile>(EffectiveIniFileName());
    else
        iniFile_ = std::make_unique<TIniFile>(EffectiveIniFileName());
}

void TFormPlacement::CloseBackend()
{
    // Ending the registry object writes what it changed, together.
    regIniFile_.reset();
    iniFile_.reset();
}

std::string TFormPlacement::ReadSectionText(const std::string &section, const std::string &name, const std::string &def)
{
    // These helpers need a backend opened by OpenBackend; with neither open, iniFile_ would be
    // dereferenced while null.
    return regIniFile_ ? regIniFile_->ReadSectionText(section, name, def)
                       : iniFile_->ReadSectionText(section, name, def);
}

void TFormPlacement::WriteSectionText(const std::string &section, const std::string &name, const std::string &text)
{
    regIniFile_ ? regIniFile_->WriteSectionText(section, name, text) : iniFile_->WriteSectionText(section, name, text);
}

int TFormPlacement::ReadSectionInteger(const std::string &section, const std::string &name, int def)
{
    return regIniFile_ ? regIniFile_->ReadSectionInteger(section, name, def)
                       : iniFile_->ReadSectionInteger(section, name, def);
}

void TFormPlacement::WriteSectionInteger(const std::string &section, const std::string &name, int value)
{
    regIniFile_ ? regIniFile_->WriteSectionInteger(section, name, value)
                : iniFile_->WriteSectionInteger(section, name, value);
}

void TFormPlacement::WriteSectionFlag(const std::string &section, const std::string &name, bool flag)
{
    regIniFile_ ? regIniFile_->WriteSectionFlag(section, name, flag) : iniFile_->WriteSectionFlag(section, name, flag);
}

void TFormPlacement::ClearSection(const std::string &section)
{
    regIniFile_ ? regIniFile_->ClearSection(section) : iniFile_->ClearSection(section);
}

void TFormPlacement::MarkDamaged(const std::string &reason) const
{
    // Only registry storage is marked damaged; an ini file is left as it is.
    if (useRegistry_)
        reg::RegistryFile::MarkDamaged(reason);
}

void TFormPlacement::SaveSettings()
{
    if (!restored_ && active_)
        return; // never overwrite stored settings with the defaults of a run that did not read them
    // The backend is closed before the exception is rethrown. Only the registry needs Commit, and
    // saved_ is set only after the callback returns.
    OpenBackend();
    try {
        WritePlacement();
        if (regIniFile_)
            regIniFile_->Commit();
        if (OnSavePlacement)
            OnSavePlacement(this);
        saved_ = true;
    } catch (...) {
        CloseBackend();
        throw;
    }
    CloseBackend();
}

void TFormPlacement::RestoreSettings()
{
    // Clearing saved_ lets SaveAtEnd save again after this restore.
    saved_ = false;
    OpenBackend();
    try {
        ReadPlacement();
        // restored_ is set before the callback runs, so later saves are allowed even if the
        // callback throws.
        restored_ = true;
        if (OnRestorePlacement)
            OnRestorePlacement(this);
        TForm *form = Form();
        if ((options_ & fpActiveControl) && form) {
            const std::string name = ReadSectionText(EffectiveIniSection(), "ActiveControl", "");
            // An empty or unknown name finds nothing; focus goes only to an enabled control that
            // accepts focus.
            auto *control = qobject_cast<QWidget *>(FindComponent(form, name));
            if (control && control->focusPolicy() != Qt::NoFocus && control->isEnabled())
                control->setFocus();
        }
    } catch (const std::exception &e) {
        // A std::exception also marks the registry damaged with its message; any other exception
        // only closes the backend.
        MarkDamaged(e.what());
        CloseBackend();
        throw;
    } catch (...) {
        CloseBackend();
        throw;
    }
    CloseBackend();
    // The placement is updated only after the backend has been closed.
    UpdatePlacement();
}

void TFormPlacement::WritePlacement()
{
    if (TForm *form = Form()) {
        const std::string section = EffectiveIniSection();
        WriteWindowPlacement(form, section);
        QWidget *active = form->focusWidget();
        if ((options_ & fpActiveControl) && active && active != form)
            WriteSectionText(section, "ActiveControl", active->objectName().toStdString());
        // Visible is true only while SaveAtEnd is running, because that is the only place that
        // sets destroying_.
        WriteSectionFlag(section, "Visible", destroying_);
    }
}

void TFormPlacement::ReadPlacement()
{
    if (TForm *form = Form())
        ReadWindowPlacement(form, EffectiveIniSection(), options_ & fpPosition, options_ & fpState);
}

void TFormPlacement::WriteWindowPlacement(TForm *form, const std::string &section)
{
    win::WINDOWPLACEMENT p = PlacementOf(form);
    // This platform keeps no minimized or maximized positions and no placement flags.
    p.flags = 0;
    // Stored as -1,-1; a main form is stored as minimized when the application is iconic.
    p.ptMinPosition = {-1, -1};
    p.ptMaxPosition = {-1, -1};
    if (Application && Application->MainForm() == form && Application->IsIconic())
        p.showCmd = win::SW_SHOWMINIMIZED;
    const std::string suffix = ScreenSuffix();
    WriteSectionInteger(section, "Flags", static_cast<int>(p.flags));
    WriteSectionInteger(section, "ShowCmd", static_cast<int>(p.showCmd));
    const std::string minMax = FourInts(p.ptMinPosition.x, p.ptMinPosition.y, p.ptMaxPosition.x, p.ptMaxPosition.y);
    // Each position is written twice, under the screen-size suffix and without it, so a read on
    // another screen size still finds one.
    WriteSectionText(section, "MinMaxPos" + suffix, minMax);
    WriteSectionText(section, "MinMaxPos", minMax);
    const win::RECT &r = p.rcNormalPosition;
    const std::string norm = FourInts(r.left, r.top, r.right, r.bottom);
    WriteSectionText(section, "NormPos" + suffix, norm);
    WriteSectionText(section, "NormPos", norm);
}

void TFormPlacement::ReadWindowPlacement(TForm *form, const std::string &section, bool position, bool state)
{
    if (!position && !state)
        return;
    win::WINDOWPLACEMENT p = PlacementOf(form);
    if (position) {
        const std::string suffix = ScreenSuffix();
        // A missing Flags value keeps the form's current flags.
        p.flags = static_cast<uint32_t>(ReadSectionInteger(section, "Flags", static_cast<int>(p.flags)));
        auto readPos = [&](const std::string &name) {
            std::string text = ReadSectionText(section, name + suffix, "");
            return text.empty() ? ReadSectionText(section, name, "") : text;
        };
        const std::string minMax = readPos("MinMaxPos");
        if (!minMax.empty()) {
            const auto w = Words(minMax);
            // Missing words read as 0.
            p.ptMinPosition = {WordAsInt(w, 0, 0), WordAsInt(w, 1, 0)};
            p.ptMaxPosition = {WordAsInt(w, 2, 0), WordAsInt(w, 3, 0)};
        }
        const std::string norm = readPos("NormPos");
        if (!norm.empty()) {
            const auto w = Words(norm);
            const int left = form->pos().x(), top = form->pos().y();
            // Missing words fall back to the current frame. For example, a form at (10,20) of
            // 300x200 with text "100,50" gives {100,50,310,220}.
            p.rcNormalPosition = {WordAsInt(w, 0, left), WordAsInt(w, 1, top), WordAsInt(w, 2, left + form->Width()),
                                  WordAsInt(w, 3, top + form->Height())};
        }
        if (!minMax.empty() || !norm.empty()) {
            win::RECT &r = p.rcNormalPosition;
            // A form that cannot be resized keeps its current size at the stored origin.
            if (!form->IsSizeable()) {
                r.right = r.left + form->Width();
                r.bottom = r.top + form->Height();
            }
            // A rectangle with right at or left of left is not applied.
            if (r.right > r.left) {
                // Applying a position never shows a hidden window.
                if (!form->isVisible())
                    p.showCmd = win::SW_HIDE;
                form->SetPlacement(p);
            }
        }
    }
    if (state) {
        // A main form with default position starts maximized; a ShowCmd value not listed below
        // keeps the state chosen here.
        TWindowState winState = TWindowState::wsNormal;
        const bool isMain = Application && Application->MainForm() == form;
        if (isMain && form->Position() == TPosition::poDefault)
            winState = TWindowState::wsMaximized;
        switch (ReadSectionInteger(section, "ShowCmd", 0)) {
        case win::SW_SHOWNORMAL:
        case win::SW_SHOW:
        case win::SW_RESTORE:
            winState = TWindowState::wsNormal;
            break;
        case win::SW_SHOWMINIMIZED:
        case win::SW_MINIMIZE:
        case win::SW_SHOWMINNOACTIVE:
            winState = TWindowState::wsMinimized;
            break;
        case win::SW_SHOWMAXIMIZED:
            winState = TWindowState::wsMaximized;
            break;
        default:
            break;
        }
        // A minimized main form stays normal itself while the whole application is minimized, and
        // the final update is skipped.
        if (winState == TWindowState::wsMinimized && isMain) {
            form->SetWindowState(TWindowState::wsNormal);
            Application->Minimize();
            return;
        }
        form->SetWindowState(winState);
    }
    form->update();
}

void TFormPlacement::UpdatePlacement()
{
    TForm *form = Form();
    // Nothing happens without a native window, during loading, while PreventResize is on, or while
    // MinMaxInfo holds its default values.
    if (!form || !form->windowHandle() || loading_ || preventResize_ || !minMaxInfo_->DefaultMinMaxInfo())
        return;
    win::WINDOWPLACEMENT p = PlacementOf(form);
    if (!form->isVisible())
        p.showCmd = win::SW_HIDE;
    // A maximized window keeps its border just off the screen.
    const QRect frame = form->frameGeometry(), client = form->geometry();
    // The maximized position is the negative frame thickness: a client area 8 pixels inside the
    // frame on the left gives x = -8.
    p.ptMaxPosition = {-(client.left() - frame.left()), -(frame.bottom() - client.bottom())};
    if (form->BorderStyle() == TBorderStyle::bsNone)
        p.ptMaxPosition = {0, 0};
    form->SetPlacement(p);
}

void TFormPlacement::Loaded()
{
    // PreventResize set during loading only stored the flag; clearing it and setting it again
    // applies it to the form now.
    loading_ = false;
    if (TForm *form = Form()) {
        HookForm(form);
        defMaximize_ = form->BorderIcons() & biMaximize;
        savedMinSize_ = form->minimumSize();
        savedMaxSize_ = form->maximumSize();
        if (preventResize_) {
            preventResize_ = false;
            SetPreventResize(true);
        }
        CheckToggleHook();
    }
}

void TFormPlacement::HookForm(TForm *form)
{
    // Hooks only once, so the saved handlers are never overwritten with this object's own.
    if (hookedForm_)
        return;
    hookedForm_ = form;
    saveFormShow_ = form->OnShow;
    saveFormCloseQuery_ = form->OnCloseQuery;
    saveFormDestroy_ = form->OnDestroy;
    form->OnShow = [this](QObject *sender) { FormShow(sender); };
    form->OnCloseQuery = [this](QObject *sender, bool &canClose) { FormCloseQuery(sender, canClose); };
    form->OnDestroy = [this](QObject *sender) { FormDestroy(sender); };
}

void TFormPlacement::UnhookForm()
{
    // While the window itself is being torn down its handlers are gone already.
    if (!hookedForm_ || ownerGone_ || qobject_cast<TForm *>(parent()) != hookedForm_)
        return;
    hookedForm_->OnShow = saveFormShow_;
    hookedForm_->OnCloseQuery = saveFormCloseQuery_;
    hookedForm_->OnDestroy = saveFormDestroy_;
    hookedForm_ = nullptr;
}

void TFormPlacement::ReportErrors(const std::function<void()> &action)
{
    // Only std::exception is passed to the application's handler; anything else propagates.
    try {
        action();
    } catch (const std::exception &e) {
        ApplicationCore::HandleException(this, e);
    }
}

void TFormPlacement::FormShow(QObject *sender)
{
    // The settings are restored before the form's own OnShow runs.
    if (active_ && !suspended_)
        ReportErrors([this] { RestoreSettings(); });
    if (saveFormShow_)
        saveFormShow_(sender);
}

void TFormPlacement::FormCloseQuery(QObject *sender, bool &canClose)
{
    // The form's own handler runs first and may veto the close; the save happens only if closing
    // is still allowed.
    if (saveFormCloseQuery_)
        saveFormCloseQuery_(sender, canClose);
    TForm *form = Form();
    if (canClose && active_ && !suspended_ && form && form->windowHandle())
        ReportErrors([this] { SaveSettings(); });
}

void TFormPlacement::SaveAtEnd()
{
    // Skipped when a save already ran, for example from the close query.
    if (!active_ || saved_)
        return;
    destroying_ = true;
    // The guard clears destroying_ even when SaveSettings throws.
    struct Reset {
        bool &Flag;
        ~Reset() { Flag = false; }
    } reset{destroying_};
    SaveSettings();
}

void TFormPlacement::FormDestroy(QObject *sender)
{
    ReportErrors([this] { SaveAtEnd(); });
    // From here on the window is going away; its handlers must not be touched again.
    ownerGone_ = true;
    if (saveFormDestroy_)
        saveFormDestroy_(sender);
}

void TFormPlacement::SetMinMaxInfo(const TWinMinMaxInfo &info)
{
    minMaxInfo_->Assign(info);
}

void TFormPlacement::MinMaxInfoModified()
{
    UpdatePlacement();
    // During loading, Loaded sets up the hook later.
    if (!loading_)
        CheckToggleHook();
}

void TFormPlacement::SetPreventResize(bool prevent)
{
    // suspended_ keeps the frame change from running the show and close handlers; the maximize
    // button comes back only if the form had it at load and is not a dialog.
    if (prevent == preventResize_)
        return;
    preventResize_ = prevent;
    TForm *form = Form();
    if (loading_ || !form)
        return;
    // Changing the frame's buttons re-shows the window; that is no new show or close.
    suspended_ = true;
    if (prevent)
        form->SetBorderIcons(form->BorderIcons() & ~biMaximize);
    else if (defMaximize_ && form->BorderStyle() != TBorderStyle::bsDialog)
        form->SetBorderIcons(form->BorderIcons() | biMaximize);
    suspended_ = false;
    UpdatePlacement();
    CheckToggleHook();
}

void TFormPlacement::CheckToggleHook()
{
    TForm *form = Form();
    if (!form)
        return;
    // The hook is wanted when PreventResize is on or MinMaxInfo differs from its defaults.
    const bool wanted = preventResize_ || !minMaxInfo_->DefaultMinMaxInfo();
    if (wanted == winHook_->Active()) {
        ApplyLimits(); // the limits themselves may have changed
        return;
    }
    winHook_->SetWinControl(form);
    winHook_->SetActive(wanted);
    if (wanted) {
        // Turning the hook on records the form's own limits; turning it off puts them back.
        savedMinSize_ = form->minimumSize();
        savedMaxSize_ = form->maximumSize();
        ApplyLimits();
    } else {
        form->setMinimumSize(savedMinSize_);
        form->setMaximumSize(savedMaxSize_);
    }
}

// The tracking limits of the window: its current size while PreventResize is
// on, else the non-zero values of MinMaxInfo (outer frame sizes).
void TFormPlacement::ApplyLimits()
{
    TForm *form = Form();
    if (!form || applyingLimits_ || !winHook_->Active())
        return;
    // The flag stops reentry: setting the limits can resize the form, which sends Resize through
    // the hook back to this method.
    applyingLimits_ = true;
    if (preventResize_) {
        form->setMinimumSize(form->size());
        form->setMaximumSize(form->size());
    } else {
        const TWinMinMaxInfo &m = *minMaxInfo_;
        // MinMaxInfo holds outer sizes, so the frame's extra is subtracted and zero falls back to
        // the recorded limit. For example, MinTrackWidth 400 with an extra of 16 gives 384.
        const int extraW = form->Width() - form->width(), extraH = form->Height() - form->height();
        auto inner = [](int outer, int extra, int fallback) { return outer ? std::max(0, outer - extra) : fallback; };
        QSize minSize(inner(m.MinTrackWidth(), extraW, savedMinSize_.width()),
                      inner(m.MinTrackHeight(), extraH, savedMinSize_.height()));
        QSize maxSize(inner(m.MaxTrackWidth(), extraW, savedMaxSize_.width()),
                      inner(m.MaxTrackHeight(), extraH, savedMaxSize_.height()));
        // The maximized size caps the window as well.
        if (m.MaxSizeWidth())
            maxSize.setWidth(std::min(maxSize.width(), std::max(0, m.MaxSizeWidth() - extraW)));
        if (m.MaxSizeHeight())
            maxSize.setHeight(std::min(maxSize.height(), std::max(0, m.MaxSizeHeight() - extraH)));
        form->setMinimumSize(minSize);
        // The maximum is widened to the minimum so the minimum never exceeds it.
        form->setMaximumSize(maxSize.expandedTo(minSize));
    }
    applyingLimits_ = false;
}
