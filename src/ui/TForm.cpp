/*
 * A top-level window with border styles, window states, saved placement, modal showing and close
 * and activation callbacks, built on QWidget. Each form registers with TScreen on construction and
 * unregisters on destruction. Sizes are given as outer sizes (frame included), but the frame is
 * only known after the window manager frames the window. SetWidth and SetHeight therefore store a
 * pending outer size, which ApplyPendingOuterSize settles on later show, move, resize or
 * activation events. Closing runs through closeEvent, or through the ShowModal loop via
 * SetModalResult. The static activeForm_ is shared by all forms and drives the OnActivate and
 * OnDeactivate pairing.
 */
#include "ui/TForm.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "platform/ApplicationCore.h"
#include "ui/Graphics.h"
#include "ui/TApplication.h"
#include "ui/TScreen.h"

// A QPointer, so it becomes null when the active form is deleted.
QPointer<TForm> TForm::activeForm_;

namespace {

// Qt platform plugins without a window system (a headless run) have no stacking order
// and refuse raising with a warning each time.
bool PlatformStacksWindows()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

// Qt::Window makes the form top-level even when it has a parent; UpdateWindowFlags then sets the
// flags for the default border style.
TForm::TForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    TScreen::AddForm(this);
    UpdateWindowFlags();
}

TForm::~TForm()
{
    // OnDestroy fires here only if Release or the application has not already fired it.
    BeforeDestruction();
    // Ending the modal loop lets a ShowModal running on this form return; that call sees its self
    // pointer null and returns mrCancel.
    if (modalLoop_)
        modalLoop_->quit();
    TScreen::RemoveForm(this);
}

void TForm::BeforeDestruction()
{
    // destroyFired_ makes this run once, whichever of the destructor, Release or the application
    // calls it first.
    if (destroyFired_)
        return;
    destroyFired_ = true;
    if (OnDestroy)
        ApplicationCore::Guard(this, [&] { OnDestroy(this); });
}

void TForm::Release()
{
    BeforeDestruction();
    hide();
    // Deletion waits until control returns to the event loop, so a form can release itself from
    // one of its own handlers.
    deleteLater();
}

TForm *TForm::ActiveForm()
{
    return activeForm_;
}

bool TForm::IsSizeable() const
{
    return borderStyle_ == TBorderStyle::bsSizeable || borderStyle_ == TBorderStyle::bsSizeToolWin;
}

QSize TForm::FrameExtra() const
{
    // Known once the window manager has framed the window; zero before.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    // For example, a frame of 810x630 around a client area of 800x600 gives an extra of 10x30.
    return {frame.width() - client.width(), frame.height() - client.height()};
}

int TForm::Left() const
{
    return frameGeometry().x();
}
int TForm::Top() const
{
    return frameGeometry().y();
}
int TForm::Width() const
{
    // Outer width is the client width plus the frame extra; before framing this equals the client
    // width.
    return width() + FrameExtra().width();
}
int TForm::Height() const
{
    return height() + FrameExtra().height();
}

bool TForm::FrameKnown() const
{
    const QSize extra = FrameExtra();
    // A frameless window has no extra, so it never counts as known; the client size applied there
    // is already its outer size.
    return extra.width() > 0 || extra.height() > 0;
}

void TForm::SetWidth(int w)
{
    // Before the window manager has framed the window its frame is unknown;
    // the outer width is settled again once it is (ApplyPendingOuterSize).
    pendingOuterWidth_ = FrameKnown() ? -1 : w;
    // Example: an unframed form given SetWidth(400) gets a 400-pixel client and stores 400 as
    // pending; once a 10-pixel frame appears, ApplyPendingOuterSize narrows the client to 390.
    ApplyClientSize(std::max(0, w - FrameExtra().width()), height());
}
void TForm::SetHeight(int h)
{
    pendingOuterHeight_ = FrameKnown() ? -1 : h;
    ApplyClientSize(width(), std::max(0, h - FrameExtra().height()));
}

void TForm::ApplyPendingOuterSize()
{
    if ((pendingOuterWidth_ < 0 && pendingOuterHeight_ < 0) || !FrameKnown())
        return;
    const QSize extra = FrameExtra();
    const int w = pendingOuterWidth_ < 0 ? width() : std::max(0, pendingOuterWidth_ - extra.width());
    const int h = pendingOuterHeight_ < 0 ? height() : std::max(0, pendingOuterHeight_ - extra.height());
    // Pending values are cleared before resizing, so the Resize event this causes finds nothing
    // left to apply.
    pendingOuterWidth_ = pendingOuterHeight_ = -1;
    ApplyClientSize(w, h);
}

void TForm::SetBounds(int left, int top, int w, int h)
{
    // For a top-level widget, move places the frame's top-left corner, which matches the outer
    // rectangle that the rest of the call uses.
    move(left, top);
    const QSize extra = FrameExtra();
    // Going through SetClientSize drops any pending outer size, so the extra known now (zero
    // before framing) is the one used.
    SetClientSize(std::max(0, w - extra.width()), std::max(0, h - extra.height()));
}

void TForm::SetClientSize(int w, int h)
{
    pendingOuterWidth_ = pendingOuterHeight_ = -1;
    ApplyClientSize(w, h);
}

void TForm::ApplyClientSize(int w, int h)
{
    if (IsSizeable()) {
        resize(w, h);
    } else {
        // setFixedSize sets the minimum and maximum to the same size, so a form that cannot be
        // resized keeps this size.
        setFixedSize(w, h);
    }
}

void TForm::SetBorderStyle(TBorderStyle style)
{
    borderStyle_ = style;
    UpdateWindowFlags();
    // Flags come before constraints because setWindowFlags can hide and reshow the window.
    UpdateSizeConstraints();
}

void TForm::SetBorderIcons(TBorderIcons icons)
{
    borderIcons_ = icons;
    UpdateWindowFlags();
}

void TForm::SetFormStyle(TFormStyle style)
{
    formStyle_ = style;
    UpdateWindowFlags();
}

void TForm::SetFontSpec(const QString &family, int height)
{
    setFont(ui::MakeFont(family, height));
}

void TForm::UpdateSizeConstraints()
{
    if (IsSizeable()) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // Fixes the form at its current size when the style is not sizeable; a sizeable style
        // lifts the limits again.
        setFixedSize(size());
    }
}

void TForm::UpdateWindowFlags()
{
    Qt::WindowFlags f = Qt::Window;
    const bool dialog = borderStyle_ == TBorderStyle::bsDialog;
    const bool tool = borderStyle_ == TBorderStyle::bsToolWindow || borderStyle_ == TBorderStyle::bsSizeToolWin;
    if (dialog)
        f = Qt::Dialog;
    else if (tool)
        f = Qt::Tool;
    // bsNone gets no title bar; every other style builds its title bar and buttons from
    // borderIcons_, and the close box needs biSystemMenu.
    if (borderStyle_ == TBorderStyle::bsNone) {
        f |= Qt::FramelessWindowHint;
    } else {
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (borderIcons_ & biSystemMenu) {
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            // Dialog and tool frames carry no minimize or maximize box.
            if (!dialog && !tool && (borderIcons_ & biMinimize))
                f |= Qt::WindowMinimizeButtonHint;
            if (!dialog && !tool && (borderIcons_ & biMaximize))
                f |= Qt::WindowMaximizeButtonHint;
        }
    }
    if (!IsSizeable())
        f |= Qt::MSWindowsFixedSizeDialogHint;
    if (formStyle_ == TFormStyle::fsStayOnTop)
        f |= Qt::WindowStaysOnTopHint;
    // Equal flags return early, so a visible window is not hidden and reshown for nothing.
    if (f == windowFlags())
        return;
    const bool wasVisible = isVisible();
    setWindowFlags(f); // hides a visible window
    if (wasVisible)
        show();
}

TWindowState TForm::WindowState() const
{
    const Qt::WindowStates s = windowState();
    if (s & Qt::WindowMinimized)
        return TWindowState::wsMinimized;
    // Full screen is reported as wsMaximized.
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return TWindowState::wsMaximized;
    return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState state)
{
    switch (state) {
    case TWindowState::wsNormal:
        // Only the three state bits are cleared; others, such as WindowActive, stay.
        setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
        break;
    case TWindowState::wsMinimized:
        // WindowActive is cleared along with setting minimized.
        setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
        break;
    case TWindowState::wsMaximized:
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        break;
    }
}

void TForm::ApplyDefaultPosition()
{
    // Runs once; after SetPlacement has set positioned_, the default position is skipped.
    if (positioned_)
        return;
    positioned_ = true;
    if (position_ == TPosition::poScreenCenter) {
        const QSize s = TScreen::Size();
        // Uses the outer size: a 1920x1080 screen and an 800x600 form put the frame at (560, 240).
        move((s.width() - Width()) / 2, (s.height() - Height()) / 2);
    }
}

void TForm::Show()
{
    // The position is applied before show so the window appears in place.
    ApplyDefaultPosition();
    show();
    // Activating an iconified window makes window managers restore it; showing
    // must leave a minimized form minimized.
    if (WindowState() == TWindowState::wsMinimized)
        return;
    // On headless platforms raise is skipped, though activateWindow is still called.
    if (PlatformStacksWindows())
        raise();
    activateWindow();
}

void TForm::Hide()
{
    hide();
}

void TForm::Close()
{
    if (modalLoop_) {
        // The modal loop asks OnCloseQuery/OnClose itself.
        SetModalResult(win::mrCancel);
        // ShowModal sees the result, leaves its loop, and asks the close handlers itself.
        return;
    }
    close();
}

bool TForm::QueryClose()
{
    // Allowed unless OnCloseQuery sets canClose to false.
    bool canClose = true;
    if (OnCloseQuery)
        ApplicationCore::Guard(this, [&] { OnCloseQuery(this, canClose); });
    return canClose;
}

TCloseAction TForm::DoClose()
{
    // Defaults to caHide when there is no OnClose handler.
    TCloseAction action = TCloseAction::caHide;
    if (OnClose)
        ApplicationCore::Guard(this, [&] { OnClose(this, action); });
    return action;
}

void TForm::closeEvent(QCloseEvent *event)
{
    // The event starts as ignored, so every early return inside the guarded block leaves the
    // window open; only the branches that accept it close it.
    event->ignore();
    ApplicationCore::Guard(this, [&] {
        if (modalLoop_) {
            SetModalResult(win::mrCancel);
            return;
        }
        if (!QueryClose())
            return;
        const TCloseAction action = DoClose();
        if (action == TCloseAction::caNone)
            return;
        // Closing the main form ends the application for any action except caNone.
        if (Application && Application->MainForm() == this) {
            Application->Terminate();
            event->accept();
            return;
        }
        switch (action) {
        case TCloseAction::caHide:
            event->accept(); // Qt hides the window
            break;
        case TCloseAction::caMinimize:
            SetWindowState(TWindowState::wsMinimized);
            // The event stays ignored, so the window stays open and is only minimized.
            break;
        case TCloseAction::caFree:
            event->accept();
            Release();
            break;
        case TCloseAction::caNone:
            break;
        }
    });
}

void TForm::SetModalResult(int result)
{
    modalResult_ = result;
    // Setting mrNone stores the value without ending a running loop.
    if (modalLoop_ && result != win::mrNone)
        modalLoop_->quit();
}

int TForm::ShowModal()
{
    modalResult_ = win::mrNone;
    const Qt::WindowModality oldModality = windowModality();
    const bool wasVisible = isVisible();
    // Hiding first lets the new modality take effect when Show shows the window again.
    if (wasVisible)
        hide(); // modality only takes effect when the window is shown
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    modalLoop_ = &loop;
    QPointer<TForm> self(this);
    Show();
    for (;;) {
        bool loopRefused = false;
        // The loop is entered only while there is no result, the form is visible and the
        // application is still running; a result set during Show is handled without entering it.
        if (modalResult_ == win::mrNone && isVisible() && !ApplicationCore::Terminated())
            loopRefused = loop.exec() != 0; // the application is quitting
        // Handlers run inside the loop may have deleted the form, so its members are not touched
        // after that.
        if (!self)
            return win::mrCancel;
        // Hiding the form, a refused loop or application termination ends ShowModal; if no result
        // was set, it becomes mrCancel.
        if (loopRefused || ApplicationCore::Terminated() || !isVisible()) {
            if (modalResult_ == win::mrNone)
                modalResult_ = win::mrCancel;
            break;
        }
        if (modalResult_ == win::mrNone)
            continue;
        // A refused close (OnCloseQuery false or caNone) clears the result and runs the loop
        // again, keeping the form open.
        if (!QueryClose() || DoClose() == TCloseAction::caNone) {
            modalResult_ = win::mrNone;
            continue;
        }
        break;
    }
    // After any exit other than deletion, the loop pointer is cleared, the form hidden and its
    // earlier modality restored.
    modalLoop_ = nullptr;
    hide();
    setWindowModality(oldModality);
    return modalResult_;
}

void TForm::GetPlacement(win::WINDOWPLACEMENT &placement) const
{
    placement = win::WINDOWPLACEMENT{};
    switch (WindowState()) {
    case TWindowState::wsMinimized:
        placement.showCmd = win::SW_SHOWMINIMIZED;
        break;
    case TWindowState::wsMaximized:
        placement.showCmd = win::SW_SHOWMAXIMIZED;
        break;
    case TWindowState::wsNormal:
        placement.showCmd = win::SW_SHOWNORMAL;
        break;
    }
    placement.ptMinPosition = minPosition_;
    placement.ptMaxPosition = maxPosition_;
    // In the normal state the current geometry is used; otherwise it is Qt's remembered normal
    // geometry.
    const QRect normal = WindowState() == TWindowState::wsNormal ? geometry() : normalGeometry();
    const QSize extra = FrameExtra();
    const QPoint topLeft = WindowState() == TWindowState::wsNormal ? frameGeometry().topLeft() : normal.topLeft();
    // The rectangle is in outer coordinates: with the frame at (100, 50), a 800x600 client and a
    // 10x30 extra, it is {100, 50, 910, 680}.
    placement.rcNormalPosition = {topLeft.x(), topLeft.y(), topLeft.x() + normal.width() + extra.width(),
                                  topLeft.y() + normal.height() + extra.height()};
}

void TForm::SetPlacement(const win::WINDOWPLACEMENT &placement)
{
    minPosition_ = placement.ptMinPosition;
    maxPosition_ = placement.ptMaxPosition;
    // Marking the form positioned stops a later Show from centring it over the restored position.
    positioned_ = true; // an applied placement overrides the default position
    // The show command first: the frame (and so the outer size) is known only
    // once the window is shown.
    switch (static_cast<int>(placement.showCmd)) {
    case win::SW_HIDE:
        hide();
        break;
    case win::SW_SHOWMINIMIZED:
    case win::SW_MINIMIZE:
    case win::SW_SHOWMINNOACTIVE:
        SetWindowState(TWindowState::wsMinimized);
        show();
        break;
    case win::SW_SHOWMAXIMIZED:
        SetWindowState(TWindowState::wsMaximized);
        show();
        break;
    case win::SW_SHOW:
    case win::SW_SHOWNA:
        show();
        break;
    default: // SW_SHOWNORMAL, SW_SHOWNOACTIVATE, SW_RESTORE
        SetWindowState(TWindowState::wsNormal);
        show();
        break;
    }
    const win::RECT &r = placement.rcNormalPosition;
    if (WindowState() == TWindowState::wsNormal) {
        // In the normal state the rectangle is applied as outer bounds through SetBounds.
        SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    } else {
        // Qt keeps the normal rectangle of a minimized or maximized window itself.
        const QSize extra = FrameExtra();
        // setGeometry takes client coordinates, so the frame extra is subtracted from the stored
        // outer size.
        setGeometry(r.left, r.top, std::max(0, r.right - r.left - extra.width()),
                    std::max(0, r.bottom - r.top - extra.height()));
    }
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A restore from the minimized state is spontaneous and is no new show.
    if (!event->spontaneous() && OnShow)
        ApplicationCore::Guard(this, [&] { OnShow(this); });
}

void TForm::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hides made by the window manager, such as minimizing, are not treated as a hide by code.
    if (event->spontaneous())
        return;
    if (activeForm_ == this)
        activeForm_ = nullptr;
    // Ending the loop lets ShowModal see the form hidden and return, with mrCancel if no result
    // was set.
    if (modalLoop_)
        modalLoop_->quit();
    if (OnHide)
        ApplicationCore::Guard(this, [&] { OnHide(this); });
}

bool TForm::event(QEvent *event)
{
    // The base handler runs first, so the frame geometry is up to date before the pending size is
    // applied.
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ActivationChange:
        // The window manager frames a window some time after it is shown.
        ApplyPendingOuterSize();
        break;
    default:
        break;
    }
    return handled;
}

void TForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only gaining activation matters; losing it is reported through the next form's activation.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    // Like the original desktop system's form activation: only a change of the active form
    // within the application counts, not the application regaining focus.
    if (activeForm_ == this)
        return;
    // The previous form is held by a QPointer, so a form deleted in the meantime gets no
    // OnDeactivate.
    QPointer<TForm> previous = activeForm_;
    activeForm_ = this;
    // OnDeactivate of the previous form always runs before OnActivate of this one, within a single
    // guarded call.
    ApplicationCore::Guard(this, [&] {
        if (previous && previous->OnDeactivate)
            previous->OnDeactivate(previous);
        if (OnActivate)
            OnActivate(this);
    });
}
