#pragma once

// The program from the application object to the end of the event loop.
// `wrapperVersion` is what the database wrapper reports; any version but 6
// shows the error box, sends the error report and gives 1 without touching
// the data folder. Otherwise the result is the event loop's.
int runApplication(int &argc, char **argv, int wrapperVersion);
