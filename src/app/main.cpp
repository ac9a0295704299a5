#include <cstdio>

#include <sys/resource.h>

#include <QString>

#include "TApplication.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "Unit5.h"
#include "unit1.h"

namespace {

// Every listener and every held connection is a descriptor; long monitor
// lists and many scanners need more than the usual soft limit of 1024.
void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::perror("harbinet: cannot raise the open-file limit");
}

} // namespace

int main(int argc, char **argv)
{
    RaiseOpenFileLimit();
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Harbinet"));
    app.SetHelpFile(DefaultHelpFile());
    InstallErrorRouting(app);
    app.CreateForm(frmPS);
    app.CreateForm(frmPSTime);
    app.CreateForm(frmPSOptions);
    app.CreateForm(frmPSConsole);
    app.CreateForm(frmPSAbout);
    app.Run();
    return 0;
}
