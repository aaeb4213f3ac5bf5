#pragma once

#include "ExperimentTree.h"
#include "Ids.h"
#include "PreferenceStore.h"
#include "ProjectStore.h"
#include "TemporaryFolder.h"

#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tollin::test {

// A project's store with its experiment tree and preferences of their own, for the side panel's
// views. The lab has no tool to start runs with.
struct TreeFixture {
    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    Project project = store->createProject("vandrel-tollin", {(folder / "p").string()});
    ExperimentTree tree{Lab{store, project, folder / "Runs", "/nonexistent"}};
    std::unique_ptr<QSettings> settings = std::make_unique<QSettings>(
        QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat);
    QSettings* raw = settings.get();
    PreferenceStore preferences{std::move(settings)};

    Experiment node(const std::string& slug, std::optional<std::string> parent = std::nullopt,
                    std::optional<std::string> title = std::nullopt)
    {
        Experiment e{newId(),
                     project.id,
                     std::move(parent),
                     slug,
                     "tollin/" + slug,
                     title.value_or(slug),
                     "",
                     "train",
                     false,
                     std::nullopt,
                     1};
        store->insertExperiment(e);
        return e;
    }

    // Turns the event loop until the reload a view started (by being shown, by a selection) has
    // landed its rows.
    void waitForRows() const
    {
        if (!QTest::qWaitFor([&] { return !tree.reloading(); }, 10000))
            ADD_FAILURE() << "the tree's reload did not land";
    }
};

} // namespace tollin::test
