// The permission sheet asked about a tool call of megabytes: a shell here-document that writes a
// data file, a long line with spaces (an edit's text run together), and one line with no break
// at all. Measured from making the sheet to its first paint, then one paint of the box scrolled
// to its end, as the person reads the last of what they allow. Beside it, the same call's row in
// the transcript: made, painted and hovered.

#include "AssetCatalogue.h"
#include "PermissionSheet.h"
#include "QtBenchmarkMain.h"
#include "ToolRowView.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace {

using namespace tollin;

enum Shape { hereDocument, spacedLine, unbrokenLine };

QString toolText(Shape shape, int size)
{
    QString text;
    text.reserve(size + 64);
    switch (shape) {
    case hereDocument:
        text = "cat > data/points.csv <<'EOF'\n";
        for (int row = 0; text.size() < size; ++row)
            text += QString("%1,%2,0.%3\n").arg(row).arg(row * 7 % 1000).arg(row * 31 % 997);
        text += "EOF";
        break;
    case spacedLine:
        for (int word = 0; text.size() < size; ++word)
            text += QString("w%1 ").arg(word % 1000);
        break;
    case unbrokenLine:
        text = "echo ";
        while (text.size() < size)
            text += "0123456789abcdef";
        break;
    }
    return text;
}

RequestPermissionParams request(const QString& text)
{
    ToolCallUpdate call;
    call.toolCallId = "call-1";
    call.title = text.toStdString();
    return RequestPermissionParams{
        "s1",
        call,
        {PermissionOption{"A", "Allow", PermissionOptionKind("allow_once")},
         PermissionOption{"C", "Reject", PermissionOptionKind("reject_once")}}};
}

void showSheet(benchmark::State& state)
{
    const RequestPermissionParams params =
        request(toolText(Shape(state.range(0)), int(state.range(1))));
    for (auto _ : state) {
        PermissionSheet sheet("Claude Code", params, [](PermissionOutcome) {});
        sheet.show();
        sheet.repaint();
        QCoreApplication::processEvents();
    }
}

void paintAtTheEnd(benchmark::State& state)
{
    PermissionSheet sheet("Claude Code",
                          request(toolText(Shape(state.range(0)), int(state.range(1)))),
                          [](PermissionOutcome) {});
    sheet.show();
    QCoreApplication::processEvents();
    for (QAbstractScrollArea* area : sheet.findChildren<QAbstractScrollArea*>()) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    }
    QCoreApplication::processEvents();
    for (auto _ : state)
        sheet.repaint();
}

void toolRow(benchmark::State& state)
{
    const std::string title = toolText(Shape(state.range(0)), int(state.range(1))).toStdString();
    const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    for (auto _ : state) {
        ToolRowView row(typography);
        row.resize(640, 26);
        row.configure(TranscriptItem::Tool{title, ToolKind::execute});
        row.show();
        row.repaint();
        benchmark::DoNotOptimize(row.hoverText());
    }
}

void toolRowPaintAndHover(benchmark::State& state)
{
    const std::string title = toolText(Shape(state.range(0)), int(state.range(1))).toStdString();
    const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    ToolRowView row(typography);
    row.resize(640, 26);
    row.configure(TranscriptItem::Tool{title, ToolKind::execute});
    row.show();
    for (auto _ : state) {
        row.repaint();
        benchmark::DoNotOptimize(row.hoverText());
    }
}

BENCHMARK(showSheet)
    ->ArgsProduct({{hereDocument, spacedLine, unbrokenLine}, {230 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(paintAtTheEnd)
    ->ArgsProduct({{hereDocument, spacedLine, unbrokenLine}, {1 << 20}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(toolRow)
    ->ArgsProduct({{hereDocument, spacedLine, unbrokenLine}, {1 << 20}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(toolRowPaintAndHover)
    ->ArgsProduct({{hereDocument, spacedLine, unbrokenLine}, {1 << 20}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
