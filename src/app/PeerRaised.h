#pragma once

#include <exception>

class QObject;

// True when a remote peer caused the error: it escaped a socket component's
// event handling, or it is a buffered socket's complaint about what a peer sent.
bool RaisedByPeer(QObject *sender, const std::exception &e);
