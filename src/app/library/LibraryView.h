#pragma once

#include "Library.h"
#include "PaintedListAccessible.h"
#include "PaperRow.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QLocale>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QScrollArea;
class QTimer;
class QVariantAnimation;

namespace tollin {

class IconButton;
class PageBar;
class PreferenceStore;
class TabPill;
class Workspace;

// The line edit of the library's search field: Return searches and Escape clears, both only
// while the field has the keyboard.
class LibrarySearchEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

signals:
    void escaped();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The search field of the library page, bound to the library's query: typing changes only the
// query, Return searches, Escape drops the search and its text.
class LibrarySearchField : public QWidget {
    Q_OBJECT

public:
    explicit LibrarySearchField(Library& library, QWidget* parent = nullptr);

    LibrarySearchEdit* lineEdit() const { return m_edit; }
    // Whether the "↩" hint shows (the query holds any character, spaces included).
    bool showsReturnHint() const { return !m_library.query().empty(); }

    static constexpr int fieldHeight = 36;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColours();

    Library& m_library;
    LibrarySearchEdit* m_edit;
};

// The column of the library page under its scope pills, drawn by the list itself: the search
// field, then one block chosen by the library's search state: a notice, the found papers, or
// the saved papers of the scope under their heading. Rows are plain values (PaperRow), only
// those in sight are painted, and a library change that changes nothing builds nothing.
class PaperList : public QAbstractScrollArea, public PaintedRows {
    Q_OBJECT

public:
    enum class Block { searching, noMatch, failed, results, saved, noSaved };

    // What the rows' actions do, given by the page.
    struct Actions {
        std::function<void(const Paper&)> read;
        std::function<void(const QUrl&)> openURL;
        std::function<void(const CitingExperiment&)> openExperiment;
    };

    PaperList(Workspace& workspace, Actions actions, QWidget* parent = nullptr);
    ~PaperList() override;

    LibrarySearchField* searchField() const { return m_field; }
    Block block() const { return m_block; }
    // The heading of the list ("Saved · 3", "12,345 papers · the 25 most relevant"), or the
    // notice's text; empty where the block has none.
    const QString& heading() const { return m_heading; }
    const QString& note() const { return m_note; }
    // Why the last save or removal did not reach the store, drawn in the failed colour under
    // the heading until the next one, another search or another scope; empty when it did.
    const QString& failure() const { return m_failure; }
    const std::vector<PaperRow>& rows() const { return m_rows; }
    // Where a row lies in the viewport, as laid out.
    QRect rowRect(std::size_t row) const;
    int rowAt(const QPoint& point) const;
    int hoveredRow() const { return m_hovered; }

    // To assistive technology a row is named by the paper's title with its facts as its
    // description, and its one action is the bookmark's, named by its title. Its parts are its
    // citation lines, links named "Cited by <node>: <reason>", then its bookmark, a button named
    // by its title; pressing either does what a click on it does.
    std::size_t accessibleRowCount() const override { return m_rows.size(); }
    QRect accessibleRowRect(std::size_t row) const override { return rowRect(row); }
    QString accessibleRowText(std::size_t row, QAccessible::Text text) const override;
    QAccessible::State accessibleRowState(std::size_t row) const override;
    QStringList accessibleRowActions(std::size_t row) const override;
    void doAccessibleRowAction(std::size_t row, const QString& action) override;
    std::size_t accessiblePartCount(std::size_t row) const override;
    QAccessible::Role accessiblePartRole(std::size_t row, std::size_t part) const override;
    QRect accessiblePartRect(std::size_t row, std::size_t part) const override;
    QString accessiblePartText(std::size_t row, std::size_t part,
                               QAccessible::Text text) const override;
    void pressAccessiblePart(std::size_t row, std::size_t part) override;

    // The actions menu of a row as it would open now (the caller owns it).
    QMenu* makeMenu(std::size_t row);
    // A click at a point of the viewport, as the mouse gives it.
    void click(const QPoint& point);
    void toggleSaved(std::size_t row);
    // The jump to a citing node, as a click on its line makes it.
    void openCitation(std::size_t row, std::size_t citation);

    // Numbers for tests and benchmarks.
    int builds() const { return m_builds; }
    std::int64_t paintedRows() const { return m_paintedRows; }
    std::int64_t paints() const { return m_paints; }
    bool isAnimating() const;
    // Builds the rows again from the library, now.
    void build();
    // The locale of the counts (the person's unless a test says otherwise).
    void setLocale(const QLocale& locale);

    static QString resultsHeading(std::int64_t total, std::size_t shown, const QLocale& locale);
    static QString noSavedNote(const std::optional<QString>& projectName);

protected:
    QAbstractScrollArea* accessibleList() const override { return const_cast<PaperList*>(this); }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Ghost {
        PaperRow row;
        int top = 0;
        int height = 0;
    };

    void scheduleBuild();
    void layoutRows();
    void placeField();
    void updateScrollRange();
    // Measures the rows in [first, last) exactly where they were estimated; whether any moved.
    bool correctHeights(std::size_t first, std::size_t last);
    int columnLeft() const;
    int columnWidth() const;
    int blockTop() const;
    int failureHeight() const;
    void toggle(const Paper& paper);
    void setFailure(const QString& failure);
    int contentHeight() const;
    std::pair<std::size_t, std::size_t> rowsIn(int top, int bottom) const;
    void setHovered(int row, int part);
    // The part of a row at a point of the viewport: -2 the bookmark, -1 the rest of the row,
    // else the citing node's line.
    int partAt(std::size_t row, const QPoint& point) const;
    // What a press or release at a point acts on: the paper and the part of its row (the
    // citing node by its id); empty off the rows.
    std::string targetAt(const QPoint& point) const;
    void runMenuEntry(std::size_t row, PaperMenuEntry::Action action);
    void open(std::size_t row);

    Workspace& m_workspace;
    Library& m_library;
    Actions m_actions;
    LibrarySearchField* m_field;
    QLocale m_locale;
    Block m_block = Block::noSaved;
    QString m_heading;
    QString m_note;
    QString m_failure;
    std::vector<PaperRow> m_rows;
    std::vector<int> m_tops;
    std::vector<int> m_heights;
    // Per row: whether its height was measured exactly (rows are estimated until seen).
    std::vector<bool> m_exact;
    int m_laidWidth = -1;
    int m_hovered = -1;
    // Within the hovered row: -2 the bookmark, -1 nothing, else the citing node's line.
    int m_hoveredPart = -1;
    // What a left press went down on (see targetAt), until the release.
    std::string m_pressed;
    bool m_buildScheduled = false;
    int m_builds = 0;
    std::int64_t m_paintedRows = 0;
    std::int64_t m_paints = 0;

    // The saved papers moving to their places after a save or removal, leaving ones fading out.
    QVariantAnimation* m_move;
    std::vector<int> m_fromTop;
    std::vector<Ghost> m_leaving;
    bool m_slides = true;
    // The turn of the searching indicator.
    QVariantAnimation* m_spin;
};

// The library page: a top bar, the scope pills ("All" and one per project), and the list. It
// owns no data: everything comes from the workspace's library and projects. While shown it reads
// the library again at once and 2 seconds after each read has landed.
class LibraryView : public QWidget {
    Q_OBJECT

public:
    LibraryView(Workspace& workspace, PreferenceStore& preferences, QWidget* parent = nullptr);

    PaperList* list() const { return m_list; }
    LibrarySearchField* searchField() const { return m_list->searchField(); }
    const std::vector<TabPill*>& pills() const { return m_pills; }
    IconButton* sidebarButton() const;
    bool isReloading() const;

    // Whether the window's sidebar shows; without it the top bar offers to show it.
    void setSidebarVisible(bool visible);
    // The citation jump: the node's conversation with the experiments panel open on it.
    void openExperiment(const CitingExperiment& citing);

    static constexpr int reloadMilliseconds = 2000;

signals:
    void showSidebarRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildPills();
    void updatePills();

    Workspace& m_workspace;
    PreferenceStore& m_preferences;
    PageBar* m_bar;
    QScrollArea* m_strip;
    QWidget* m_pillRow;
    std::vector<TabPill*> m_pills;
    PaperList* m_list;
    QTimer* m_reload;
};

} // namespace tollin
