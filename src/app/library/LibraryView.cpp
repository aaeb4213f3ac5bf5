/*
 * Shows the paper library: project pills above a scrolling column with a search field and then
 * found papers, saved papers or a notice. The Library holds query, scope and results; the widgets
 * write to it and follow its signals. The list paints its own rows: build turns the library's
 * state into rows, layoutRows stacks them, and painting, hit tests and accessibility read the same
 * arrays by index. An index holds only until the next build, so whatever may outlast one keeps a
 * paper's id or a copy. While the page is shown, a timer reloads the library after each reload
 * that lands.
 */
#include "LibraryView.h"

#include "ActionText.h"
#include "ExperimentTree.h"
#include "IconButton.h"
#include "LinkOpener.h"
#include "Motion.h"
#include "PageBar.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "PreferenceStore.h"
#include "SearchIndex.h"
#include "TabPill.h"
#include "Typography.h"
#include "Workspace.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tollin {

namespace {

// The column: at most 760 wide, 32 from the leading edge, 8 above the field, 16 between the
// field and its block, 32 below; 6 between a list's heading and its rows.
constexpr int kColumnWidth = 760;
constexpr int kSide = 32;
constexpr int kTop = 8;
constexpr int kBottom = 32;
constexpr int kFieldGap = 16;
constexpr int kHeadingGap = 6;
constexpr int kNotePadding = 10;

// The saved list's spring (or, under reduced motion, its short ease-out) and a row's fade out.
constexpr int kMoveMilliseconds = 240;
constexpr int kReducedMilliseconds = 150;
constexpr int kLeaveMilliseconds = 120;

QFont headingFont()
{
    return systemFont(11, QFont::DemiBold);
}

QFont noteFont()
{
    return systemFont(13);
}

int headingHeight()
{
    return qCeil(QFontMetricsF(headingFont()).lineSpacing());
}

QString quoted(const std::string& text)
{
    return QStringLiteral("\u201c") + QString::fromStdString(text) + QStringLiteral("\u201d");
}

// Gives none both for no scope and for an id that matches no project, so code that must tell the
// two apart has to test the id itself, as build does.
std::optional<QString> projectName(const Workspace& workspace,
                                   const std::optional<std::string>& id)
{
    if (!id)
        return std::nullopt;
    for (const Project& project : workspace.projects())
        if (project.id == *id)
            return QString::fromStdString(project.name);
    return std::nullopt;
}

} // namespace

// The search field ----------------------------------------------------------------------------

bool LibrarySearchEdit::event(QEvent* event)
{
    // Escape belongs to the field while it has the keyboard, before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver the key as an ordinary press to this edit
        // instead of firing a shortcut; keyPressEvent then handles it.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void LibrarySearchEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // The edit leaves its text alone and the key goes no further; the search field connects
        // this signal to the library's clear.
        emit escaped();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

LibrarySearchField::LibrarySearchField(Library& library, QWidget* parent)
    : QWidget(parent), m_library(library), m_edit(new LibrarySearchEdit(this))
{
    setFixedHeight(fieldHeight);
    m_edit->setFrame(false);
    m_edit->setFont(systemFont(14));
    m_edit->setPlaceholderText(tr("Search papers by title and abstract"));
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_edit->setText(QString::fromStdString(library.query()));
    m_edit->installEventFilter(this);
    m_edit->setAutoFillBackground(false);
    applyColours();
    auto* row = new QHBoxLayout(this);
    // 12 of padding, the symbol's 14 and 10 before the text; the hint's room on the right.
    row->setContentsMargins(12 + 14 + 10, 0, 12 + 10 + 12, 0);
    row->addWidget(m_edit);

    // textEdited is sent for the person's typing but not for setText, so the query written back
    // below can't return here as a new edit.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_library.setQuery(text.toStdString());
    });
    connect(&m_library, &Library::queryChanged, this, [this] {
        const QString query = QString::fromStdString(m_library.query());
        // Setting equal text would still move the cursor to the end, which would throw a person
        // typing in the middle of the query off their place.
        if (m_edit->text() != query)
            m_edit->setText(query);
        update();
    });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { m_library.search(); });
    connect(m_edit, &LibrarySearchEdit::escaped, this, [this] { m_library.clear(); });
}

bool LibrarySearchField::eventFilter(QObject* watched, QEvent* event)
{
    // The border is painted by this widget but its colour depends on the edit's focus, so the
    // edit's focus changes have to repaint the parent. The event itself still goes on to the edit.
    if (watched == m_edit && (event->type() == QEvent::FocusIn ||
                              event->type() == QEvent::FocusOut || event->type() == QEvent::Show))
        update();
    return QWidget::eventFilter(watched, event);
}

void LibrarySearchField::applyColours()
{
    // The field draws its own surface; the edit only its text, in the appearance's colours.
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Text, Palette::ink());
    palette.setColor(QPalette::PlaceholderText, Palette::faint());
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    m_edit->setPalette(palette);
}

void LibrarySearchField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The edit's colours were set by hand and don't follow the appearance on their own. Setting
    // them again sends the palette change to the edit, not to this widget, so there is no loop.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColours();
}

void LibrarySearchField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on every side, so that the border's one-pixel pen falls on whole pixels and
    // isn't cut off at the widget's edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_edit->hasFocus() ? Palette::inkWash() : Palette::line(), 1));
    painter.setBrush(Palette::surface());
    painter.drawRoundedRect(shape, 6, 6);
    drawSymbol(painter, QStringLiteral("magnifyingglass"), Palette::muted(),
               QRectF(12, 0, 14, height()), 13);
    if (showsReturnHint()) {
        painter.setPen(Palette::faint());
        painter.setFont(systemFont(11));
        painter.drawText(QRectF(width() - 12 - 12, 0, 12, height()), Qt::AlignCenter,
                         QStringLiteral("\u21a9"));
    }
}

// The list ------------------------------------------------------------------------------------

QString PaperList::accessibleRowText(std::size_t row, QAccessible::Text text) const
{
    if (text == QAccessible::Name)
        return QString::fromStdString(m_rows[row].paper.title);
    if (text == QAccessible::Description)
        return m_rows[row].metaLine();
    return {};
}

QAccessible::State PaperList::accessibleRowState(std::size_t) const
{
    QAccessible::State state;
    // This follows the list as a whole: a row that is merely scrolled out of sight isn't reported
    // as invisible.
    state.invisible = !isVisible();
    return state;
}

QStringList PaperList::accessibleRowActions(std::size_t row) const
{
    return {m_rows[row].bookmarkTitle()};
}

// The action's name can be ignored, since a row offers the bookmark and nothing else.
void PaperList::doAccessibleRowAction(std::size_t row, const QString&)
{
    toggleSaved(row);
}

// The citation lines in order, then the bookmark.
std::size_t PaperList::accessiblePartCount(std::size_t row) const
{
    return m_rows[row].citing.size() + 1;
}

QAccessible::Role PaperList::accessiblePartRole(std::size_t row, std::size_t part) const
{
    // With two citations, parts 0 and 1 are links and part 2 is the bookmark. The count, role,
    // rectangle, text and press functions must keep to this one order; the mouse code numbers
    // parts differently, with -2 for the bookmark.
    return part < m_rows[row].citing.size() ? QAccessible::Link : QAccessible::Button;
}

QRect PaperList::accessiblePartRect(std::size_t row, std::size_t part) const
{
    const QRect rect = rowRect(row);
    return part < m_rows[row].citing.size() ? m_rows[row].citationRect(rect, part)
                                            : PaperRow::bookmarkRect(rect);
}

QString PaperList::accessiblePartText(std::size_t row, std::size_t part,
                                      QAccessible::Text text) const
{
    if (text != QAccessible::Name)
        return {};
    const PaperRow& paperRow = m_rows[row];
    return part < paperRow.citing.size() ? paperRow.citing[part].accessibleName()
                                         : paperRow.bookmarkTitle();
}

void PaperList::pressAccessiblePart(std::size_t row, std::size_t part)
{
    if (part < m_rows[row].citing.size())
        openCitation(row, part);
    else
        toggleSaved(row);
}

PaperList::PaperList(Workspace& workspace, Actions actions, QWidget* parent)
    : QAbstractScrollArea(parent), m_workspace(workspace), m_library(workspace.library()),
      m_actions(std::move(actions)), m_field(new LibrarySearchField(m_library, viewport()))
{
    PaintedListAccessible::install("tollin::PaperList");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page behind fills the background, so the viewport must leave its own unfilled for that
    // colour to show.
    viewport()->setAutoFillBackground(false);
    // Hovering needs move events while no button is down, which Qt sends only with tracking on.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(24);

    m_move = new QVariantAnimation(this);
    m_move->setStartValue(0.0);
    m_move->setEndValue(1.0);
    m_move->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_move, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    // Once the move has played out, the leaving rows and the old places are let go, and the last
    // repaint takes the ordinary path, where rows are measured and hover is drawn again.
    connect(m_move, &QVariantAnimation::finished, this, [this] {
        m_leaving.clear();
        m_fromTop.clear();
        viewport()->update();
    });
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    // Only a strip 40 pixels high at the notice's top is redrawn at each step, as the indicator is
    // all that turns.
    connect(m_spin, &QVariantAnimation::valueChanged, viewport(), [this] {
        viewport()->update(QRect(columnLeft(), blockTop() - verticalScrollBar()->value(),
                                 columnWidth(), 40));
    });

    for (auto changed : {&Library::allChanged, &Library::projectPapersChanged,
                         &Library::citingByPaperChanged, &Library::projectChanged,
                         &Library::resultsChanged})
        connect(&m_library, changed, this, &PaperList::scheduleBuild);
    connect(&m_workspace, &Workspace::projectsChanged, this, &PaperList::scheduleBuild);
    // A failure is about the list it happened in: another search or scope drops it.
    for (auto changed : {&Library::projectChanged, &Library::resultsChanged})
        connect(&m_library, changed, this, [this] { setFailure({}); });
    // Run directly rather than scheduled, so that the list has its content from the start.
    build();
}

PaperList::~PaperList()
{
    forgetAccessibleRows();
}

void PaperList::setLocale(const QLocale& locale)
{
    m_locale = locale;
    // The heading's count is formatted while building, so a repaint alone would leave it in the
    // old locale's form.
    build();
}

// With a total of 1234 and 50 shown, an English locale gives "1,234 papers · the 50 most
// relevant". When at least as many are shown as the total, the count stands alone.
QString PaperList::resultsHeading(std::int64_t total, std::size_t shown, const QLocale& locale)
{
    const QString count = locale.toString(static_cast<qlonglong>(total));
    if (static_cast<std::int64_t>(shown) >= total)
        return tr("%1 papers").arg(count);
    return tr("%1 papers \u00b7 the %2 most relevant").arg(count).arg(shown);
}

QString PaperList::noSavedNote(const std::optional<QString>& projectName)
{
    const QString first =
        projectName ? tr("No papers saved to %1.").arg(*projectName) : tr("No saved papers.");
    return first + QStringLiteral(" ") + tr("Search, then bookmark one to keep it here.");
}

void PaperList::scheduleBuild()
{
    // A reload or a toggle changes several of the library's values in one turn.
    if (m_buildScheduled)
        return;
    m_buildScheduled = true;
    // The flag is checked again when the timer fires: a direct build in the meantime, such as
    // setLocale's, has cleared it and already taken in the changes. Passing the list as context
    // drops the call if the list is gone by then.
    QTimer::singleShot(0, this, [this] {
        if (m_buildScheduled)
            build();
    });
}

// Makes the rows anew from the library's state. It picks the block and its papers, makes or takes
// over one row per paper, stacks them, and starts the move when the saved list changed. The old
// arrays are swapped out first, so that unchanged rows can be moved from them instead of copied.
void PaperList::build()
{
    ++m_builds;
    m_buildScheduled = false;
    const Library::Results& results = m_library.results();
    const std::optional<std::string>& scopeID = m_library.project();
    const std::optional<QString> scope = projectName(m_workspace, scopeID);

    // Kept for the end: only a change from a saved list to a saved list is animated, not one
    // between search results and saved papers.
    const Block before = m_block;
    std::vector<PaperRow> oldRows;
    std::vector<int> oldTops = m_tops;
    std::vector<int> oldHeights;
    std::vector<bool> oldExact;
    oldRows.swap(m_rows);
    oldHeights.swap(m_heights);
    oldExact.swap(m_exact);
    forgetAccessibleRows();
    m_heading.clear();
    m_note.clear();

    // The papers are read in place: the library keeps them unchanged until its next change,
    // which schedules another build.
    std::vector<const Paper*> papers;
    switch (results.state) {
    case Library::Results::State::searching:
        m_block = Block::searching;
        m_note = tr("Searching for %1").arg(quoted(results.query));
        break;
    case Library::Results::State::failed:
        m_block = Block::failed;
        m_note = QString::fromUtf8(results.error->description().data(),
                                   static_cast<qsizetype>(results.error->description().size()));
        break;
    case Library::Results::State::found:
        if (results.page->papers.empty()) {
            m_block = Block::noMatch;
            m_note = tr("No papers match %1.").arg(quoted(results.query));
        } else {
            m_block = Block::results;
            papers.reserve(results.page->papers.size());
            for (const Paper& paper : results.page->papers)
                papers.push_back(&paper);
            m_heading = resultsHeading(results.page->total, papers.size(), m_locale);
        }
        break;
    case Library::Results::State::none:
        papers = m_library.paperViews();
        if (papers.empty()) {
            m_block = Block::noSaved;
            m_note = noSavedNote(scope);
        } else {
            m_block = Block::saved;
            m_heading = tr("Saved \u00b7 %1").arg(papers.size());
        }
        break;
    }

    // Saved where the page looks: the scope's links, or the whole library.
    std::unordered_set<std::string_view> saved;
    // The set holds views of ids that the library owns. They are good for this build alone and
    // must not be kept in a row.
    if (scopeID) {
        const auto links = m_library.projectPapers().find(*scopeID);
        if (links != m_library.projectPapers().end())
            saved.insert(links->second.begin(), links->second.end());
    } else {
        saved.reserve(m_library.all().size());
        for (const Paper& paper : m_library.all())
            saved.insert(paper.id);
    }
    // The downloaded files, listed once rather than asked for paper by paper.
    std::unordered_set<std::string> downloaded;
    // With an error code, a folder that can't be opened gives an empty range instead of an
    // exception, and its papers simply don't count as downloaded.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(m_library.files().folder(), error))
        downloaded.insert(entry.path().filename().string());
    std::unordered_map<std::string, QString> projectNames;
    // Citations carry a project's name only in the view of the whole library; within a scope they
    // all belong to the same project.
    if (!scopeID)
        for (const Project& project : m_workspace.projects())
            projectNames.emplace(project.id, QString::fromStdString(project.name));

    // A reload that changed one paper of thousands keeps every other row as it was, measured
    // height included: rows are taken over from the last build where nothing of them changed.
    // An entry leaves the map when its row is taken, so what stays are the rows that left.
    const int width = columnWidth();
    // A height holds for one column width, so old heights are taken over only when the width is
    // still the one they were laid out for.
    const bool sameWidth = width == m_laidWidth && oldHeights.size() == oldRows.size();
    std::unordered_map<std::string_view, std::size_t> was;
    was.reserve(oldRows.size());
    for (std::size_t i = 0; i < oldRows.size(); ++i)
        was.emplace(oldRows[i].paper.id, i);
    // Stays true only for the same ids in the same order. A row whose content alone changed
    // doesn't count as a change of the list, so it starts no animation.
    bool sameList = oldRows.size() == papers.size();
    // The index each row had in the last build, -1 for a paper that wasn't in it.
    std::vector<int> fromIndex(papers.size(), -1);

    m_rows.reserve(papers.size());
    m_heights.resize(papers.size());
    m_exact.assign(papers.size(), false);
    for (std::size_t index = 0; index < papers.size(); ++index) {
        const Paper& paper = *papers[index];
        PaperRow row;
        row.saved = saved.count(paper.id) > 0;
        row.scope = scope;
        const auto citing = m_library.citingByPaper().find(paper.id);
        if (citing != m_library.citingByPaper().end()) {
            for (const CitingExperiment& experiment : citing->second) {
                if (scopeID && experiment.projectID != *scopeID)
                    continue;
                CitationNode node{experiment, std::nullopt};
                if (!scopeID)
                    if (const auto name = projectNames.find(experiment.projectID);
                        name != projectNames.end())
                        node.project = name->second;
                row.citing.push_back(std::move(node));
            }
        }
        // A paper can be read here when it has a PDF address or its file is already on disk; open
        // sends the others to the browser.
        row.readable = paper.pdfURL.has_value() ||
                       downloaded.count(m_library.files().file(paper).filename().string()) > 0;
        // While the list has matched so far, only rows up to the previous index have been taken
        // over, so this old row still has its id. After the first mismatch the old rows are no
        // longer compared here.
        if (sameList && oldRows[index].paper.id != paper.id)
            sameList = false;

        const auto old = was.find(paper.id);
        if (old != was.end()) {
            const std::size_t from = old->second;
            fromIndex[index] = static_cast<int>(from);
            // Erased before the row is moved from: the key is a view into that row's id, and the
            // move may empty the text it points to.
            was.erase(old);
            // A row that differs in any of these is built new with an estimated height, but it
            // keeps its old index, so it slides from its old place instead of fading in as a new
            // one.
            PaperRow& kept = oldRows[from];
            if (kept.saved == row.saved && kept.readable == row.readable &&
                kept.scope == row.scope && kept.citing == row.citing && kept.paper == paper) {
                m_rows.push_back(std::move(kept));
                if (sameWidth) {
                    m_heights[index] = oldHeights[from];
                    m_exact[index] = oldExact[from];
                } else {
                    // An estimate again, with m_exact left false, so that correctHeights measures
                    // the row when it comes into sight.
                    m_heights[index] = m_rows.back().height(width, false);
                }
                continue;
            }
        }
        // The paper is copied only here, for rows that are new or changed; rows taken over bring
        // their own copy.
        row.paper = paper;
        m_heights[index] = row.height(width, false);
        m_rows.push_back(std::move(row));
    }
    // Set before layoutRows, which would otherwise see a changed width and replace the heights
    // just chosen, exact ones included, with estimates.
    m_laidWidth = width;
    layoutRows();

    // A change of the saved papers moves the rows that stay and fades out those that left.
    m_move->stop();
    m_leaving.clear();
    m_fromTop.clear();
    if (before == Block::saved && m_block == Block::saved && !sameList && isVisible() &&
        !Motion::shared().frozen()) {
        // -1 marks a row that enters and has no old place; the others get the top they had in the
        // last build.
        m_fromTop.assign(m_rows.size(), -1);
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (fromIndex[i] >= 0)
                m_fromTop[i] = oldTops[static_cast<std::size_t>(fromIndex[i])];
        for (const auto& [id, index] : was) {
            // The distance to the next top is the row's old height: tops of 100 and 160 give 60.
            // The last row has no next one, so it gets 0 here and is measured instead.
            const int height =
                index + 1 < oldTops.size() ? oldTops[index + 1] - oldTops[index] : 0;
            m_leaving.push_back({oldRows[index], oldTops[index],
                                 height > 0 ? height : oldRows[index].height(columnWidth())});
        }
        // Under reduced motion nothing slides: the staying rows are drawn in their new places at
        // once and only the fades remain, over 150 milliseconds.
        m_slides = !Motion::shared().reduced();
        m_move->setDuration(m_slides ? kMoveMilliseconds : kReducedMilliseconds);
        m_move->start();
    }

    if (m_block == Block::searching && Motion::shared().allowed())
        m_spin->start();
    else
        m_spin->stop();
    // The old indices may now mean other rows. The row under a resting pointer is looked up again,
    // while its part waits for the next mouse move.
    m_hovered = -1;
    m_hoveredPart = -1;
    if (viewport()->underMouse())
        setHovered(rowAt(viewport()->mapFromGlobal(QCursor::pos())), -1);
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&changed);
    }
}

bool PaperList::isAnimating() const
{
    return m_move->state() == QAbstractAnimation::Running;
}

int PaperList::columnLeft() const
{
    return kSide;
}

int PaperList::columnWidth() const
{
    // A viewport 1000 wide gives the full 760, one of 500 gives 436, and one narrower than both
    // margins gives 0 rather than a negative width.
    return std::max(0, std::min(kColumnWidth, viewport()->width() - 2 * kSide));
}

int PaperList::blockTop() const
{
    return kTop + LibrarySearchField::fieldHeight + kFieldGap;
}

int PaperList::failureHeight() const
{
    // Without a failure this is 0, so the rows move down only while there is a line to show. The
    // gap is included, and painting takes it off again.
    return m_failure.isEmpty() ? 0 : qCeil(QFontMetricsF(noteFont()).lineSpacing()) + kHeadingGap;
}

// Stacks the rows under the heading and the failure line. The tops count from the start of the
// content and ignore scrolling; rowRect takes the scroll position off. Calling this again at the
// same width keeps the heights and only restacks them, which is what a changed failure line needs.
void PaperList::layoutRows()
{
    const int width = columnWidth();
    if (width != m_laidWidth) {
        // Estimated first: a library of thousands would take too long to shape. Rows in sight
        // are measured exactly when painted (correctHeights).
        m_laidWidth = width;
        m_heights.resize(m_rows.size());
        m_exact.assign(m_rows.size(), false);
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_heights[i] = m_rows[i].height(width, false);
    }
    m_tops.resize(m_rows.size());
    int top = blockTop() + headingHeight() + kHeadingGap + failureHeight();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_tops[i] = top;
        top += m_heights[i];
    }
    placeField();
    updateScrollRange();
}

int PaperList::contentHeight() const
{
    if (!m_rows.empty())
        return m_tops.back() + m_heights.back() + kBottom;
    // A notice gets room for three lines, whatever its text needs, since it has no rows to
    // measure.
    const int noteHeight = qCeil(QFontMetricsF(noteFont()).lineSpacing()) * 3;
    return blockTop() + noteHeight + kBottom;
}

// Measures the rows [first, last) that still have an estimate, each once per width, and restacks
// from the first one down. If row 3 at 400 was taken for 60 high and measures 78, row 4 moves from
// 460 to 478, while the rows above stay where they are. Tells whether anything moved, so that the
// caller can repaint.
bool PaperList::correctHeights(std::size_t first, std::size_t last)
{
    bool moved = false;
    for (std::size_t i = first; i < last; ++i) {
        if (m_exact[i])
            continue;
        m_exact[i] = true;
        const int height = m_rows[i].height(m_laidWidth);
        if (height != m_heights[i]) {
            m_heights[i] = height;
            moved = true;
        }
    }
    if (moved) {
        int top = m_tops[first];
        for (std::size_t i = first; i < m_rows.size(); ++i) {
            m_tops[i] = top;
            top += m_heights[i];
        }
        updateScrollRange();
    }
    return moved;
}

void PaperList::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // A smaller range can pull the scroll position back, and Qt then calls scrollContentsBy, so
    // tops and heights have to be final before this runs.
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

void PaperList::placeField()
{
    // The field is a child of the viewport, which doesn't move its children here, so its place is
    // set by hand to scroll along with the painted rows.
    m_field->setGeometry(columnLeft(), kTop - verticalScrollBar()->value(), columnWidth(),
                         LibrarySearchField::fieldHeight);
}

QRect PaperList::rowRect(std::size_t row) const
{
    // In viewport coordinates, and so good only until the next scroll or layout.
    return QRect(columnLeft(), m_tops[row] - verticalScrollBar()->value(), columnWidth(),
                 m_heights[row]);
}

// The rows that touch the content's pixels [top, bottom), as a half-open range of indices. Tops of
// 100, 160 and 230 with heights of 60, 70 and 50 give {0, 2} for 150 to 200. Both binary searches
// rely on tops that ascend and rows that follow one another without gaps.
std::pair<std::size_t, std::size_t> PaperList::rowsIn(int top, int bottom) const
{
    // The element has to come in by reference: its address gives the index with which its height
    // is found.
    const auto first = std::partition_point(m_tops.begin(), m_tops.end(), [&](const int& t) {
        const std::size_t i = static_cast<std::size_t>(&t - m_tops.data());
        return t + m_heights[i] <= top;
    });
    const auto last = std::partition_point(first, m_tops.end(), [&](int t) { return t < bottom; });
    return {static_cast<std::size_t>(first - m_tops.begin()),
            static_cast<std::size_t>(last - m_tops.begin())};
}

int PaperList::rowAt(const QPoint& point) const
{
    if (point.x() < columnLeft() || point.x() >= columnLeft() + columnWidth())
        return -1;
    // Tops are content coordinates, so the scroll position is added before the search; a range one
    // pixel high then finds at most one row unless a row has no height.
    const int y = point.y() + verticalScrollBar()->value();
    const auto [first, last] = rowsIn(y, y + 1);
    return first == last ? -1 : static_cast<int>(first);
}

void PaperList::setHovered(int row, int part)
{
    if (row == m_hovered && part == m_hoveredPart)
        return;
    // Just the row left and the row entered are redrawn. A row of -1 means none; a part of -2 is
    // the bookmark, 0 and up a citation, and -1 the rest of the row.
    if (m_hovered >= 0 && m_hovered < static_cast<int>(m_rows.size()))
        viewport()->update(rowRect(static_cast<std::size_t>(m_hovered)));
    m_hovered = row;
    m_hoveredPart = part;
    if (m_hovered >= 0)
        viewport()->update(rowRect(static_cast<std::size_t>(m_hovered)));
}

void PaperList::paintEvent(QPaintEvent* event)
{
    ++m_paints;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int scroll = verticalScrollBar()->value();
    const int left = columnLeft();
    const int width = columnWidth();
    const int top = blockTop() - scroll;

    if (m_block != Block::results && m_block != Block::saved) {
        // The notice: 13-point muted text (the failure's in the failed colour), 10 in from
        // either side; a searching one after its turning indicator.
        QRect note(left + kNotePadding, top, width - 2 * kNotePadding, 1000);
        if (m_block == Block::searching) {
            const QRectF dial(note.left(), top + 2, 14, 14);
            painter.save();
            painter.setPen(QPen(Palette::muted(), 1.6, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree and anticlockwise, so a quarter turn
            // is 1440 and the minus sign makes it run clockwise. The arc spans 270 degrees and
            // leaves a quarter open.
            const int turn = static_cast<int>(m_spin->currentValue().toDouble() * 16);
            painter.drawArc(dial.adjusted(1, 1, -1, -1), -turn, 270 * 16);
            painter.restore();
            note.setLeft(note.left() + 14 + 8);
        }
        painter.setFont(noteFont());
        painter.setPen(m_block == Block::failed ? Palette::failed() : Palette::muted());
        painter.drawText(note, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_note);
        return;
    }

    painter.setFont(headingFont());
    painter.setPen(Palette::muted());
    painter.drawText(QRect(left + 10, top, width - 20, headingHeight()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_heading);
    if (!m_failure.isEmpty()) {
        painter.setFont(noteFont());
        painter.setPen(Palette::failed());
        // One line high, as failureHeight reserves no more; a longer message is cut short with an
        // ellipsis.
        const QRect line(left + 10, top + headingHeight() + kHeadingGap, width - 20,
                         failureHeight() - kHeadingGap);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(m_failure, Qt::ElideRight, line.width()));
    }

    const QRect dirty = event->rect();
    if (!isAnimating()) {
        // Rows coming into sight are measured exactly; when one was a line off, the rows below
        // move and the whole sight is drawn again.
        const auto [seenFirst, seenLast] = rowsIn(scroll, scroll + viewport()->height());
        if (correctHeights(seenFirst, seenLast)) {
            // This can't repeat without end: the rows measured now are marked exact, so another
            // round needs rows that have newly come into sight.
            viewport()->update();
            return;
        }
        // QRect's bottom is the last row of pixels inside it, so one is added for the half-open
        // range that rowsIn takes.
        const auto [first, last] = rowsIn(dirty.top() + scroll, dirty.bottom() + 1 + scroll);
        for (std::size_t i = first; i < last; ++i) {
            ++m_paintedRows;
            const bool hovered = static_cast<int>(i) == m_hovered;
            m_rows[i].paint(painter, rowRect(i), hovered, hovered && m_hoveredPart == -2,
                            hovered ? m_hoveredPart : -1, m_locale);
        }
        return;
    }

    // Moving: rows between their old and new places (entering ones fade in), leaving ones
    // fading out where they were.
    const double progress = m_move->currentValue().toDouble();
    const double elapsed = m_move->currentTime();
    // The fade out has its own clock, shorter than the slide: 60 of 120 milliseconds is halfway,
    // which the curve turns into 0.875, so the row is drawn at an opacity of 0.125 and is gone by
    // the middle of the 240 millisecond move.
    const double leaveFor = m_slides ? kLeaveMilliseconds : kReducedMilliseconds;
    const double leaving =
        1.0 - QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::min(1.0, elapsed / leaveFor));
    // Drawn before the staying rows, so that those slide over the fading ones.
    for (const Ghost& ghost : m_leaving) {
        const QRect rect(left, ghost.top - scroll, width, ghost.height);
        if (!rect.intersects(dirty) || leaving <= 0)
            continue;
        painter.setOpacity(leaving);
        ++m_paintedRows;
        ghost.row.paint(painter, rect, false, false, -1, m_locale);
    }
    // Heights aren't corrected during the move, so the places the rows head for stay fixed. A row
    // going from 300 to 240 is drawn at 270 when progress is at one half.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const int from = i < m_fromTop.size() ? m_fromTop[i] : m_tops[i];
        double y = m_tops[i];
        double opacity = 1.0;
        if (from < 0)
            opacity = progress;
        else if (m_slides)
            y = from + (m_tops[i] - from) * progress;
        const QRect rect(left, qRound(y) - scroll, width, m_heights[i]);
        if (!rect.intersects(dirty))
            continue;
        painter.setOpacity(opacity);
        ++m_paintedRows;
        m_rows[i].paint(painter, rect, false, false, -1, m_locale);
    }
}

void PaperList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

// Qt calls this when the scroll position changes. Everything is redrawn rather than shifted, and
// the hovered row is looked up again, because rows pass under a resting pointer without any mouse
// event.
void PaperList::scrollContentsBy(int, int)
{
    placeField();
    viewport()->update();
    if (viewport()->underMouse()) {
        const QPoint point = viewport()->mapFromGlobal(QCursor::pos());
        setHovered(rowAt(point), -1);
    }
}

// Gives -2 for the bookmark, which is tested first and so wins over a citation at the same point;
// otherwise the citation's index, or a negative number when there is none.
int PaperList::partAt(std::size_t row, const QPoint& point) const
{
    const QRect rect = rowRect(row);
    if (PaperRow::bookmarkRect(rect).contains(point))
        return -2;
    return m_rows[row].citationAt(rect, point);
}

// Names what lies under a point by the paper's id and the part, not by the row's index, so that a
// press can be compared with a release after the rows were built again. Empty where there is no
// row.
std::string PaperList::targetAt(const QPoint& point) const
{
    const int at = rowAt(point);
    if (at < 0)
        return {};
    const auto row = static_cast<std::size_t>(at);
    const PaperRow& shown = m_rows[row];
    const int part = partAt(row, point);
    // The bookmark as it showed: a press on "Save" and a release on "Remove" (the paper saved
    // meanwhile, by an agent) is no click.
    if (part == -2)
        return shown.paper.id + (shown.saved ? "/bookmark/saved" : "/bookmark");
    if (part >= 0)
        return shown.paper.id + "/cited by/" +
               shown.citing[static_cast<std::size_t>(part)].citing.experimentID;
    return shown.paper.id + "/row";
}

void PaperList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const int row = rowAt(point);
    setHovered(row, row < 0 ? -1 : partAt(static_cast<std::size_t>(row), point));
}

void PaperList::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // A press beside the rows stores an empty target, which no release can match.
    if (event->button() == Qt::LeftButton)
        m_pressed = targetAt(event->position().toPoint());
}

void PaperList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A click is a press and a release on one part of one paper's row: when the rows were
    // built again between the two (a reload brought a paper or a citation) and something else
    // now lies under the pointer, the person never pressed that.
    const QPoint point = event->position().toPoint();
    // Looked up against the rows as they are now, while m_pressed was named from the rows at the
    // time of the press. Comparing them takes the stored name out, so one press gives one click at
    // most.
    const std::string target = targetAt(point);
    if (!target.empty() && std::exchange(m_pressed, {}) == target)
        click(point);
}

void PaperList::click(const QPoint& point)
{
    const int at = rowAt(point);
    // While rows move, rowAt answers with the places they are heading for, not those where they
    // are drawn, so a click could hit a paper other than the one seen.
    if (at < 0 || isAnimating())
        return;
    const auto row = static_cast<std::size_t>(at);
    const int part = partAt(row, point);
    if (part == -2) {
        toggleSaved(row);
        return;
    }
    if (part >= 0) {
        openCitation(row, static_cast<std::size_t>(part));
        return;
    }
    open(row);
}

// Mouse clicks and accessibility presses both come through here. Without a callback set, nothing
// happens.
void PaperList::openCitation(std::size_t row, std::size_t citation)
{
    if (m_actions.openExperiment)
        m_actions.openExperiment(m_rows.at(row).citing.at(citation).citing);
}

void PaperList::open(std::size_t row)
{
    // The reader is tried for a readable paper only; any other takes the same way to the browser
    // as the menu's entry.
    const PaperRow& shown = m_rows.at(row);
    if (shown.readable && m_actions.read)
        m_actions.read(shown.paper);
    else if (!shown.readable)
        runMenuEntry(row, PaperMenuEntry::Action::openInBrowser);
}

void PaperList::toggleSaved(std::size_t row)
{
    // A copy: the toggle's reload may build the rows again before it returns.
    const Paper paper = m_rows.at(row).paper;
    toggle(paper);
}

void PaperList::toggle(const Paper& paper)
{
    // Read before the toggle, since the message for a failure depends on whether the person was
    // saving or removing. A success passes an empty text, which takes away an earlier failure.
    const bool wasSaved = m_library.isSaved(paper);
    const std::optional<std::string> failure = m_library.toggleSaved(paper);
    // The bookmark keeps showing what the store holds; the person is told why it did not change.
    setFailure(failure ? bookmarkFailure(wasSaved, *failure) : QString());
}

void PaperList::setFailure(const QString& failure)
{
    // The constructor's connections clear the failure at each change of scope or results, mostly
    // when there is none; this saves the layout and the announcement.
    if (failure == m_failure)
        return;
    m_failure = failure;
    // Told to assistive technology too: the line is painted, not a widget of its own.
    setAccessibleDescription(m_failure);
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    // The failure line takes up height, so the rows below have to be stacked anew when it comes or
    // goes; a repaint alone would draw it over them.
    layoutRows();
    viewport()->update();
}

void PaperList::runMenuEntry(std::size_t row, PaperMenuEntry::Action action)
{
    using Action = PaperMenuEntry::Action;
    // A copy, because an entry such as the toggle may lead to a build that replaces the rows while
    // this is still running.
    const PaperRow shown = m_rows.at(row);
    // In strict mode Qt turns a malformed address into an invalid URL instead of trying to mend
    // it, so the callback may be given an invalid one.
    auto openURL = [this](const std::string& address) {
        if (m_actions.openURL)
            m_actions.openURL(QUrl(QString::fromStdString(address), QUrl::StrictMode));
    };
    switch (action) {
    case Action::read:
        if (m_actions.read)
            m_actions.read(shown.paper);
        break;
    case Action::openInBrowser:
        openURL(shown.paper.url);
        break;
    case Action::openPDFInBrowser:
        if (shown.paper.pdfURL)
            openURL(*shown.paper.pdfURL);
        break;
    case Action::copyDOI:
        if (shown.paper.doi)
            QGuiApplication::clipboard()->setText(QString::fromStdString(*shown.paper.doi));
        break;
    case Action::copyLink:
        QGuiApplication::clipboard()->setText(QString::fromStdString(shown.paper.url));
        break;
    case Action::toggleSaved:
        toggle(shown.paper);
        break;
    case Action::divider:
        break;
    }
}

// The menu belongs to the list as its child. Showing it and having it deleted are left to the
// caller.
QMenu* PaperList::makeMenu(std::size_t row)
{
    auto* menu = new QMenu(this);
    // The id and the saved state are taken as they are when the menu opens, and each entry's
    // handler holds its own copy.
    const std::string id = m_rows.at(row).paper.id;
    const bool saved = m_rows[row].saved;
    for (const PaperMenuEntry& entry : m_rows[row].menuEntries()) {
        if (entry.action == PaperMenuEntry::Action::divider) {
            menu->addSeparator();
            continue;
        }
        // The rows may be built again while the menu is open: the entry finds its paper by id.
        // A project's name in a title is the person's text: an "&" in it is shown, never a key.
        connect(menu->addAction(actionText(entry.title)), &QAction::triggered, this,
                [this, id, saved, action = entry.action] {
                    // The index is found anew when the entry is chosen. If the paper has left the
                    // list by then, the loop ends without a match and nothing is done.
                    for (std::size_t i = 0; i < m_rows.size(); ++i)
                        if (m_rows[i].paper.id == id) {
                            // "Save to" or "Remove from" says what the entry does where the
                            // menu opened: saved or removed there meanwhile (by an agent, a
                            // reload bringing it in), the paper already is where the person
                            // asked, and the entry's opposite would undo that.
                            if (action == PaperMenuEntry::Action::toggleSaved &&
                                m_library.isSaved(m_rows[i].paper) != saved)
                                return;
                            runMenuEntry(i, action);
                            return;
                        }
                });
    }
    return menu;
}

void PaperList::contextMenuEvent(QContextMenuEvent* event)
{
    const int at = rowAt(event->pos());
    if (at < 0)
        return;
    QMenu* menu = makeMenu(static_cast<std::size_t>(at));
    // Without this, each menu opened would stay a child of the list for as long as the list lives.
    // popup returns at once, so events, and with them builds, go on while the menu is open.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool PaperList::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
        // No mouse move arrives once the pointer is outside, so the highlight has to be taken off
        // here.
        setHovered(-1, -1);
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const int at = rowAt(help->pos());
        QString text;
        // The part's rectangle goes to the tool tip, which Qt hides as soon as the pointer leaves
        // it; moving from one citation to the next thus doesn't keep the old text.
        QRect area;
        if (at >= 0) {
            const auto row = static_cast<std::size_t>(at);
            const QRect rect = rowRect(row);
            if (PaperRow::bookmarkRect(rect).contains(help->pos())) {
                text = m_rows[row].bookmarkTitle();
                area = PaperRow::bookmarkRect(rect);
            } else if (const int c = m_rows[row].citationAt(rect, help->pos()); c >= 0) {
                text = m_rows[row].citing[static_cast<std::size_t>(c)].toolTip();
                area = m_rows[row].citationRect(rect, static_cast<std::size_t>(c));
            }
        }
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), plainToolTip(text), viewport(), area);
        // Handled here in either case, so the base class doesn't get to show a tip of its own.
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// The page -----------------------------------------------------------------------------------

namespace {

// The page's title, drawn in ink at every paint so that it follows the appearance.
class PageTitle : public QWidget {
public:
    PageTitle(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text))
    {
        // Measured once with the font that paintEvent uses, so the two must stay the same; the 2
        // extra pixels keep rounding from cutting the last letter.
        setFixedWidth(QFontMetrics(systemFont(13)).horizontalAdvance(m_text) + 2);
        setAccessibleName(m_text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(systemFont(13));
        painter.setPen(Palette::ink());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

// The row of scope pills, which scrolls only sideways: a mouse's wheel, turned up or down,
// moves it along, so that the pills past the window's edge are in reach without a trackpad.
class PillStrip : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        // The horizontal bar is kept hidden but still holds the range and scrolls for a vertical
        // turn sent to it. A turn that is mostly sideways takes the usual way.
        if (std::abs(event->angleDelta().y()) > std::abs(event->angleDelta().x()))
            QCoreApplication::sendEvent(horizontalScrollBar(), event);
        else
            QScrollArea::wheelEvent(event);
    }
};

} // namespace

LibraryView::LibraryView(Workspace& workspace, PreferenceStore& preferences, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_preferences(preferences)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new PageBar(this);
    connect(m_bar, &PageBar::showSidebarRequested, this, &LibraryView::showSidebarRequested);
    m_bar->row()->addWidget(new PageTitle(tr("Library"), m_bar));
    m_bar->row()->addStretch(1);
    column->addWidget(m_bar);
    column->addSpacing(8);

    m_strip = new PillStrip(this);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The pill row fills the strip while the pills fit and becomes wider than it, and so
    // scrollable, when they don't.
    m_strip->setWidgetResizable(true);
    m_strip->setFixedHeight(TabPill::pillHeight);
    m_strip->viewport()->setAutoFillBackground(false);
    m_pillRow = new QWidget(m_strip);
    m_pillRow->setAutoFillBackground(false);
    auto* pills = new QHBoxLayout(m_pillRow);
    pills->setContentsMargins(32, 0, 32, 0);
    pills->setSpacing(4);
    // Stays the last item: buildPills inserts the pills before it, and it takes up the spare width
    // so that they keep to the left.
    pills->addStretch(1);
    m_strip->setWidget(m_pillRow);
    column->addWidget(m_strip);
    column->addSpacing(8);

    // The list only reports what was asked for; where a paper, a link or an experiment opens is
    // decided here.
    PaperList::Actions actions;
    actions.read = [this](const Paper& paper) { m_workspace.openPaper(paper); };
    actions.openURL = [](const QUrl& url) { LinkOpener::desktop().open(url); };
    actions.openExperiment = [this](const CitingExperiment& citing) { openExperiment(citing); };
    m_list = new PaperList(workspace, std::move(actions), this);
    column->addWidget(m_list, 1);

    // The next reload is counted from the end of the last one: a read slower than the period
    // is let land, not dropped for a newer ask again and again.
    m_reload = new QTimer(this);
    m_reload->setSingleShot(true);
    m_reload->setInterval(reloadMilliseconds);
    connect(m_reload, &QTimer::timeout, this, [this] { m_workspace.library().reload(); });

    Library& library = workspace.library();
    // A reload that lands after the page was hidden must not start the timer again, or the library
    // would be read on and on out of sight.
    connect(&library, &Library::reloaded, this, [this] {
        if (isVisible())
            m_reload->start();
    });
    connect(&workspace, &Workspace::projectsChanged, this, &LibraryView::buildPills);
    for (auto changed :
         {&Library::allChanged, &Library::projectPapersChanged, &Library::projectChanged})
        connect(&library, changed, this, &LibraryView::updatePills);
    buildPills();
}

bool LibraryView::isReloading() const
{
    return m_workspace.library().isReloading();
}

IconButton* LibraryView::sidebarButton() const
{
    return m_bar->sidebarButton();
}

void LibraryView::setSidebarVisible(bool visible)
{
    m_bar->setSidebarVisible(visible);
}

// Makes one pill for the whole library and one per project, in the workspace's order. Deleting a
// pill also takes it out of the layout, so the stretch is all that is left there when the new ones
// go in.
void LibraryView::buildPills()
{
    for (TabPill* pill : m_pills)
        delete pill;
    m_pills.clear();
    auto* row = static_cast<QHBoxLayout*>(m_pillRow->layout());
    Library& library = m_workspace.library();
    auto add = [&](const QString& title, std::optional<std::string> project) {
        auto* pill = new TabPill(title, std::nullopt, false, m_pillRow);
        // The number of pills made so far is the next free place before the stretch.
        row->insertWidget(static_cast<int>(m_pills.size()), pill);
        // The project's id is captured by value, since the project list it came from may change
        // while the pill exists.
        connect(pill, &TabPill::clicked, this,
                [&library, project] { library.setProject(project); });
        m_pills.push_back(pill);
    };
    add(tr("All"), std::nullopt);
    for (const Project& project : m_workspace.projects())
        add(QString::fromStdString(project.name), project.id);
    updatePills();
}

void LibraryView::updatePills()
{
    Library& library = m_workspace.library();
    const auto& projects = m_workspace.projects();
    // Pill 0 is the whole library and pill i + 1 belongs to project i, so the sizes must differ by
    // exactly one. If they don't, buildPills makes them anew and calls back here, where the sizes
    // now match and the calls end.
    if (m_pills.size() != projects.size() + 1) {
        buildPills();
        return;
    }
    // A count of zero is passed as none, so that an empty project's pill isn't given a 0.
    auto count = [](int n) { return n > 0 ? std::optional<int>(n) : std::nullopt; };
    m_pills[0]->setCount(count(static_cast<int>(library.all().size())));
    m_pills[0]->setSelected(!library.project());
    for (std::size_t i = 0; i < projects.size(); ++i) {
        m_pills[i + 1]->setCount(count(library.paperCount(projects[i].id)));
        // With no scope set, the optional equals none of the ids, and only the first pill is
        // selected.
        m_pills[i + 1]->setSelected(library.project() == projects[i].id);
    }
}

void LibraryView::openExperiment(const CitingExperiment& citing)
{
    const SearchResult::Destination destination =
        SearchResult::ExperimentDestination{citing.projectID, citing.experimentID,
                                            citing.conversationID};
    // The side panel is left as it is when the destination can't be opened. Otherwise it is
    // switched to the experiments, and the project's tree, if there is one, is refreshed.
    if (!m_workspace.open(destination))
        return;
    m_preferences.setShowsExperiments(true);
    m_preferences.setSidePanelTab(QStringLiteral("experiments"));
    if (ExperimentTree* tree = m_workspace.tree(citing.projectID))
        tree->refresh();
}

void LibraryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The strip's and the list's viewports leave their backgrounds unfilled, so this one fill is
    // the colour behind both.
    painter.fillRect(rect(), Palette::paper());
}

void LibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Fresh at once, then 2 seconds after each reload has landed, while shown; the field takes
    // the keyboard.
    m_workspace.library().reload();
    searchField()->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void LibraryView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // This ends the wait for the next reload but not one already under way; when that one lands,
    // the check for visibility in the constructor keeps the timer from starting.
    m_reload->stop();
}

} // namespace tollin
