#pragma once

#include <exception>
#include <string>

// What RaisedMessage returns when the step raises nothing: no message the
// code under test raises reads like this, so comparing it with the expected
// message fails and names the reason.
inline const std::string kNothingRaised = "(no exception raised)";

// The message of the E that step raises, to compare with the expected one:
//     QCOMPARE(RaisedMessage<ESockError>([&] { socket->Send("hi", 2); }), std::string("Socket not open"));
// An exception of another class is not caught here and fails the test.
template <class E = std::exception, class F> std::string RaisedMessage(F &&step)
{
    try {
        step();
    } catch (const E &e) {
        return e.what();
    }
    return kNothingRaised;
}
