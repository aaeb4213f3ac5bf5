/*
 * Shows one paper: a bar above a stack whose loading page gives way to either a failure or the
 * pages of the PDF. The first show starts a download on a worker; the window's thread gets back a
 * held file, a sentence or neither, and goes on to finishLoading, fail or nothing at all. m_state
 * records the outcome and decides what isSettled and the Find shortcut answer. The page view and
 * the find field share one finder and are made only once a document has loaded. The bookmark
 * follows the signals of the library and the workspace.
 */
#include "PaperReader.h"

#include "AccessibleFactory.h"
#include "ButtonStyles.h"
#include "Elision.h"
#include "Hairline.h"
#include "IconButton.h"
#include "Library.h"
#include "Motion.h"
#include "PDFCheck.h"
#include "PDFPageView.h"
#include "PageBar.h"
#include "Palette.h"
#include "PaperFiles.h"
#include "PaperRow.h"
#include "PlainToolTip.h"
#include "TintedLabel.h"
#include "Typography.h"
#include "Workspace.h"

#include <QAction>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPushButton>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tollin {

namespace {

// What the download gave: the file, held open since before its check, or the sentence of its
// failure; neither when cancelled.
struct Fetched {
    std::shared_ptr<const HeldFile> file;
    std::optional<QString> failure;
};

// The small turning indicator beside "Downloading the PDF"; it stands still where motion is
// reduced or frozen.
class Spinner : public QWidget {
public:
    // One turn takes 900 ms and repeats until stopped (a loop count of -1); each new value only
    // asks for a repaint, and paintEvent reads the angle back from the animation.
    explicit Spinner(QWidget* parent) : QWidget(parent), m_turn(new QVariantAnimation(this))
    {
        setFixedSize(16, 16);
        m_turn->setStartValue(0.0);
        m_turn->setEndValue(360.0);
        m_turn->setDuration(900);
        m_turn->setLoopCount(-1);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // Whether motion is allowed is asked on each show, so a change of that setting while the
    // spinner is visible counts from the next show. Without a start the value stays where it is
    // and the arc is drawn still.
    void showEvent(QShowEvent*) override
    {
        if (Motion::shared().allowed())
            m_turn->start();
    }
    // Stopping here keeps a spinner on a covered page of the stack from ticking for the life of
    // the reader.
    void hideEvent(QHideEvent*) override { m_turn->stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::muted(), 2, Qt::SolidLine, Qt::RoundCap));
        // QPainter counts angles in sixteenths of a degree, anticlockwise. At 90 degrees turn is
        // 1440 and the arc starts at -1440, so it turns clockwise; its span of 270 * 16 leaves a
        // quarter open.
        const int turn = static_cast<int>(m_turn->currentValue().toDouble() * 16);
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -turn, 270 * 16);
    }

private:
    QVariantAnimation* m_turn;
};

// The "chevron.right" between "Library" and the title: 10 points, semibold, faint.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) { setFixedSize(12, 16); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        drawSymbol(painter, QStringLiteral("chevron.right"), Palette::faint(), QRectF(rect()), 10);
    }
};

} // namespace

// The bookmark --------------------------------------------------------------------------------

BookmarkButton::BookmarkButton(QWidget* parent) : QWidget(parent)
{
    // Before the name, whose notice would make a plain widget's interface first.
    installAccessible<BookmarkButton, ButtonAccessible<BookmarkButton>>();
    setFixedSize(side, side);
    setCursor(Qt::ArrowCursor);
    set(false, std::nullopt);
}

// One title serves as tooltip and accessible name, so what is read out agrees with the state that
// is drawn.
void BookmarkButton::set(bool saved, const std::optional<QString>& scope)
{
    m_saved = saved;
    const QString title = bookmarkTitle(saved, scope);
    setToolTip(plainToolTip(title));
    setAccessibleName(title);
    update();
}

void BookmarkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBookmark(painter, rect(), m_saved, m_hovered);
}

void BookmarkButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void BookmarkButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// Acts on release, and only inside the button: a press dragged off before letting go does nothing.
void BookmarkButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

// The find field ------------------------------------------------------------------------------

void FindEdit::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter end here and never reach the base class; Shift turns the submit into a step
    // back. Every other key keeps the base's handling.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() & Qt::ShiftModifier)
            emit steppedBack();
        else
            emit submitted();
        return;
    default:
        LibrarySearchEdit::keyPressEvent(event);
    }
}

FindField::FindField(PDFFinder& finder, QWidget* parent)
    : QWidget(parent), m_finder(finder), m_edit(new FindEdit(this)), m_status(new QLabel(this))
{
    setFixedSize(fieldWidth, fieldHeight);
    auto* row = new QHBoxLayout(this);
    // The left margin of 25 is 8 before the magnifying glass, 11 for the glass and 6 after it.
    // paintEvent draws the glass at those same numbers, so the two must change together.
    row->setContentsMargins(8 + 11 + 6, 0, 8, 0);
    row->setSpacing(6);
    m_edit->setFrame(false);
    m_edit->setFont(systemFont(12));
    m_edit->setPlaceholderText(tr("Find"));
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The finder holds the query and the field only mirrors it, so it starts from what is already
    // there.
    m_edit->setText(finder.query());
    // Focus events go to the edit and not to this widget, yet the frame and the status depend on
    // them; the filter brings them here.
    m_edit->installEventFilter(this);
    QFont digits = systemFont(11);
    digits.setStyleHint(QFont::Monospace);
    m_status->setFont(digits);
    row->addWidget(m_edit, 1);
    row->addWidget(m_status);

    // textEdited comes from the person's typing and not from setText, so the update in the next
    // connection does not come back to the finder as a new query.
    connect(m_edit, &QLineEdit::textEdited, &finder, &PDFFinder::setQuery);
    connect(&finder, &PDFFinder::queryChanged, this, [this] {
        // Setting the text moves the cursor to the end, which would disturb typing in the middle
        // of a word; when the finder merely echoes the edit, the text is left alone.
        if (m_edit->text() != m_finder.query())
            m_edit->setText(m_finder.query());
        refresh();
    });
    connect(m_edit, &FindEdit::submitted, &finder, &PDFFinder::search);
    // The finder is the connection's context as well as the captured reference, so the lambda
    // cannot run once the finder is gone.
    connect(m_edit, &FindEdit::steppedBack, &finder, [&finder] { finder.step(-1); });
    connect(m_edit, &FindEdit::escaped, &finder, &PDFFinder::clear);
    for (auto changed :
         {&PDFFinder::matchesChanged, &PDFFinder::currentChanged, &PDFFinder::searchingChanged})
        connect(&finder, changed, this, &FindField::refresh);
    // Called by hand with no event to set the colours for the first time.
    changeEvent(nullptr);
    refresh();
}

// The current match counts from zero and is shown from one: current 2 of 10 matches reads "3 of
// 10". "None" waits until the field has lost focus and the search has ended, so it does not flash
// up while a query is being typed or pages are still being searched.
QString FindField::status(std::optional<int> current, std::size_t matches, const QString& query,
                          bool focused, bool searching)
{
    if (current)
        return tr("%1 of %2").arg(*current + 1).arg(matches);
    if (!query.isEmpty() && matches == 0 && !focused && !searching)
        return tr("None");
    return QString();
}

QString FindField::status() const
{
    return status(m_finder.current(), m_finder.matches().size(), m_finder.query(),
                  m_edit->hasFocus(), m_finder.isSearching());
}

void FindField::refresh()
{
    const QString text = status();
    m_status->setText(text);
    // An empty label is hidden and not just blank, so the edit gets its width and the spacing
    // before it.
    m_status->setVisible(!text.isEmpty());
    update();
}

// Only watches: the event goes on to the edit. Qt has already moved the focus when these events
// arrive, so hasFocus() in status() gives the new state.
bool FindField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        refresh();
    return QWidget::eventFilter(watched, event);
}

// A null event, from the constructor, skips the base class and sets the colours. Real events
// always reach the base, but only a palette or style change sets the colours again, since the
// child palettes hold fixed colours that would otherwise stay as they were.
void FindField::changeEvent(QEvent* event)
{
    if (event)
        QWidget::changeEvent(event);
    if (event && event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange)
        return;
    QPalette colours = m_edit->palette();
    colours.setColor(QPalette::Text, Palette::ink());
    colours.setColor(QPalette::PlaceholderText, Palette::faint());
    // The edit must not fill its own background, or it would cover the rounded surface that
    // paintEvent draws beneath it.
    colours.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(colours);
    QPalette statusColours = m_status->palette();
    statusColours.setColor(QPalette::WindowText, Palette::faint());
    m_status->setPalette(statusColours);
}

void FindField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from each side, the 1-wide outline falls on whole pixels and is not cut off
    // at the widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 6, 6);
    painter.fillPath(shape, Palette::surface());
    painter.setPen(QPen(m_edit->hasFocus() ? Palette::inkWash() : Palette::line(), 1));
    painter.drawPath(shape);
    drawSymbol(painter, QStringLiteral("magnifyingglass"), Palette::muted(),
               QRectF(8, 0, 11, height()), 11);
}

// The reader ----------------------------------------------------------------------------------

PaperReader::PaperReader(Workspace& workspace, Paper paper,
                         std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_paper(std::move(paper)),
      m_openURL(std::move(openURL))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new PageBar(this);
    connect(m_bar, &PageBar::showSidebarRequested, this, &PaperReader::showSidebarRequested);
    PageBar* bar = m_bar;
    QHBoxLayout* barRow = m_bar->row();

    auto* library = new QPushButton(tr("Library"), bar);
    library->setFlat(true);
    library->setFont(systemFont(13));
    library->setFocusPolicy(Qt::NoFocus);
    library->setCursor(Qt::ArrowCursor);
    QuietButtonStyle::apply(library);
    library->setFixedHeight(28);
    connect(library, &QPushButton::clicked, this,
            [this] { m_workspace.navigate(Workspace::Screen::library()); });
    barRow->addWidget(library);

    barRow->addWidget(new Chevron(bar));

    // The bar shows the whole title on its one line; the tooltip keeps it as it came.
    const QString title = QString::fromStdString(m_paper.title);
    auto* titleLabel = new TintedLabel(oneLine(title), Tint::ink, 13, QFont::Normal, bar);
    titleLabel->setElideMode(Qt::ElideRight);
    titleLabel->setToolTip(plainToolTip(title));
    titleLabel->setMinimumWidth(0);
    // Ignored with no minimum width lets the title shrink and elide. With its natural width as a
    // hint, a long title would push the buttons out or force the window wider.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barRow->addWidget(titleLabel, 1);
    // With the row's spacing of 8 this makes 16 before the next item.
    barRow->addSpacing(16 - 8);

    // Keeps the find field's place in the row before the bookmark. It stays hidden and empty until
    // finishLoading puts the field in it.
    m_findSlot = new QWidget(bar);
    auto* findRow = new QHBoxLayout(m_findSlot);
    findRow->setContentsMargins(0, 0, 0, 0);
    m_findSlot->hide();
    barRow->addWidget(m_findSlot);

    m_bookmarkFailure = new TintedLabel(QString(), Tint::failed, 13, QFont::Normal, bar);
    m_bookmarkFailure->setElideMode(Qt::ElideRight);
    m_bookmarkFailure->setMinimumWidth(0);
    m_bookmarkFailure->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_bookmarkFailure->hide();
    // Has the same stretch as the title, so a failure shares the title's room while it shows and
    // takes none while hidden.
    barRow->addWidget(m_bookmarkFailure, 1);

    m_bookmark = new BookmarkButton(bar);
    connect(m_bookmark, &BookmarkButton::clicked, this, &PaperReader::toggleSaved);
    barRow->addWidget(m_bookmark);

    auto* browser = new IconButton(QStringLiteral("safari"), tr("Open in Browser"), 28, 13, bar);
    connect(browser, &IconButton::clicked, this, [this] {
        // The callback may be empty; the button then does nothing.
        if (m_openURL)
            m_openURL(QUrl(QString::fromStdString(m_paper.url)));
    });
    barRow->addWidget(browser);
    column->addWidget(bar);

    column->addWidget(new Hairline(Qt::Horizontal, this));

    auto* content = new QWidget(this);
    m_content = new QStackedLayout(content);
    column->addWidget(content, 1);

    m_loadingPage = new QWidget(content);
    auto* loadingRow = new QHBoxLayout(m_loadingPage);
    loadingRow->setSpacing(8);
    loadingRow->addStretch(1);
    loadingRow->addWidget(new Spinner(m_loadingPage));
    loadingRow->addWidget(
        new TintedLabel(tr("Downloading the PDF"), Tint::muted, 13, QFont::Normal, m_loadingPage));
    loadingRow->addStretch(1);
    m_content->addWidget(m_loadingPage);

    m_failedPage = new QWidget(content);
    auto* failedColumn = new QVBoxLayout(m_failedPage);
    failedColumn->setSpacing(14);
    failedColumn->addStretch(1);
    m_failedText = new TintedLabel(QString(), Tint::muted, 13, QFont::Normal, m_failedPage);
    m_failedText->setWordWrap(true);
    m_failedText->setAlignment(Qt::AlignHCenter);
    // The sentence is shown as it is, even if it holds something that looks like markup.
    m_failedText->setTextFormat(Qt::PlainText);
    failedColumn->addWidget(m_failedText, 0, Qt::AlignHCenter);
    m_failedButton = new QPushButton(tr("Open in Browser"), m_failedPage);
    OutlineButtonStyle::apply(m_failedButton, 28);
    m_failedButton->setAutoDefault(false);
    connect(m_failedButton, &QPushButton::clicked, this, [this] {
        if (m_openURL)
            m_openURL(QUrl(QString::fromStdString(m_paper.url)));
    });
    failedColumn->addWidget(m_failedButton, 0, Qt::AlignHCenter);
    failedColumn->addStretch(1);
    m_content->addWidget(m_failedPage);
    m_content->setCurrentWidget(m_loadingPage);

    // Ctrl+F belongs to the reader only while it shows a document; the settings frame takes the
    // same key while it shows, and two enabled owners would leave the key to neither.
    m_findAction = new QAction(tr("Find"), this);
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    m_findAction->setEnabled(false);
    connect(m_findAction, &QAction::triggered, this, [this] {
        // The field exists only after a document has loaded, hence the check, though the action is
        // disabled until then too.
        if (m_findField)
            m_findField->edit()->setFocus(Qt::ShortcutFocusReason);
    });
    addAction(m_findAction);

    Library& papers = workspace.library();
    // The bookmark depends on the saved papers and on the library's project, so each of these
    // signals reads it afresh. The workspace's signal below is needed as well, because the title
    // carries a project's name.
    for (auto changed :
         {&Library::allChanged, &Library::projectPapersChanged, &Library::projectChanged})
        connect(&papers, changed, this, &PaperReader::updateBookmark);
    connect(&workspace, &Workspace::projectsChanged, this, &PaperReader::updateBookmark);
    updateBookmark();
}

// The worker's function holds copies and no pointer to the reader, so it may still be winding down
// after this returns. Its watcher is a child and goes with the reader, so the result has nowhere
// to arrive.
PaperReader::~PaperReader()
{
    // The download gives up at once; nothing of it reaches this reader any more.
    m_cancel.cancel();
    // The page view's worker reads the document until the view goes: it goes first.
    delete m_pageView;
}

// A failure is settled, as nothing more will arrive. A loaded document is settled only once a page
// has been painted and no rendering is under way, so this can turn false again when scrolling
// brings in new pages. The view is used only in the ready state, which finishLoading sets after
// making it.
bool PaperReader::isSettled() const
{
    switch (m_state) {
    case Loading::loading:
        return false;
    case Loading::failed:
        return true;
    case Loading::ready:
        return m_pageView->hasPaintedPage() && !m_pageView->isRendering();
    }
    return true;
}

void PaperReader::setSidebarVisible(bool visible)
{
    m_bar->setSidebarVisible(visible);
}

IconButton* PaperReader::sidebarButton() const
{
    return m_bar->sidebarButton();
}

// The library gives only the project's id; the name is looked up among the workspace's projects.
// With no project, or an id not found there, the scope stays empty.
void PaperReader::updateBookmark()
{
    Library& library = m_workspace.library();
    std::optional<QString> scope;
    if (const auto& project = library.project())
        for (const Project& candidate : m_workspace.projects())
            if (candidate.id == *project) {
                scope = QString::fromStdString(candidate.name);
                break;
            }
    m_bookmark->set(library.isSaved(m_paper), scope);
}

void PaperReader::toggleSaved()
{
    Library& library = m_workspace.library();
    // Read before the toggle, since the failure sentence depends on whether a save or a removal
    // was tried.
    const bool wasSaved = library.isSaved(m_paper);
    const std::optional<std::string> failure = library.toggleSaved(m_paper);
    // The bookmark keeps showing what the store holds; the person is told why it did not change.
    if (failure) {
        const QString text = bookmarkFailure(wasSaved, *failure);
        m_bookmarkFailure->setText(text);
        m_bookmarkFailure->setToolTip(plainToolTip(text));
    }
    // A success also takes down the sentence of an earlier failure.
    m_bookmarkFailure->setVisible(failure.has_value());
}

void PaperReader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateFindAction();
    // Loading waits for the first show, so a reader that is never shown downloads nothing. The
    // flag is never reset here: hiding and showing again neither repeats the download nor retries
    // a failed one.
    if (!m_started) {
        m_started = true;
        load();
    }
}

void PaperReader::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateFindAction();
}

// Must be called after every change of either condition: showEvent and hideEvent cover visibility,
// finishLoading and fail cover the state.
void PaperReader::updateFindAction()
{
    m_findAction->setEnabled(isVisible() && m_state == Loading::ready);
}

// Rethrows the stored exception to sort it by type. It is called on the worker, so it must not
// touch a reader. Cancelling yields no sentence, which load() passes on as a result with neither
// file nor failure.
std::optional<QString> PaperReader::failureSentence(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return std::nullopt;
    } catch (const PaperFileError& failure) {
        return QString::fromUtf8(failure.description().data(),
                                 static_cast<qsizetype>(failure.description().size()));
    } catch (const std::filesystem::filesystem_error&) {
        // The papers folder or the file in it could not be made: nothing to do with the network.
        return QString::fromUtf8(PaperFileError(PaperFileError::Kind::notSaved).what());
    } catch (...) {
        // Whatever is not recognised above is told as a download that could not reach its source.
        return QString::fromUtf8(PaperFileError(PaperFileError::Kind::unreachable).what());
    }
}

QString PaperReader::unreadableSentence()
{
    return QStringLiteral("The PDF could not be opened. Open the paper in the browser instead.");
}

namespace {

// The search beside the executable runs once, at the first use, and the value found is then kept
// for the whole process and every reader.
std::optional<std::filesystem::path>& checkerSetting()
{
    static std::optional<std::filesystem::path> checker = pdfCheckerBesideExecutable();
    return checker;
}

} // namespace

// Setting no checker makes load() skip the trial in a child. A load already started keeps the
// checker it copied.
void PaperReader::setPDFChecker(std::optional<std::filesystem::path> checker)
{
    checkerSetting() = std::move(checker);
}

const std::optional<std::filesystem::path>& PaperReader::pdfChecker()
{
    return checkerSetting();
}

void PaperReader::load()
{
    // The download runs on a worker with its own copy of the papers folder's service; the token
    // stops it when this reader goes.
    const PaperFiles files = m_workspace.library().files();
    const Paper paper = m_paper;
    const CancelToken cancel = m_cancel;
    const std::optional<std::filesystem::path> checker = pdfChecker();
    auto* watcher = new QFutureWatcher<Fetched>(this);
    // Connected before setFuture, so that a download that ends at once is not missed. The slot
    // runs on the window's thread, where widgets may be touched.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const Fetched fetched = watcher->future().result();
        // Exactly one of three things happens: a sentence shows the failure, a file opens the
        // document, and neither, after a cancel, leaves the reader as it was.
        if (fetched.failure)
            fail(*fetched.failure);
        else if (fetched.file)
            finishLoading(fetched.file);
    });
    // Everything is captured by value and `this` is left out, because the reader may be gone
    // before the worker finishes.
    watcher->setFuture(QtConcurrent::run([files, paper, cancel, checker] {
        std::shared_ptr<const HeldFile> file;
        try {
            // Held open from here on: the file checked is the file shown, whatever becomes of the
            // papers folder meanwhile (a person deleting the file, another download replacing it).
            file = HeldFile::open(files.download(paper, cancel));
        } catch (...) {
            // The exception becomes a value here, so the window's thread only has to look at the
            // result.
            return Fetched{{}, failureSentence(std::current_exception())};
        }
        if (!file)
            return Fetched{{}, unreadableSentence()};
        // The engine is tried on the file in a child first: a file it would spin on for ever
        // must not reach this process, where it would hold the engine's lock and the window.
        if (checker) {
            // The checker gets the open descriptor and not a path, so it reads the very file held
            // above. The token goes along so that closing the reader can end a long check too.
            switch (checkPDF(*checker, file->descriptor(), cancel)) {
            case PDFCheck::opens:
                break;
            case PDFCheck::doesNotOpen:
                return Fetched{{}, unreadableSentence()};
            case PDFCheck::cancelled:
                return Fetched{};
            }
        }
        return Fetched{file, std::nullopt};
    }));
}

void PaperReader::finishLoading(std::shared_ptr<const HeldFile> held)
{
    // The file checked is held open: the view and the searches read it even when the papers
    // folder changes under them (a person deleting the file, a newer version downloaded).
    auto* document = new QPdfDocument(this);
    // The document is loaded here in its own right, as the check may have been skipped. One
    // without pages counts as unreadable, since it would never paint a page and the reader would
    // never settle.
    if (document->load(held->path()) != QPdfDocument::Error::None || document->pageCount() == 0) {
        // Nothing refers to the document yet, so it can be deleted on the spot.
        delete document;
        fail(unreadableSentence());
        return;
    }
    m_document = document;
    // The view takes over this share of the held file. The path was read before the move; `held`
    // is empty after it.
    m_pageView = new PDFPageView(document, m_finder, std::move(held), this);
    // isSettled() is worked out from the view's rendering, so each change there is passed on as a
    // reason to ask again.
    connect(m_pageView, &PDFPageView::renderingChanged, this, &PaperReader::settledChanged);
    m_content->addWidget(m_pageView);
    m_content->setCurrentWidget(m_pageView);
    m_findField = new FindField(m_finder, m_findSlot);
    m_findSlot->layout()->addWidget(m_findField);
    m_findSlot->show();
    // Set only after the view and the field exist and before the signals, because a listener may
    // call isSettled(), which uses the view in this state.
    m_state = Loading::ready;
    updateFindAction();
    emit loaded();
    emit settledChanged();
}

// Ends the loading for good with a sentence in place of the pages; used both for a failed download
// and for a document that does not open.
void PaperReader::fail(const QString& sentence)
{
    m_failure = sentence;
    m_failedText->setText(sentence);
    // A centred label gets its one-line height from the layout; the lines it wraps to at most
    // 420 wide are given to it here.
    const int width = std::min(420, m_failedText->fontMetrics().horizontalAdvance(sentence) + 2);
    m_failedText->setFixedSize(width, m_failedText->heightForWidth(width));
    m_content->setCurrentWidget(m_failedPage);
    m_state = Loading::failed;
    updateFindAction();
    emit loaded();
    emit settledChanged();
}

} // namespace tollin
