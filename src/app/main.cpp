#include <cstdio>

#include <QApplication>
#include <QLabel>

// Until the detector's windows are built, the program says so and waits.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Harbinet: the detector windows are not built yet."));
    label.setWindowTitle(QStringLiteral("Harbinet"));
    label.show();
    std::fprintf(stderr, "Harbinet: the detector windows are not built yet.\n");
    return app.exec();
}
