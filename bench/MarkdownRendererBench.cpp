// Rendering and laying out one transcript message: a typical agent reply of about 3 KB, and the
// pathological inputs that agent text can carry (deep quotes, long emphasis runs, nested brackets,
// unclosed images among links, many small tables, a wide header over short lines, a message of
// 1 MB). Each is measured up to three stages: the styled text, the document built from it, and
// the document laid out.

#include "MarkdownRenderer.h"
#include "QtBenchmarkMain.h"
#include "TextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

using namespace tollin;

QString typicalMessage()
{
    const QString part =
        "## Run 12 finished\n\n"
        "The sweep over **learning rates** ended: `lr=3e-4` gave the lowest *eval.loss* "
        "(0.412), see [the run log](https://example.com/runs/12). Next steps:\n\n"
        "- keep the warm-up at 500 steps\n"
        "- try `batch_size=64` with gradient accumulation\n"
        "  1. on the small model first\n"
        "  2. then on the large one\n\n"
        "> The loss curve flattens after step 8000, so longer runs may not pay off.\n\n"
        "```python\nfor lr in [1e-4, 3e-4, 1e-3]:\n    train(lr=lr, steps=10_000)\n```\n\n"
        "| model | lr | eval.loss |\n|---|--:|--:|\n| small | 3e-4 | 0.412 |\n"
        "| small | 1e-3 | 0.455 |\n\n";
    QString text;
    while (text.size() < 3000)
        text += part;
    return text;
}

// How far one iteration goes: the styled text only, the document built from it too, or the
// document laid out as well (what a transcript row needs before it can be measured).
enum class Stage { render, document, layout };

void run(benchmark::State& state, const QString& markdown, Stage stage)
{
    const Typography typography(14);
    for (auto _ : state) {
        const StyledText text = MarkdownRenderer::render(markdown, typography, 620);
        if (stage == Stage::render) {
            benchmark::DoNotOptimize(text.length());
            continue;
        }
        auto document = makeDocument(text, 620);
        if (stage == Stage::layout)
            benchmark::DoNotOptimize(document->documentLayout()->documentSize());
    }
    state.SetBytesProcessed(state.iterations() * markdown.toUtf8().size());
}

QString largestParsed()
{
    QString text = typicalMessage();
    while (text.size() + 3000 < MarkdownRenderer::plainTextThreshold)
        text += typicalMessage();
    return text;
}

QString oneMegabyte()
{
    QString text;
    while (text.size() < 1024 * 1024)
        text += typicalMessage();
    return text;
}

struct Input {
    const char* name;
    QString (*make)();
};

const Input inputs[] = {
    {"typical", typicalMessage},
    {"deepQuotes", [] { return QString(100000, '>') + " x"; }},
    {"emphasisRuns", [] { return QString(50000, '*') + "x" + QString(50000, '*'); }},
    {"openEmphasis", [] { return QString("*a **b _c __d ").repeated(8000); }},
    {"nestedBrackets", [] { return QString(50000, '[') + "x" + QString(50000, ']'); }},
    {"nestedLists", [] { return QString("- ").repeated(20000) + "x"; }},
    {"nestedListsHeldOpen",
     [] { return QString("- ").repeated(5000) + "x" + QString("\n").repeated(20000); }},
    {"unclosedImages", [] { return QString("![[]()").repeated(40000); }},
    {"manyTables", [] { return QString("a|b|c\n-|-|-\n1|2|3\n\n").repeated(12000); }},
    {"paddedTable",
     [] {
         return "|" + QString("a|").repeated(2000) + "\n|" + QString("-|").repeated(2000) + "\n" +
                QString("x\n").repeated(20000);
     }},
    {"largestParsed", largestParsed},
    {"oneMegabyte", oneMegabyte},
};

void registerAll()
{
    const std::pair<const char*, Stage> stages[] = {
        {"render", Stage::render}, {"document", Stage::document}, {"layout", Stage::layout}};
    for (const Input& input : inputs) {
        const QString markdown = input.make();
        const bool typical = QLatin1String(input.name) == QLatin1String("typical");
        for (const auto& [stageName, stage] : stages) {
            const std::string name = std::string(input.name) + "/" + stageName;
            benchmark::RegisterBenchmark(name.c_str(), [markdown,
                                                        stage = stage](benchmark::State& state) {
                run(state, markdown, stage);
            })->Unit(typical ? benchmark::kMicrosecond : benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    return runQtBenchmarks(argc, argv);
}
