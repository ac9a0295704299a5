#pragma once

class TApplication;

// Error texts of the application: each one that opens a message box is also
// written to standard error; texts raised while a box is open go to the
// console as lines instead of opening more boxes.
void InstallErrorRouting(TApplication &app);
