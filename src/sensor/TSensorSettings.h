#pragma once

#include <cstdint>

// Thresholds of the scan correlator. The program reads them from
// Software\harbinet\Sensor; the defaults report a default-timing SYN scan of
// the first thousand ports within its first few packets and leave ordinary
// traffic (one client on a few ports, replies to our own connections) alone.
struct TSensorSettings {
    // A scan is declared when the weights of the distinct (address, port)
    // pairs one source touches add up to this.
    int ScanWeight = 21;
    // Weight of a port below 1024 and of any other port.
    int PrivilegedWeight = 3;
    int OtherWeight = 1;
    // Longest quiet time between two new ports of one scan; a reported scan
    // that has been quiet this long is closed with its totals.
    int PortWindowMs = 3000;
    // New scans reported per second; the rest become one summary per second.
    // A quarter of them (at least one) is kept for sources that touched more
    // than one port, so a flood of one-packet sources never holds a real scan back.
    int ReportsPerSecond = 8;
    // Least time between two updates of one ongoing scan.
    int UpdateIntervalMs = 500;

    // Unsolicited ACKs and FIN+ACKs (no conversation we know of) weigh only
    // once one source sent them to this many distinct ports: the ACKs of a
    // connection this machine forgot reach one or a few ports, a scan many.
    int AckMinPorts = 8;
    // How long the slow tier remembers the ports of a source that went quiet
    // in the fast tier; a reported slow scan quiet this long is closed.
    int SlowWindowMs = 3600000;
    // Distributed scans: this many sources, each below the threshold, probing
    // this many distinct closed ports within the window.
    int DistributedSources = 10;
    int DistributedPorts = 20;
    int DistributedWindowMs = 5000;
    // This machine's ephemeral port range: an unsolicited ACK to one of these
    // ports from a port outside it answers a connection of ours we no longer
    // know (opened before the sensor started, or before a restart).
    uint16_t EphemeralFirst = 32768;
    uint16_t EphemeralLast = 60999;

    // The probe digest (off unless asked for): once per interval, the
    // sources that touched this machine without reaching the threshold, at
    // most ProbeSources of them, for a collector that watches many machines.
    bool ReportProbes = false;
    int ProbeIntervalMs = 10000;
    int ProbeSources = 64;

    // Brings every value into a range that keeps the sensor working.
    void Clamp();
    // New reports per second a source with a single port may take.
    int OnePortReports() const;
};
