#pragma once

// Shared by the main-window tests: the five windows of the program created as
// the program entry creates them, a private settings location, boxes answered
// ahead of time and the alert sound observed. Their peer is the shared
// LoopbackPeer.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "platform/ApplicationCore.h"
#include "ui/Shell.h"
#include "platform/Sound.h"
#include "ui/TApplication.h"
#include "ui/TCheckBox.h"
#include "ui/TEdit.h"
#include "settings/TFormStorage.h"
#include "ui/TListBox.h"
#include "ui/TMemo.h"
#include "app/ErrorRouting.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "app/unit1.h"
#include "support/LoopbackPeer.h"

// Takes the right to listen on ports below 1024 from this thread for the
// life of the object, as an ordinary user lacks it. Active() is false where
// low ports need no privilege at all (then nothing can be refused).
class TWithoutLowPorts {
public:
    TWithoutLowPorts()
    {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(1u << CAP_NET_BIND_SERVICE);
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0 && !CanBindLowPort();
    }
    ~TWithoutLowPorts() { ::syscall(SYS_capset, &header_, saved_); }
    TWithoutLowPorts(const TWithoutLowPorts &) = delete;
    TWithoutLowPorts &operator=(const TWithoutLowPorts &) = delete;
    bool Active() const { return active_; }

private:
    static bool CanBindLowPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(1);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }

    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// Holds a TCP port as listening, the way another program would, until
// Release or the end of its life.
class THeldPort {
public:
    explicit THeldPort(uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd_, 5) == 0;
    }
    ~THeldPort() { Release(); }
    THeldPort(const THeldPort &) = delete;
    THeldPort &operator=(const THeldPort &) = delete;
    bool Ok() const { return ok_; }
    void Release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// The five windows in a fresh settings location; torn down after each test.
class TMainWindowFixture {
public:
    void SetUp()
    {
        settings_ = std::make_unique<QTemporaryDir>();
        QVERIFY(settings_->isValid());
        qputenv("XDG_CONFIG_HOME", settings_->path().toLocal8Bit());
        Boxes.clear();
        Sounds.clear();
        Opened.clear();
        OnBox = nullptr;
        win::SetSoundPlayer([this](const std::string &path, unsigned flags) {
            Sounds << QStringLiteral("%1|%2").arg(QString::fromStdString(path)).arg(flags);
            return true;
        });
        // Nothing may open a browser or a document during the tests.
        win::SetDocumentOpener([this](const QUrl &url) {
            Opened << url.toString();
            return true;
        });
        app_ = std::make_unique<TApplication>();
        InstallErrorRouting(*app_);
        app_->SetExceptionBoxPresenter([this](const QString &, const QString &text) {
            Boxes << text;
            if (OnBox)
                OnBox(text);
        });
        app_->CreateForm(frmPS);
        app_->CreateForm(frmPSTime);
        app_->CreateForm(frmPSOptions);
        app_->CreateForm(frmPSConsole);
        app_->CreateForm(frmPSAbout);
        // As when the program shows its main window: the options are read.
        frmPS->FormShow(frmPS);
    }

    void TearDown()
    {
        app_.reset();
        win::SetSoundPlayer({});
        win::SetDocumentOpener({});
        win::SetShellExecuteHandler({});
        qunsetenv("XDG_CONFIG_HOME");
        settings_.reset();
    }

    TApplication &App() { return *app_; }
    QString SettingsPath() const { return settings_->path(); }

    // Sets the firewall and sound options and stores them, so that re-reading
    // the settings (the main window does so whenever it is shown) keeps them.
    static void SetOptions(const QString &firewall, bool launch, const QString &wav, bool play)
    {
        frmPSOptions->Edit1->SetText(firewall);
        frmPSOptions->CheckBox2->SetChecked(launch);
        frmPSOptions->Edit4->SetText(wav);
        frmPSOptions->CheckBox1->SetChecked(play);
        frmPSOptions->FormStorage1->SaveSettings();
    }

    static void SetLists(const QStringList &monitor, const QStringList &fake)
    {
        frmPSOptions->ListBox1->SetItems(monitor);
        frmPSOptions->ListBox2->SetItems(fake);
        frmPSOptions->FormStorage1->SaveSettings();
    }

    static QStringList Console() { return frmPSConsole->Memo1->Lines(); }
    static int CountConsole(const QString &line) { return static_cast<int>(Console().count(line)); }
    // The console lines written since the first `from` lines.
    static QStringList ConsoleSince(qsizetype from) { return Console().mid(from); }

    // Toggles "Monitor ports Active" the way a click does.
    static void ClickMonitor() { frmPS->CheckBox1->click(); }

    QStringList Boxes;
    QStringList Sounds;
    QStringList Opened;
    std::function<void(const QString &text)> OnBox;

private:
    std::unique_ptr<QTemporaryDir> settings_;
    std::unique_ptr<TApplication> app_;
};

// True when expected occurs in lines in this order (other lines may lie between).
inline bool InOrder(const QStringList &lines, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &want : expected) {
        at = lines.indexOf(want, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}
