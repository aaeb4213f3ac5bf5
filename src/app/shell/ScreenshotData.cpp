/*
 * Fills an empty store with sample projects, conversations, experiments, runs and papers for
 * screenshots. seedScreenshotData(store, scene) drives it: first project, conversations and
 * transcript, one of two experiment trees chosen by the scene, second project, saved papers and
 * one PDF. The trees put their run folders inside a folder that only the current user may enter,
 * and the text functions supply the logs, telemetry and layout written there. ScreenshotRunLocks
 * finds those run folders again by location and name prefix, so both sides must agree on them.
 * Failures are swallowed step by step, so seeding can end with partial data.
 */
#include "ScreenshotData.h"

#include "DemoTranscript.h"
#include "Files.h"
#include "Ids.h"
#include "LaunchArguments.h"
#include "PaperFiles.h"
#include "Paths.h"
#include "ProjectStore.h"
#include "RunLog.h"
#include "TelemetryLayout.h"
#include "TextPDF.h"
#include "Time.h"

#include <QGuiApplication>
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <numbers>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// Shared by screenshotRunFolder, which builds the names, and ScreenshotRunLocks, which recognises
// its own runs by them.
constexpr const char* kRunFolderPrefix = "tollin-screenshot-";
constexpr const char* kCommit = "3f9c2e1a7b4d";
constexpr const char* kAgent = "Claude Code";

// Takes the error code as an argument rather than reading errno, so callers can also report a
// condition they found themselves, such as ELOOP for a link.
[[noreturn]] void throwFolderError(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A real folder (not a link to one) that belongs to us and that nobody else may enter.
bool isPrivateFolder(const fs::path& path)
{
    struct stat status {};
    // The mask 077 covers all the group and other bits: 0700 & 077 is 0 and passes, while 0750 &
    // 077 is 050 and is refused. lstat looks at the entry itself, so a link fails the folder test
    // even when its target would pass.
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// Makes the folder when missing; an entry already there must be a real folder of ours.
void makeOwnFolder(const fs::path& path, mode_t mode)
{
    // Creating first and inspecting only on EEXIST leaves no gap between a check and the creation
    // in which another process could put something at the path. The mode applies to a new folder
    // alone; one that already exists keeps its permissions, so a caller that needs privacy must
    // test for it separately.
    if (::mkdir(path.c_str(), mode) == 0)
        return;
    if (errno != EEXIST)
        throwFolderError("could not create", path, errno);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throwFolderError("could not read", path, errno);
    if (S_ISLNK(status.st_mode))
        throwFolderError("refusing to follow a link at", path, ELOOP);
    if (!S_ISDIR(status.st_mode))
        throwFolderError("not a folder:", path, ENOTDIR);
    if (status.st_uid != ::geteuid())
        throwFolderError("not our folder:", path, EPERM);
}

// Builds the node without storing it. Each call takes a new id, so a child needs the id of the
// very parent object that was inserted, not of one built again from the same slug. The fields are
// given by position and must follow the order of Experiment's members.
Experiment demoNode(const Project& project, const std::string& slug, const std::string& title,
                    std::optional<std::string> parent, const std::string& notes,
                    const std::string& runCommand, double createdAt)
{
    return Experiment{newId(),  project.id, std::move(parent), slug,  "tollin/" + slug,
                      title,    notes,      runCommand,        false, std::nullopt,
                      createdAt};
}

// Creates the run record and brings it into its final state; in-flight runs get process id 1,
// which the lab never signals and the resource sampler never reads.
void writeRun(ProjectStore& store, const Experiment& node, const fs::path& folder,
              Run::Status status, std::optional<std::int32_t> exitCode,
              const std::optional<std::string>& result)
{
    const Run run = store.createRun(newId(), node, kCommit, folder);
    // Queued takes the same way as running, so both end up marked as running, and the exit code
    // and result passed in are ignored for them.
    if (status == Run::Status::queued || status == Run::Status::running)
        store.markRunning(run.id, 1);
    else
        store.finishRun(run.id, status, exitCode, result);
}

} // namespace

// MARK: Run folders

fs::path screenshotRunsFolder()
{
    // A variable that is unset, holds a relative path or names a folder open to others is passed
    // over without an error, and the temporary folder below is used instead.
    if (auto runtime = environmentValue("XDG_RUNTIME_DIR")) {
        const fs::path folder(*runtime);
        if (folder.is_absolute() && isPrivateFolder(folder))
            return folder;
    }
    // The temporary folder is shared between users, so the user id in the name keeps one user's
    // folder from colliding with another's.
    const fs::path folder =
        fs::temp_directory_path() / ("vandrel-tollin-" + std::to_string(::geteuid()));
    makeOwnFolder(folder, 0700);
    // makeOwnFolder accepts an existing folder of ours whatever its permissions, so one left at
    // 0755 gets this far and has to be refused here.
    if (!isPrivateFolder(folder))
        throwFolderError("open to others:", folder, EPERM);
    return folder;
}

fs::path screenshotRunFolder(const fs::path& runsFolder, const std::string& slug)
{
    // A folder that could not be had comes as an empty path, never to be taken as the working
    // folder.
    if (!runsFolder.is_absolute())
        throwFolderError("no runs folder for", kRunFolderPrefix + slug, ENOENT);
    const fs::path folder = runsFolder / (kRunFolderPrefix + slug);
    // The name depends on the slug alone: "baseline" always gives tollin-screenshot-baseline. A
    // later seeding therefore reuses the folder of an earlier one and overwrites the files it
    // writes again, and two nodes with the same slug would share one folder.
    makeOwnFolder(folder, 0700);
    return folder;
}

// Takes an exclusive lock on supervisor.lock in the folder of each active screenshot run and holds
// it for as long as this object lives. It does its best without reporting: if the runs cannot be
// read it holds nothing, and a run whose lock cannot be had is left out. Seeding has to come
// first, since the runs are read from the store just once, here.
ScreenshotRunLocks::ScreenshotRunLocks(ProjectStore& store)
{
    fs::path runsFolder;
    std::vector<Run> runs;
    try {
        runsFolder = screenshotRunsFolder();
        runs = store.activeRuns();
    } catch (const std::exception&) {
        return;
    }
    for (const Run& run : runs) {
        const std::string name = run.directory.filename().string();
        // Both tests are needed so that an ordinary active run in the same store is never locked.
        // The folders are compared as written, not resolved, so the runs folder must come out as
        // the same path as it did when the data was seeded.
        if (run.directory.parent_path() != runsFolder || !name.starts_with(kRunFolderPrefix))
            continue;
        // Seeding writes no lock file, hence O_CREAT. O_CLOEXEC matters because a flock belongs to
        // the open file description: a child program that inherited the descriptor would keep the
        // lock after this object closed its own. O_NOFOLLOW makes the open fail if the lock's name
        // is a link.
        const int fd = ::open((run.directory / "supervisor.lock").c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            continue;
        // LOCK_NB fails at once instead of waiting, so a lock held by another process cannot stall
        // the launch.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        m_locks.push_back(fd);
    }
}

ScreenshotRunLocks::~ScreenshotRunLocks()
{
    // Closing the descriptor is what releases the lock; the lock file itself stays in the folder.
    for (int fd : m_locks)
        ::close(fd);
}

// MARK: Texts

std::vector<TranscriptItem> evalSuiteTranscript(double now)
{
    // Used twice below, as the agent's message and as the text of the turn's end, so the two stay
    // identical.
    const std::string answer =
        "The eval suite fails because `evaluate.py` reads the accuracy metric before the run "
        "has written its `result.json`.\n\n"
        "- Wait for the result file in `evaluate.py` before reading it.\n"
        "- Give the check a default of `unknown` rather than a pass.\n\n"
        "```python\n"
        "import json, os\n\n"
        "with open(os.environ[\"VANDREL_RESULT_PATH\"]) as f:\n"
        "    accuracy = json.load(f)[\"accuracy\"]\n"
        "```\n\n"
        "With both fixes the baseline reaches **0.8731** held-out accuracy.";
    const std::string check = "uv run python - <<'EOF'\n"
                              "import json, os\n"
                              "with open(os.environ[\"VANDREL_RESULT_PATH\"]) as f:\n"
                              "    print(json.load(f)[\"accuracy\"])\n"
                              "EOF";
    using Item = TranscriptItem;
    // Two turns: the first is complete and closed by its TurnEnd, while the second stops at a tool
    // call still in progress, so the conversation shows finished and ongoing work together. The
    // item ids are unique within the list.
    return {
        Item("u1", Item::User{"Why does the eval suite fail on the baseline?"}),
        Item("t1", Item::Tool{"Read evaluate.py", ToolKind::read, ToolCallStatus::completed}),
        Item("t2", Item::Tool{"Run uv run --locked evaluate.py", ToolKind::execute,
                              ToolCallStatus::completed}),
        Item("a1", Item::Agent{answer}),
        Item("f1", Item::TurnEnd{27, now, answer}),
        Item("u2", Item::User{"Do it, and branch a child for the warmup change."}),
        Item("t3", Item::Tool{check, ToolKind::execute, ToolCallStatus::inProgress}),
    };
}

std::vector<TranscriptItem> screenshotTranscript(const std::optional<std::string>& scene)
{
    // Only these two scenes take the generated transcript. Any other scene, and an empty optional,
    // compares unequal to both names and gets the short one. The arguments are constants, so each
    // call asks for the same transcript.
    if (scene == "long" || scene == "search-open")
        return DemoTranscript::items(200, 7);
    return evalSuiteTranscript(now());
}

// The order is part of the contract: seedExperimentTree cites papers by index with notes written
// for that paper, and seedScreenshotData saves papers[2] to the second project. A new paper
// belongs at the end. The last entry has neither a PDF link nor a summary, so the data also covers
// a paper with those fields missing.
const std::vector<Paper>& screenshotPapers()
{
    static const std::vector<Paper> papers = {
        Paper{"W4385245566",
              "Direct Preference Optimization: Your Language Model is Secretly a Reward Model",
              {"Rafael Rafailov", "Archit Sharma", "Eric Mitchell", "Stefano Ermon",
               "Christopher D. Manning", "Chelsea Finn"},
              2023,
              "Neural Information Processing Systems",
              647,
              std::nullopt,
              "https://arxiv.org/abs/2305.18290",
              "https://arxiv.org/pdf/2305.18290",
              "Fine-tunes a language model on human preferences with a simple classification "
              "loss, without fitting a reward model or sampling during training."},
        Paper{"W2626778328",
              "Attention Is All You Need",
              {"Ashish Vaswani", "Noam Shazeer", "Niki Parmar", "Jakob Uszkoreit"},
              2017,
              "Neural Information Processing Systems",
              61204,
              std::nullopt,
              "https://arxiv.org/abs/1706.03762",
              "https://arxiv.org/pdf/1706.03762",
              "Proposes the Transformer, a sequence model built on attention alone, without "
              "recurrence or convolutions."},
        Paper{"W3094502228",
              "Scaling Laws for Neural Language Models",
              {"Jared Kaplan", "Sam McCandlish"},
              2020,
              "arXiv (Cornell University)",
              2311,
              std::nullopt,
              "https://arxiv.org/abs/2001.08361",
              std::nullopt,
              std::nullopt},
    };
    return papers;
}

// Builds 41 lines: 40 steps and one warning. Steps run from 0 to 50 * 39 = 1950 while the loss
// falls evenly from 3.1000 to 3.1 - 0.02 * 39 = 2.3200. The text has no newline at its end.
std::string screenshotRunLog()
{
    std::string log;
    for (int i = 0; i < 40; ++i) {
        if (i > 0)
            log += '\n';
        log += "step " + std::to_string(50 * i) + " | loss " + fmt::format("{:.4f}", 3.1 - 0.02 * i) +
               " | lr 3.0e-05 | 412 ms";
        // The warning follows the line for step 50 * 30 = 1500, so a line that is not a step
        // stands among the regular ones.
        if (i == 30)
            log += "\n/usr/lib/python3/dist-packages/torch/utils/checkpoint.py:91: UserWarning: "
                   "torch.utils.checkpoint: the use_reentrant parameter should be passed "
                   "explicitly.";
    }
    return log;
}

// Gives one JSON object without a newline. The values come from the step and the offset alone,
// with sines in place of random noise, so the same arguments give the same line and the curves do
// not change between screenshots.
std::string telemetryLine(std::int64_t step, double offset)
{
    const double x = static_cast<double>(step);
    const double noise = std::sin(0.37 * x) * 0.04 + std::sin(0.11 * x) * 0.03;
    // An exponential decay towards 1.95 + offset, with noise of at most 0.07 either way. The
    // offset raises the floor and also slows the fall: the decay constant is 520 steps at offset 0
    // and 1.38 * 520 = 717.6 at 0.19. At step 0 with offset 0 the loss is 3.4 + 1.95 = 5.35.
    const double loss = noise + std::exp(x / ((offset + offset + 1) * -520)) * 3.4 + 1.95 + offset;
    // A linear warmup over 200 steps, then a half cosine over 1800. The pieces meet: at step 200
    // the cosine is 1 and gives 2 * 1.5e-5 = 3e-5, where the ramp was heading. Step 100 gives
    // 1.5e-5, step 1100 gives 1.5e-5 again and step 2000 gives 0.
    const double lr =
        step < 200 ? x * 3e-5 / 200 : (std::cos((x - 200) * std::numbers::pi / 1800) + 1) * 1.5e-5;
    const double tokens = std::sin(x / 90) * 140 + 9120;
    // The object is left open here so that the eval part can be added; the closing brace comes
    // with the return.
    std::string line =
        fmt::format(R"({{"step": {}, "loss": {:.4f}, "lr": {:.3e}, "tokens_per_second": {:.0f})",
                    step, loss, lr, tokens);
    // Evaluation appears on every hundredth step only, as a nested object, so readers must cope
    // with lines that lack it. It lies 0.08 above the training loss, give or take half the noise.
    if (step % 100 == 0)
        line += fmt::format(R"(, "eval": {{"loss": {:.4f}}})", loss + 0.08 + 0.5 * noise);
    return line + "}";
}

std::vector<std::string> telemetryLines(std::int64_t first, std::int64_t last, std::int64_t stride,
                                        double offset)
{
    std::vector<std::string> lines;
    // The last step is included when the stride lands on it: 10 to 2000 by 10 gives 200 lines. A
    // stride of zero or less gives an empty list, where the loop would otherwise never move past
    // the first step.
    for (std::int64_t step = first; stride > 0 && step <= last; step += stride)
        lines.push_back(telemetryLine(step, offset));
    return lines;
}

double telemetryOffset(const std::string& slug)
{
    if (slug == "baseline")
        return 0.19;
    if (slug == "lr-2e-5")
        return 0.13;
    if (slug == "lr-3e-5")
        return 0.08;
    return 0;
}

std::string screenshotTelemetryLayout()
{
    return "x = \"step\"\n"
           "\n"
           "[[panel]]\n"
           "title = \"Loss\"\n"
           "y = [\"loss\", \"eval.loss\"]\n"
           "scale = \"log\"\n"
           "\n"
           "[[panel]]\n"
           "title = \"Learning rate\"\n"
           "y = \"lr\"\n"
           "\n"
           "[[panel]]\n"
           "title = \"Throughput\"\n"
           "y = \"tokens_per_second\"\n"
           "wide = true\n"
           "\n"
           "[[stat]]\n"
           "title = \"Loss\"\n"
           "y = \"loss\"\n"
           "\n"
           "[[stat]]\n"
           "title = \"Best eval\"\n"
           "y = \"eval.loss\"\n"
           "reduce = \"min\"\n"
           "\n"
           "[[stat]]\n"
           "title = \"Tokens/s\"\n"
           "y = \"tokens_per_second\"";
}

// The tree that seedLineageTree parses: two spaces of indent for each level, one node a line. A
// last character of ! means a failed run, ~ a running one and - no run; without a marker the run
// succeeded. The marker needs a space before it, because the parser cuts two characters, and a
// title cannot itself end in one of the three.
const std::string& lineageOutline()
{
    static const std::string outline = "Baseline\n"
                                       "  Instrumented baseline\n"
                                       "    Fused attention\n"
                                       "      Flash attention 2\n"
                                       "      Sliding window 4k\n"
                                       "      Fused attention, bf16\n"
                                       "        Fused attention, fp8 !\n"
                                       "        Grouped query attention\n"
                                       "        KV cache in fp8\n"
                                       "          GQA 4 groups\n"
                                       "          GQA 2 groups\n"
                                       "            GQA 2 + rotary scaling\n"
                                       "            GQA 2 + ALiBi -\n"
                                       "            Paged KV cache\n"
                                       "              Paged KV, block 16\n"
                                       "              Paged KV, block 32\n"
                                       "                Paged KV, block 32, rerun\n"
                                       "                Prefix caching\n"
                                       "                  Prefix cache, LRU\n"
                                       "                  Prefix cache, 2k entries\n"
                                       "                    Chunked prefill 512\n"
                                       "                    Chunked prefill 1024 !\n"
                                       "                    Speculative decoding\n"
                                       "                      Draft model 1B\n"
                                       "                      Draft model 3B\n"
                                       "                        Draft 3B, 4 tokens\n"
                                       "                        Draft 3B, 6 tokens\n"
                                       "                          Draft 3B, 6 tokens, rerun\n"
                                       "                          Tree attention drafts\n"
                                       "                            Tree width 2\n"
                                       "                            Tree width 4 ~\n"
                                       "                              Tree width 4, top-k 8 -\n"
                                       "  Larger batch\n"
                                       "  Gradient checkpointing !\n"
                                       "Memory baseline\n"
                                       "  Expert offload, LRU\n"
                                       "    Expert offload, 96 resident\n"
                                       "    Expert offload, 64 resident\n"
                                       "      Prefetch next layer\n"
                                       "      Router-first sync\n"
                                       "        Async expert submit\n"
                                       "        Per-layer budget, mean 80\n"
                                       "          Per-layer budget, mean 64\n";
    return outline;
}

// MARK: Trees

void seedRun(const std::string& slug, Run::Status status, std::optional<std::int32_t> exitCode,
             const std::optional<std::string>& result,
             const std::map<std::string, Experiment>& nodes, ProjectStore& store,
             const fs::path& runsFolder)
{
    // A slug without a node is skipped silently, before any folder is made.
    const auto node = nodes.find(slug);
    if (node == nodes.end())
        return;
    const fs::path folder = screenshotRunFolder(runsFolder, slug);
    const fs::path log = folder / "log";
    writeFileAtomically(log, screenshotRunLog());
    // The interval of 0.412 agrees with the 412 ms that the log's step lines print.
    RunLog::stampEvenly(log, now() - 24, 0.412);
    // A failed run gets its log but neither telemetry nor a layout. A running one stops at step
    // 1240, part of the way through the 2000 steps of the command, which makes 124 lines against
    // 200 for a finished run.
    if (status != Run::Status::failed) {
        const std::int64_t last = status == Run::Status::running ? 1240 : 2000;
        std::string telemetry;
        for (const std::string& line : telemetryLines(10, last, 10, telemetryOffset(slug)))
            telemetry += line + "\n";
        writeFileAtomically(folder / "telemetry.jsonl", telemetry);
        const fs::path source = folder / "src";
        makeOwnFolder(source, 0700);
        writeFileAtomically(source / TelemetryLayout::fileName, screenshotTelemetryLayout());
    }
    // The record comes last, so by the time the store knows of the run its folder already holds
    // the files.
    writeRun(store, node->second, folder, status, exitCode, result);
}

// Works in three passes, each relying on the one before: all nodes, then runs looked up by slug,
// then citations by node id. An exception from the store or a run folder leaves the function and
// keeps what was stored so far.
void seedExperimentTree(ProjectStore& store, const Project& project, const fs::path& runsFolder)
{
    const std::string command = "uv run --locked train.py --steps 2000";
    struct NodeRow {
        const char* slug;
        const char* title;
        const char* parent;
        const char* notes;
    };
    // A parent has to stand above its children, since it is looked up among the rows already
    // inserted. A parent that is not found raises no error: the node just becomes a root.
    const NodeRow rows[] = {
        {"baseline", "Baseline", nullptr, "nanochat d=8 on the CPU recipe."},
        {"lr-2e-5", "LR 2e-5", "baseline", ""},
        {"lr-3e-5", "LR 3e-5", "baseline",
         "Raised the learning rate in config.yaml. Won round 1: 2.031 against 2.143."},
        {"lr-5e-5", "LR 5e-5", "baseline",
         "Instead of a constant 5e-5, warm up linearly over the first 2% of steps, then decay "
         "on a cosine to a tenth of the peak. The constant rate showed loss spikes in the first "
         "few hundred steps, which a warmup should smooth out, and the cosine tail should let "
         "the run settle lower late in training. val_loss should stay comparable with the "
         "parent's 2.031, since data and steps are unchanged. Fork-and-flush branch: schedule "
         "basin."},
        {"cosine-warmup", "Cosine warmup", "lr-3e-5", ""},
        {"wider-mlp", "Wider MLP", "lr-3e-5", ""},
    };
    std::map<std::string, Experiment> nodes;
    const double createdAt = now();
    for (const NodeRow& row : rows) {
        std::optional<std::string> parent;
        if (row.parent) {
            if (auto found = nodes.find(row.parent); found != nodes.end())
                parent = found->second.id;
        }
        Experiment node =
            demoNode(project, row.slug, row.title, parent, row.notes, command, createdAt);
        // Inserted before the move below, which leaves the local node's contents unspecified.
        store.insertExperiment(node);
        nodes.emplace(row.slug, std::move(node));
    }

    using Status = Run::Status;
    // Between them the runs cover success, failure and one still under way. The node lr-5e-5 gets
    // no run at all, so the tree also shows an experiment that was never started.
    seedRun("baseline", Status::succeeded, 0, R"({"val_loss": 2.143, "tokens_per_second": 9120})",
            nodes, store, runsFolder);
    seedRun("lr-2e-5", Status::succeeded, 0, R"({"val_loss": 2.087})", nodes, store, runsFolder);
    seedRun("lr-3e-5", Status::succeeded, 0, R"({"val_loss": 2.031})", nodes, store, runsFolder);
    seedRun("wider-mlp", Status::failed, 1, std::nullopt, nodes, store, runsFolder);
    seedRun("cosine-warmup", Status::running, std::nullopt, std::nullopt, nodes, store, runsFolder);

    const std::vector<Paper>& papers = screenshotPapers();
    // at() throws for a missing slug, so renaming a row above without changing these lines would
    // drop the remaining citations.
    store.cite(papers[0], nodes.at("baseline").id, "The DPO loss, unchanged.");
    store.cite(papers[2], nodes.at("cosine-warmup").id,
               "Warmup over the first 2% of steps, as the paper's runs used.");
    store.cite(papers[1], nodes.at("cosine-warmup").id,
               "The cosine schedule after warmup, unchanged.");
}

// Reads the outline line by line and inserts each node as it goes, so a parent is stored before
// its children. Unlike the experiment tree, these runs get an empty folder and a record, with no
// log, telemetry or layout.
void seedLineageTree(ProjectStore& store, const Project& project, const fs::path& runsFolder)
{
    const double createdAt = now();
    // The chain of ancestors for the line being read: once it is cut to the line's depth, its last
    // entry is the parent.
    std::vector<Experiment> path;
    double valLoss = 2.4;
    std::size_t start = 0;
    const std::string& outline = lineageOutline();
    int i = 0;
    while (start < outline.size()) {
        std::size_t end = outline.find('\n', start);
        // Lets a last line without a newline be read like the others.
        if (end == std::string::npos)
            end = outline.size();
        std::string line = outline.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;

        const std::size_t indent = line.find_first_not_of(' ');
        // Six leading spaces give depth 3. An odd space is dropped by the division, so seven would
        // give 3 as well.
        const std::size_t depth = (indent == std::string::npos ? line.size() : indent) / 2;
        const std::size_t first = line.find_first_not_of(" \t");
        const std::size_t last = line.find_last_not_of(" \t");
        std::string title = first == std::string::npos ? "" : line.substr(first, last - first + 1);
        char marker = 0;
        if (!title.empty() && (title.back() == '!' || title.back() == '~' || title.back() == '-')) {
            marker = title.back();
            // Removes the marker and the space before it: "Fused attention, fp8 !" becomes "Fused
            // attention, fp8". The size test keeps the subtraction from wrapping round on a title
            // that is a marker alone.
            title.resize(title.size() >= 2 ? title.size() - 2 : 0);
        }

        // Drops the branch just left. "Larger batch" at depth 1 follows a node at depth 15, so the
        // path shrinks from 16 entries to 1 and "Baseline" becomes the parent. At depth 0 nothing
        // is left and the node is a root, as "Memory baseline" is.
        if (path.size() > depth)
            path.resize(depth);
        std::optional<std::string> parent;
        if (!path.empty())
            parent = path.back().id;
        const std::string slug = "node-" + std::to_string(i);
        // Adding i gives the nodes rising creation times in outline order, where one shared time
        // would leave them tied.
        Experiment node =
            demoNode(project, slug, title, parent, "", "uv run train.py", createdAt + i);
        store.insertExperiment(node);
        path.push_back(node);

        if (marker != '-') {
            const fs::path folder = screenshotRunFolder(runsFolder, slug);
            if (marker == '!') {
                writeRun(store, node, folder, Run::Status::failed, 1, std::nullopt);
            } else if (marker == '~') {
                writeRun(store, node, folder, Run::Status::running, std::nullopt, std::nullopt);
            } else {
                // Only succeeded runs lower the base, and the i % 3 term lays a small ripple over
                // the fall. The first three nodes give 2.389, 2.378 + 0.02 = 2.398 and 2.367 +
                // 0.04 = 2.407, then the fourth drops to 2.356.
                valLoss -= 0.011;
                writeRun(store, node, folder, Run::Status::succeeded, 0,
                         fmt::format("{{\"val_loss\": {:.3f}}}", valLoss + (i % 3) * 0.02));
            }
        }
        // Not reached for empty lines, so the slugs stay consecutive.
        ++i;
    }
}

// MARK: Seeding

void seedScreenshotData(ProjectStore& store)
{
    // Without a scene nothing is seeded, and an ordinary launch leaves the store as it is.
    if (auto scene = screenshotScene())
        seedScreenshotData(store, scene->toStdString());
}

void seedScreenshotData(ProjectStore& store, const std::string& scene)
{
    try {
        // Any existing project stops the seeding, so sample data is not mixed into a store in use
        // and a second launch adds no duplicates. A store that cannot be read is treated the same
        // way.
        if (!store.projects().empty())
            return;
    } catch (const std::exception&) {
        return;
    }

    try {
        // The conversations, the transcript and the tree all hang on this project, so if it cannot
        // be created they are skipped together and the work goes on with the second project.
        // Inside, each step has its own handler, so one that fails does not take the later ones
        // with it.
        const Project first =
            store.createProject("vandrel-tollin", {screenshotFolders(1).front().string()});
        for (const char* title : {"Fix the eval suite", "Literature review"}) {
            try {
                store.createConversation(first.id, title, kAgent);
            } catch (const std::exception&) {
            }
        }
        try {
            const std::vector<Conversation> conversations = store.conversations(first.id);
            // The transcript goes to whichever conversation the store lists first, not to one
            // picked by title.
            if (!conversations.empty())
                store.saveTranscript(conversations.front().id,
                                     encodeTranscript(screenshotTranscript(scene)));
        } catch (const std::exception&) {
        }
        try {
            // Stays empty when no private folder can be had, and screenshotRunFolder then throws
            // at the first run. By that time the experiment tree has all its nodes but gets no
            // runs or citations, while the lineage tree stops after its first node.
            fs::path runsFolder;
            try {
                runsFolder = screenshotRunsFolder();
            } catch (const std::exception&) {
            }
            if (scene == "lineage")
                seedLineageTree(store, first, runsFolder);
            else
                seedExperimentTree(store, first, runsFolder);
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
    }

    std::optional<Project> second;
    try {
        second = store.createProject("Quillmark", {"/tmp"});
    } catch (const std::exception&) {
    }
    const std::vector<Paper>& papers = screenshotPapers();
    // Goes from last to first, so papers[0] is the last one this loop saves. These saves name no
    // project; papers[2] is saved once more below under the second project, if that exists.
    for (auto paper = papers.rbegin(); paper != papers.rend(); ++paper) {
        try {
            store.savePaper(*paper, std::nullopt);
        } catch (const std::exception&) {
        }
    }
    if (second) {
        try {
            store.savePaper(papers[2], second->id);
        } catch (const std::exception&) {
        }
    }
    try {
        // Has to follow the saves above, because it picks its paper from the library they fill.
        seedScreenshotPaperFile(store);
    } catch (const std::exception&) {
    }
}

namespace {

// Three strings, one for each page, with blank lines between headings and paragraphs.
QStringList preferencePages()
{
    return {
        QStringLiteral(
            "Abstract. Large language models learn broad knowledge and some reasoning skills from "
            "unsupervised text, but steering what they do is hard because that training is "
            "entirely unsupervised. Existing methods collect human labels of the relative quality "
            "of generations and fine-tune the model to align with these preferences, often with "
            "reinforcement learning from human feedback. That procedure is complex and often "
            "unstable: it first fits a reward model that reflects the preferences, and then "
            "fine-tunes the language model with reinforcement learning to maximise this estimated "
            "reward without drifting too far from the original model.\n\n"
            "1 Introduction\n\n"
            "We show that the reward model can be parameterised so that the optimal policy is "
            "available in closed form. The preference loss can then be written directly as a "
            "function of the policy, and a simple classification loss over pairs of preferred and "
            "rejected answers trains the model. The method needs no sampling from the model "
            "during fine-tuning and no tuning of a separate reward, and it is stable, performant "
            "and light to compute. In our experiments it fine-tunes language models to follow "
            "preferences as well as or better than existing methods: it controls the sentiment "
            "of generations better than reinforcement learning, and it matches or improves "
            "response quality in summarisation and single-turn dialogue."),
        QStringLiteral(
            "2 Preliminaries\n\n"
            "The usual pipeline has three phases. Supervised fine-tuning trains a pretrained model "
            "on high-quality data for the tasks of interest. Preference sampling then prompts the "
            "model for pairs of answers, and people say which answer of each pair they prefer. "
            "Finally a reward model is fitted to those choices, and the policy is optimised "
            "against it with a penalty on its divergence from the reference model.\n\n"
            "The preferences are assumed to come from a latent reward through the Bradley-Terry "
            "model: the probability that one answer is preferred to another is the logistic "
            "function of the difference of their rewards. Fitting the reward is then a binary "
            "classification problem, and the negative log-likelihood is its loss.\n\n"
            "3 Direct preference optimisation\n\n"
            "Instead of learning a reward and then finding the policy that maximises it, we change "
            "variables: every reward function corresponds to one optimal policy of the penalised "
            "objective, and the reward can be written through the ratio of that policy to the "
            "reference. Substituting this expression into the preference model gives a loss of "
            "the policy alone. Its gradient raises the likelihood of preferred answers and lowers "
            "that of rejected ones, weighted by how wrongly the implicit reward orders them."),
        QStringLiteral(
            "4 Experiments\n\n"
            "We evaluate on three tasks. In controlled sentiment generation the prompt is the "
            "start of a movie review and the model must continue it with positive sentiment. In "
            "summarisation the input is a forum post and the model writes a short summary of its "
            "main points. In single-turn dialogue the input is a question from a person, and the "
            "answer should be helpful and harmless.\n\n"
            "Across these tasks the direct method reaches the best trade-off between reward and "
            "divergence from the reference. Its win rate against reference summaries exceeds that "
            "of proximal policy optimisation at its best sampling temperature, and it is more "
            "robust to the temperature. Judgements by people agree with those of the automatic "
            "evaluator more often than two people agree with each other.\n\n"
            "5 Discussion\n\n"
            "Learning from preferences is a powerful way to train capable and aligned models. The "
            "direct method removes the reward model and the reinforcement learning loop while "
            "optimising the same objective, which makes preference training easier to run and "
            "to study."),
    };
}

QStringList attentionPages()
{
    return {
        QStringLiteral(
            "Abstract. The dominant models that turn one sequence into another are recurrent or "
            "convolutional networks with an encoder and a decoder, the best of them joined by an "
            "attention mechanism. We propose a simpler network, the Transformer, built on "
            "attention alone, with no recurrence and no convolution at all. On two translation "
            "tasks it gives better translations while it can be trained far more in parallel and "
            "in much less time. It also carries over to other tasks, such as parsing English "
            "sentences into their constituents, with little data as well as with much.\n\n"
            "1 Introduction\n\n"
            "Recurrent networks read a sequence one position after the other: each hidden state "
            "depends on the one before it. That order rules out parallel work within one example, "
            "which matters most for long sequences, where memory limits how many examples fit in "
            "a batch. Attention lets a model relate positions whatever their distance, but it has "
            "mostly been used beside a recurrent network. Here attention alone draws the global "
            "dependencies between input and output, and the model reaches a new state of the art "
            "in translation after twelve hours of training on eight processors."),
        QStringLiteral(
            "2 Model architecture\n\n"
            "The encoder maps a sequence of symbols to a sequence of continuous representations. "
            "From them the decoder produces the output one symbol at a time, each step taking the "
            "symbols produced so far as further input. Both are stacks of identical layers: in "
            "each, a self-attention sublayer is followed by a small feed-forward network applied "
            "to every position alike, each sublayer wrapped in a residual connection and followed "
            "by layer normalisation.\n\n"
            "3 Attention\n\n"
            "An attention function maps a query and a set of key and value pairs to an output: a "
            "weighted sum of the values, where the weight of each value comes from how well its "
            "key matches the query. We compute the dot products of the query with all keys, "
            "divide each by the square root of their dimension, and take the softmax to obtain "
            "the weights. Rather than one such function, the model runs several in parallel on "
            "learned projections of the queries, keys and values, and joins their outputs. These "
            "heads attend to different parts of the sequence at once."),
        QStringLiteral(
            "4 Why self-attention\n\n"
            "Three things favour self-attention over recurrent and convolutional layers: the "
            "computation each layer needs, how much of it can run in parallel, and the length of "
            "the path a signal travels between two distant positions. A self-attention layer "
            "connects every pair of positions with a constant number of operations, while a "
            "recurrent layer needs as many sequential steps as the sequence is long.\n\n"
            "5 Training and results\n\n"
            "We trained on about four and a half million sentence pairs for English to German and "
            "thirty-six million for English to French, batched by approximate length. The big "
            "model outperforms the best earlier models, ensembles included, at a fraction of "
            "their training cost. Dropout, label smoothing and averaging the last checkpoints all "
            "help.\n\n"
            "6 Conclusion\n\n"
            "The Transformer is the first model of sequence transduction built entirely on "
            "attention. We plan to apply it to other tasks and to inputs other than text, such as "
            "images, audio and video."),
    };
}

} // namespace

// Chooses by a case-sensitive search of the title: "Direct Preference Optimization" gets the
// preference text, and every other title, the scaling laws paper included, gets the attention
// text.
QStringList screenshotPaperPages(const Paper& paper)
{
    return paper.title.find("Preference") != std::string::npos ? preferencePages()
                                                                : attentionPages();
}

void seedScreenshotPaperFile(ProjectStore& store)
{
    // The paper scene reads the first paper the library lists from the papers folder, so that
    // the scene never downloads anything.
    const std::vector<Paper> saved = store.library();
    // Text is laid out with the application's fonts: without a GUI application (a test of the
    // data alone) there is no PDF.
    if (saved.empty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // The folder is derived from the database's own location, so a store opened elsewhere gets its
    // own papers folder.
    const PaperFiles files = PaperFiles::forDatabase(store.url());
    fs::create_directories(files.folder());
    // Title, pages and file name must all come from the same library entry. The bytes stay in a
    // named variable because the string view passed to the write does not own them.
    const QByteArray pdf =
        textPDF(QString::fromStdString(saved.front().title), screenshotPaperPages(saved.front()));
    writeFileAtomically(files.file(saved.front()), std::string_view(pdf.constData(), pdf.size()));
}

} // namespace tollin
