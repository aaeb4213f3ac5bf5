/*
 * Drives an asynchronous project start to its end inside a plain test. The fixture lays out a
 * temporary folder, writes a small archive, serves it from loopback and builds a workspace over
 * it. Its run method starts the task, awaitInto records the outcome in a StartEnding, and settle
 * turns the Qt event loop until that is filled in. Tests then read the outcome through endedWith
 * and the folders through namesIn.
 */
#pragma once

#include "Harness.h"
#include "LoopbackHTTPServer.h"
#include "OnboardingStart.h"
#include "ProjectStore.h"
#include "ShellState.h"
#include "TemplateArchive.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The starter's project making against a real workspace, and a templates archive served from
// loopback: what the introduction's starter step does, up to the folder on disk.
namespace tollin {

// How one start ended, once it has.
struct StartEnding {
    bool done = false;
    std::exception_ptr failure;
};

// Takes the task by value, so the coroutine's own frame keeps it alive across suspensions.
inline QCoro::Task<> awaitInto(QCoro::Task<> task, StartEnding* ending)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ending->failure = std::current_exception();
    }
    // Set last and on both paths, so whoever sees done also sees the final failure.
    ending->done = true;
}

// Polls in slices of up to 10 ms for at most 10 s, and returns false if the task is still open by
// then.
inline bool settle(const StartEnding& ending)
{
    QDeadlineTimer deadline(10000);
    while (!ending.done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ending.done;
}

// Rethrows the stored exception to test its type, so classes derived from Failure match too. A
// start without a failure, finished or not, gives false.
template <typename Failure> bool endedWith(const StartEnding& ending)
{
    if (!ending.failure)
        return false;
    try {
        std::rethrow_exception(ending.failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

inline std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that can't be opened yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A workspace whose new projects go under `projects`, and a templates archive served over HTTP
// (TOLLIN_TEMPLATES_ARCHIVE) holding the nanochat template.
struct StartFixture {
    test::TemporaryFolder folder;
    std::filesystem::path database = folder / "db.sqlite";
    std::filesystem::path projects = folder / "Projects";
    std::filesystem::path archive = folder / "templates.tar.gz";
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(database);
    std::unique_ptr<Workspace> workspace;
    ShellState shell{false, std::nullopt};
    test::LoopbackHTTPServer server;
    // Declared after server, because members initialize in declaration order and this one asks it
    // for the URL.
    test::ScopedEnvironment templates{"TOLLIN_TEMPLATES_ARCHIVE",
                                      server.url("/templates.tar.gz").c_str()};
    std::vector<std::string> finished;

    StartFixture()
    {
        // Must come before serve below, since archiveBytes reads the file from disk at that
        // moment.
        test::writeArchive(archive, {"templates-main/", "templates-main/gpt2-nanochat/",
                                     "templates-main/gpt2-nanochat/train.py",
                                     "templates-main/ticket-router/route.py"});
        serve({200, archiveBytes(), {}, std::nullopt});
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::nullopt, folder / "Runs", projects, nullptr);
    }
    ~StartFixture()
    {
        if (workspace)
            workspace->closeAll();
    }

    std::string archiveBytes() const
    {
        std::ifstream file(archive, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    void serve(test::LoopbackHTTPServer::Response response)
    {
        // The path has to match the one in the templates URL.
        server.serve("/templates.tar.gz", std::move(response));
    }

    OnboardingStart start(std::optional<QString> scene = std::nullopt)
    {
        // The callback captures this, so it must not be called after the fixture is gone.
        return OnboardingStart(
            *workspace, shell,
            [this](const OnboardingAnswers& answers) { finished.push_back(answers.email); },
            std::move(scene));
    }

    // A start that throws still settles, so the expectation here passes and the exception waits in
    // the returned failure.
    StartEnding run(Starter starter, CancelToken cancel = {},
               std::optional<QString> scene = std::nullopt)
    {
        StartEnding ending;
        awaitInto(start(scene).startTemplateProject(starter, cancel), &ending);
        EXPECT_TRUE(settle(ending));
        return ending;
    }
};

} // namespace tollin
