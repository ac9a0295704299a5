/*
 * Declares the about box: its control pointers, null until CreateControls sets them, the OK
 * handler, and the global frmPSAbout that the application fills when it creates its forms.
 */
#pragma once

#include "ui/TForm.h"

class QObject;
class TButton;
class TGroupBox;
class TImage;
class TLabel;

// The about box, shown modally from the main window.
class TfrmPSAbout : public TForm {
    Q_OBJECT
public:
    explicit TfrmPSAbout(QWidget *parent = nullptr);
    ~TfrmPSAbout() override;

    TGroupBox *GroupBox1 = nullptr;
    TImage *Image1 = nullptr;
    TLabel *Label1 = nullptr;
    TLabel *Label3 = nullptr;
    TGroupBox *GroupBox2 = nullptr;
    TLabel *Label2 = nullptr;
    TButton *Button1 = nullptr;

    void Button1Click(QObject *Sender);

private:
    void CreateControls();
};

extern TfrmPSAbout *frmPSAbout;
