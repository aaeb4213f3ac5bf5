// The composer's menu labels with names an agent gives: the label cut to a narrow row, measured
// as a layout asks (its hints) and as it paints (the text it shows). Names of a few thousand
// characters: spaces before the name, spaces inside it, and zero-width spaces, each cut at the
// end of a character.

#include "MenuLabel.h"
#include "QtBenchmarkMain.h"

namespace {

using namespace tollin;

enum Shape { leadingSpaces, innerSpaces, zeroWidth };

void cutLabel(benchmark::State& state)
{
    const int count = int(state.range(1));
    QString text;
    switch (Shape(state.range(0))) {
    case leadingSpaces:
        text = QString(count, QLatin1Char(' ')) + "model-name";
        break;
    case innerSpaces:
        text = "model" + QString(count, QLatin1Char(' ')) + "-name";
        break;
    case zeroWidth:
        text = "m" + QString(count, QChar(0x200B)) + "odel-name";
        break;
    }
    MenuLabel label;
    label.setTexts(text);
    label.setWidthLimit(80);
    label.resize(80, MenuLabel::labelHeight);
    for (auto _ : state) {
        benchmark::DoNotOptimize(label.sizeHint());
        benchmark::DoNotOptimize(label.minimumSizeHint());
        benchmark::DoNotOptimize(label.shownText());
    }
}

BENCHMARK(cutLabel)
    ->ArgsProduct({{leadingSpaces, innerSpaces, zeroWidth}, {100, 4000}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
