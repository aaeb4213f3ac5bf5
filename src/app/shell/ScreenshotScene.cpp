/*
 * Puts the window into a named scene for a screenshot, with the launch arguments filling in
 * details such as the node, query or pane. The scene overload of applyScreenshotScene first takes
 * the first project and its first conversation, then runs one branch that navigates the workspace
 * and sets the shell and side panel, and last hands over to stageScreenshotSession for the
 * transcript and composer. Branches that need a project, tree or paper leave that part out when
 * there is none. The remaining functions build the fixed demo values that these steps hand to
 * previews; usage samples and questions also depend on the current time.
 */
#include "ScreenshotScene.h"

#include "DemoTranscript.h"
#include "Harness.h"
#include "Ids.h"
#include "JSONValue.h"
#include "LaunchArguments.h"
#include "Library.h"
#include "NewSessionParams.h"
#include "PreferenceStore.h"
#include "ScreenshotData.h"
#include "SessionModel.h"
#include "SidePanel.h"
#include "Time.h"
#include "Workspace.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tollin {

namespace {

using Screen = Workspace::Screen;
using Line = Changes::Line;

// An absent flag gives an empty string, so a caller cannot tell it from a flag with an empty
// value.
std::string argumentText(const char* flag)
{
    return argumentAfter(QString::fromLatin1(flag)).value_or(QString()).toStdString();
}

// Numbers a hunk's lines: context takes both counters, an added line the new one, a removed line
// the old one.
Changes::Hunk numberedHunk(std::int64_t oldStart, std::int64_t newStart, std::string heading,
                           std::vector<std::pair<Line::Kind, std::string>> lines)
{
    Changes::Hunk hunk{oldStart, newStart, std::move(heading), {}};
    // For the hunk at 41, 41 in screenshotChanges, the first context line gets 41 and 41, the
    // removed line old 42, the four added lines new 42 to 45, and the next context line old 43 and
    // new 46.
    std::int64_t old = oldStart;
    std::int64_t fresh = newStart;
    for (auto& [kind, text] : lines) {
        // Both numbers start out empty, so an added line keeps no old number and a removed line
        // keeps no new one.
        Line line{kind, std::move(text), std::nullopt, std::nullopt};
        if (kind != Line::Kind::added)
            line.old = old++;
        if (kind != Line::Kind::removed)
            line.new_ = fresh++;
        hunk.lines.push_back(std::move(line));
    }
    return hunk;
}

// Selects the first node of the tree's rows that the test picks (none when no node does) and
// reads the tree again.
void selectNode(ExperimentTree& tree, const std::function<bool(const Experiment&)>& picks)
{
    // The rows must be read before the search, since the test runs over what the tree holds now.
    // The id is copied out of the found row before the second read, so nothing here points into
    // the rows once that read starts.
    tree.read();
    const auto& nodes = tree.nodes();
    auto found = std::find_if(nodes.begin(), nodes.end(), [&](const ExperimentTree::Node& node) {
        return picks(node.experiment);
    });
    tree.setSelection(found == nodes.end() ? std::nullopt
                                           : std::optional<std::string>(found->id()));
    tree.read();
}

// The pointer leads into the tree's own rows and is null when no slug matches. Take what is needed
// from it before the tree is read again, as stageRun does with the run id.
const ExperimentTree::Node* nodeWithSlug(const ExperimentTree& tree, const std::string& slug)
{
    for (const auto& node : tree.nodes())
        if (node.experiment.slug == slug)
            return &node;
    return nullptr;
}

// The side panel tab is switched even when there is no project. The stage function runs only when
// the workspace hands back a tree for the project, so it can rely on a live reference.
void openExperiments(Workspace& workspace, PreferenceStore& preferences,
                     const std::optional<Project>& project,
                     const std::function<void(ExperimentTree&)>& stage)
{
    preferences.setSidePanelTab(SidePanel::rawValue(SidePanel::Tab::experiments));
    if (!project)
        return;
    if (ExperimentTree* tree = workspace.tree(project->id))
        stage(*tree);
}

// Selects the node first, then fills in what the run view shows for it: usage, the run compared
// with, and the changes. Here --tollin-node is matched against the slug, whereas the lineage scene
// matches the same flag against the title.
void stageRun(ExperimentTree& tree)
{
    const std::string slug = argumentAfter(QStringLiteral("--tollin-node"))
                                 .value_or(QStringLiteral("cosine-warmup"))
                                 .toStdString();
    selectNode(tree, [&](const Experiment& node) { return node.slug == slug; });

    // One time is taken for all 120 samples, so they sit exactly one second apart, from t - 120 to
    // t - 1.
    const double t = now();
    std::vector<ExperimentTree::Usage> usage;
    for (int i = 0; i < 120; ++i)
        usage.push_back(usageSample(i, t));
    tree.preview(usage);

    // A slug that matches no node, or a node without a run, clears the comparison instead of
    // failing. The tree is read again after the change, as in selectNode.
    if (auto compare = argumentAfter(QStringLiteral("--tollin-compare"))) {
        const ExperimentTree::Node* node = nodeWithSlug(tree, compare->toStdString());
        const Run* run = node ? node->latestRun() : nullptr;
        tree.setComparing(run ? std::optional<std::string>(run->id) : std::nullopt);
        tree.read();
    }
    // The flag replaces the fixed changes with an empty optional, which shows the state before any
    // changes have arrived.
    if (hasLaunchArgument(QStringLiteral("--tollin-changes-reading")))
        tree.preview(std::optional<Changes>());
    else
        tree.preview(screenshotChanges());
}

// Both flags are optional, and an absent one leaves that part of the library as it is. A project
// name that matches nothing sets no project. The project is set before the search starts, and the
// query text before search() is called.
void stageLibrary(Workspace& workspace)
{
    Library& library = workspace.library();
    if (auto name = argumentAfter(QStringLiteral("--tollin-library-project"))) {
        const auto& projects = workspace.projects();
        auto found = std::find_if(projects.begin(), projects.end(), [&](const Project& project) {
            return project.name == name->toStdString();
        });
        library.setProject(found == projects.end() ? std::nullopt
                                                   : std::optional<std::string>(found->id));
    }
    if (auto query = argumentAfter(QStringLiteral("--tollin-library-query"))) {
        library.setQuery(query->toStdString());
        library.search();
    }
}

// Results come in the index's order, and the first one that leads to a message is opened; results
// of other kinds are passed over. When none qualifies, the workspace stays where it was.
void openFirstMessage(Workspace& workspace)
{
    const SearchIndex index = workspace.searchIndex();
    for (const SearchResult& result : index.search(argumentText("--tollin-search-query"))) {
        if (std::holds_alternative<SearchResult::MessageDestination>(result.destination)) {
            workspace.open(result.destination);
            return;
        }
    }
}

} // namespace

// Without a scene in the launch arguments nothing is touched, so this can be called on an ordinary
// start.
void applyScreenshotScene(Workspace& workspace, ShellState& shell, PreferenceStore& preferences)
{
    if (auto scene = screenshotScene())
        applyScreenshotScene(workspace, shell, preferences, *scene);
}

void applyScreenshotScene(Workspace& workspace, ShellState& shell, PreferenceStore& preferences,
                          const QString& scene)
{
    // The project and conversation are held as copies, so the navigation and staging below cannot
    // leave them dangling. Both are empty for a workspace without projects, and the lambda
    // openFirst then does nothing.
    std::optional<Project> project;
    if (!workspace.projects().empty())
        project = workspace.projects().front();
    const std::optional<Conversation> first =
        project ? firstConversation(*project, workspace) : std::nullopt;
    auto openFirst = [&] {
        if (first)
            workspace.navigate(Screen::conversation(first->id));
    };

    if (scene == QStringLiteral("home")) {
        workspace.navigate(Screen::home());
    } else if (scene == QStringLiteral("create")) {
        workspace.navigate(Screen::home());
        shell.setShowsCreateProject(true);
    } else if (scene == QStringLiteral("search-open")) {
        openFirstMessage(workspace);
    } else if (scene == QStringLiteral("search")) {
        openFirst();
        shell.setSearchQuery(
            argumentAfter(QStringLiteral("--tollin-search-query")).value_or(QString()));
        shell.setShowsSearch(true);
    } else if (scene == QStringLiteral("import")) {
        openFirst();
        if (project) {
            std::vector<SessionInfo> past;
            for (int i = 1; i <= 12; ++i)
                past.push_back(
                    SessionInfo{"past-" + std::to_string(i), "/", std::nullopt, std::nullopt});
            // Twelve made-up sessions, past-1 to past-12, offered for import into the first
            // project.
            workspace.setImportable(std::move(past), Harness::claudeCode(), project->id);
        }
    } else if (scene == QStringLiteral("lineage") || scene == QStringLiteral("experiments")) {
        openFirst();
        // The two scenes differ only in how the node is picked: lineage by title, which
        // --tollin-node can override, and experiments by the fixed slug.
        const bool lineage = scene == QStringLiteral("lineage");
        const std::string title = argumentAfter(QStringLiteral("--tollin-node"))
                                      .value_or(QStringLiteral("Draft 3B, 6 tokens, rerun"))
                                      .toStdString();
        openExperiments(workspace, preferences, project, [&](ExperimentTree& tree) {
            selectNode(tree, [&](const Experiment& node) {
                return lineage ? node.title == title : node.slug == "cosine-warmup";
            });
        });
    } else if (scene == QStringLiteral("run")) {
        openFirst();
        openExperiments(workspace, preferences, project, stageRun);
        // The flag's presence opens the tail and its value picks the tab. With "changes" the tail
        // shows the changes; any other value but "telemetry" shows the log. Without the flag the
        // tail is closed and the tab is still set to the log.
        const auto expanded = argumentAfter(QStringLiteral("--tollin-run-expanded"));
        shell.setShowsRunTail(expanded.has_value());
        shell.setRunTab(expanded == QStringLiteral("telemetry") ? RunTab::telemetry
                        : expanded == QStringLiteral("changes") ? RunTab::changes
                                                                : RunTab::log);
    } else if (scene == QStringLiteral("files")) {
        openFirst();
        preferences.setSidePanelTab(SidePanel::rawValue(SidePanel::Tab::files));
    } else if (scene == QStringLiteral("settings")) {
        openFirst();
        shell.openSettings(
            screenshotSettingsPane(argumentAfter(QStringLiteral("--tollin-settings-pane"))));
        shell.setSettingsQuery(
            argumentAfter(QStringLiteral("--tollin-settings-query")).value_or(QString()));
    } else if (scene == QStringLiteral("settings-project")) {
        openFirst();
        if (project)
            shell.openSettings(SettingsPane::project(QString::fromStdString(project->id)));
        else
            shell.openSettings();
    } else if (scene == QStringLiteral("library")) {
        workspace.navigate(Screen::library());
        stageLibrary(workspace);
    } else if (scene == QStringLiteral("paper")) {
        // The paper listed first is the one for which seedScreenshotPaperFile keeps a PDF, so this
        // scene has pages to show.
        const std::vector<Paper> papers = workspace.library().papers();
        if (!papers.empty())
            workspace.navigate(Screen::paper(papers.front()));
    } else if (scene == QStringLiteral("sidebar-collapsed")) {
        openFirst();
        shell.setSidebarVisible(false);
    } else {
        // Scenes without a branch of their own land here, among them "questions" and "composer",
        // whose differences are added by stageScreenshotSession below.
        openFirst();
    }
    // Must come after the branches: it only looks up a session that already exists, and it carries
    // over the reveal that opening a search result may have set.
    stageScreenshotSession(first, workspace, scene);
}

// Gives a copy, or nothing when the project has no entry in the map or its list is empty. The
// lookup uses find because the map is const and front() on an empty list would be undefined.
std::optional<Conversation> firstConversation(const Project& project, const Workspace& workspace)
{
    const auto& byProject = workspace.conversations();
    auto found = byProject.find(project.id);
    if (found == byProject.end() || found->second.empty())
        return std::nullopt;
    return found->second.front();
}

// Fills the conversation's session with demo content, and does nothing when there is no
// conversation or no session for it yet. The scene name also chooses the transcript, through
// screenshotTranscript.
void stageScreenshotSession(const std::optional<Conversation>& conversation, Workspace& workspace,
                            const QString& scene)
{
    if (!conversation)
        return;
    SessionModel* session = workspace.existingSession(conversation->id);
    if (!session)
        return;
    // The search-open branch's reveal survives the new transcript.
    const std::optional<TranscriptReveal> reveal = session->reveal();
    session->preview(screenshotConfigOptions(), screenshotTranscript(scene.toStdString()));
    // The tail is followed only when there is no reveal, since following it would pull the view
    // away from the revealed message.
    session->setFollowsTail(!reveal);
    session->setReveal(reveal);

    if (scene == QStringLiteral("questions"))
        session->preview(screenshotQuestions(conversation->id, now()));
    if (scene == QStringLiteral("composer")) {
        // With "queued" the session gets two waiting messages and the flags true, false; with
        // "steer" no messages and true, true; with any other value, or none, no messages and
        // false, false.
        const auto state = argumentAfter(QStringLiteral("--tollin-composer"));
        const bool queued = state == QStringLiteral("queued");
        const bool steer = state == QStringLiteral("steer");
        session->preview(screenshotFolders(1), screenshotCommands(),
                         queued ? screenshotQueuedMessages() : std::vector<std::string>{},
                         queued || steer, steer);
    }
}

// Depends only on its arguments, so the curves have the same shape in every screenshot and only
// the times move with t. Index 120 would fall exactly on t.
ExperimentTree::Usage usageSample(int index, double t)
{
    const double i = index;
    // Two sine waves of different period keep the curve from looking regular. The sum stays within
    // -0.25 and 0.25, which bounds the cores and GPU values below.
    const double w = std::sin(i / 3) * 0.15 + std::sin(i / 11) * 0.1;
    ExperimentTree::Usage usage;
    usage.at = t + (i - 120);
    // The load steps down by 1.2 cores from index 12 on: index 0 gives 3.1, and index 12 about
    // 1.85.
    usage.cores = std::max(2 * w + 3.1 - (index >= 12 ? 1.2 : 0), 0.2);
    // Memory grows by 0.09 GiB a sample from 1.2 GiB and stays flat at 6.4 GiB from index 58 on,
    // as 0.09 * 58 + 1.2 is 6.42.
    usage.memory =
        static_cast<std::uint64_t>(std::min(0.09 * i + 1.2, 6.4) * 1024.0 * 1024.0 * 1024.0);
    // The last five samples of every 40 dip to 0.12: indexes 35 to 39, 75 to 79 and 115 to 119.
    // The newest sample therefore shows the dip.
    usage.gpu = index % 40 > 34 ? 0.12 : std::min(w + 0.82, 0.97);
    usage.processes = 4;
    return usage;
}

const Changes& screenshotChanges()
{
    using K = Line::Kind;
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const Changes changes = [] {
        Changes made;
        made.base = "3f9c2e1a7b4d";
        made.against = "tollin/lr-3e-5";
        made.frozen = false;
        // The two numbers after the kind are the added and removed line counts. They are written
        // by hand, so a change to a hunk's lines must change them too.
        made.files.push_back({"config.yaml",
                              std::nullopt,
                              Changes::Kind::modified,
                              2,
                              0,
                              Changes::File::Shown::lines,
                              {numberedHunk(3, 3, "",
                                            {{K::context, "lr: 3.0e-5"},
                                             {K::context, "steps: 2000"},
                                             {K::added, "warmup_steps: 200"},
                                             {K::added, "schedule: cosine"}})}});
        // The second hunk starts at 88 in the old file and 91 in the new one because the first
        // hunk adds four lines and removes one, a shift of three. Over both hunks that makes 5
        // added and 2 removed.
        made.files.push_back(
            {"nanochat/train.py",
             std::nullopt,
             Changes::Kind::modified,
             5,
             2,
             Changes::File::Shown::lines,
             {numberedHunk(
                  41, 41, "def lr_at(step: int) -> float:",
                  {{K::context, "def lr_at(step: int) -> float:"},
                   {K::removed, "    return config.lr"},
                   {K::added, "    if step < config.warmup_steps:"},
                   {K::added, "        return config.lr * (step + 1) / config.warmup_steps"},
                   {K::added, "    progress = (step - config.warmup_steps) / (config.steps - "
                              "config.warmup_steps)"},
                   {K::added, "    return config.lr * 0.5 * (1 + math.cos(math.pi * progress))"},
                   {K::context, ""},
                   {K::context, ""},
                   {K::context, "def train():"}}),
              numberedHunk(88, 91, "def train():",
                           {{K::context, "    for step in range(config.steps):"},
                            {K::removed, "        optimizer.lr = config.lr"},
                            {K::added, "        optimizer.lr = lr_at(step)"},
                            {K::context, "        loss = model(batch(step))"},
                            {K::context, "        loss.backward()"}})}});
        // A binary file has no line counts and no hunks.
        made.files.push_back({"checkpoints/warmup.pt",
                              std::nullopt,
                              Changes::Kind::added,
                              std::nullopt,
                              std::nullopt,
                              Changes::File::Shown::binary,
                              {}});
        return made;
    }();
    return changes;
}

// Covers three shapes of question: options with descriptions, options without them where the final
// flag is true, and no options at all. Each call makes a new id, so two calls give two distinct
// sets of questions.
AgentQuestions screenshotQuestions(const std::string& conversationID, double now)
{
    AgentQuestions asked;
    asked.id = newId();
    asked.conversationID = conversationID;
    asked.status = AgentQuestions::Status::open;
    asked.askedAt = now;
    asked.questions = {
        Question{"Which direction should the next round take?",
                 "Pick one, or describe another.",
                 {{"Wider model", "Twelve heads instead of eight, same depth."},
                  {"Longer warmup", "2,000 steps of warmup instead of 500."},
                  {"More data", "Add the 2025 crawl; train for the same time."}},
                 false},
        Question{
            "Which checks should a run pass?",
            std::nullopt,
            {{"val_loss under 1.8", std::nullopt}, {"tokens_per_second over 9,000", std::nullopt}},
            true},
        Question{"How long may one run take?", std::nullopt, {}, false},
    };
    return asked;
}

std::vector<ConfigOption> screenshotConfigOptions()
{
    // Each currentValue has to be one of the values listed in the same option, as "auto", "opus"
    // and "high" are here.
    static constexpr std::string_view kOptions = R"([
        {"id": "mode", "name": "Mode", "category": "mode", "type": "select",
         "currentValue": "auto", "options": [
            {"value": "default", "name": "Manual"}, {"value": "plan", "name": "Plan"},
            {"value": "auto", "name": "Auto"}]},
        {"id": "model", "name": "Model", "category": "model", "type": "select",
         "currentValue": "opus", "options": [
            {"value": "opus", "name": "Opus 5.5"}, {"value": "fable", "name": "Fable 5.1"},
            {"value": "sonnet", "name": "Sonnet 5.5"}]},
        {"id": "effort", "name": "Effort", "category": "thought_level", "type": "select",
         "currentValue": "high", "options": [
            {"value": "default", "name": "Default"}, {"value": "low", "name": "Low"},
            {"value": "medium", "name": "Medium"}, {"value": "high", "name": "High"},
            {"value": "xhigh", "name": "Xhigh"}, {"value": "max", "name": "Max"}]}
    ])";
    // A parse failure gives an empty list instead of ending the scene, so a slip in the JSON above
    // shows up as missing options, not as an error.
    try {
        return LenientConfigOptions::fromJSON(JSONValue::parse(kOptions)).options;
    } catch (...) {
        return {};
    }
}

// Commands with an Input carry a hint for the text that follows them; nullopt marks those without
// one.
std::vector<AvailableCommand> screenshotCommands()
{
    using Input = AvailableCommand::Input;
    return {
        {"review", "Review a pull request", Input{"[pr]"}},
        {"compact", "Clear history but keep a summary", std::nullopt},
        {"init", "Write a CLAUDE.md for this codebase", std::nullopt},
        {"rust", "Guidance on writing idiomatic Rust", Input{"[task]"}},
        {"security-review", "Review the pending changes", std::nullopt},
        {"mcp", "Manage MCP servers", std::nullopt},
    };
}

std::vector<std::string> screenshotQueuedMessages()
{
    return {"Then plot val_loss against the baseline", "Keep the batch size at 64"};
}

// Names are compared exactly, so "agents" finds its pane while "Agents", an unknown name or no
// value gives the default pane. A project's pane cannot be reached from here, as it needs an id;
// the settings-project scene opens it.
SettingsPane screenshotSettingsPane(const std::optional<QString>& value)
{
    using Kind = SettingsPane::Kind;
    static const std::pair<const char*, Kind> panes[] = {
        {"appearance", Kind::appearance},   {"agents", Kind::agents},
        {"environment", Kind::environment}, {"experiments", Kind::experiments},
        {"literature", Kind::literature},   {"advanced", Kind::advanced},
    };
    if (value)
        for (const auto& [name, kind] : panes)
            if (*value == QLatin1String(name))
                return SettingsPane{kind, {}};
    return SettingsPane{};
}

} // namespace tollin
