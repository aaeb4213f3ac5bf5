// The conversation pane with a 10,000-item transcript, driven as a person drives it: typing in
// the composer (which must lay out nothing in the transcript) and dragging the side panel's edge
// (one frame per pointer move, painted, within 16 ms). The counters are per keystroke or frame:
// updates the transcript applied, whole reloads, row views configured anew, row views alive.
// A third measures a keystroke of an "@" completion over 50,000 project files in the composer:
// ranking, the menu and the frame. Another pastes 100 KB to 10 MB (lines, or one line) into the
// composer and types after it. A last reads the process's resident memory with a 50,000-item
// conversation open (its stored form runs to 90 MB).

#include "ConversationView.h"
#include "ExperimentTree.h"
#include "MentionCandidates.h"
#include "PaintClock.h"
#include "PaneResizeHandle.h"
#include "PreferenceStore.h"
#include "ProjectStore.h"
#include "QtBenchmarkMain.h"
#include "SessionModel.h"
#include "ShellState.h"
#include "TranscriptView.h"
#include "Workspace.h"

#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

namespace {

using namespace tollin;

constexpr int kItems = 10'000;

struct Pane {
    QTemporaryDir folder;
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    std::filesystem::path root{folder.path().toStdString()};
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(root / "tollin.sqlite");
    Project project = store->createProject("vision", {(root / "vision").string()});
    ExperimentTree tree{Lab{store, project, root / "Runs", "/nonexistent"}};
    PreferenceStore preferences{std::make_unique<QSettings>(
        QString::fromStdString((root / "preferences.ini").string()), QSettings::IniFormat)};
    ShellState shell;
    SessionModel session{Harness::claudeCode(),
                         [](auto done) { done(Outcome<SessionModel::Environment>::success({})); }};
    std::unique_ptr<ConversationView> view;
    std::unique_ptr<PaintClock> paints;

    explicit Pane(std::size_t items = kItems)
    {
        qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
        ConversationView::Context context;
        context.title = "Tune the learning rate schedule";
        context.project = QString("vision");
        context.harnesses = Harness::all();
        context.chooseHarness = [](const Harness&) {};
        context.tree = &tree;
        context.preferences = &preferences;
        view = std::make_unique<ConversationView>(&session, &shell, context);
        view->resize(1280, 800);
        paints = std::make_unique<PaintClock>(*view);
        view->show();
        session.loadDemo(items);
        settle();
    }
    ~Pane()
    {
        paints.reset();
        view.reset();
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    // Lets the transcript take its coalesced update and the idle measuring run out.
    void settle()
    {
        for (int i = 0; i < 40; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // One frame as the window makes it: what the event loop has to handle and lay out, and what
    // that made dirty painted once by the window's own repaint, timed apart. The two halves'
    // times add up in milliseconds.
    double eventsMs = 0;
    double paintMs = 0;
    void frame()
    {
        paints->takeMs(); // what was painted before, while the input was handled
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto end = std::chrono::steady_clock::now();
        const double painted = paints->takeMs();
        eventsMs += std::chrono::duration<double, std::milli>(end - start).count() - painted;
        paintMs += painted;
    }

    TranscriptTableController& table() const { return view->transcript()->table(); }
};

struct Counts {
    int applies, reloads, configurations;
    explicit Counts(const TranscriptTableController& table)
        : applies(table.applies()), reloads(table.reloads()), configurations(table.configurations())
    {}
};

void report(benchmark::State& state, const Counts& before, const Pane& pane, double maxMilliseconds)
{
    const TranscriptTableController& table = pane.table();
    const double n = double(state.iterations());
    state.counters["events_ms"] = pane.eventsMs / n;
    state.counters["paint_ms"] = pane.paintMs / n;
    state.counters["applies"] = (table.applies() - before.applies) / n;
    state.counters["reloads"] = (table.reloads() - before.reloads) / n;
    state.counters["configured"] = (table.configurations() - before.configurations) / n;
    state.counters["views"] = double(table.viewCount());
    state.counters["max_ms"] = maxMilliseconds;
}

void key(QWidget* target, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

void BM_TypingInTheComposer(benchmark::State& state)
{
    Pane pane;
    QWidget* editor = pane.view->composer()->editor();
    editor->setFocus();
    const Counts before(pane.table());
    pane.eventsMs = pane.paintMs = 0;
    double longest = 0;
    int typed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        key(editor, Qt::Key_A + typed % 26, QChar('a' + typed % 26));
        pane.frame();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
        // A line of words at a time, so the composer keeps its height within its range.
        if (++typed % 60 == 0) {
            state.PauseTiming();
            pane.view->composer()->setText({});
            pane.frame();
            state.ResumeTiming();
        }
    }
    report(state, before, pane, longest);
}
BENCHMARK(BM_TypingInTheComposer)->Unit(benchmark::kMillisecond)->Iterations(300);

// What a person pastes: a log of ~100-character lines, or minified JSON on one line without a
// single space; about `bytes` long, all ASCII.
QString pasted(int bytes, bool oneLine)
{
    QString text;
    text.reserve(bytes + 200);
    for (int i = 0; text.size() < bytes; ++i) {
        if (oneLine)
            text += QString(R"({"step":%1,"loss":0.%2,"lr":3e-4,"tags":["warmup","val"]},)")
                        .arg(i)
                        .arg(i * 7919 % 100000, 5, 10, QChar('0'));
        else
            text += QString("2026-12-15 00:%1 INFO trainer step %2 loss 0.%3 lr 3e-4 grad_norm "
                            "1.%4 tokens/s 5123\n")
                        .arg(i % 60, 2, 10, QChar('0'))
                        .arg(i)
                        .arg(i * 7919 % 100000, 5, 10, QChar('0'))
                        .arg(i % 97, 2, 10, QChar('0'));
    }
    return text;
}

// A paste into the empty composer with Ctrl+V, with its frame, and then keys typed after it at
// the caret, each with its frame: what the person waits for. Per size (bytes) and shape (lines of
// ~100 characters, or one line). The counters: the paste, the mean and longest keystroke, ms.
void BM_PasteThenTypeInTheComposer(benchmark::State& state)
{
    const int bytes = int(state.range(0));
    const bool oneLine = state.range(1) != 0;
    const QString text = pasted(bytes, oneLine);
    Pane pane(100);
    Composer& composer = *pane.view->composer();
    QWidget* editor = composer.editor();
    editor->setFocus();
    // Qt lays a one-line paste of 10 MB out again at each key for many seconds: fewer keys there.
    const int keys = oneLine && bytes >= 10'000'000 ? 3 : 20;
    double pasteMs = 0, keysMs = 0, longest = 0;
    for (auto _ : state) {
        QGuiApplication::clipboard()->setText(text);
        pane.frame();
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "\x16");
        QApplication::sendEvent(editor, &press);
        pane.frame();
        const auto pastedAt = std::chrono::steady_clock::now();
        pasteMs += std::chrono::duration<double, std::milli>(pastedAt - start).count();
        for (int i = 0; i < keys; ++i) {
            const auto keyStart = std::chrono::steady_clock::now();
            if (i % 6 == 5)
                key(editor, Qt::Key_Space, " ");
            else
                key(editor, Qt::Key_A + i % 26, QChar('a' + i % 26));
            pane.frame();
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - keyStart)
                                  .count();
            keysMs += ms;
            longest = std::max(longest, ms);
        }
        state.PauseTiming();
        state.counters["draft"] = double(composer.text().size());
        composer.setText({});
        pane.frame();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["paste_ms"] = pasteMs / n;
    state.counters["key_ms"] = keysMs / (n * keys);
    state.counters["key_max_ms"] = longest;
}
BENCHMARK(BM_PasteThenTypeInTheComposer)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"bytes", "oneLine"})
    ->ArgsProduct({{100'000, 1'000'000, 10'000'000}, {0, 1}})
    ->Iterations(1);

void BM_DraggingTheSidePanelsEdge(benchmark::State& state)
{
    Pane pane;
    PaneResizeHandle* handle = pane.view->panelHandle();
    const QPointF local = QRectF(handle->rect()).center();
    const QPointF origin = handle->mapToGlobal(local);
    auto send = [&](QEvent::Type type, double dx, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
        QMouseEvent event(type, local + QPointF(dx, 0), origin + QPointF(dx, 0), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
    pane.frame();
    const Counts before(pane.table());
    pane.eventsMs = pane.paintMs = 0;
    double longest = 0;
    int step = 0;
    for (auto _ : state) {
        // To 200 points wider and back, 4 points a frame.
        const int phase = step++ % 100;
        const double dx = -4.0 * (phase < 50 ? phase : 100 - phase);
        const auto start = std::chrono::steady_clock::now();
        send(QEvent::MouseMove, dx, Qt::NoButton, Qt::LeftButton);
        pane.frame();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
    }
    send(QEvent::MouseButtonRelease, 0, Qt::LeftButton, Qt::NoButton);
    report(state, before, pane, longest);
}
BENCHMARK(BM_DraggingTheSidePanelsEdge)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_MentionKeystroke(benchmark::State& state)
{
    Pane pane;
    Composer& composer = *pane.view->composer();
    QWidget* editor = composer.editor();
    editor->setFocus();
    // The token begins (and lists the session's files, none here); then the project's files.
    key(editor, Qt::Key_At, "@");
    pane.settle();
    composer.setFiles(mentionCandidates(50'000));
    pane.frame();
    const QString query = "srcmodtrain";
    double longest = 0;
    int typed = 0;
    for (auto _ : state) {
        const QChar letter = query[typed % query.size()];
        const auto start = std::chrono::steady_clock::now();
        key(editor, Qt::Key_A + (letter.unicode() - 'a'), letter);
        pane.frame();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
        if (++typed % query.size() == 0) {
            state.PauseTiming();
            for (int i = 0; i < query.size(); ++i)
                key(editor, Qt::Key_Backspace, {});
            pane.frame();
            state.ResumeTiming();
        }
    }
    state.counters["max_ms"] = longest;
    // The menu was up with the ranked files (the last query's choices).
    state.counters["choices"] = double(composer.choices().size());
}
BENCHMARK(BM_MentionKeystroke)->Unit(benchmark::kMillisecond)->Iterations(220);

// What the kernel counts as this process's: the pages it touched and still holds.
double residentMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

// The event loop left to itself, as the window's is while the person reads.
void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The pane opening a 50,000-item conversation: the process's resident memory 2 s after it, and
// what it added to the pane with a short conversation.
void BM_ResidentWithALongConversation(benchmark::State& state)
{
    for (auto _ : state) {
        Pane pane(Workspace::kDemoItems);
        wait(2000);
        const double before = residentMiB();
        pane.session.loadDemo(50'000);
        wait(2000);
        state.counters["residentMiB"] = residentMiB();
        state.counters["addedMiB"] = residentMiB() - before;
        state.counters["rows"] = double(pane.table().rows().size());
    }
}
BENCHMARK(BM_ResidentWithALongConversation)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
