#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "ui/WindowTypes.h"

class QEventLoop;

enum class TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// Border icons as a bit set.
using TBorderIcons = unsigned;
constexpr TBorderIcons biSystemMenu = 1;
constexpr TBorderIcons biMinimize = 2;
constexpr TBorderIcons biMaximize = 4;

// A top-level window with the form events and properties the program's windows
// and the placement code rely on. Left/Top/Width/Height describe the outer
// frame; ClientWidth/ClientHeight the inside.
class TForm : public QWidget {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;
    using TCloseQueryEvent = std::function<void(QObject *Sender, bool &CanClose)>;
    using TCloseEvent = std::function<void(QObject *Sender, TCloseAction &Action)>;

    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    // Events; empty means unassigned. Placement code swaps them for its own.
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TCloseQueryEvent OnCloseQuery;
    TCloseEvent OnClose;
    TNotifyEvent OnDestroy;

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(caption); }

    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    void SetClientWidth(int w) { SetClientSize(w, height()); }
    void SetClientHeight(int h) { SetClientSize(width(), h); }
    void SetClientSize(int w, int h);

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left) { move(left, Top()); }
    void SetTop(int top) { move(Left(), top); }
    void SetWidth(int w);
    void SetHeight(int h);
    void SetBounds(int left, int top, int w, int h);

    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle style);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons icons);
    TFormStyle FormStyle() const { return formStyle_; }
    void SetFormStyle(TFormStyle style);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    bool IsSizeable() const;

    // Family and designer height (negative = character pixel height).
    void SetFontSpec(const QString &family, int height);

    TWindowState WindowState() const;
    void SetWindowState(TWindowState state);

    bool Visible() const { return isVisible(); }
    void SetVisible(bool visible) { visible ? Show() : Hide(); }
    void Show();
    void Hide();
    // Asks OnCloseQuery, then OnClose decides: hide (default), minimize, free
    // or nothing. Closing the application's main form ends the application.
    void Close();
    // Shows the form application-modal and returns its ModalResult once set
    // (or mrCancel when closed).
    int ShowModal();
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);
    bool IsModal() const { return modalLoop_ != nullptr; }

    // Placement record: show command from the window state, normal rectangle
    // of the outer frame.
    void GetPlacement(win::WINDOWPLACEMENT &placement) const;
    void SetPlacement(const win::WINDOWPLACEMENT &placement);

    // Fires OnDestroy once, while the form and every control are still whole.
    // The application calls it before deleting a form; a derived form's
    // destructor may call it first thing so its own members are still alive.
    void BeforeDestruction();
    // Closes for good: OnDestroy, then deletion once control returns to the loop.
    void Release();

    // The form that is active within the application (null if none).
    static TForm *ActiveForm();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void UpdateWindowFlags();
    void UpdateSizeConstraints();
    QSize FrameExtra() const;
    bool FrameKnown() const;
    void ApplyClientSize(int w, int h);
    void ApplyPendingOuterSize();
    bool QueryClose();
    TCloseAction DoClose();
    void ApplyDefaultPosition();

    TBorderStyle borderStyle_ = TBorderStyle::bsSizeable;
    TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
    TFormStyle formStyle_ = TFormStyle::fsNormal;
    TPosition position_ = TPosition::poDesigned;
    win::POINT minPosition_{-1, -1};
    win::POINT maxPosition_{-1, -1};
    int modalResult_ = win::mrNone;
    QEventLoop *modalLoop_ = nullptr;
    bool destroyFired_ = false;
    bool positioned_ = false;
    // An outer size asked for before the frame was known (-1: none).
    int pendingOuterWidth_ = -1;
    int pendingOuterHeight_ = -1;
    static QPointer<TForm> activeForm_;
};
