#pragma once

#include <gtest/gtest.h>

#include "Ids.h"
#include "ProjectStore.h"
#include "TemporaryFolder.h"
#include "Time.h"

namespace tollin::test {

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
