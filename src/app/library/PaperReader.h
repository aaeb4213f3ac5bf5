#pragma once

#include "Cancellation.h"
#include "LibraryView.h"
#include "PDFFinder.h"
#include "Paper.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QPdfDocument;
class QPushButton;
class QStackedLayout;
class QUrl;

namespace tollin {

class IconButton;
class PDFPageView;
class PageBar;
class TintedLabel;
class Workspace;

// The save and remove toggle of a paper in the reader's toolbar, drawn as the library's rows draw
// theirs; its tooltip and accessible name are the bookmark title, and assistive technology hears
// a button whose press is a click.
class BookmarkButton : public QWidget {
    Q_OBJECT

public:
    explicit BookmarkButton(QWidget* parent = nullptr);

    void set(bool saved, const std::optional<QString>& scope);
    bool isSaved() const { return m_saved; }
    QSize sizeHint() const override { return {side, side}; }
    void click() { emit clicked(); }

    static constexpr int side = 28;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_saved = false;
    bool m_hovered = false;
};

// The line edit of the find field: Return submits, Shift+Return steps back, Escape clears (as in
// the library's search field); each only while the field has the keyboard.
class FindEdit : public LibrarySearchEdit {
    Q_OBJECT

public:
    using LibrarySearchEdit::LibrarySearchEdit;

signals:
    void submitted();
    void steppedBack();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The find field of the reader's toolbar, bound to the reader's finder: a magnifier, the query,
// and the position in the matches ("3 of 17") or "None" once a search found nothing.
class FindField : public QWidget {
    Q_OBJECT

public:
    explicit FindField(PDFFinder& finder, QWidget* parent = nullptr);

    FindEdit* edit() const { return m_edit; }
    // What the status shows now, empty when it shows nothing. A search still running has not
    // found nothing yet: it shows no "None" before it ends.
    QString status() const;
    static QString status(std::optional<int> current, std::size_t matches, const QString& query,
                          bool focused, bool searching = false);

    static constexpr int fieldWidth = 220;
    static constexpr int fieldHeight = 24;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    PDFFinder& m_finder;
    FindEdit* m_edit;
    QLabel* m_status;
};

// The page of the paper screen: a toolbar (back to the library, the title, find, bookmark, open
// in the browser) over the paper's PDF. The PDF is the kept file or a download, fetched on a
// worker when the reader is first shown; the reader going away cancels the download silently.
class PaperReader : public QWidget {
    Q_OBJECT

public:
    enum class Loading { loading, ready, failed };

    // openURL: opens a web page (the desktop's browser in the application).
    PaperReader(Workspace& workspace, Paper paper,
                std::function<void(const QUrl&)> openURL = {}, QWidget* parent = nullptr);
    ~PaperReader() override;

    const Paper& paper() const { return m_paper; }
    Loading state() const { return m_state; }
    // The sentence of the failed state.
    const QString& failure() const { return m_failure; }
    PDFFinder& finder() { return m_finder; }
    // Present only while the document is ready.
    FindField* findField() const { return m_findField; }
    PDFPageView* pageView() const { return m_pageView; }
    QPushButton* failedButton() const { return m_failedButton; }
    BookmarkButton* bookmark() const { return m_bookmark; }
    // Beside the bookmark, in the failed colour: why its last save or removal did not reach the
    // store; hidden once one does.
    TintedLabel* bookmarkFailureLabel() const { return m_bookmarkFailure; }
    IconButton* sidebarButton() const;
    QAction* findAction() const { return m_findAction; }

    // Whether the page shows what it will show: a sentence, or the document with its pages in
    // sight rendered. A picture of the window waits for it.
    bool isSettled() const;

    // Whether the window's sidebar shows; without it the toolbar offers to show it.
    void setSidebarVisible(bool visible);

    // The sentence for what the download threw, none for a cancellation.
    static std::optional<QString> failureSentence(std::exception_ptr error);
    static QString unreadableSentence();

    // The program that tries a file in a process of its own before the reader opens it
    // (PDFCheck.h); by default the one beside the executable. With none, files are opened
    // unchecked. Main thread only.
    static void setPDFChecker(std::optional<std::filesystem::path> checker);
    static const std::optional<std::filesystem::path>& pdfChecker();

signals:
    void showSidebarRequested();
    // The state changed from loading.
    void loaded();
    void settledChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void load();
    void finishLoading(std::shared_ptr<const HeldFile> held);
    void fail(const QString& sentence);
    void updateBookmark();
    void toggleSaved();
    void updateFindAction();

    Workspace& m_workspace;
    Paper m_paper;
    std::function<void(const QUrl&)> m_openURL;
    Loading m_state = Loading::loading;
    QString m_failure;
    PDFFinder m_finder;
    CancelToken m_cancel;
    bool m_started = false;
    QPdfDocument* m_document = nullptr;

    PageBar* m_bar;
    QWidget* m_findSlot;
    FindField* m_findField = nullptr;
    BookmarkButton* m_bookmark;
    TintedLabel* m_bookmarkFailure;
    QStackedLayout* m_content;
    QWidget* m_loadingPage;
    QWidget* m_failedPage;
    QLabel* m_failedText;
    QPushButton* m_failedButton;
    PDFPageView* m_pageView = nullptr;
    QAction* m_findAction;
};

} // namespace tollin
