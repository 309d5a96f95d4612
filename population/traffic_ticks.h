#pragma once
// The traffic features' per-frame entry points and exit reports. TickTraffic runs once a frame
// in the fixed-step mode only, before the step loop; TickTrafficPostFrame runs once a frame in
// every mode, from the per-frame dispatcher. The reports run on the detach thread, after the
// game has stopped calling the ticks.

// The count keeper (or the map-mod tick), the spawn sampler, the flow recorder
// (`[debug] traffic_flow`), the active list census every 250 ms, then the contact check
// (`[debug] traffic_contacts`).
void TickTraffic();
// The sound watchdog, the driver sweep, then the spawn census, then every 500 ms the sound slots'
// check.
void TickTrafficPostFrame();
// The sound watchdog's, the pool's, the drivers' and the spawn census's lines.
void ReportTraffic();
// The active list census's line, the spawn strategies', the script watch's, the junctions', the
// mission share's, the contact check's and the following distance's.
void ReportTrafficDriving();
