#include "Files.h"
#include "Ids.h"
#include "LabFixture.h"
#include "StoreSQL.h"

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;

using test::executeSQL;

class LabTree : public test::LabFixture {};

TEST_F(LabTree, BaselineAndChildAreBranchesWithWorktrees)
{
    Experiment root = lab.createExperiment("  Baseline run ", "  notes kept  ", std::nullopt,
                                           "  python train.py \n", std::nullopt);
    EXPECT_EQ(root.slug, "baseline-run");
    EXPECT_EQ(root.branch, "tollin/baseline-run");
    EXPECT_EQ(root.title, "Baseline run");
    EXPECT_EQ(root.notes, "  notes kept  ");
    EXPECT_EQ(root.runCommand, "python train.py");
    EXPECT_TRUE(root.isBaseline());
    EXPECT_EQ(lab.worktree(root), sandbox.repository() / ".tollin/worktrees/baseline-run");
    EXPECT_TRUE(fs::exists(lab.worktree(root) / "README.md"));
    EXPECT_EQ(sandbox.git({"rev-parse", "tollin/baseline-run"}), sandbox.git({"rev-parse", "HEAD"}));

    // The child starts from the tip of its parent's branch and runs the parent's command.
    sandbox.git({"commit", "--allow-empty", "--quiet", "-m", "on the baseline"}, lab.worktree(root));
    const std::string conversation = newId();
    Experiment child = lab.createExperiment("Lower LR", "", root.id, "python train.py",
                                            conversation);
    EXPECT_EQ(child.parentID, root.id);
    EXPECT_EQ(child.runCommand, "python train.py");
    EXPECT_EQ(child.conversationID, conversation);
    EXPECT_EQ(sandbox.git({"rev-parse", "tollin/lower-lr"}),
              sandbox.git({"rev-parse", "tollin/baseline-run"}));
    EXPECT_THAT(lab.experiments(), ::testing::ElementsAre(root, child));

    // The .tollin folder is excluded once, for every checkout of the repository.
    auto exclude = readFile(sandbox.repository() / ".git/info/exclude").value_or("");
    EXPECT_EQ(std::count(exclude.begin(), exclude.end(), '/') >= 2, true);
    EXPECT_EQ(exclude.find("/.tollin/"), exclude.rfind("/.tollin/"));
    EXPECT_EQ(sandbox.git({"status", "--porcelain"}), "");
}

// Only the worktrees are kept out of the status: a file the person has not added yet, in the
// project folder or in a folder whose name begins the project folder's, is still listed.
TEST_F(LabTree, ProjectFolderBelowTheRepositoryTopKeepsItsWorktreesOutOfStatus)
{
    const struct {
        std::string folder;
        std::string untracked;
    } cases[] = {
        {"code [v2]*", "code [v2]*/notes.txt"},
        // A name with a line feed, beside a folder named as its first line.
        {"data\nsplit", "data/notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        sandbox.commitFile(c.folder + "/main.py", "print(1)\n");
        Project nested =
            store->createProject("nested", {(sandbox.repository() / c.folder).string()});
        Lab nestedLab{store, nested, lab.runsFolder, lab.tools};
        Experiment node =
            nestedLab.createExperiment("Nested", "", std::nullopt, "python main.py", std::nullopt);
        EXPECT_TRUE(fs::exists(nestedLab.worktree(node) / c.folder / "main.py"));
        sandbox.writeFile(sandbox.repository() / c.untracked, "not added yet\n");
        EXPECT_EQ(sandbox.git({"status", "--porcelain", "-z", "--untracked-files=all"}),
                  "?? " + c.untracked + '\0');
        fs::remove(sandbox.repository() / c.untracked);
    }
}

TEST_F(LabTree, Refusals)
{
    Experiment root = baseline("python train.py");
    struct Case {
        const char* code;
        std::function<void()> body;
        std::string message;
    } cases[] = {
        {"title_required", [&] { lab.createExperiment(" \n", "", std::nullopt, "x", std::nullopt); },
         "Give the experiment a title: the idea it tests."},
        {"run_command_required",
         [&] { lab.createExperiment("T", "", std::nullopt, "   ", std::nullopt); },
         "A baseline names the run command every node under it runs. Pass run_command."},
        {"run_command_required",
         [&] { lab.createExperiment("T", "", std::nullopt, std::nullopt, std::nullopt); },
         "A baseline names the run command every node under it runs. Pass run_command."},
        {"run_command_inherited",
         [&] { lab.createExperiment("T", "", root.id, "python train.py ", std::nullopt); },
         "A child runs its parent's command: python train.py. Leave run_command out, and change "
         "the code on the child's branch instead."},
        {"run_command_inherited", [&] { lab.createExperiment("T", "", root.id, "", std::nullopt); },
         "A child runs its parent's command: python train.py. Leave run_command out, and change "
         "the code on the child's branch instead."},
        {"run_command_invalid",
         [&] {
             lab.createExperiment("T", "", std::nullopt, std::string("python a.py\0 --lr 1", 19),
                                  std::nullopt);
         },
         "The run command holds a NUL character, which no shell can be given. Pass it without."},
        {"experiment_not_found",
         [&] { lab.createExperiment("T", "", std::string("nope"), std::nullopt, std::nullopt); },
         "No experiment nope in this project. Call experiment_tree for the ids."},
    };
    for (const Case& c : cases) {
        LabError error = labErrorOf(c.body);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(std::string(error.what()), std::string(c.code) + ": " + c.message);
    }
    EXPECT_EQ(lab.experiments().size(), 1u);

    // The parent's branch is gone.
    sandbox.git({"worktree", "remove", "--force", lab.worktree(root).string()});
    sandbox.git({"branch", "-D", root.branch});
    EXPECT_EQ(labErrorOf([&] { lab.createExperiment("T", "", root.id, std::nullopt, std::nullopt); }),
              LabError("branch_missing",
                       "The parent's branch tollin/baseline is gone from the repository."));
}

TEST_F(LabTree, RepositoryRefusals)
{
    test::TemporaryFolder plain;
    Project notGit = store->createProject("plain", {plain.path().string()});
    Lab other{store, notGit, lab.runsFolder, lab.tools};
    // The title is checked before the repository.
    EXPECT_EQ(labErrorOf([&] { other.createExperiment("", "", std::nullopt, "x", std::nullopt); }).code(),
              "title_required");
    const LabError notARepository("not_a_repository",
                                  plain.path().string() +
                                      " is not a git repository. Run `git init` and commit the "
                                      "code first.");
    EXPECT_EQ(labErrorOf([&] { other.createExperiment("T", "", std::nullopt, "x", std::nullopt); }),
              notARepository);
    {
        // Whatever language the person's git speaks.
        test::ScopedEnvironment german("LC_ALL", "de_DE.UTF-8");
        EXPECT_EQ(
            labErrorOf([&] { other.createExperiment("T", "", std::nullopt, "x", std::nullopt); }),
            notARepository);
    }

    sandbox.git({"init", "--quiet", (plain / "empty").string()}, plain.path());
    Project empty = store->createProject("empty", {(plain / "empty").string()});
    Lab emptyLab{store, empty, lab.runsFolder, lab.tools};
    EXPECT_EQ(labErrorOf([&] { emptyLab.createExperiment("T", "", std::nullopt, "x", std::nullopt); }),
              LabError("no_commits", "The repository has no commits. Commit the project's code "
                                     "first."));

    // A node of another project is not found here.
    Experiment root = baseline();
    Lab emptyView{store, empty, lab.runsFolder, lab.tools};
    EXPECT_EQ(labErrorOf([&] { emptyView.setNotes(root.id, "x"); }).code(), "experiment_not_found");
}

// A project folder moved or deleted while the project is open is told as such: not as a folder
// that needs `git init`, which would have a new history started in its place, nor as a branch
// that is gone. So is one whose .git was removed (or that was replaced by a copy without one):
// it has lost the nodes' branches. Nothing is written for the refused work, and the folder put
// back works again.
// The person made a new branch without commits in the project folder (git checkout --orphan,
// files still staged): the repository has commits, and committing "the project's code" there
// would put the person's files on the person's new branch.
TEST_F(LabTree, ABaselineFromAProjectFolderOnABranchWithoutCommitsNamesThatBranch)
{
    sandbox.git({"checkout", "--quiet", "--orphan", "drafts"});
    EXPECT_EQ(labErrorOf([&] { baseline(); }),
              LabError("no_commits",
                       "The project folder has drafts checked out, a branch without commits yet, "
                       "so nothing was made. Check out the branch to start from there and create "
                       "the baseline again."));
    EXPECT_EQ(sandbox.git({"for-each-ref", "--format=%(refname)", "refs/heads/"}),
              "refs/heads/main");
    EXPECT_TRUE(lab.experiments().empty());

    sandbox.git({"checkout", "--quiet", "--force", "main"});
    EXPECT_EQ(baseline().branch, "tollin/baseline");
}

TEST_F(LabTree, AProjectFolderGoneOrNoLongerARepositoryIsToldAsSuchAndNothingIsWritten)
{
    Experiment root = baseline();
    const fs::path repository = sandbox.repository();
    struct Loss {
        const char* name;
        fs::path from;
        fs::path aside;
        LabError error;
    };
    const Loss losses[] = {
        {"moved", repository, sandbox.root() / "moved",
         LabError("project_folder_missing",
                  "The project folder " + repository.string() +
                      " is gone: it was moved or deleted, so nothing was done. Put it back at "
                      "that path and try again.")},
        {"without .git", repository / ".git", sandbox.root() / "kept.git",
         LabError("not_a_repository",
                  "The project folder " + repository.string() +
                      " is no longer a git repository: its .git was removed or the folder was "
                      "replaced, and the experiments' branches went with it, so nothing was done. "
                      "Put the repository back at that path and try again.")},
    };
    struct Case {
        const char* name;
        std::function<void()> body;
    } cases[] = {
        {"a baseline", [&] { baseline("true", "Other"); }},
        {"a child",
         [&] { lab.createExperiment("Child", "", root.id, std::nullopt, std::nullopt); }},
        {"a run", [&] { lab.startRun(root.id, 0); }},
        {"the changes", [&] { lab.changes(root); }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        fs::rename(loss.from, loss.aside);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(labErrorOf(c.body), loss.error);
        }
        EXPECT_FALSE(fs::exists(loss.from));

        fs::rename(loss.aside, loss.from);
        EXPECT_EQ(lab.experiments().size(), 1u);
        EXPECT_THAT(lab.runs(), ::testing::IsEmpty());
        EXPECT_EQ(sandbox.git({"branch", "--list", "tollin/*", "--format=%(refname:short)"}),
                  root.branch);
        EXPECT_THAT(lab.changes(root).files, ::testing::IsEmpty());
    }
    EXPECT_EQ(lab.createExperiment("Child", "", root.id, std::nullopt, std::nullopt).parentID,
              root.id);
}

// A repository git refuses to use is told with git's reason, never as a folder that needs
// `git init` (that advice would have the person start a new history over the one they have) nor
// as a branch that is gone (the person would look for one deleted).
TEST_F(LabTree, ARepositoryGitMayNotUseIsRefusedWithGitsReason)
{
    const fs::path repository = sandbox.repository();
    const Experiment node = baseline();
    const std::string branches = sandbox.git({"branch", "--list", "tollin/*"});
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"create", [&] { lab.createExperiment("T", "", std::nullopt, "true", std::nullopt); }},
        {"changes", [&] { lab.changes(node); }},
        {"start", [&] { lab.startRun(node.id, 0); }},
    };
    for (const auto& [name, operation] : operations) {
        std::optional<test::RefusedRepository> refused(std::in_place, repository);
        const std::string reason = refused->reason();
        const LabError error = labErrorOf(operation);
        refused.reset();

        EXPECT_EQ(error.code(), "git_failed") << name << ": " << error.message();
        EXPECT_THAT(error.message(), ::testing::HasSubstr(reason)) << name;
        EXPECT_THAT(error.message(), ::testing::HasSubstr(repository.string())) << name;
    }
    EXPECT_EQ(lab.experiments().size(), 1u);
    EXPECT_EQ(sandbox.git({"branch", "--list", "tollin/*"}), branches);
    EXPECT_THAT(lab.runs(), ::testing::IsEmpty());
}

TEST_F(LabTree, Slugs)
{
    struct Case {
        const char* title;
        const char* slug;
    } cases[] = {
        {"Try LR = 3e-4!", "try-lr-3e-4"},
        {"  \u00dcber  caf\u00e9  ", "ber-caf"},
        {"!!!", "experiment"},
        {"\u6570\u636e", "experiment"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh",
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklm nopq", "abcdefghijklmnopqrstuvwxyzabcdefghijklm"},
        {"snake_case.and dots", "snake-case-and-dots"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lab.uniqueSlug(c.title), c.slug) << c.title;

    EXPECT_EQ(baseline("true", "Same idea").slug, "same-idea");
    EXPECT_EQ(baseline("true", "Same idea").slug, "same-idea-2");
    // Taken in git only, or on disk only: skipped too.
    sandbox.git({"branch", "tollin/same-idea-3"});
    fs::create_directories(sandbox.repository() / ".tollin/worktrees/same-idea-4");
    EXPECT_EQ(baseline("true", "Same idea").slug, "same-idea-5");
    // A branch below the name leaves git no room for a branch with it.
    sandbox.git({"branch", "tollin/same-idea-6/variant"});
    EXPECT_EQ(baseline("true", "Same idea").slug, "same-idea-7");
}

TEST_F(LabTree, WorktreeFoldersThatCannotBeLookedAtAreNeverTakenForFree)
{
    // A folder that cannot be looked into at all fails the create at once instead of trying
    // one name after another for ever, and leaves no branch behind.
    fs::create_symlink(".tollin", sandbox.repository() / ".tollin");
    try {
        baseline("true", "Loop");
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
        EXPECT_EQ(error.path1(), sandbox.repository() / ".tollin/worktrees/loop");
    }
    EXPECT_EQ(sandbox.git({"branch", "--list", "tollin/*"}), "");
    EXPECT_TRUE(lab.experiments().empty());

    // A link left where a worktree would go, pointing nowhere, holds that name.
    fs::remove(sandbox.repository() / ".tollin");
    const fs::path worktrees = sandbox.repository() / ".tollin/worktrees";
    fs::create_directories(worktrees);
    fs::create_symlink(sandbox.root() / "nowhere", worktrees / "dangling");
    EXPECT_EQ(baseline("true", "Dangling").slug, "dangling-2");
    EXPECT_FALSE(fs::exists(sandbox.root() / "nowhere"));
}

// A create that fails after it made its branch takes back what it made, and only that: the
// repository keeps no branch without its node, and the title keeps its name for the next create.
TEST_F(LabTree, ACreateThatFailsHalfWayLeavesNoBranchOrWorktree)
{
    // What the person made before is never touched.
    sandbox.git({"branch", "tollin/theirs"});
    const fs::path worktrees = sandbox.repository() / ".tollin/worktrees";
    fs::create_directories(worktrees / "kept");
    sandbox.writeFile(worktrees / "kept/notes.txt", "mine\n");

    auto branchesOfNodes = [&] {
        return sandbox.git({"for-each-ref", "--format=%(refname)", "refs/heads/tollin/"});
    };
    const fs::path hook = sandbox.repository() / ".git/hooks/post-checkout";
    const fs::path database = store->url();
    struct Case {
        const char* name;
        std::string slug; // of the title the case creates
        std::function<void()> breakIt, mendIt;
        std::string error; // what the create reports
    } cases[] = {
        {"the worktree's checkout hook fails", "hook",
         [&] {
             sandbox.writeFile(hook, "#!/bin/sh\necho written by the hook > made.txt\n"
                                     "echo no network >&2\nexit 3\n");
             fs::permissions(hook, fs::perms::owner_all);
         },
         [&] { fs::remove(hook); },
         "git_failed: git worktree add --quiet " + (worktrees / "hook").string() +
             " tollin/hook failed: no network"},
        {"the row cannot be written", "row",
         [&] {
             executeSQL(database, "CREATE TRIGGER refuse BEFORE INSERT ON experiment "
                                  "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
         },
         [&] { executeSQL(database, "DROP TRIGGER refuse"); }, "disk says no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t nodes = lab.experiments().size();
        const std::string branches = branchesOfNodes();
        c.breakIt();
        try {
            baseline("true", c.slug);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.error));
        }
        c.mendIt();
        EXPECT_EQ(branchesOfNodes(), branches);
        EXPECT_FALSE(fs::exists(worktrees / c.slug));
        EXPECT_EQ(
            sandbox.git({"worktree", "list", "--porcelain"}).find((worktrees / c.slug).string()),
            std::string::npos);
        EXPECT_EQ(readFile(worktrees / "kept/notes.txt"), "mine\n");
        EXPECT_EQ(lab.experiments().size(), nodes);

        // The next create of the title gets its name.
        Experiment node = baseline("true", c.slug);
        EXPECT_EQ(node.slug, c.slug);
        EXPECT_TRUE(fs::exists(lab.worktree(node) / "README.md"));
    }
}

// Two agents, each with its own server and connection, create a node of one title at the same
// moment: each gets a node of its own, on a branch and worktree of its own.
TEST_F(LabTree, TwoCreatingOneTitleAtOnceBothGetANode)
{
    Lab other = lab;
    other.store = std::make_shared<ProjectStore>(store->url());
    for (int trial = 1; trial <= 4; ++trial) {
        SCOPED_TRACE(trial);
        const std::string title = "Same moment " + std::to_string(trial);
        std::latch ready(2);
        std::vector<std::string> outcomes(2);
        auto create = [&](const Lab& creator, std::string& outcome) {
            ready.arrive_and_wait();
            try {
                outcome =
                    creator.createExperiment(title, "", std::nullopt, "true", std::nullopt).slug;
            } catch (const std::exception& error) {
                outcome = error.what();
            }
        };
        std::thread first(create, std::cref(lab), std::ref(outcomes[0]));
        std::thread second(create, std::cref(other), std::ref(outcomes[1]));
        first.join();
        second.join();

        const std::string slug = "same-moment-" + std::to_string(trial);
        EXPECT_EQ(std::set<std::string>(outcomes.begin(), outcomes.end()),
                  (std::set<std::string>{slug, slug + "-2"}));
        for (const std::string& taken : {slug, slug + "-2"})
            EXPECT_EQ(sandbox.git({"symbolic-ref", "--short", "HEAD"},
                                  sandbox.repository() / ".tollin/worktrees" / taken),
                      "tollin/" + taken);
    }
}

TEST_F(LabTree, RunReferences)
{
    Experiment root = baseline();
    std::vector<std::string> ids;
    for (int i = 0; i < 7; ++i)
        ids.push_back(store->createRun(newId(), root, "abc", lab.runsFolder / "x").id);
    for (const char* reference : {"7", "#7", "##7", "7#", "+7"})
        EXPECT_EQ(lab.findRun(reference).number, 7) << reference;
    EXPECT_EQ(lab.findRun(ids[2]).number, 3);
    std::string lower = ids[2];
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(lab.findRun(lower).number, 3);
    for (const char* reference : {"0", "-1", "8", " 7", "7 ", "#", "", "seven", "99999999999999999999"})
        EXPECT_EQ(labErrorOf([&] { lab.findRun(reference); }),
                  LabError("run_not_found", std::string("No run ") + reference + " in this project."))
            << reference;

    // Runs of another project are not found here.
    Project other = store->createProject("other", {"/o"});
    Experiment foreign{newId(), other.id, std::nullopt, "f", "tollin/f", "F", "", "true", false,
                       std::nullopt, 0};
    store->insertExperiment(foreign);
    tollin::Run foreignRun = store->createRun(newId(), foreign, "abc", "/r");
    EXPECT_EQ(labErrorOf([&] { lab.findRun(foreignRun.id); }).code(), "run_not_found");
}

TEST_F(LabTree, NotesArchiveAndFrozen)
{
    Experiment root = baseline();
    lab.setNotes(root.id, " as given ");
    lab.setArchived(root.id, true);
    Experiment read = lab.experiment(root.id);
    EXPECT_EQ(read.notes, " as given ");
    EXPECT_TRUE(read.archived);

    EXPECT_FALSE(lab.isFrozen(root.id));
    tollin::Run run = store->createRun(newId(), root, "abc", "/r");
    store->finishRun(run.id, tollin::Run::Status::failed, 1, std::nullopt);
    EXPECT_FALSE(lab.isFrozen(root.id));
    tollin::Run answered = store->createRun(newId(), root, "abc", "/r");
    store->finishRun(answered.id, tollin::Run::Status::succeeded, 0, std::string("{}"));
    EXPECT_TRUE(lab.isFrozen(root.id));
}

} // namespace
} // namespace tollin
