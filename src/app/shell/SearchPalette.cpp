#include "SearchPalette.h"

#include "CardShadow.h"
#include "Elision.h"
#include "ExperimentTree.h"
#include "Hairline.h"
#include "InFlight.h"
#include "Landing.h"
#include "Palette.h"
#include "PreferenceStore.h"
#include "ResumeGuard.h"
#include "SearchResultRow.h"
#include "ShellState.h"
#include "Symbols.h"
#include "Typography.h"

#include <QAction>
#include <QBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace tollin {

namespace {

constexpr int kListPadding = 8;

void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette colours = widget->palette();
    colours.setColor(role, colour);
    widget->setPalette(colours);
}

// The scrolling list of results, with no background of its own: it lies on the card.
void setUpList(QScrollArea& scroll, QWidget& list, QVBoxLayout& layout)
{
    layout.setContentsMargins(kListPadding, kListPadding, kListPadding, kListPadding);
    layout.setSpacing(0);
    scroll.setWidget(&list);
    list.setAutoFillBackground(false);
    scroll.setWidgetResizable(true);
    scroll.setFrameShape(QFrame::NoFrame);
    // The list follows the field's arrows: the keyboard stays in the field.
    scroll.setFocusPolicy(Qt::NoFocus);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.setAutoFillBackground(false);
    scroll.viewport()->setAutoFillBackground(false);
}

QMargins sectionHeaderMargins(bool first)
{
    return {10, first ? 4 : 12, 10, 4};
}

QLabel* sectionHeader(const QString& title, bool first)
{
    auto* header = new QLabel(title);
    header->setTextFormat(Qt::PlainText);
    header->setFont(systemFont(11, QFont::Medium));
    header->setContentsMargins(sectionHeaderMargins(first));
    setTextColour(header, QPalette::WindowText, Palette::faint());
    return header;
}

bool isArrow(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down;
}
bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

SearchPalette::SearchPalette(ShellState& shell, Hooks hooks, PreferenceStore& preferences,
                             QWidget* parent)
    : QWidget(parent), m_shell(&shell), m_hooks(std::move(hooks)), m_preferences(preferences),
      m_builds(std::make_shared<InFlight>()), m_symbol(new QLabel), m_field(new QLineEdit),
      m_scroll(new QScrollArea), m_list(new QWidget), m_listLayout(new QVBoxLayout(m_list)),
      m_message(new QLabel)
{
    setFixedWidth(paletteWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    setGraphicsEffect(new CardShadow(QColor(0, 0, 0, 64), 12, 24, QPointF(0, 12), this));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* queryRow = new QWidget;
    queryRow->setFixedHeight(queryHeight);
    auto* row = new QHBoxLayout(queryRow);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    m_symbol->setFixedSize(14, 14);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    m_field->setFrame(false);
    m_field->setFont(systemFont(15));
    m_field->setPlaceholderText(
        QStringLiteral("Search projects, conversations, experiments and runs"));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1, Qt::AlignVCenter);
    column->addWidget(queryRow);
    column->addWidget(new Hairline);

    setUpList(*m_scroll, *m_list, *m_listLayout);
    column->addWidget(m_scroll);

    m_message->setFont(systemFont(13));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setContentsMargins(16, 16, 16, 16);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(m_message);

    // The window's exit command while the palette has the focus.
    auto* close = new QAction(this);
    close->setShortcut(Qt::Key_Escape);
    close->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(close, &QAction::triggered, this, [this] {
        if (m_shell)
            m_shell->setShowsSearch(false);
    });
    addAction(close);

    m_field->setText(shell.searchQuery());
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_shell)
            m_shell->setSearchQuery(text);
    });
    connect(&shell, &ShellState::searchQueryChanged, this, [this] {
        if (m_field->text() != m_shell->searchQuery())
            m_field->setText(m_shell->searchQuery());
        // A selection made with the keys or the pointer is given up with the query it was
        // made for, and so is an open asked for before that query's results came. Off screen
        // there is nothing to search; coming on screen searches.
        m_openWhenListed = false;
        if (isVisible())
            search();
    });

    applyColours();
    rebuild();
}

SearchPalette::~SearchPalette()
{
    m_stopReadAhead.request_stop();
    m_builds->close();
    m_stopSearch.request_stop();
    // Taken down while still shown: it leaves the screen all the same.
    if (isVisible() && m_shell)
        m_shell->setSearchQuery(QString());
}

QString SearchPalette::trimmedQuery() const
{
    const QString query = m_shell ? m_shell->searchQuery() : QString();
    qsizetype start = 0;
    qsizetype end = query.size();
    auto horizontal = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && horizontal(query[start]))
        ++start;
    while (end > start && horizontal(query[end - 1]))
        --end;
    return query.mid(start, end - start);
}

QString SearchPalette::emptyMessage() const
{
    if (!m_index)
        return {};
    const QString trimmed = trimmedQuery();
    if (!trimmed.isEmpty())
        return QStringLiteral("No matches for \u201C") + trimmed + QStringLiteral("\u201D.");
    return QStringLiteral("Nothing to search yet.");
}

QString SearchPalette::sectionTitle(SearchResult::Kind kind) const
{
    if (trimmedQuery().isEmpty())
        return QStringLiteral("Recent");
    switch (kind) {
    case SearchResult::Kind::project:
        return QStringLiteral("Projects");
    case SearchResult::Kind::conversation:
        return QStringLiteral("Conversations");
    case SearchResult::Kind::experiment:
        return QStringLiteral("Experiments");
    case SearchResult::Kind::run:
        return QStringLiteral("Runs");
    }
    return {};
}

namespace {

// The index and the searches read the whole store and its full-text table, which takes far
// longer than a keystroke may hold the main thread on a store of some size. Kept out of the
// coroutines: g++ 12 mishandles lambdas and temporaries inside a co_await expression.
QFuture<std::shared_ptr<const SearchIndex>>
startIndexBuild(const std::function<SearchIndex()>& build, std::shared_ptr<InFlight> builds)
{
    return QtConcurrent::run([build, builds]() -> std::shared_ptr<const SearchIndex> {
        auto ticket = builds->begin();
        if (!ticket)
            return std::make_shared<const SearchIndex>();
        return std::make_shared<const SearchIndex>(build ? build() : SearchIndex());
    });
}

// While the person types: the first search of what was said then finds most of what it needs read.
void startReadAhead(std::shared_ptr<const SearchIndex> index, std::stop_token stop,
                    std::shared_ptr<InFlight> builds)
{
    QThreadPool::globalInstance()->start([index, stop, builds] {
        if (auto ticket = builds->begin())
            index->readAhead(stop);
    });
}

template <typename Running>
QFuture<std::optional<std::vector<SearchResult>>>
startSearch(std::shared_ptr<const SearchIndex> index, std::string query, std::stop_token stop,
            std::shared_ptr<Running> running)
{
    return QtConcurrent::run([index, query, stop, running] {
        const int now = ++running->now;
        for (int most = running->most.load(); now > most;)
            running->most.compare_exchange_weak(most, now);
        struct Ended {
            Running& running;
            ~Ended() { --running.now; }
        } ended{*running};
        return index->search(query, stop);
    });
}

} // namespace

QCoro::Task<> SearchPalette::load()
{
    ResumeGuard guard(this);
    m_searching = true;
    Landing<std::shared_ptr<const SearchIndex>> landing =
        landed(this, startIndexBuild(m_hooks.searchIndex, m_builds));
    std::optional<std::shared_ptr<const SearchIndex>> index = co_await landing;
    if (!index || !guard)
        co_return;
    m_index = std::move(*index);
    m_stopReadAhead = std::stop_source();
    startReadAhead(m_index, m_stopReadAhead.get_token(), m_builds);
    search();
}

void SearchPalette::search()
{
    if (!m_index)
        return;
    // Whatever is still being searched for an earlier query is dropped when it comes, and
    // stopped where it stands.
    ++m_generation;
    m_stopSearch.request_stop();
    if (trimmedQuery().isEmpty()) {
        list(m_index->recent(recentLimit));
        return;
    }
    m_searching = true;
    if (!m_searchUnderWay)
        searchAway();
}

QCoro::Task<> SearchPalette::searchAway()
{
    QPointer self(this);
    m_searchUnderWay = true;
    while (m_searching && m_index && m_shell) {
        const std::uint64_t generation = m_generation;
        m_stopSearch = std::stop_source();
        Landing<std::optional<std::vector<SearchResult>>> landing =
            landed(this, startSearch(m_index, m_shell->searchQuery().toStdString(),
                                     m_stopSearch.get_token(), m_running));
        std::optional<std::optional<std::vector<SearchResult>>> answer = co_await landing;
        if (!answer || !self)
            co_return;
        std::optional<std::vector<SearchResult>> results = std::move(*answer);
        if (results) {
            ++m_searchesCompleted;
            if (generation != m_generation)
                ++m_staleSearchesCompleted;
        }
        if (generation == m_generation && results) {
            list(std::move(*results));
            // Listing may have opened a result, which can take the palette down.
            if (!self)
                co_return;
        }
    }
    m_searchUnderWay = false;
}

void SearchPalette::list(std::vector<SearchResult> results)
{
    m_searching = false;
    m_results = std::move(results);
    m_selection.reset();
    if (!m_results.empty())
        m_selection = m_results.front().destination;
    rebuild();
    emit resultsChanged();
    if (std::exchange(m_openWhenListed, false))
        open(m_selection);
}

void SearchPalette::rebuild()
{
    // The rows and headers of the last list take the new results in order; only those missing
    // are made and only those left over deleted. Making, showing and deleting row widgets was
    // most of what a keystroke cost the main thread.
    while (QLayoutItem* item = m_listLayout->takeAt(0))
        delete item;
    std::size_t rows = 0;
    std::size_t headers = 0;
    for (std::size_t i = 0; i < m_results.size(); ++i) {
        const SearchResult& result = m_results[i];
        if (i == 0 || m_results[i - 1].kind != result.kind) {
            const QString title = sectionTitle(result.kind);
            QLabel* header = nullptr;
            if (headers < m_headers.size()) {
                header = m_headers[headers];
                header->setText(title);
                header->setContentsMargins(sectionHeaderMargins(i == 0));
            } else {
                header = sectionHeader(title, i == 0);
                m_headers.push_back(header);
            }
            ++headers;
            m_listLayout->addWidget(header);
            header->show();
        }
        const bool selected = result.destination == m_selection;
        SearchResultRow* row = nullptr;
        if (rows < m_rows.size()) {
            row = m_rows[rows];
            row->setResult(result, selected);
        } else {
            row = new SearchResultRow(result, selected);
            connect(
                row, &SearchResultRow::pointerMoved, this,
                [this, row](QPointF position, bool real) { pointerMoved(row, position, real); });
            connect(row, &SearchResultRow::clicked, this,
                    [this, row] { open(row->result().destination); });
            m_rows.push_back(row);
        }
        ++rows;
        m_listLayout->addWidget(row);
        // Shown now, not when the event loop gets to it: a layout leaves hidden widgets out of
        // its size, and the list's height is taken from that size just below.
        row->show();
    }
    for (std::size_t i = rows; i < m_rows.size(); ++i)
        delete m_rows[i];
    m_rows.resize(rows);
    for (std::size_t i = headers; i < m_headers.size(); ++i)
        delete m_headers[i];
    m_headers.resize(headers);
    m_listLayout->addStretch(1);

    const bool listed = !m_results.empty();
    m_scroll->setVisible(listed);
    m_message->setVisible(!listed);
    // One line, whatever the query holds: a line pasted with its break would put the closing
    // quotation mark on a line of its own.
    m_message->setText(oneLine(emptyMessage()));
    if (listed) {
        m_list->adjustSize();
        const int content = m_listLayout->sizeHint().height();
        m_scroll->setFixedHeight(std::min(content, maximumListHeight));
        // Decided here rather than left to the scroll area, which keeps a bar it showed for a
        // height the list passed through.
        m_scroll->setVerticalScrollBarPolicy(content > maximumListHeight ? Qt::ScrollBarAlwaysOn
                                                                         : Qt::ScrollBarAlwaysOff);
        m_scroll->verticalScrollBar()->setValue(0);
    }
    // The new height at once, so the list never shows a scroll bar for the height it had.
    layout()->activate();
    adjustSize();
}

void SearchPalette::select(const std::optional<SearchResult::Destination>& destination)
{
    m_selection = destination;
    for (SearchResultRow* row : m_rows) {
        const bool selected = row->result().destination == destination;
        row->setSelected(selected);
        if (selected)
            m_scroll->ensureWidgetVisible(row, 0, 0);
    }
}

void SearchPalette::move(int step)
{
    if (m_results.empty())
        return;
    int at = -step;
    for (std::size_t i = 0; i < m_results.size(); ++i) {
        if (m_results[i].destination == m_selection) {
            at = static_cast<int>(i);
            break;
        }
    }
    const int last = static_cast<int>(m_results.size()) - 1;
    const int target = std::clamp(at + step, 0, last);
    select(m_results[static_cast<std::size_t>(target)].destination);
}

void SearchPalette::pointerMoved(SearchResultRow* row, QPointF position, bool real)
{
    const bool moved = m_pointer != position;
    m_pointer = position;
    if (real && moved && row->result().destination != m_selection)
        select(row->result().destination);
}

void SearchPalette::open(std::optional<SearchResult::Destination> destination)
{
    if (!destination || !m_hooks.open)
        return;
    if (!m_hooks.open(*destination))
        return;
    // Closing may take the palette down at once: what follows works on copies.
    const QPointer<ShellState> shell = m_shell;
    const QPointer<SearchPalette> self = this;
    const auto treeOf = m_hooks.tree;
    PreferenceStore& preferences = m_preferences;
    if (shell)
        shell->setShowsSearch(false);

    std::optional<std::string> project;
    std::optional<std::string> run;
    if (const auto* experiment = std::get_if<SearchResult::ExperimentDestination>(&*destination))
        project = experiment->project;
    if (const auto* runDestination = std::get_if<SearchResult::RunDestination>(&*destination)) {
        project = runDestination->project;
        run = runDestination->run;
    }
    if (!project)
        return;
    preferences.setShowsExperiments(true);
    preferences.setSidePanelTab(QStringLiteral("experiments"));
    ExperimentTree* tree = treeOf ? treeOf(*project) : nullptr;
    if (!tree)
        return;
    tree->refresh();
    if (!run || !shell)
        return;
    // The log opens only for the node's latest run as the store has it now. Rows that are being
    // reloaded were read before some change: the run may be missing from them, or shown as the
    // latest though a newer run began or its node was archived since. The answer waits for the
    // reload under way.
    auto showTail = [shell, run = *run](const ExperimentTree& tree) {
        const ExperimentTree::Node* node = tree.selectedNode();
        const Run* latest = node ? node->latestRun() : nullptr;
        if (shell && latest && latest->id == run) {
            shell->setRunTab(RunTab::log);
            shell->setShowsRunTail(true);
        }
    };
    if (!tree->reloading()) {
        showTail(*tree);
        return;
    }
    const QMetaObject::Connection waiting = QObject::connect(
        tree, &ExperimentTree::reloaded, tree, [tree, showTail] { showTail(*tree); },
        Qt::SingleShotConnection);
    if (self)
        self->m_waitingRun = waiting;
}

void SearchPalette::forgetWaitingRun()
{
    QObject::disconnect(m_waitingRun);
}

void SearchPalette::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    ++m_generation;
    m_openWhenListed = false;
    m_index.reset();
    m_results.clear();
    m_selection.reset();
    m_pointer.reset();
    rebuild();
    m_field->setFocus(Qt::OtherFocusReason);
    SearchResultRow::prepare(devicePixelRatioF());
    m_rehearsalDue = true;
    load();
}

void SearchPalette::rehearseListing()
{
    // The first list of results of a process draws much that nothing drew before it: the
    // headers' face, the scroll bar, and a list as tall as it may be, whose fills Qt's raster
    // engine spreads over pooled threads it starts on the spot. Drawn once off screen, so that
    // this falls to the palette's coming on screen and not to a keystroke.
    static bool rehearsed = false;
    if (rehearsed || !isVisible())
        return;
    rehearsed = true;
    QWidget stage;
    auto* column = new QVBoxLayout(&stage);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    setUpList(*scroll, *list, *listLayout);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFixedHeight(maximumListHeight);
    column->addWidget(scroll);
    SearchResult sample;
    sample.kind = SearchResult::Kind::conversation;
    sample.title = "Cosine warmup with dropout";
    sample.titleMatches = {{0, 6}};
    sample.subtitle = "The sweep's learning rate: ablation of the resnet loss (1/3).";
    sample.subtitleMatches = {{27, 35}};
    for (int i = 0; i < 12; ++i) {
        if (i % 6 == 0)
            listLayout->addWidget(sectionHeader(sectionTitle(sample.kind), i == 0));
        listLayout->addWidget(new SearchResultRow(sample, i == 0));
    }
    listLayout->addStretch(1);
    // Children of a widget never shown are left out of its layout until they are shown.
    for (QWidget* child : stage.findChildren<QWidget*>())
        child->show();
    stage.resize(paletteWidth, maximumListHeight);
    column->activate();
    listLayout->activate();
    const qreal ratio = devicePixelRatioF();
    QImage picture(stage.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    stage.render(&picture);
}

void SearchPalette::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    ++m_generation;
    m_searching = false;
    m_openWhenListed = false;
    m_stopSearch.request_stop();
    m_stopReadAhead.request_stop();
    if (m_shell)
        m_shell->setSearchQuery(QString());
}

bool SearchPalette::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        // The search shortcut belongs to the window's command, not to the field's own
        // delete-to-end-of-line: left unaccepted it goes on to the command, and a press that
        // still arrives is dropped.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_K)) {
                event->ignore();
                return true;
            }
        }
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
                if (isArrow(key->key()) || isReturn(key->key())) {
                    event->accept();
                    return true;
                }
            }
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Both arrows are taken even when there is nothing to move, so the field never sees
            // them.
            if (key->key() == Qt::Key_Down) {
                move(+1);
                return true;
            }
            if (key->key() == Qt::Key_Up) {
                move(-1);
                return true;
            }
            if (isReturn(key->key())) {
                // The list shown belongs to an earlier query while a search is under way.
                if (m_searching)
                    m_openWhenListed = true;
                else
                    open(m_selection);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SearchPalette::paintEvent(QPaintEvent*)
{
    if (m_rehearsalDue) {
        // Once the palette is on screen, while its index is being built.
        m_rehearsalDue = false;
        QTimer::singleShot(0, this, &SearchPalette::rehearseListing);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Palette::line(), 1));
    painter.setBrush(Palette::surface());
    painter.drawRoundedRect(card, 12, 12);
}

void SearchPalette::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void SearchPalette::applyColours()
{
    m_symbol->setPixmap(Symbols::pixmap(QStringLiteral("magnifyingglass"), Palette::muted(),
                                        QSizeF(14, 14), devicePixelRatioF()));
    QPalette field = m_field->palette();
    field.setColor(QPalette::Base, Qt::transparent);
    field.setColor(QPalette::Text, Palette::ink());
    field.setColor(QPalette::PlaceholderText, Palette::faint());
    m_field->setPalette(field);
    setTextColour(m_message, QPalette::WindowText, Palette::muted());
    for (QLabel* header : m_headers)
        setTextColour(header, QPalette::WindowText, Palette::faint());
}

} // namespace tollin
