#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "GitSandbox.h"
#include "Lab.h"

namespace tollin {

inline void PrintTo(const LabError& error, std::ostream* out) { *out << error.what(); }

} // namespace tollin

namespace tollin::test {

// For tests that link the experiment lab (header only: the support library does not).
// A project whose folder is a fresh git repository, its store, and a lab that starts the
// tollin-tools built with the tests as its supervisor.
class LabFixture : public ::testing::Test {
protected:
    LabFixture()
    {
        store = std::make_shared<ProjectStore>(sandbox.root() / "db" / "tollin.sqlite");
        project = store->createProject("project", {sandbox.repository().string()});
        lab = Lab{store, project, sandbox.root() / "runs", TOLLIN_TOOLS_PATH};
    }

    // Fails the test when `code` is not the code of the LabError that `body` throws.
    static LabError labErrorOf(const std::function<void()>& body)
    {
        try {
            body();
        } catch (const LabError& error) {
            return error;
        }
        ADD_FAILURE() << "no LabError";
        return LabError("", "");
    }

    Experiment baseline(const std::string& command = "true", const std::string& title = "Baseline")
    {
        return lab.createExperiment(title, "", std::nullopt, command, std::nullopt);
    }

    // Reads the run until it has finished, for at most `limit`.
    tollin::Run waitForEnd(const std::string& runID,
                   std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            tollin::Run run = *store->run(runID);
            if (isFinished(run.status) || std::chrono::steady_clock::now() > deadline)
                return run;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    GitSandbox sandbox;
    std::shared_ptr<ProjectStore> store;
    Project project;
    Lab lab;
};

} // namespace tollin::test
