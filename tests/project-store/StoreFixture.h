#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "Ids.h"
#include "ProjectStore.h"
#include "TemporaryFolder.h"
#include "Time.h"

namespace tollin::test {

// Forks `count` children that each run `body(index, together)`; `together()` returns in every
// child at one moment, once all are forked, so what follows it races for real. A child exits 0
// when the body returns and 1, printing the error, when it throws.
inline std::vector<pid_t>
forkTogether(int count, const std::function<void(int, const std::function<void()>&)>& body)
{
    int gate[2];
    EXPECT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child == 0) {
            close(gate[1]);
            int code = 0;
            try {
                body(i, [&] {
                    char byte;
                    if (read(gate[0], &byte, 1) != 0) // returns 0 once the parent closes the gate
                        _exit(4);
                });
            } catch (const std::exception& error) {
                fprintf(stderr, "child %d: %s\n", i, error.what());
                code = 1;
            }
            _exit(code);
        }
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]); // opens the gate for all children at once
    return children;
}

// Waits for every child and expects each to have exited with 0.
inline void expectChildrenSucceeded(const std::vector<pid_t>& children)
{
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child;
    }
}

// A fresh store with one project, and ways to add the rows most tests need.
class StoreFixture : public ::testing::Test {
protected:
    TemporaryFolder folder;
    ProjectStore store{folder / "tollin.sqlite"};
    Project project = store.createProject("p", {"/p"});

    Experiment makeExperiment(const std::string& slug,
                              std::optional<std::string> parentID = std::nullopt,
                              const std::string& projectID = "")
    {
        Experiment experiment{newId(),
                              projectID.empty() ? project.id : projectID,
                              std::move(parentID),
                              slug,
                              "tollin/" + slug,
                              "Title " + slug,
                              "",
                              "python train.py",
                              false,
                              std::nullopt,
                              now()};
        store.insertExperiment(experiment);
        return experiment;
    }

    // A raw connection to the same file, for rows no operation would write.
    Database raw(bool foreignKeys = true)
    {
        DatabaseConfiguration configuration;
        configuration.foreignKeys = foreignKeys;
        return Database(store.url(), std::move(configuration));
    }
};

} // namespace tollin::test
