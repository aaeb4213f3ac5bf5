#include "Rails.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace tollin {
namespace {

Experiment experiment(const std::string& id, std::optional<std::string> parent, double createdAt)
{
    Experiment e;
    e.id = id;
    e.parentID = std::move(parent);
    e.createdAt = createdAt;
    e.title = id;
    return e;
}

// A path as text: its points, curves by their end points ("Q").
std::string describe(const QPainterPath& path)
{
    std::string text;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        if (element.type == QPainterPath::CurveToDataElement)
            continue;
        if (element.type == QPainterPath::CurveToElement) {
            // The end point of a curve is its last data element.
            const QPainterPath::Element end = path.elementAt(i + 2);
            text += (text.empty() ? "" : " ") + std::string("Q") +
                    QString("%1,%2").arg(end.x).arg(end.y).toStdString();
            continue;
        }
        text += (text.empty() ? "" : " ") +
                std::string(element.type == QPainterPath::MoveToElement ? "M" : "L") +
                QString("%1,%2").arg(element.x).arg(element.y).toStdString();
    }
    return text;
}

std::vector<std::string> describe(const std::vector<QPainterPath>& paths)
{
    std::vector<std::string> out;
    for (const QPainterPath& path : paths)
        out.push_back(describe(path));
    return out;
}

struct Golden {
    std::string id;
    std::vector<std::string> plain;
    std::vector<std::string> lit;
};

// The nine experiments of the worked example (an orphan and an archived node among them), with
// the deepest node selected: lanes 0, 1 and 2 sit at 11.5, 23.5 and 35.5.
TEST(Rails, GoldenPathsOfTheWorkedExampleWithTheDeepestNodeSelected)
{
    const std::vector<Experiment> experiments = {experiment("R", std::nullopt, 1),
                                                 experiment("Z", "R", 2),
                                                 experiment("X", "R", 3),
                                                 experiment("Y", "R", 4),
                                                 experiment("Y1", "Y", 5),
                                                 experiment("Z1", "Z", 6),
                                                 experiment("Z2", "Z1", 7),
                                                 experiment("O", "missing", 8),
                                                 [] {
                                                     Experiment archived = experiment("Q", "R", 9);
                                                     archived.archived = true;
                                                     return archived;
                                                 }()};
    const auto rows = ExperimentTree::layOut(experiments, {}, {}, true);
    const ExperimentTree::Lineage lineage(rows, std::string("Z2"));

    const std::vector<Golden> golden = {
        {"R", {}, {"M11.5,19 L11.5,28"}},
        {"X", {"M11.5,9 Q16.5,14 L18.5,14"}, {"M11.5,0 L11.5,14", "M11.5,14 L11.5,28"}},
        {"Y",
         {"M11.5,9 Q16.5,14 L18.5,14", "M23.5,19 L23.5,28"},
         {"M11.5,0 L11.5,14", "M11.5,14 L11.5,28"}},
        {"Y1", {"M23.5,0 L23.5,14", "M23.5,9 Q28.5,14 L30.5,14"}, {"M11.5,0 L11.5,28"}},
        {"Z", {}, {"M11.5,0 L11.5,9", "M11.5,19 L11.5,28"}},
        {"Z1", {}, {"M11.5,0 L11.5,9", "M11.5,19 L11.5,28"}},
        {"Z2", {}, {"M11.5,0 L11.5,14", "M11.5,9 Q16.5,14 L18.5,14"}},
        {"O", {}, {}},
    };
    ASSERT_EQ(rows.size(), golden.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(golden[i].id);
        ASSERT_EQ(rows[i].id(), golden[i].id);
        const Rails rails = Rails::of(rows[i], static_cast<int>(i), lineage);
        EXPECT_EQ(describe(rails.plain), golden[i].plain);
        EXPECT_EQ(describe(rails.lit), golden[i].lit);
    }

    // Without a selection the same paths are all plain.
    const ExperimentTree::Lineage none(rows, std::nullopt);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Rails rails = Rails::of(rows[i], static_cast<int>(i), none);
        EXPECT_TRUE(rails.lit.empty()) << golden[i].id;
        EXPECT_EQ(rails.plain.size(), golden[i].plain.size() + golden[i].lit.size());
    }
}

// In a long chain only the lines from the root down to the selection are lit: nothing below it,
// not even the selected node's own line down to its child.
TEST(Rails, DeepChainLightsOnlyThePathToTheSelection)
{
    constexpr int length = 60;
    constexpr int selected = 30;
    std::vector<Experiment> chain{experiment("0", std::nullopt, 0)};
    for (int i = 1; i < length; ++i)
        chain.push_back(experiment(std::to_string(i), std::to_string(i - 1), i));
    const auto rows = ExperimentTree::layOut(chain, {}, {}, true);
    const ExperimentTree::Lineage lineage(rows, rows[selected].id());
    for (int i = 0; i < length; ++i) {
        SCOPED_TRACE(i);
        const Rails rails = Rails::of(rows[static_cast<std::size_t>(i)], i, lineage);
        if (i < selected) {
            EXPECT_TRUE(rails.plain.empty());
            EXPECT_FALSE(rails.lit.empty());
        } else if (i == selected) {
            EXPECT_FALSE(rails.lit.empty());
            ASSERT_EQ(rails.plain.size(), 1u); // its own line down stays faint
            EXPECT_EQ(rails.plain.front().elementAt(0).y, 19);
        } else {
            EXPECT_TRUE(rails.lit.empty());
        }
    }
}

TEST(Rails, IndentedRowsDrawNothing)
{
    const auto rows = ExperimentTree::layOut(
        {experiment("R", std::nullopt, 1), experiment("A", "R", 2), experiment("B", "A", 3)}, {},
        {}, false);
    const ExperimentTree::Lineage lineage(rows, std::string("B"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Rails rails = Rails::of(rows[i], static_cast<int>(i), lineage);
        EXPECT_TRUE(rails.plain.empty() && rails.lit.empty());
    }
}

// The rail of a chain drawn row by row, as the list draws it, at the screen scales people use and
// from a row top that falls between device pixels at 1.5: between two dots the rail is one
// column of pixels, equally dark all the way, across the joins of the rows' segments.
TEST(Rails, StraightRailIsOneEvenColumnOfPixelsAtEveryScale)
{
    const auto rows =
        ExperimentTree::layOut({experiment("R", std::nullopt, 1), experiment("A", "R", 2),
                                experiment("B", "A", 3), experiment("C", "B", 4)},
                               {}, {}, true);
    const ExperimentTree::Lineage none(rows, std::nullopt);
    constexpr double top = 3; // odd: at 1.5 every row's edge and middle fall inside a pixel
    for (const double ratio : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const int height = static_cast<int>(std::ceil((top + 28 * rows.size()) * ratio));
        QImage image(static_cast<int>(std::ceil(40 * ratio)), height,
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            for (std::size_t i = 0; i < rows.size(); ++i)
                Rails::of(rows[i], static_cast<int>(i), none)
                    .paint(painter, QPointF(0, top + 28.0 * static_cast<double>(i)));
        }
        // From below the first dot to above the last, clear of the lines' ends.
        const int first = static_cast<int>(std::ceil((top + 14 + 5) * ratio)) + 1;
        const int last = static_cast<int>(std::floor((top + 28 * 3 + 14 - 5) * ratio)) - 2;
        std::set<int> columns;
        std::set<QRgb> shades;
        for (int y = first; y <= last; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (pixel == qRgb(255, 255, 255))
                    continue;
                columns.insert(x);
                shades.insert(pixel);
            }
        }
        EXPECT_EQ(columns.size(), 1u) << "columns touched by the rail";
        EXPECT_EQ(shades.size(), 1u) << "shades along the rail";
    }
}

} // namespace
} // namespace tollin
