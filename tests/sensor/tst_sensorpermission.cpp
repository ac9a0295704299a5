// Runs with CAP_NET_RAW dropped (see CMakeLists.txt): the sensor must refuse
// to start, say why, and leave the process working.

#include <QTest>

#include <linux/capability.h>
#include <sys/prctl.h>

#include "platform/PrivilegedHelper.h"
#include "sensor/TPacketSensor.h"
#include "support/SkipOrFail.h"

class tst_SensorPermission : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusesWithoutHelper();
    void refusesWithoutCapability();
};

void tst_SensorPermission::refusesWithoutHelper()
{
    // No helper runs: the program never captures itself.
    TPacketSensor sensor;
    QVERIFY(!sensor.Start(TSensorSettings{}));
    QVERIFY(sensor.PermissionDenied());
    QVERIFY(!sensor.Running());
}

void tst_SensorPermission::refusesWithoutCapability()
{
    if (prctl(PR_CAPBSET_READ, CAP_NET_RAW, 0, 0, 0) == 1)
        SKIP_OR_FAIL_ON_CI("CAP_NET_RAW was not dropped for this run");
    // The helper starts, but the capability it needs is out of reach.
    PrivilegedHelper &helper = PrivilegedHelper::Instance();
    QVERIFY(helper.Start(HARBINET_HELPER_PATH));
    QVERIFY(!helper.CanCapture());
    QVERIFY(helper.Problem().find("lacks its capabilities") != std::string::npos);
    for (int attempt = 0; attempt < 2; ++attempt) {
        TPacketSensor sensor;
        QVERIFY(!sensor.Start(TSensorSettings{}));
        QVERIFY(sensor.PermissionDenied());
        QVERIFY(!sensor.Running());
        QCOMPARE(sensor.ErrorText(), helper.Problem());
        QCOMPARE(sensor.PacketsSeen(), uint64_t(0));
    }
}

QTEST_GUILESS_MAIN(tst_SensorPermission)
#include "tst_sensorpermission.moc"
