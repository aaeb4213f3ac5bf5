// Records what a published agent adapter sends when started through our harness, for the replay
// fixtures beside this file. Not part of the test pass: it needs the package registry.
//
// Usage: record-adapter <harness name> <folder> [prompt]
// Prints every line the adapter wrote, one a line, on standard output; the agent's own state
// (its home folder) lives in <folder>, which is also the session's working folder.
#include "ACPClient.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>

using namespace tollin;

namespace {

class Quiet : public ACPClientDelegate {
public:
    void received(ACPClient&, const SessionNotification&) override {}
    void requestsPermission(ACPClient&, const RequestPermissionParams&,
                            PermissionAnswer answer) override
    {
        answer(PermissionOutcome::cancelled());
    }
};

template <typename T, typename Start> void attempt(const char* what, Start start)
{
    auto done = std::make_shared<std::promise<Outcome<T>>>();
    auto outcome = done->get_future();
    start(OutcomeHandler<T>([done](Outcome<T> o) { done->set_value(std::move(o)); }));
    if (outcome.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        std::cerr << what << ": no answer\n";
        return;
    }
    try {
        outcome.get().value();
        std::cerr << what << ": answered\n";
    } catch (const JSONRPCError& error) {
        std::cerr << what << ": error " << error.code() << " " << error.message() << "\n";
    } catch (const std::exception& error) {
        std::cerr << what << ": failed: " << error.what() << "\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: record-adapter <harness name> <folder> [prompt]\n";
        return 2;
    }
    const Harness& harness = Harness::named(argv[1]);
    std::filesystem::path folder = argv[2];
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> environment{{"PATH", path ? path : "/usr/bin:/bin"},
                                                   {"HOME", folder.string()}};
    auto process = AgentProcess::launch(harness, environment, folder);
    auto delegate = std::make_shared<Quiet>();
    auto client = ACPClient::create(process, delegate, true);
    attempt<InitializeResult>("initialize", [&](auto done) { client->initialize(done); });
    std::string sessionId;
    attempt<std::string>("session/new", [&](auto done) {
        client->newSession(folder, {}, {}, std::nullopt, [&sessionId, done](auto outcome) {
            if (outcome.succeeded())
                sessionId = outcome.value();
            done(std::move(outcome));
        });
    });
    std::this_thread::sleep_for(std::chrono::seconds(3)); // updates that follow the session
    if (argc > 3 && !sessionId.empty())
        attempt<StopReason>("session/prompt",
                            [&](auto done) { client->prompt(sessionId, argv[3], done); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::cerr << "stderr of the adapter:\n" << process->recentStderr() << "\n";
    process->terminate();
    process->waitForExit();
    std::_Exit(0);
}
