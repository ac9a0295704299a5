#pragma once

#include <QString>

#include "ui/TForm.h"

class QObject;
class TBevel;
class TButton;
class TCheckBox;
class TEdit;
class TFormStorage;
class TGroupBox;
class TLabel;
class TListBox;
class TOpenDialog;

// The options window: the monitor and fake port lists, the firewall program
// and the alert sound. Its controls are the live configuration the main
// window reads; FormStorage1 keeps them in the registry between runs.
class TfrmPSOptions : public TForm {
    Q_OBJECT
public:
    explicit TfrmPSOptions(QWidget *parent = nullptr);
    ~TfrmPSOptions() override;

    TBevel *Bevel1 = nullptr;
    TGroupBox *GroupBox1 = nullptr; // "Ports to monitor"
    TListBox *ListBox1 = nullptr;
    TEdit *Edit2 = nullptr;
    TButton *Button2 = nullptr;
    TButton *Button3 = nullptr;
    TGroupBox *GroupBox2 = nullptr; // "Fake Ports to open on command"
    TListBox *ListBox2 = nullptr;
    TEdit *Edit3 = nullptr;
    TButton *Button5 = nullptr;
    TButton *Button6 = nullptr;
    TGroupBox *GroupBox3 = nullptr; // "Firewall"
    TCheckBox *CheckBox2 = nullptr;
    TLabel *Label1 = nullptr;
    TEdit *Edit1 = nullptr;
    TButton *Button1 = nullptr;
    TGroupBox *GroupBox4 = nullptr; // "Alert Sound"
    TCheckBox *CheckBox1 = nullptr;
    TLabel *Label2 = nullptr;
    TEdit *Edit4 = nullptr;
    TButton *Button8 = nullptr;
    TOpenDialog *OpenDialog1 = nullptr;
    TOpenDialog *OpenDialog2 = nullptr;
    TFormStorage *FormStorage1 = nullptr;

    void Edit2KeyPress(QObject *Sender, char32_t &Key);
    void Edit3KeyPress(QObject *Sender, char32_t &Key);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button6Click(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Button8Click(QObject *Sender);
    void OpenDialog1SelectionChange(QObject *Sender);
    void OpenDialog2SelectionChange(QObject *Sender);

    // Where the sound dialog starts: the sound theme's folder, or the root
    // when the theme is not installed.
    static QString SoundDirectory();

private:
    void CreateControls();
    void CreateMonitorGroup();
    void CreateFakeGroup();
    void CreateFirewallGroup();
    void CreateSoundGroup();
    void CreateDialogs();
    void CreateStorage();
    void AddPort(TEdit *edit, TListBox *target, TListBox *other);
};

extern TfrmPSOptions *frmPSOptions;
