#pragma once

#include "Paper.h"

#include <QFont>
#include <QLocale>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace tollin {

// One node citing a paper, as a paper row draws it.
struct CitationNode {
    CitingExperiment citing;
    // The node's project, named only when the library shows every project.
    std::optional<QString> project;

    bool operator==(const CitationNode&) const = default;

    // The node's name as the line shows it: "<project> › <title>", or the title alone.
    QString name() const;
    QString toolTip() const;
    QString accessibleName() const;
};

// The title of the save or remove action of a paper in a scope (a project's name, or none for
// the whole library): the bookmark's tooltip, the menu's last entry and the row's accessible
// action all read it.
QString bookmarkTitle(bool saved, const std::optional<QString>& scope);
// What the person is told when the bookmark's save or removal did not reach the store.
QString bookmarkFailure(bool wasSaved, const std::string& reason);

// The bookmark of a paper in its 28-point square: filled while saved, ink while saved or hovered,
// over the row's hover tint.
void paintBookmark(QPainter& painter, const QRect& square, bool saved, bool hovered);

// One entry of a paper row's actions menu; an empty title is a divider.
struct PaperMenuEntry {
    enum class Action { read, openInBrowser, openPDFInBrowser, copyDOI, copyLink, toggleSaved,
                        divider };
    Action action = Action::divider;
    QString title;

    bool operator==(const PaperMenuEntry&) const = default;
};

// One paper of the library page, drawn by the page's list itself (a library of thousands of
// papers cannot afford a widget each): a plain value with its geometry and its painting. `row`
// is the row's rectangle wherever the list draws it; every part is placed relative to it.
struct PaperRow {
    Paper paper;
    bool saved = false;
    std::optional<QString> scope;
    std::vector<CitationNode> citing;
    // Whether the paper can be read in the application (a PDF address or a downloaded file).
    bool readable = false;

    bool operator==(const PaperRow&) const = default;

    // "Ray, Lee et al. · 2017 · NeurIPS · 1,204 citations · PDF"; counts in the locale given.
    QString metaLine(const QLocale& locale = QLocale()) const;
    // The last space-separated word of a full name; the name itself when it has none.
    static QString lastName(const QString& name);
    // The actions menu, in order, dividers included.
    std::vector<PaperMenuEntry> menuEntries() const;
    QString bookmarkTitle() const { return tollin::bookmarkTitle(saved, scope); }

    // The row's height at a width, title and abstract wrapped to at most two lines each. An
    // estimate skips the shaping of text whose width is close to the line's; it may be a line
    // off for such a row, which the list corrects once the row comes into sight.
    int height(int width, bool exact = true) const;
    void paint(QPainter& painter, const QRect& row, bool hovered, bool bookmarkHovered,
               int hoveredCitation, const QLocale& locale = QLocale()) const;
    static QRect bookmarkRect(const QRect& row);
    // The line of one citing node; empty past the last.
    QRect citationRect(const QRect& row, std::size_t citation) const;
    // The citing node under a point of the row, or -1.
    int citationAt(const QRect& row, const QPoint& point) const;

    static QFont titleFont();
    static QFont textFont();

private:
    int titleLines(int textWidth, bool exact = true) const;
    int abstractLines(int textWidth, bool exact = true) const;
    int citationsTop(const QRect& row) const;
};

} // namespace tollin
