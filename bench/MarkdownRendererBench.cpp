// Rendering and laying out one transcript message: a typical agent reply of about 3 KB, and the
// pathological inputs that agent text can carry (deep quotes, long emphasis runs, nested brackets,
// a message of 1 MB). Each iteration renders, builds the document and lays it all out.

#include "MarkdownRenderer.h"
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

void renderAndLayOut(benchmark::State& state, const QString& markdown)
{
    const Typography typography(14);
    for (auto _ : state) {
        const StyledText text = MarkdownRenderer::render(markdown, typography, 620);
        auto document = makeDocument(text, 620);
        benchmark::DoNotOptimize(document->documentLayout()->documentSize());
    }
    state.SetBytesProcessed(state.iterations() * markdown.toUtf8().size());
}

void typical(benchmark::State& state)
{
    renderAndLayOut(state, typicalMessage());
}

// The parts of `typical`: the styled text alone, then with the document built but not laid out.
void typicalRenderOnly(benchmark::State& state)
{
    const Typography typography(14);
    const QString markdown = typicalMessage();
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownRenderer::render(markdown, typography, 620));
}
void typicalDocumentOnly(benchmark::State& state)
{
    const Typography typography(14);
    const QString markdown = typicalMessage();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            makeDocument(MarkdownRenderer::render(markdown, typography, 620), 620));
}
void deepQuotes(benchmark::State& state)
{
    renderAndLayOut(state, QString(100000, '>') + " x");
}
void emphasisRuns(benchmark::State& state)
{
    renderAndLayOut(state, QString(50000, '*') + "x" + QString(50000, '*'));
}
void openEmphasis(benchmark::State& state)
{
    renderAndLayOut(state, QString("*a **b _c __d ").repeated(8000));
}
void nestedBrackets(benchmark::State& state)
{
    renderAndLayOut(state, QString(50000, '[') + "x" + QString(50000, ']'));
}
void nestedLists(benchmark::State& state)
{
    renderAndLayOut(state, QString("- ").repeated(20000) + "x");
}
void largestParsed(benchmark::State& state)
{
    QString text = typicalMessage();
    while (text.size() + 3000 < MarkdownRenderer::plainTextThreshold)
        text += typicalMessage();
    renderAndLayOut(state, text);
}
void oneMegabyte(benchmark::State& state)
{
    QString text;
    while (text.size() < 1024 * 1024)
        text += typicalMessage();
    renderAndLayOut(state, text);
}

BENCHMARK(typical)->Unit(benchmark::kMicrosecond);
BENCHMARK(typicalRenderOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(typicalDocumentOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(deepQuotes)->Unit(benchmark::kMillisecond);
BENCHMARK(emphasisRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(openEmphasis)->Unit(benchmark::kMillisecond);
BENCHMARK(nestedBrackets)->Unit(benchmark::kMillisecond);
BENCHMARK(nestedLists)->Unit(benchmark::kMillisecond);
BENCHMARK(largestParsed)->Unit(benchmark::kMillisecond);
BENCHMARK(oneMegabyte)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
