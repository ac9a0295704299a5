#pragma once

// Thresholds of the scan correlator. The program reads them from
// Software\harbinet\Sensor; the defaults report a default-timing SYN scan of
// the first thousand ports within its first few packets and leave ordinary
// traffic (one client on a few ports, replies to our own connections) alone.
struct TSensorSettings {
    // A scan is declared when the weights of the distinct ports one source
    // touches add up to this.
    int ScanWeight = 21;
    // Weight of a port below 1024 and of any other port.
    int PrivilegedWeight = 3;
    int OtherWeight = 1;
    // Longest quiet time between two new ports of one scan; a reported scan
    // that has been quiet this long is closed with its totals.
    int PortWindowMs = 3000;
    // New scans reported per second; the rest become one summary per second.
    int ReportsPerSecond = 8;
    // Least time between two updates of one ongoing scan.
    int UpdateIntervalMs = 500;

    // Brings every value into a range that keeps the sensor working.
    void Clamp();
};
