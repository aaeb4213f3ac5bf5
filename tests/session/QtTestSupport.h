#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace tollin::test {

// The application object the models need for their event loop, made once on the test's (main)
// thread and kept for the life of the program.
inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "tollin-session-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds or `milliseconds` have passed; whether it held. The
// default bound is generous: the scripted agents are Node programs, which take many seconds to
// start on a busy machine under the sanitizers, and a wait ends as soon as its condition holds.
inline bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 30000)
{
    application();
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace tollin::test
